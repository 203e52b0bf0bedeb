/*
 * Drives handle_response through the LinkTest fixture: each test queues a request on the link, has
 * the scripted peer deliver a reader frame, waits with await_answer, then checks what the handler
 * wrote into the link's record and whether the exchange slot was freed. The download test is
 * ordered: ack_state moves from 0 to 1 to 2 across the start answer, a data packet and the last
 * packet, and each step relies on record fields left by the one before. The other tests cover
 * status copies, section copies bounded by capacity, unprompted frames and codes the handler does
 * not act on.
 */
#include <gtest/gtest.h>

#include "tests/link/link_fixture.h"

namespace korva::testing {
namespace {

using HandlersTest = LinkTest;

// Pins the defaults the handlers start from: counters and states at zero, data_len 252, and a data
// buffer of 253 bytes, one more than data_len.
TEST(ReaderRecordTest, InitialValues) {
    const ReaderRecord r;
    EXPECT_EQ(r.param, 0);
    EXPECT_EQ(r.sequence, 0);
    EXPECT_EQ(r.reader_sum, 0u);
    EXPECT_EQ(r.ack_state, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data_len, 252);
    EXPECT_EQ(r.data.size(), 253u);
}

// The reader's answer to a download request or packet.
Bytes download_answer(uint8_t status, const Bytes& si) {
    // Subcode 0, the status in SO and six acknowledgement bytes in SI; the test below expects
    // SI[0] to become the sequence and SI[3..5] the reader's sum.
    return reader_frame(CODE_DOWNLOAD, 0, {{SO, {status}}, {SI, si}});
}

TEST_F(HandlersTest, DownloadAnswersFollowAckState) {
    // The start answer.
    record.ack_state = 0;
    // With ack_state 0 the answer counts as the start answer: its status is copied and ack_state
    // moves to 1.
    request_download_start(link, 0, handle_response);
    arrive(download_answer(0x00, {0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(await_answer(link, CODE_DOWNLOAD, 10), CODE_DOWNLOAD);
    EXPECT_EQ(record.status, 0x00);
    EXPECT_EQ(record.ack_state, 1);

    // A data packet: the reader names the sequence it expects next.
    record.sequence = 1;
    record.data_len = 0;
    request_download_block(link, 0, handle_response);
    // SI[0] = 0x02 is the sequence the reader expects next; the 9s around it must not leak into
    // reader_sum, since this is not the last packet.
    const Bytes answer = download_answer(0x01, {0x02, 9, 9, 9, 9, 9});
    arrive(answer);
    ASSERT_EQ(await_answer(link, CODE_DOWNLOAD, 10), CODE_DOWNLOAD);
    EXPECT_EQ(record.status, 0x01);
    EXPECT_EQ(record.sequence, 0x02);
    // ack_check takes the final byte of the frame as it arrived.
    EXPECT_EQ(record.ack_check, answer.back());
    EXPECT_EQ(record.ack_state, 1);
    EXPECT_EQ(record.reader_sum, 0u);

    // The last packet: the reader's sum, big-endian over three bytes.
    record.sequence = 0;
    // With record.sequence 0 the handler treats the answer as the last packet's: it reads the sum
    // and moves ack_state to 2.
    request_download_block(link, 0, handle_response);
    arrive(download_answer(0x00, {0x07, 0xAA, 0xBB, 0x12, 0x34, 0x56}));
    ASSERT_EQ(await_answer(link, CODE_DOWNLOAD, 10), CODE_DOWNLOAD);
    // 0x12 << 16 | 0x34 << 8 | 0x56 = 0x123456; SI[1..2] (0xAA 0xBB) take no part in it.
    EXPECT_EQ(record.reader_sum, 0x123456u);
    EXPECT_EQ(record.sequence, 0);
    EXPECT_EQ(record.ack_state, 2);

    // Once over, an answer only marks the code.
    record.status = 0x33;
    // After ack_state 2, status and reader_sum keep their values; only the answered code changes,
    // and the slot is still freed.
    request_download_block(link, 0, handle_response);
    arrive(download_answer(0x05, {0x09, 0, 0, 0x01, 0x01, 0x01}));
    ASSERT_EQ(await_answer(link, CODE_DOWNLOAD, 10), CODE_DOWNLOAD);
    EXPECT_EQ(record.status, 0x33);
    EXPECT_EQ(record.reader_sum, 0x123456u);
    EXPECT_EQ(record.ack_state, 2);
    EXPECT_EQ(occupied_slots(), 0u);
}

// The single SO byte of the erase answer is copied into record.status as it stands.
TEST_F(HandlersTest, EraseAndSpeedSetStatus) {
    request_erase(link, 0, handle_response);
    arrive(reader_frame(CODE_ERASE, 0, {{SO, {0x4F}}}));
    ASSERT_EQ(await_answer(link, CODE_ERASE, 10), CODE_ERASE);
    EXPECT_EQ(record.status, 0x4F);
}

// For a signature answer the SO byte goes into ack_state, not status, and the whole 128-byte SI
// section into record.data.
TEST_F(HandlersTest, SignatureSetsAckStateAndCopiesTheSection) {
    Bytes si(128);
    // A repeating 0x80..0x8F pattern, so a shifted or partial copy would fail the comparison
    // below.
    for (std::size_t i = 0; i < si.size(); ++i) si[i] = static_cast<uint8_t>(0x80 + i % 16);
    const uint8_t data[128] = {};
    request_signature(link, data, 128, 0x01, handle_response);
    arrive(reader_frame(CODE_SIGNATURE, 0, {{SO, {0x02}}, {SI, si}}));
    ASSERT_EQ(await_answer(link, CODE_SIGNATURE, 30), CODE_SIGNATURE);
    EXPECT_EQ(record.ack_state, 0x02);
    EXPECT_TRUE(std::equal(si.begin(), si.end(), record.data.begin()));
}

// Four SI bytes arrive, yet indexes 0..69 are all written: the copy zero-fills up to 70 bytes and
// stops there.
TEST_F(HandlersTest, BootInfoCopiesTheWholeSectionZeroFilled) {
    record.data.fill(0xEE);
    request_boot_info(link, handle_response);
    arrive(reader_frame(CODE_BOOT_INFO, 0, {{SI, {'K', 0, 'M', 0}}}));
    ASSERT_EQ(await_answer(link, CODE_BOOT_INFO, 5), CODE_BOOT_INFO);
    EXPECT_EQ(record.data[0], 'K');
    EXPECT_EQ(record.data[2], 'M');
    EXPECT_EQ(record.data[69], 0);     // the unfilled tail is defined
    EXPECT_EQ(record.data[70], 0xEE);  // beyond the capacity, untouched
}

// 129 SO bytes of an unprompted report land in data[0..128]; data[129] keeps its 0xEE. The start
// announcement that follows is answered with no request queued and leaves no slot behind.
TEST_F(HandlersTest, UnpromptedReportsAndStartAnnouncement) {
    record.data.fill(0xEE);
    Bytes so(129, 0x31);
    arrive(reader_frame(CODE_REPORT, 0, {{SO, so}}));
    ASSERT_EQ(await_answer(link, CODE_REPORT, 2), CODE_REPORT);
    EXPECT_EQ(record.data[128], 0x31);
    EXPECT_EQ(record.data[129], 0xEE);

    arrive(reader_frame(CODE_STARTED, 0, {{SO, {0x00}}}));
    ASSERT_EQ(await_answer(link, CODE_STARTED, 30), CODE_STARTED);
    EXPECT_EQ(occupied_slots(), 0u);
}

// Without a request the speed frame reaches no handler: status, answered and outside all keep
// their values.
TEST_F(HandlersTest, UnpromptedSpeedFrameChangesNothing) {
    record.status = 0x44;
    link.answered = 0x99;
    arrive(reader_frame(CODE_SPEED, 0, {{SO, {0x01}}}));
    poll_all();
    EXPECT_EQ(record.status, 0x44);
    EXPECT_EQ(link.answered, 0x99);
    EXPECT_EQ(occupied_slots(), 0u);
    EXPECT_EQ(link.outside, nullptr);
}

// Calling the handler by hand while the exchange is still pending consumes nothing and leaves the
// slot occupied.
TEST_F(HandlersTest, HandlerWithoutAnsweredExchangeDoesNothing) {
    request_speed(link, 1, handle_response);
    record.status = 0x44;
    handle_response(link, CODE_SPEED, 0);  // still Pending: nothing to consume
    EXPECT_EQ(record.status, 0x44);
    EXPECT_EQ(link.last, nullptr);
    EXPECT_EQ(occupied_slots(), 1u);
}

// handle_response frees the block-list exchange but does not record CODE_BLOCK_LIST in answered.
TEST_F(HandlersTest, ResponseHandlerIgnoresCodesItDoesNotKnow) {
    link.answered = 0;
    request_block_list(link, handle_response);
    arrive(reader_frame(CODE_BLOCK_LIST, 0, {{SO, {0x02}}}));
    poll_all();
    EXPECT_EQ(link.answered, 0);
    EXPECT_EQ(occupied_slots(), 0u);
}

// Built without the fixture: link_open itself resets the record (status 0x44 becomes 0), and the
// answer then lands in that same record.
TEST(LinkRecord, IsThereFromTheOpeningOn) {
    // No record is hung on the link: an answer right after the opening lands
    // in the link's own record, fresh from the opening.
    VirtualClock clock;
    ScriptedPeer peer;
    SerialPort port;
    port.handle = std::make_unique<SimSerialDevice>(clock, peer);
    ASSERT_TRUE(configure_port(port));
    ReaderLink link;
    link.record.status = 0x44;
    link_open(link, port, clock);
    EXPECT_EQ(link.record.status, 0);
    request_speed(link, 1, handle_response);
    peer.schedule(clock.calendar_ms(), reader_frame(CODE_SPEED, 0, {{SO, {0x01}}}));
    EXPECT_EQ(await_answer(link, CODE_SPEED, 5), CODE_SPEED);
    EXPECT_EQ(link.record.status, 0x01);
    link_close(link);
}

}  // namespace
}  // namespace korva::testing
