/*
 * Checks typed_block_number on one typed word: one or two digits give their value, a leading zero
 * allowed, and anything else, the empty word included, gives 100.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "session/session.h"

namespace korva {
namespace {

uint8_t typed(const char* text) {
    InputBuffer word{};
    // The value-initialised last byte stays zero, so the copied word is always terminated.
    std::strncpy(word.data(), text, word.size() - 1);
    return typed_block_number(word);
}

TEST(TypedBlockNumber, OneOrTwoDigitsElse100) {
    const std::pair<const char*, int> rows[] = {
        {"0", 0},    {"7", 7},    {"15", 15},  {"31", 31},  {"09", 9},    {"99", 99},
        {"5", 5},    {"05", 5},   {"13", 13},  {"", 100},   {"100", 100}, {"123", 100},
        {"a", 100},  {"/", 100},  {":", 100},  {"1a", 100}, {"z9", 100},  {"&\"", 100},
        {":L", 100}, {"<8", 100}, {" 5", 100}, {"5 ", 100},  // not digits
    };
    for (const auto& [text, number] : rows) EXPECT_EQ(typed(text), number) << text;
}

}  // namespace
}  // namespace korva
