/*
 * Tests how frames are written. A frame goes out as DLE STX, direction, code, subcode, a DLE and
 * section mark (0x0E or 0x0F) with data, then DLE ETX and a check byte. The check byte is the XOR
 * of every byte written before it. Data bytes of 0x10 are doubled, and the doubled pair cancels in
 * the check. Request functions write one frame each, and some also register a Pending exchange in
 * the link's lowest free slot. The last test checks the tests' own frame builder and splitter
 * against literal bytes.
 */
#include "link/frames.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/link/link_fixture.h"

namespace korva::testing {
namespace {

using FramesTest = LinkTest;

TEST_F(FramesTest, EmitByteStuffsOnlyWhenAsked) {
    Bytes wire;
    uint8_t check = 0;
    // With stuffing, 0x10 is written twice; the two XOR to zero.
    emit_byte(wire, 0x10, true, check);
    EXPECT_EQ(wire, (Bytes{0x10, 0x10}));
    EXPECT_EQ(check, 0x00);  // a doubled DLE leaves the check as without it
    // Unstuffed 0x10 goes out once and does enter the check.
    emit_byte(wire, 0x10, false, check);
    emit_byte(wire, 0x41, true, check);
    EXPECT_EQ(wire, (Bytes{0x10, 0x10, 0x10, 0x41}));
    EXPECT_EQ(check, 0x10 ^ 0x41);
}

TEST_F(FramesTest, EmitBytesSendsTheFirstCountBytes) {
    const uint8_t data[] = {0x01, 0x10, 0x02, 0x03};
    Bytes wire;
    uint8_t check = 0;
    // Count 3 stops before 0x03; the 0x10 inside is doubled.
    emit_bytes(wire, data, 3, true, check);
    EXPECT_EQ(wire, (Bytes{0x01, 0x10, 0x10, 0x02}));
    EXPECT_EQ(check, 0x01 ^ 0x02);
}

TEST_F(FramesTest, FrameWithoutSection) {
    // With NO_SECTION no mark or data is written. The check is 0x10^0x02^0x02^0xF2^0x00^0x10^0x03
    // = 0xF1.
    send_frame(port, 0xF2, 0x00, NO_SECTION, {}, {});
    EXPECT_EQ(peer.written(), (Bytes{0x10, 0x02, 0x02, 0xF2, 0x00, 0x10, 0x03, 0xF1}));
}

TEST_F(FramesTest, SubcodeAndCheckByteOf0x10AreNotDoubled) {
    // Subcode 0x10 is sent once; it also has no descriptor, so nothing is
    // registered.
    record.param = 0x00;
    // record.param supplies the section's data byte, here 0x00.
    request_erase(link, 0x10, handle_response);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xFF, 0x10, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xF2}));
    EXPECT_EQ(occupied_slots(), 0u);

    // Data 0xFE gives the check byte 0x10, which goes out once.
    peer.clear_written();
    request_speed(link, 0xFE, handle_response);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xF3, 0x00, 0x10, 0x0E, 0xFE, 0x10, 0x03, 0x10}));
}

TEST_F(FramesTest, ResetRequestRegistersNothing) {
    // The reset frame goes out, but no exchange is created or kept.
    request_reset(link);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xFC, 0x00, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xE1}));
    EXPECT_EQ(occupied_slots(), 0u);
    EXPECT_EQ(link.last, nullptr);
}

TEST_F(FramesTest, SpeedRequestRegistersAPendingExchange) {
    // The first request lands in slot 0 and is also left as link.last.
    request_speed(link, 2, handle_response);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xF3, 0x00, 0x10, 0x0E, 0x02, 0x10, 0x03, 0xEC}));
    ASSERT_TRUE(link.slots[0]);
    EXPECT_EQ(link.slots[0].get(), link.last);
    EXPECT_EQ(link.slots[0]->code, CODE_SPEED);
    EXPECT_EQ(link.slots[0]->state, EXCHANGE_PENDING);
    EXPECT_EQ(link.slots[0]->handler, &handle_response);
}

