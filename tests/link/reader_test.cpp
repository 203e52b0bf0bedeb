// The reader operations: what each sends, how long it waits, what it makes
// of the answer, and why there is none.
#include "link/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "link/link_machinery.h"
#include "platform/virtual_clock.h"
#include "serial/sim_serial_device.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wire.h"

namespace korva::testing {
namespace {

// Opens the link through link_startup on the reader's own port instead of LinkTest's link_open, so
// the Reader-level operations are what gets tested.
class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reader.port.handle = std::make_unique<SimSerialDevice>(clock, peer);
        ASSERT_TRUE(configure_port(reader.port));
        reader.port.read_chunk = READ_CHUNK;
        link_startup(reader, clock);
        // Startup may write to the line; clearing makes peer.written() hold only what a test
        // sends.
        peer.clear_written();
    }
    void TearDown() override { link_shutdown(reader); }

    // The reader's answer, 3 ms from now.
    void answer(const Bytes& bytes) { peer.schedule(clock.calendar_ms() + 3, bytes); }

    VirtualClock clock;
    ScriptedPeer peer;
    Reader reader;
};

// Pins the exact erase request on the wire, with its argument 0x0A, then shows that shutdown
// empties every slot and clears last and outside even with a speed request still pending.
TEST_F(ReaderTest, StartupOpensTheLinkOnThePortAndShutdownEmptiesIt) {
    EXPECT_EQ(reader.link->port, &reader.port);
    EXPECT_EQ(reader.link->clock, &clock);
    answer(frame(CODE_ERASE, {{MARK_SO, {0x0A}}}));
    ASSERT_TRUE(ask_erase(reader, 0x0A, 10));
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xFF, 0x00, 0x10, 0x0E, 0x0A, 0x10, 0x03, 0xE8}));
    request_speed(*reader.link, 1, handle_response);  // left open
    link_shutdown(reader);
    for (const auto& slot : reader.link->slots) EXPECT_FALSE(slot);
    EXPECT_EQ(reader.link->last, nullptr);
    EXPECT_EQ(reader.link->outside, nullptr);
}

TEST_F(ReaderTest, PayloadsAreTakenAtTheirSizes) {
    // 70 bytes with no zero byte: the single field spans the whole payload, so its length is the
    // size the answer is taken at.
    answer(frame(CODE_BOOT_INFO, {{MARK_SI, Bytes(70, 'v')}}));
    const Answer<BootInfoBytes> boot = ask_boot_info(reader);
    ASSERT_TRUE(boot);
    EXPECT_EQ(read_boot_info(*boot).field[BOOT_PUBLISHER].size(), BOOT_INFO_SIZE);

    // The item is handed out at BLOCK_ITEM_SIZE even though the SO section held one byte.
    answer(frame(CODE_BLOCK_LIST, {{MARK_SO, {30}}}));
    std::size_t item_size = 0;
    ASSERT_TRUE(walk_block_list(reader, 15, [&](ByteView item) { item_size = item.size(); }));
    EXPECT_EQ(item_size, BLOCK_ITEM_SIZE);

    // No '$': the publisher runs to the answer's end, 128 bytes on.
    answer(frame(CODE_SIGNATURE, {{MARK_SO, {0x55}}, {MARK_SI, Bytes(128, 'P')}}));
    const Answer<SignatureVerdict> verdict = ask_signature(reader, Bytes(128, 0), 4);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->accepted);
    EXPECT_EQ(verdict->installed.publisher.size(), 127u);
}

struct AckCase {
    const char* what;
    uint8_t sent;
    uint8_t status;
    Bytes si;
    uint8_t next_sequence;
    uint32_t reader_sum;
};

