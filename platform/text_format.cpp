/*
 * Formats printf-style text onto the end of a string. append_vformat does the work, and
 * append_format and format_text only gather their arguments into a va_list for it; format_text
 * starts from an empty string and returns it.
 */
#include "platform/text_format.h"

#include <cstdio>

namespace korva {

bool append_vformat(std::string& text, const char* pattern, va_list args) {
    // Most texts are short: formatted on the stack first, and again into the
    // string only when they do not fit.
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so this copy is what the second pass reads when the text
    // is longer than the stack buffer.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, pattern, args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        text.append(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        const std::size_t start = text.size();
        text.resize(start + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data() + start, static_cast<std::size_t>(n) + 1, pattern, again);
        text.resize(start + static_cast<std::size_t>(n));
    }
    va_end(again);
    return n >= 0;
}

void append_format(std::string& text, const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    append_vformat(text, pattern, args);
    va_end(args);
}

std::string format_text(const char* pattern, ...) {
    std::string text;
    va_list args;
    va_start(args, pattern);
    append_vformat(text, pattern, args);
    va_end(args);
    return text;
}

}  // namespace korva
