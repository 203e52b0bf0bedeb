/*
 * Splits text at its first two '$' bytes. A missing '$' returns early with the flags set so far,
 * and that field runs to the end of the text; "AB$CD" gives publisher AB, name CD, named but not
 * complete.
 */
#include "link/descriptor.h"

#include <algorithm>

namespace korva {

Descriptor read_descriptor(std::span<const uint8_t> text) {
    Descriptor d;
    const auto first = std::find(text.begin(), text.end(), NAME_END);
    d.publisher = std::span(text.begin(), first);
    if (first == text.end()) return d;
    d.named = true;
    const auto second = std::find(first + 1, text.end(), NAME_END);
    d.name = std::span(first + 1, second);
    if (second == text.end()) return d;
    d.complete = true;
    d.second_end = static_cast<std::size_t>(second - text.begin());
    return d;
}

}  // namespace korva