TEST_F(FramesTest, EraseDoublesAParameterOf0x10) {
    // Parameter 0x10 is doubled inside the section.
    record.param = 0x10;
    request_erase(link, 0, handle_response);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xFF, 0x00, 0x10, 0x0E, 0x10, 0x10, 0x10, 0x03, 0xE2}));
    EXPECT_EQ(peer.write_calls(), 1u);  // the whole frame in one write
    ASSERT_TRUE(link.slots[0]);
    EXPECT_EQ(link.slots[0]->code, CODE_ERASE);
}

TEST_F(FramesTest, HoldPairIsTwoFramesEachWithItsOwnCheck) {
    // Each frame carries its own check; neither registers an exchange.
    send_hold_pair(link);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xF9, 0x00, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xE4,
                     0x10, 0x02, 0x02, 0xFD, 0x00, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xE0}));
    EXPECT_EQ(occupied_slots(), 0u);
}

TEST_F(FramesTest, BootInfoAndBlockListRequests) {
    // Successive requests take slots 0 and 1 in order, each keeping the handler it was given.
    request_boot_info(link, handle_response);
    request_block_list(link, handle_report);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xF7, 0x00, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xEA,
                     0x10, 0x02, 0x02, 0xFB, 0x00, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xE6}));
    ASSERT_TRUE(link.slots[0] && link.slots[1]);
    EXPECT_EQ(link.slots[0]->code, CODE_BOOT_INFO);
    EXPECT_EQ(link.slots[1]->code, CODE_BLOCK_LIST);
    EXPECT_EQ(link.slots[1]->handler, &handle_report);
}

TEST_F(FramesTest, DownloadStartCarriesParamAndThreeZeros) {
    // The param byte is followed by three zero bytes in the same section.
    record.param = 0x0A;
    request_download_start(link, 0, handle_response);
    EXPECT_EQ(peer.written(), (Bytes{0x10, 0x02, 0x02, 0xF1, 0x00, 0x10, 0x0E, 0x0A, 0x00, 0x00,
                                     0x00, 0x10, 0x03, 0xE6}));
}

TEST_F(FramesTest, DownloadBlockWithNoDataSendsTheSequenceAlone) {
    // A download block uses mark 0x0F; sequence 0x10 is doubled even with no data.
    record.sequence = 0x10;
    record.data_len = 0;
    request_download_block(link, 0, handle_response);
    EXPECT_EQ(peer.written(),
              (Bytes{0x10, 0x02, 0x02, 0xF1, 0x00, 0x10, 0x0F, 0x10, 0x10, 0x10, 0x03, 0xED}));
    ASSERT_TRUE(link.slots[0]);
    EXPECT_EQ(link.slots[0]->code, CODE_DOWNLOAD);
}

TEST_F(FramesTest, DownloadBlockSendsSequenceThenDataLenBytes) {
    record.sequence = 3;
    record.data_len = 2;
    record.data[0] = 0x10;
    record.data[1] = 0x55;
    // Only the first data_len bytes are sent, so 0x77 never reaches the wire.
    record.data[2] = 0x77;  // beyond data_len
    request_download_block(link, 0, handle_response);
    EXPECT_EQ(peer.written(), (Bytes{0x10, 0x02, 0x02, 0xF1, 0x00, 0x10, 0x0F, 0x03, 0x10, 0x10,
                                     0x55, 0x10, 0x03, 0xBB}));
}

TEST_F(FramesTest, DownloadBlockLengthIsBoundedByTheDataBuffer) {
    record.sequence = 1;
    record.data_len = 255;  // more than the record holds
    // Filling with 0x20 avoids doubling, so the length is exact.
    record.data.fill(0x20);
    request_download_block(link, 0, handle_response);
    // 7 header bytes, the sequence, 253 data bytes, DLE ETX and the check.
    EXPECT_EQ(peer.written().size(), 7u + 1u + RECORD_DATA_SIZE + 3u);
}

