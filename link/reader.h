// The reader as the commands see it: the serial port and the link on it,
// and one operation per request. Each operation sends its request, waits
// with its named wait (link/reader_waits.h) and hands back the decoded
// answer as a value, or says why there is none. The link's machinery (the
// exchange table, the receiver, the handlers and the record) stays inside
// link/.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "link/payloads.h"
#include "platform/clock.h"
#include "serial/serial_port.h"

namespace korva {

struct ReaderLink;

// The port and the link on it, for the whole run.
struct Reader {
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    SerialPort port;  // holds line_settings and time_outs
    std::unique_ptr<ReaderLink> link;
};

// Why an operation has no answer.
enum class NoAnswer : uint8_t {
    TIMED_OUT,  // nothing (or nothing whole) came within the operation's wait
    PORT_GONE,  // the port's device went away
    NO_END,     // the block list went round in circles instead of coming to its end
    ITEM_LOST,  // the block list came, but without one of its items
};

// The answer of an operation that has nothing more to say than that it came.
struct Nothing {};

// An operation's decoded answer, or why there is none.
template <class T = Nothing>
class Answer {
  public:
    Answer(T value) : value_(std::move(value)) {}
    Answer(NoAnswer why) : why_(why) {}

    explicit operator bool() const { return value_.has_value(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    // Meaningful only without an answer.
    NoAnswer why() const { return why_; }

  private:
    std::optional<T> value_;
    NoAnswer why_ = NoAnswer::TIMED_OUT;
};

// --- The link's life, beside the port's: opened on the configured port,
// with the record, by the start-up; closed before the port at shutdown.
void link_startup(Reader& reader, Clock& clock);
void link_shutdown(Reader& reader);
// True once the port's device is gone: no operation waits any more.
bool reader_gone(const Reader& reader);

// --- Operations in maintenance mode.

using BootInfoBytes = std::array<uint8_t, BOOT_INFO_SIZE>;
// The boot information (read it with read_boot_info).
Answer<BootInfoBytes> ask_boot_info(Reader& reader);

// Requests the block list and hands each item to visit, one wait per item,
// until an item whose block number is highest_block or more has been handed
// over. Without an answer when an item did not come in time (the items
// before it have been visited), or when more answers failed to raise the
// block number than the identity block's tags can account for (256: a
// reader repeating itself cannot keep the list going for ever).
Answer<> walk_block_list(Reader& reader, uint8_t highest_block,
                         const std::function<void(ByteView item)>& visit);

// The block list read by block number: every item placed by the block it
// names, so that an item lost on the way never moves another into its place.
struct BlockList {
    // The identity block's items, in the order they came.
    std::vector<std::vector<uint8_t>> identity;
    // The software items, by block number from 0 to the highest block; one
    // that did not come is empty (an item that came holds its block byte).
    std::vector<std::vector<uint8_t>> software;
};
// walk_block_list up to highest_block, every item placed in list. Whole
// only when every block from 0 to highest_block was named by an item and no
// frame was thrown away by the receiver while the list came (an item lost on
// the way: ITEM_LOST). An item of a block above highest_block is not kept.
Answer<> read_block_list(Reader& reader, uint8_t highest_block, BlockList& list);

// Erases the block of block_code, waiting wait_s seconds; the answer is the
// block code that the reader names.
Answer<uint8_t> ask_erase(Reader& reader, uint8_t block_code, uint8_t wait_s);

// Asks for a line speed (1: 9600 baud, 2: 19200); the answer is the speed
// code the reader took.
Answer<uint8_t> ask_speed(Reader& reader, uint8_t rate_code);

// The reader's check of a part's signature trailer. When it accepted, what
// it installed, and where.
struct SignatureVerdict {
    bool accepted = false;
    InstalledSoftware installed;  // meaningful when accepted
};
Answer<SignatureVerdict> ask_signature(Reader& reader, std::span<const uint8_t> trailer,
                                       uint8_t block_code);

// Opens a download into the block of block_code (just erased).
Answer<> open_download(Reader& reader, uint8_t block_code);

constexpr uint8_t PACKET_ACCEPTED = 0x55;
// The reader's acknowledgement of a packet: its status, the sequence number
// it expects next (for an accepted packet, the number it named when that is
// one more than the packet's, else what its whole acknowledgement makes:
// the XOR of the six bytes, read from its check byte; 0 after the last
// packet) and, for the last packet (sequence 0), its sum of the block.
struct PacketAck {
    uint8_t status = 0;
    uint8_t next_sequence = 0;
    uint32_t reader_sum = 0;
};
// Sends one packet of the download opened last (at most 252 bytes; sequence
// 0 marks the last one).
Answer<PacketAck> send_packet(Reader& reader, uint8_t sequence, std::span<const uint8_t> bytes);

// Requests without an answer.
void send_reset(Reader& reader);
void send_hold_pair(Reader& reader);

// Waits seconds for the start-up frame that the reader sends unasked.
Answer<> await_started(Reader& reader, uint8_t seconds);

// Reads and drops what may still sit in the line from before (at most 50
// bytes, straight from the port).
void discard_input(Reader& reader);

// Sets the line speed, and the reads back to whole chunks; false when the
// port refused it.
bool set_line_speed(Reader& reader, uint32_t baud);

// --- The raw line, for the PSS dialogue: the link stands aside.

// Writes the bytes as they are.
void raw_write(Reader& reader, std::span<const uint8_t> bytes);
// One read with the raw time-outs: 1000 ms between bytes, 4 x factor ms a
// byte, 1 ms more. What came goes into buffer; the count, 0 leaving buffer
// as it was.
uint32_t raw_read(Reader& reader, std::array<uint8_t, READ_CHUNK>& buffer, uint8_t factor);
// Back from the raw dialogue: the framed line settings, and nothing left of
// what came before (the receive ring, a frame half received, open
// exchanges). False when the port refused the settings.
bool back_to_framed(Reader& reader);

}  // namespace korva
