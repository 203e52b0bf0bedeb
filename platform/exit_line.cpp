/*
 * Registers an exit action that fills in a prepared line's time and status and writes it to the
 * line's handle when a signal or console event ends the process. arm_exit_line checks the places
 * and claims a slot, write_exit_line runs from the guard, and disarm_exit_line frees the slot
 * before the line or its handle goes away.
 */
#include "platform/exit_line.h"

#include "platform/civil_time.h"

namespace korva {

namespace {

// Runs in the handler: only arithmetic and the two system calls.
void write_exit_line(const void* context) {
    const ExitLine& line = *static_cast<const ExitLine*>(context);
    std::array<char, EXIT_LINE_MOST> out;
    const std::size_t n = fill_exit_line(line, exit_time_ms(), ending_exit_status(), out);
    exit_write(line.handle, out.data(), n);
}

}  // namespace

bool arm_exit_line(ExitLine& line) {
    // Already armed: arming again would claim a second slot for the same line.
    if (line.slot != NO_EXIT_SLOT) return true;
    // The places must lie in order inside the text, so that every copy in fill_exit_line stays in
    // bounds.
    if (line.length > line.text.size() || line.status_at > line.length ||
        line.time_at > line.status_at) {
        return false;
    }
    line.slot = add_exit_action(write_exit_line, &line);
    return line.slot != NO_EXIT_SLOT;
}

void disarm_exit_line(ExitLine& line) {
    remove_exit_action(line.slot);
    // remove_exit_action ignores NO_EXIT_SLOT, so disarming twice does nothing.
    line.slot = NO_EXIT_SLOT;
}

std::size_t fill_exit_line(const ExitLine& line, int64_t ms, int status,
                           std::array<char, EXIT_LINE_MOST>& out) {
    std::size_t n = 0;
    auto copy = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) out[n++] = line.text[i];
    };
    copy(0, line.time_at);
    format_iso_time(ms, out.data() + n);
    n += ISO_TIME_SIZE;
    copy(line.time_at, line.status_at);
    // The digits backwards, then turned; a negative status keeps its sign.
    const bool negative = status < 0;
    // Widened first, so that the lowest int negates without overflow.
    int64_t value = negative ? -static_cast<int64_t>(status) : status;
    const std::size_t first = n;
    do {
        out[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) out[n++] = '-';
    // For example, status -12 is written as '2', '1', '-' and turned into "-12".
    for (std::size_t a = first, b = n - 1; a < b; ++a, --b) {
        const char c = out[a];
        out[a] = out[b];
        out[b] = c;
    }
    copy(line.status_at, line.length);
    return n;
}

}  // namespace korva
