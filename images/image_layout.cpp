/*
 * Reads an image's identification bytes and the stored form of six decimal digit values followed
 * by L bytes. stored_layout classifies the digits, computes L, and runs image_layout only when all
 * L bytes are held. image_layout reads class and kind bytes only when the image reaches byte 609.
 */
#include "images/image_layout.h"

#include <algorithm>

namespace korva {

namespace {

bool is_digit_value(uint8_t b) {
    return b <= 9;
}

bool is_digit_character(uint8_t b) {
    return b >= '0' && b <= '9';
}

}  // namespace

ImageLayout image_layout(std::span<const uint8_t> image) {
    ImageLayout l;
    l.length = static_cast<uint32_t>(image.size());
    l.second_part = l.length;
    // With L ≤ 609 the class byte is absent; second_part stays L, so has_second_part() is false.
    if (image.size() <= CLASS_BYTE) return l;
    l.identified = true;
    l.image_class = image[CLASS_BYTE];
    l.kind = image[KIND_BYTE];
    l.sub_kind = image[SUB_KIND_BYTE];
    l.two_part = high_nibble(l.kind) == 0xF && low_nibble(l.sub_kind) == 0xF;
    if (!l.two_part) return l;
    // Bytes 600-601 of 0x01, 0x00 give P = 256 + 0 + 129 = 385.
    l.second_part =
        256u * image[SECOND_PART_BYTES] + image[SECOND_PART_BYTES + 1] + SECOND_PART_BIAS;
    // The second kind bytes are read only when P + 577 lies inside the image.
    if (l.second_part + SUB_KIND_BYTE >= l.length) return l;
    l.second_identified = true;
    l.second_kind = image[l.second_part + KIND_BYTE];
    l.second_sub_kind = image[l.second_part + SUB_KIND_BYTE];
    return l;
}

StoredLayout stored_layout(std::span<const uint8_t> stored) {
    StoredLayout s;
    if (stored.size() < LENGTH_DIGITS) return s;
    const std::span<const uint8_t> digits = stored.first(LENGTH_DIGITS);
    s.held = stored.size() - LENGTH_DIGITS;
    // Six characters '0' to '9' are the commonest slip: the digits must be
    // stored as values.
    const auto bad = std::find_if_not(digits.begin(), digits.end(), is_digit_value);
    if (bad != digits.end()) {
        // Digits of "000123" stored as characters give CHARACTERS with bad_digit 0.
        s.digits = std::all_of(digits.begin(), digits.end(), is_digit_character)
                       ? LengthDigits::CHARACTERS
                       : LengthDigits::NOT_DIGIT;
        s.bad_digit = static_cast<std::size_t>(bad - digits.begin());
        return s;
    }
    s.digits = LengthDigits::VALUES;
    // Digit values 0, 0, 1, 2, 3, 4 give L = 1234.
    for (uint8_t d : digits) s.length = s.length * 10 + d;
    if (s.length <= s.held) s.image = image_layout(stored.subspan(LENGTH_DIGITS, s.length));
    return s;
}

}  // namespace korva
