/*
 * Checks the decoders of reader payloads on hand-built byte vectors, with no link or clock: boot
 * information split into fields at runs of zero bytes, block-list items read as block number, tag
 * and length-limited value or as publisher and software name between '$' signs, the 128-byte
 * signature answer, and the printable and raw text conversions. Inputs are made with with_text and
 * padded, and the decoders' views are compared as text or by size. Most cases sit at the edges:
 * missing separators, lengths that run past the item, and payloads that are all zero or all
 * filled.
 */
#include "link/payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva {
namespace {

// Uses raw_text, which keeps every byte (see the Printable test), so the comparisons see exactly
// the bytes a view covers.
std::string text(ByteView bytes) {
    return raw_text(bytes);
}

// Zero-extends to size, or truncates if the input is longer.
std::vector<uint8_t> padded(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// Appends the characters of tail, embedded zero bytes included, after head.
std::vector<uint8_t> with_text(std::vector<uint8_t> head, const std::string& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(BootInfoPayload, FieldsAreSplitByRunsOfZeroBytes) {
    // The string is built with an explicit length so its zero bytes survive; leading zeros are
    // skipped, and runs of one, two or three zeros each end just one field.
    const auto payload = padded(with_text({0, 0, 0}, std::string("PUB\0\0MODEL\0BOOT\0\0\0"
                                                                 "4.05\0DATE",
                                                                 28)),
                                BOOT_INFO_SIZE);
    const BootInfo info = read_boot_info(payload);
    EXPECT_EQ(text(info.field[BOOT_PUBLISHER]), "PUB");
    EXPECT_EQ(text(info.field[BOOT_READER_MODEL]), "MODEL");
    EXPECT_EQ(text(info.field[BOOT_SOFTWARE]), "BOOT");
    EXPECT_EQ(text(info.field[BOOT_VERSION]), "4.05");
    EXPECT_EQ(text(info.field[BOOT_DATE]), "DATE");
}

// After MODEL only zero padding follows, so the later fields come back empty instead of pointing
// into the padding.
TEST(BootInfoPayload, MissingFieldsAreEmptyAndTheLastFieldStopsAtTheEnd) {
    const auto two_fields = padded(with_text({0}, std::string("PUB\0MODEL", 9)), BOOT_INFO_SIZE);
    BootInfo info = read_boot_info(two_fields);
    EXPECT_EQ(text(info.field[BOOT_READER_MODEL]), "MODEL");
    EXPECT_TRUE(info.field[BOOT_VERSION].empty());
    EXPECT_TRUE(info.field[BOOT_DATE].empty());

    // No zero byte anywhere: one field as long as the payload.
    const std::vector<uint8_t> full(BOOT_INFO_SIZE, 'x');
    // No separator at all: the publisher spans every byte and every later field is empty.
    info = read_boot_info(full);
    EXPECT_EQ(info.field[BOOT_PUBLISHER].size(), BOOT_INFO_SIZE);
    EXPECT_TRUE(info.field[BOOT_READER_MODEL].empty());

    // All zero.
    info = read_boot_info(std::vector<uint8_t>(BOOT_INFO_SIZE, 0));
    for (const ByteView& field : info.field) EXPECT_TRUE(field.empty());
}

// Item {2, 0, 5, 9, "123456789"}: block 2 / 2 = 1, tag from byte 2 = 5, value of byte 3 = 9 bytes
// from offset 4.
TEST(BlockItem, IdentityValueIsCutAtTheItemEnd) {
    const std::vector<uint8_t> item = padded(with_text({2, 0, 5, 9}, "123456789"), BLOCK_ITEM_SIZE);
    EXPECT_EQ(item_block(item), 1);
    EXPECT_EQ(item_tag(item), 5);
    EXPECT_EQ(text(item_value(item)), "123456789");

    // A length byte that runs past the item.
    std::vector<uint8_t> long_value = padded(with_text({2, 0, 0, 255}, "NAME"), BLOCK_ITEM_SIZE);
    // Length 255 is cut to the BLOCK_ITEM_SIZE - 4 bytes after the header; length 200 on a 6-byte
    // item gives the 2 bytes present.
    EXPECT_EQ(item_value(long_value).size(), BLOCK_ITEM_SIZE - 4);
    EXPECT_EQ(item_value(std::vector<uint8_t>{2, 0, 0, 200, 'A', 'B'}).size(), 2u);

    // Too short to hold a value or a tag.
    EXPECT_TRUE(item_value(std::vector<uint8_t>{2, 0, 5}).empty());
    // A 3-byte item has no length byte, so no value; a 1-byte item has no tag, which reads as 0;
    // an empty view gives block 0.
    EXPECT_EQ(item_tag(std::vector<uint8_t>{2}), 0);
    EXPECT_EQ(item_block(ByteView{}), 0);
}

// The low bit of the first byte is dropped: 24 and 25 both give 12, 255 gives 127.
TEST(BlockItem, BlockNumberIsHalfTheFirstByte) {
    EXPECT_EQ(item_block(std::vector<uint8_t>{24}), 12);
    EXPECT_EQ(item_block(std::vector<uint8_t>{25}), 12);
    EXPECT_EQ(item_block(std::vector<uint8_t>{255}), 127);
}

// Byte 0 is the block; the publisher runs from byte 1 to the first '$', the name from there to the
// second '$'.
TEST(BlockItem, SoftwareNamesStandBetweenTheDollars) {
    const auto item = padded(with_text({4}, "EDITEUR$LOGICIEL$rest$"), BLOCK_ITEM_SIZE);
    EXPECT_FALSE(item_block_empty(item));
    EXPECT_EQ(text(item_publisher(item)), "EDITEUR");
    EXPECT_EQ(text(item_software_name(item)), "LOGICIEL");

    // An empty publisher is what marks the block as empty; the text after the first '$' is not
    // looked at.
    const auto empty = padded(with_text({4}, "$ignored$"), BLOCK_ITEM_SIZE);
    EXPECT_TRUE(item_block_empty(empty));
    EXPECT_TRUE(item_publisher(empty).empty());
}

TEST(BlockItem, MissingDollarsStopAtTheItemEnd) {
    // No '$' at all: the publisher runs to the end, there is no name.
    const std::vector<uint8_t> no_dollar(BLOCK_ITEM_SIZE, 'A');
    // The publisher starts at byte 1, so with no '$' it is BLOCK_ITEM_SIZE - 1 bytes long.
    EXPECT_EQ(item_publisher(no_dollar).size(), BLOCK_ITEM_SIZE - 1);
    EXPECT_TRUE(item_software_name(no_dollar).empty());

    // One '$': the name runs to the end.
    std::vector<uint8_t> one_dollar(BLOCK_ITEM_SIZE, 'N');
    one_dollar[0] = 4;
    one_dollar[3] = '$';
    // '$' at index 3: publisher is bytes 1..2 ("NN"), the name runs from index 4 to the end,
    // BLOCK_ITEM_SIZE - 4 bytes.
    EXPECT_EQ(text(item_publisher(one_dollar)), "NN");
    EXPECT_EQ(item_software_name(one_dollar).size(), BLOCK_ITEM_SIZE - 4);

    // '$' as the very last byte: empty name.
    std::vector<uint8_t> last_dollar(BLOCK_ITEM_SIZE, 'P');
    last_dollar.back() = '$';
    // The publisher covers bytes 1 to size - 2, and nothing is left after the '$' for a name.
    EXPECT_EQ(item_publisher(last_dollar).size(), BLOCK_ITEM_SIZE - 2);
    EXPECT_TRUE(item_software_name(last_dollar).empty());
}

// A signature answer of 128 bytes: block code 0x0A, then the text, the
// version bytes 0x0C 0x22 at the given offset.
std::vector<uint8_t> answer(const std::string& body, std::size_t version_at) {
    // Byte 0 is the block code 0x0A, then the body, zero-padded to SIGNATURE_ANSWER_SIZE.
    std::vector<uint8_t> bytes = padded(with_text({0x0A}, body), SIGNATURE_ANSWER_SIZE);
    // The version bytes are written only if both fit; offset 200 never fits, so those cases carry
    // none.
    if (version_at + 1 < bytes.size()) {
        bytes[version_at] = 0x0C;
        bytes[version_at + 1] = 0x22;
    }
    return bytes;
}

TEST(SignatureAnswer, FieldsAndTheVersionAfterTheName) {
    struct Case {
        std::string body;
        std::size_t version_at;
        std::string publisher;
        const char* name;
        int version;  // major * 100 + minor, -1 for none
    };
    // First case: the body starts at index 1, so the second '$' is at 10; of N, A, 0x01, M, E only
    // four are printable (0x01 is dropped from the name), giving 10 + 28 - 4 = 34, where 0x0C 0x22
    // read as 12 and 34, i.e. 1234.
    const Case cases[] = {
        // second '$' at 10, four printable name bytes: version at 10 + 28 - 4
        {"PUB$NA\x01ME$", 34, "PUB", "NAME", 1234},
        {"PUB$NAME", 200, "PUB", "NAME", -1},                                // one '$': no version
        {"PUB", 200, "PUB" + std::string(124, '\0'), "", -1},                // no '$'
        {std::string(120, 'P') + "$$", 200, std::string(120, 'P'), "", -1},  // past the end
    };
    for (const Case& c : cases) {
        const InstalledSoftware got = read_signature_answer(answer(c.body, c.version_at));
        // The block 0x0A is halved to 5, as item_block does.
        EXPECT_EQ(got.block, 5);
        EXPECT_EQ(got.publisher, c.publisher) << c.body;
        EXPECT_EQ(got.software_name, c.name) << c.body;
        const int version = got.version_major * 100 + got.version_minor;
        EXPECT_EQ(got.has_version ? version : -1, c.version) << c.body;
    }
}

// Kept: 32 (' '), 'A' and '}' (125); dropped: the controls, '~' (126), 127 and above.
TEST(Printable, KeepsThirtyTwoToOneHundredTwentyFive) {
    const std::vector<uint8_t> all = {0, 9, 10, 13, 31, 32, 'A', '}', '~', 127, 200, 255};
    EXPECT_EQ(printable_text(all), " A}");
    EXPECT_EQ(raw_text(all).size(), all.size());
}

}  // namespace
}  // namespace korva
