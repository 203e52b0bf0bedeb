// printf formats into a string, however long the result: the one way the
// utility builds formatted text (the console dialogue, the checks' messages,
// the listings).
#pragma once

#include <cstdarg>
#include <string>

namespace korva {

// MinGW's compiler checks "printf" against the Microsoft C library's formats;
// the utility formats with the C99 ones (%zu) on every platform.
#ifdef __MINGW32__
#define KORVA_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define KORVA_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// Appends the formatted text to text; false, with text as it was, when the
// format cannot be applied (an encoding error).
bool append_vformat(std::string& text, const char* pattern, va_list args);
void append_format(std::string& text, const char* pattern, ...) KORVA_PRINTF_FORMAT(2, 3);
std::string format_text(const char* pattern, ...) KORVA_PRINTF_FORMAT(1, 2);

}  // namespace korva
