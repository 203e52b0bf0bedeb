/*
 * Tests read_descriptor, which splits a byte run at '$'. The publisher is what comes before the
 * first '$' and the name what lies between the first and second. named records that a first '$'
 * was found, complete that a second was, and second_end is the index of that second '$'; the table
 * traces each case.
 */
#include "link/descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace korva {
namespace {

// Copies viewed bytes into a string for comparison.
std::string text(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(Descriptor, PublisherAndNameBetweenTheDollars) {
    struct Row {
        std::string text;
        std::string publisher;
        std::string name;
        bool named;
        bool complete;
        std::size_t second_end;
    };
    // In "PUB$NAME$rest$", the second '$' is at index 3 + 1 + 4 = 8; in "$$" it is at 1. Text
    // after it is ignored.
    const Row rows[] = {
        {"PUB$NAME$rest$", "PUB", "NAME", true, true, 8},
        {"PUB$NAME", "PUB", "NAME", true, false, 0},  // the name runs to the end
        {"PUB", "PUB", "", false, false, 0},          // the publisher runs to the end
        {"$$", "", "", true, true, 1},
        {"", "", "", false, false, 0},
    };
    for (const Row& row : rows) {
        // The span views the row's string without copying it.
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(row.text.data()),
                                             row.text.size());
        const Descriptor d = read_descriptor(bytes);
        EXPECT_EQ(text(d.publisher), row.publisher) << row.text;
        EXPECT_EQ(text(d.name), row.name) << row.text;
        EXPECT_EQ(d.named, row.named) << row.text;
        EXPECT_EQ(d.complete, row.complete) << row.text;
        EXPECT_EQ(d.second_end, row.second_end) << row.text;
    }
}

}  // namespace
}  // namespace korva