// Each case reopens the download, then sends one 80-byte packet. The expected sequences trace as:
// accepted, SI[0] = sent + 1 gives 4; accepted otherwise gives 7 ^ 2 = 5; after 255, 0 ^ ... ^ 9 =
// 9; refused gives SI[0] as it is, 3 or 9 (not 9 ^ 1 = 8); sent 0 gives the sum 0x123456.
TEST_F(ReaderTest, PacketAcknowledgementsAreDecoded) {
    const AckCase cases[] = {
        {"accepted, naming the next", 3, 0x55, {4, 9, 9, 9, 9, 9}, 4, 0},
        {"accepted, naming another: the XOR of the six", 3, 0x55, {7, 2, 0, 0, 0, 0}, 5, 0},
        {"accepted after 255: the whole acknowledgement", 255, 0x55, {0, 0, 0, 0, 0, 9}, 9, 0},
        {"refused, naming the one sent", 3, 0x00, {3, 0, 0, 0, 0, 0}, 3, 0},
        {"refused, naming another", 3, 0x00, {9, 1, 0, 0, 0, 0}, 9, 0},
        {"the last packet: the reader's sum", 0, 0x55, {0, 0, 0, 0x12, 0x34, 0x56}, 0, 0x123456},
    };
    for (const AckCase& c : cases) {
        // The opening answer: status 0 and six zero acknowledgement bytes.
        answer(frame(CODE_DOWNLOAD, {{MARK_SO, {0x00}}, {MARK_SI, Bytes(6, 0)}}));
        ASSERT_TRUE(open_download(reader, 4)) << c.what;
        answer(frame(CODE_DOWNLOAD, {{MARK_SO, {c.status}}, {MARK_SI, c.si}}));
        const Answer<PacketAck> ack = send_packet(reader, c.sent, Bytes(80, 0x11));
        ASSERT_TRUE(ack) << c.what;
        EXPECT_EQ(ack->status, c.status) << c.what;
        EXPECT_EQ(ack->next_sequence, c.next_sequence) << c.what;
        EXPECT_EQ(ack->reader_sum, c.reader_sum) << c.what;
    }
}

struct WaitCase {
    const char* what;
    std::function<NoAnswer(Reader&)> ask;
    int64_t seconds;
};

// Checks that the call produced no answer and hands back the reason.
template <class T>
NoAnswer why(const Answer<T>& answer) {
    EXPECT_FALSE(answer);
    return answer.why();
}

// Every operation and the seconds it waits; the block-list walk waits 2 s per item whatever its
// other argument.
const WaitCase WAITS[] = {
    {"boot information", [](Reader& r) { return why(ask_boot_info(r)); }, 5},
    {"block-list item", [](Reader& r) { return why(walk_block_list(r, 15, [](ByteView) {})); }, 2},
    {"erase", [](Reader& r) { return why(ask_erase(r, 4, 10)); }, 10},
    {"speed", [](Reader& r) { return why(ask_speed(r, 2)); }, 5},
    {"signature", [](Reader& r) { return why(ask_signature(r, Bytes(128, 0), 4)); }, 30},
    {"download opening", [](Reader& r) { return why(open_download(r, 4)); }, 10},
    {"packet", [](Reader& r) { return why(send_packet(r, 1, Bytes(80, 0))); }, 10},
    {"start-up frame", [](Reader& r) { return why(await_started(r, 30)); }, 30},
};

// With nothing scheduled each operation must time out within its window: for erase, 10000 to 11255
// ms.
TEST_F(ReaderTest, SilenceTimesOutAfterTheOperationsWait) {
    for (const WaitCase& c : WAITS) {
        const int64_t start = clock.calendar_ms();
        EXPECT_EQ(c.ask(reader), NoAnswer::TIMED_OUT) << c.what;
        const int64_t waited = clock.calendar_ms() - start;
        EXPECT_GE(waited, c.seconds * 1000) << c.what;
        // The deadline is the start of a calendar second: up to one second
        // more, and the idle read under way when it passes (255 ms).
        EXPECT_LE(waited, (c.seconds + 1) * 1000 + 255) << c.what;
    }
}

// With the peer unplugged each operation reports PORT_GONE in under 100 ms of virtual time,
// instead of waiting out its timeout.
TEST_F(ReaderTest, AGonePortIsSaidAtOnce) {
    peer.unplug();
    for (const WaitCase& c : WAITS) {
        const int64_t start = clock.calendar_ms();
        EXPECT_EQ(c.ask(reader), NoAnswer::PORT_GONE) << c.what;
        EXPECT_LT(clock.calendar_ms() - start, 100) << c.what;
    }
}

// 300 identical items with block 0 are queued; the walk gives up with NO_END after visiting 257 of
// them instead of waiting for the list to end.
TEST_F(ReaderTest, ABlockListGoingRoundInCirclesHasNoEnd) {
    for (int i = 0; i < 300; ++i) answer(frame(CODE_BLOCK_LIST, {{MARK_SO, {0, '$'}}}));
    int visited = 0;
    const Answer<> walked = walk_block_list(reader, 15, [&](ByteView) { ++visited; });
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.why(), NoAnswer::NO_END);
    EXPECT_EQ(visited, 257);
}

}  // namespace
}  // namespace korva::testing
