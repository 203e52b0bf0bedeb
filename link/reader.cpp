// The reader operations over the link's machinery: each registers its
// request with the handler that fills the record, waits for the answer and
// reads the record once, here, into a value.
#include "link/reader.h"

#include <algorithm>

#include "link/blocks.h"
#include "link/link_machinery.h"
#include "link/reader_waits.h"

namespace korva {

namespace {

// A correct reader lists its blocks in ascending order, one answer each,
// except the identity block, which answers once per tag, and a tag is one
// byte: at most 255 of its answers fail to raise the highest block number
// seen. More come only from a reader that goes round in circles.
constexpr uint32_t MAX_ANSWERS_NOT_RAISING = 256;

constexpr uint8_t SIGNATURE_ACCEPTED = 0x55;

// The XOR of the fixed leading bytes of an accepted-packet acknowledgement
// (10 02 02 F1 00 10 0E 55 10 0F); with ETX and DLE also taken out of its
// check byte, what remains is the XOR of its six SI bytes.
constexpr uint8_t ACK_LEAD_XOR = 0xB5;

// What may still sit in the line from before the reader was switched on.
constexpr uint32_t STALE_BYTES = 50;

uint8_t sequence_from_check(uint8_t ack_check) {
    return static_cast<uint8_t>(ack_check ^ ETX ^ DLE ^ ACK_LEAD_XOR);
}

// Why the wait for code ended without it.
NoAnswer why_unanswered(const Reader& reader) {
    return reader_gone(reader) ? NoAnswer::PORT_GONE : NoAnswer::TIMED_OUT;
}

// Waits for code; true when it came.
bool answered(Reader& reader, uint8_t code, uint8_t seconds) {
    return await_answer(*reader.link, code, seconds) == code;
}

ByteView record_data(const Reader& reader, std::size_t size) {
    return ByteView(reader.link->record.data).first(size);
}

}  // namespace

Reader::Reader() : link(std::make_unique<ReaderLink>()) {}
Reader::~Reader() = default;

void link_startup(Reader& reader, Clock& clock) {
    link_open(*reader.link, reader.port, clock);
}

void link_shutdown(Reader& reader) {
    link_close(*reader.link);
}

bool reader_gone(const Reader& reader) {
    return port_gone(reader.port);
}

Answer<BootInfoBytes> ask_boot_info(Reader& reader) {
    request_boot_info(*reader.link, handle_response);
    if (!answered(reader, CODE_BOOT_INFO, waits::BOOT_INFO_S)) return why_unanswered(reader);
    BootInfoBytes payload;
    const ByteView data = record_data(reader, BOOT_INFO_SIZE);
    std::copy(data.begin(), data.end(), payload.begin());
    return payload;
}

Answer<> walk_block_list(Reader& reader, uint8_t highest_block,
                         const std::function<void(ByteView item)>& visit) {
    request_block_list(*reader.link, handle_report);
    uint8_t block = 0;
    int highest_seen = -1;
    uint32_t not_raising = 0;
    while (block < highest_block) {
        if (!answered(reader, CODE_BLOCK_LIST, waits::BLOCK_LIST_ITEM_S))
            return why_unanswered(reader);
        const ByteView item = record_data(reader, BLOCK_ITEM_SIZE);
        block = item_block(item);
        if (block > highest_seen) {
            highest_seen = block;
        } else if (++not_raising > MAX_ANSWERS_NOT_RAISING) {
            return NoAnswer::NO_END;
        }
        visit(item);
    }
    return Nothing{};
}

Answer<> read_block_list(Reader& reader, uint8_t highest_block, BlockList& list) {
    list.identity.clear();
    list.software.assign(std::size_t{highest_block} + 1, {});
    const uint32_t discarded_before = reader.link->discarded_frames;
    const Answer<> walked = walk_block_list(reader, highest_block, [&list](ByteView item) {
        const uint8_t block = item_block(item);
        if (block == number_of(Block::IDENTITY)) {
            list.identity.emplace_back(item.begin(), item.end());
        } else if (block < list.software.size()) {
            list.software[block].assign(item.begin(), item.end());
        }
    });
    if (!walked) return walked;
    if (reader.link->discarded_frames != discarded_before) return NoAnswer::ITEM_LOST;
    for (std::size_t block = 0; block < list.software.size(); ++block) {
        const bool came = block == number_of(Block::IDENTITY) ? !list.identity.empty()
                                                              : !list.software[block].empty();
        if (!came) return NoAnswer::ITEM_LOST;
    }
    return Nothing{};
}

Answer<uint8_t> ask_erase(Reader& reader, uint8_t block_code, uint8_t wait_s) {
    reader.link->record.param = block_code;
    request_erase(*reader.link, 0, handle_response);
    if (!answered(reader, CODE_ERASE, wait_s)) return why_unanswered(reader);
    return reader.link->record.status;
}

Answer<uint8_t> ask_speed(Reader& reader, uint8_t rate_code) {
    request_speed(*reader.link, rate_code, handle_response);
    if (!answered(reader, CODE_SPEED, waits::SPEED_S)) return why_unanswered(reader);
    return reader.link->record.status;
}

Answer<SignatureVerdict> ask_signature(Reader& reader, std::span<const uint8_t> trailer,
                                       uint8_t block_code) {
    const auto count = static_cast<uint8_t>(std::min<std::size_t>(trailer.size(), 255));
    request_signature(*reader.link, trailer.data(), count, block_code, handle_response);
    if (!answered(reader, CODE_SIGNATURE, waits::SIGNATURE_S)) return why_unanswered(reader);
    SignatureVerdict verdict;
    verdict.accepted = reader.link->record.ack_state == SIGNATURE_ACCEPTED;
    if (verdict.accepted) {
        verdict.installed = read_signature_answer(record_data(reader, SIGNATURE_ANSWER_SIZE));
    }
    return verdict;
}

Answer<> open_download(Reader& reader, uint8_t block_code) {
    ReaderRecord& record = reader.link->record;
    record.ack_state = 0;
    record.param = block_code;
    request_download_start(*reader.link, 0, handle_response);
    if (!answered(reader, CODE_DOWNLOAD, waits::DOWNLOAD_ANSWER_S)) return why_unanswered(reader);
    return Nothing{};
}

Answer<PacketAck> send_packet(Reader& reader, uint8_t sequence, std::span<const uint8_t> bytes) {
    ReaderRecord& record = reader.link->record;
    const std::size_t count = std::min(bytes.size(), record.data.size() - 1);
    std::copy_n(bytes.begin(), count, record.data.begin());
    record.data_len = static_cast<uint8_t>(count);
    record.sequence = sequence;
    request_download_block(*reader.link, 0, handle_response);
    if (!answered(reader, CODE_DOWNLOAD, waits::DOWNLOAD_ANSWER_S)) return why_unanswered(reader);
    PacketAck ack{record.status, record.sequence, record.reader_sum};
    // The number named is taken only when it is the next one; otherwise
    // the whole acknowledgement names it (the reader's way after 255). The
    // last packet's acknowledgement names none.
    if (sequence != 0 && ack.status == PACKET_ACCEPTED &&
        record.sequence != static_cast<uint32_t>(sequence) + 1) {
        ack.next_sequence = sequence_from_check(record.ack_check);
    }
    return ack;
}

void send_reset(Reader& reader) {
    request_reset(*reader.link);
}

void send_hold_pair(Reader& reader) {
    send_hold_pair(*reader.link);
}

Answer<> await_started(Reader& reader, uint8_t seconds) {
    if (!answered(reader, CODE_STARTED, seconds)) return why_unanswered(reader);
    return Nothing{};
}

void discard_input(Reader& reader) {
    std::array<uint8_t, STALE_BYTES> stale{};
    read_port(reader.port, stale.data(), STALE_BYTES);
}

bool set_line_speed(Reader& reader, uint32_t baud) {
    reader.port.line_settings.baud_rate = baud;
    const bool set = set_port_speed(reader.port);
    reader.port.read_chunk = READ_CHUNK;
    return set;
}

void raw_write(Reader& reader, std::span<const uint8_t> bytes) {
    write_raw(reader.port, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

uint32_t raw_read(Reader& reader, std::array<uint8_t, READ_CHUNK>& buffer, uint8_t factor) {
    return read_raw_timed(reader.port, buffer.data(), factor);
}

bool back_to_framed(Reader& reader) {
    const bool configured = configure_port(reader.port);
    reset_rings(reader.port);
    exchange_free_all(*reader.link);
    return configured;
}

}  // namespace korva
