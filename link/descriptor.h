// The descriptor of a block's software, as the reader's block-list items and
// signature answers carry it and as each image part declares it:
// "PUBLISHER$NAME$", the publisher up to the first '$' and the name up to
// the second. What follows the descriptor, and where the text ends, is the
// caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korva {

constexpr uint8_t NAME_END = '$';

struct Descriptor {
    std::span<const uint8_t> publisher;  // up to the first '$', or to the end without one
    std::span<const uint8_t> name;       // between the two, or to the end without the second
    bool named = false;                  // the first '$' is there
    bool complete = false;               // the second '$' is there too
    std::size_t second_end = 0;          // complete: the second '$''s offset in the text
};

Descriptor read_descriptor(std::span<const uint8_t> text);

}  // namespace korva
