// The reader's blocks and their codes. The technician types a block's
// number; every request and answer names the block by its code, twice the
// number (in 8 bits), and what shows a block halves the code again.
#pragma once

#include <cstdint>

namespace korva {

// The blocks that the utility knows by what they hold.
enum class Block : uint8_t {
    BASE = 0,         // the base software
    IDENTITY = 1,     // the reader's identity: tagged items, no software
    SUPERVISOR = 2,   // the supervisor
    PSS = 3,          // the PSS software
    PSS_SUPPORT = 4,  // more software that the PSS dialogue needs
    TLA = 5,          // the TLA software
    EXTENSION = 6,    // filled by the full TLA, empty with the reduced one
};

constexpr uint8_t number_of(Block block) {
    return static_cast<uint8_t>(block);
}

constexpr uint8_t code_of_number(uint8_t number) {
    return static_cast<uint8_t>(2 * number);
}

constexpr uint8_t code_of(Block block) {
    return code_of_number(number_of(block));
}

constexpr uint8_t number_of_code(uint8_t code) {
    return static_cast<uint8_t>(code / 2);
}

// The highest block number of the two kinds of reader, whose blocks are
// numbered from 0 to it: the boot probe tells them apart.
constexpr uint8_t SMALL_READER_HIGHEST_BLOCK = 15;
constexpr uint8_t LARGE_READER_HIGHEST_BLOCK = 31;

// What efface and charge take for a block number that is not one: out of
// every reader's range.
constexpr uint8_t NO_BLOCK_NUMBER = 100;

// Payment software on a reader of 31 blocks: charge loads each block this
// many blocks higher, and with payment loading on hold the reader reports
// blocks this many below where they are shown.
constexpr uint8_t PAYMENT_BLOCK_OFFSET = 16;

constexpr uint8_t payment_code_of(Block block) {
    return code_of_number(static_cast<uint8_t>(number_of(block) + PAYMENT_BLOCK_OFFSET));
}

// The blocks whose software the PSS dialogue needs.
constexpr bool needed_by_pss(uint8_t number) {
    return number == number_of(Block::BASE) || number == number_of(Block::SUPERVISOR) ||
           number == number_of(Block::PSS) || number == number_of(Block::PSS_SUPPORT);
}

}  // namespace korva
