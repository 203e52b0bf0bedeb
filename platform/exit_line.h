// A line that the exit guard appends to a file when a signal (POSIX) or a
// console event (Windows) ends the process. It is prepared beforehand, whole
// but for the time and the exit status; the exit action puts those in by
// plain arithmetic and writes the line with one system write on the handle
// of a file opened before (an AppendFile's, so that the line lands at the
// end). Nothing in the action allocates, locks, or formats through the C
// library: on POSIX it is async-signal-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/exit_guard.h"

namespace korva {

struct ExitLine {
    static constexpr std::size_t CAPACITY = 512;
    // The line without its time and status (their places hold nothing).
    std::array<char, CAPACITY> text{};
    std::size_t length = 0;
    std::size_t time_at = 0;    // where the ISO time goes (civil_time.h)
    std::size_t status_at = 0;  // where the status's digits go; not before time_at
    std::intptr_t handle = -1;  // open for as long as the line is armed
    int slot = NO_EXIT_SLOT;
};

// The longest line that fill_exit_line makes: the text, the time and a
// status of an int's digits and sign.
constexpr std::size_t EXIT_LINE_MOST = ExitLine::CAPACITY + 24 + 11;

// Registers the line's exit action; false when no slot is free or the
// places lie outside the text. The line must not move while it is armed.
bool arm_exit_line(ExitLine& line);
void disarm_exit_line(ExitLine& line);

// The line as the action writes it for the time ms and the status, in out
// (EXIT_LINE_MOST characters); its length.
std::size_t fill_exit_line(const ExitLine& line, int64_t ms, int status,
                           std::array<char, EXIT_LINE_MOST>& out);

// The system's side, safe in a signal handler: the calendar time in
// milliseconds, and one write of bytes to a handle.
int64_t exit_time_ms();
void exit_write(std::intptr_t handle, const char* bytes, std::size_t count);

}  // namespace korva