TEST_F(FramesTest, SignatureOf128Bytes) {
    Bytes data(128);
    // The values 0..127 include 0x10 once, which adds one doubled byte.
    std::iota(data.begin(), data.end(), 0);  // holds one 0x10
    request_signature(link, data.data(), 128, 0x05, handle_response);
    Bytes section{0x05};
    section.insert(section.end(), data.begin(), data.end());
    EXPECT_EQ(peer.written(), frame(CODE_SIGNATURE, {{SO, section}}));
    // Eight bytes are the seven header bytes plus that extra DLE; 129 is 0x05 plus 128 data bytes;
    // three is DLE ETX and the check.
    EXPECT_EQ(peer.written().size(), 8u + 129u + 3u);
    ASSERT_TRUE(link.slots[0]);
    EXPECT_EQ(link.slots[0]->code, CODE_SIGNATURE);
}

// The tests' own frame code, which every other test builds and reads frames
// with, against frames written out byte by byte.
TEST(TestWire, BuildsAndSplitsWrittenOutFrames) {
    struct Row {
        Bytes built;
        Bytes wire;
    };
    // Rows cover no section, SO and SI marks, a doubled data byte, subcode 0x10 sent once, a
    // different direction byte, and an unstuffed build.
    const Row rows[] = {
        {frame(0xF2), {0x10, 0x02, 0x02, 0xF2, 0x00, 0x10, 0x03, 0xF1}},
        {frame(0xFC, {{MARK_SO, {0x00}}}),
         {0x10, 0x02, 0x02, 0xFC, 0x00, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xE1}},
        {frame(0xFF, {{MARK_SO, {0x10}}}),
         {0x10, 0x02, 0x02, 0xFF, 0x00, 0x10, 0x0E, 0x10, 0x10, 0x10, 0x03, 0xE2}},
        {frame(0xFF, {{MARK_SO, {0x00}}}, {.subcode = 0x10}),
         {0x10, 0x02, 0x02, 0xFF, 0x10, 0x10, 0x0E, 0x00, 0x10, 0x03, 0xF2}},
        {frame(0xF3, {{MARK_SO, {0x01}}}, {.direction = 0x03}),
         {0x10, 0x02, 0x03, 0xF3, 0x00, 0x10, 0x0E, 0x01, 0x10, 0x03, 0xEE}},
        {frame(0xF1, {{MARK_SI, {0x10, 0x10}}}, {.stuff = false}),
         {0x10, 0x02, 0x02, 0xF1, 0x00, 0x10, 0x0F, 0x10, 0x10, 0x10, 0x03, 0xED}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.built, row.wire);
        Bytes bad = row.wire;
        // Flipping one check bit makes a copy that split_frames must count as a bad check, not as
        // a frame.
        bad.back() ^= 0x01;
        Bytes stream{0x55, 0x10, 0x41};  // noise, and a DLE that starts no frame
        stream.insert(stream.end(), row.wire.begin(), row.wire.end());
        stream.insert(stream.end(), bad.begin(), bad.end());
        stream.insert(stream.end(), {0x10, 0x02, 0x02, 0xF2, 0x00, 0x10, 0x42});  // unknown mark
        const Split split = split_frames(stream);
        ASSERT_EQ(split.frames.size(), 1u);
        EXPECT_EQ(split.bad_checks, 1u);
        // The leading noise and the fragment with the unknown mark 0x42 come back as loose bytes,
        // while the good and bad frames do not.
        EXPECT_EQ(split.loose, (Bytes{0x55, 0x10, 0x41, 0x10, 0x02, 0x02, 0xF2, 0x00, 0x10, 0x42}));
        EXPECT_EQ(split.frames[0].direction, row.wire[2]);
        EXPECT_EQ(split.frames[0].code, row.wire[3]);
        EXPECT_EQ(split.frames[0].subcode, row.wire[4]);
    }
    // Sections are looked up by mark regardless of order, and a stuffed 0x10 comes back single.
    const Frame f = split_frames(frame(0xFB, {{MARK_US, {1}}, {MARK_SO, {0x10, 2}}})).frames.at(0);
    EXPECT_EQ(f.section(MARK_SO), (Bytes{0x10, 2}));
    EXPECT_EQ(f.section(MARK_US), (Bytes{1}));
    EXPECT_FALSE(f.has(MARK_SI));
}

}  // namespace
}  // namespace korva::testing
