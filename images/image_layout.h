// The stored form of an image and the layout of its identification bytes,
// read in one place: the checks of an image set, the classification against
// a block code and the listing of an image's parts all work from it.
//
// Stored form: six length digits (one decimal digit value per byte, L), then
// the L image bytes. A two-part image carries the two-part marking in bytes
// 576 and 577; its second part begins at P = bytes 600-601 + 129 and carries
// its own kind bytes at P + 576 and P + 577.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korva {

constexpr std::size_t LENGTH_DIGITS = 6;
constexpr uint32_t TRAILER_SIZE = 128;

// Identification bytes, as offsets from the first image byte.
constexpr std::size_t SERIAL_FIELD = 94;       // nine characters
constexpr std::size_t SERIAL_COUNTED = 98;     // first of the five counted digits
constexpr std::size_t SERIAL_FIELD_END = 103;  // one past the field
constexpr std::size_t KIND_BYTE = 576;
constexpr std::size_t SUB_KIND_BYTE = 577;
constexpr std::size_t SECOND_PART_BYTES = 600;  // two bytes, big-endian
constexpr std::size_t CLASS_BYTE = 609;
constexpr uint32_t SECOND_PART_BIAS = 129;  // P = bytes 600-601 + 129

constexpr uint8_t high_nibble(uint8_t b) {
    return static_cast<uint8_t>(b >> 4);
}
constexpr uint8_t low_nibble(uint8_t b) {
    return static_cast<uint8_t>(b & 0x0F);
}

// The identification bytes of an image (its L bytes).
struct ImageLayout {
    uint32_t length = 0;             // L
    bool identified = false;         // L reaches the class byte: the bytes below are read
    uint8_t image_class = 0;         // byte 609
    uint8_t kind = 0;                // byte 576
    uint8_t sub_kind = 0;            // byte 577
    bool two_part = false;           // the two-part marking: high nibble 0xF in 576, low in 577
    uint32_t second_part = 0;        // P with the marking (may lie beyond L); L without it
    bool second_identified = false;  // the second part holds its kind bytes
    uint8_t second_kind = 0;         // byte P + 576
    uint8_t second_sub_kind = 0;     // byte P + 577

    // A second part begins inside the image (P < L with the marking).
    bool has_second_part() const { return second_part < length; }
};

ImageLayout image_layout(std::span<const uint8_t> image);

// What the six length digits are.
enum class LengthDigits : uint8_t {
    VALUES,      // six decimal digit values
    TOO_SHORT,   // fewer than six bytes stored
    CHARACTERS,  // the characters '0' to '9' instead of their values
    NOT_DIGIT,   // a byte above 9
};

// A stored image: its length digits and, when they are values and the bytes
// after them hold L, the layout of the image.
struct StoredLayout {
    LengthDigits digits = LengthDigits::TOO_SHORT;
    std::size_t bad_digit = 0;  // NOT_DIGIT: the first byte above 9
    uint32_t length = 0;        // VALUES: L by the decimal rule
    std::size_t held = 0;       // the bytes stored after the digits
    ImageLayout image;          // of the first L of them, when they are there

    bool holds_image() const { return digits == LengthDigits::VALUES && length <= held; }
};

StoredLayout stored_layout(std::span<const uint8_t> stored);

}  // namespace korva
