/*
 * Turns ReadTimeouts into decisions. read_complete decides by byte count alone. silent_read_ms and
 * read_total_end give the total deadline, read_silence_end the deadline after the last byte, and
 * read_end takes the earlier of the two. All instants are on the caller's clock, and the caller
 * must recompute read_end after every byte.
 */
#include "serial/read_timeouts.h"

#include <algorithm>

namespace korva {

// For example, a FIRST_BYTES read with count 10 and got 1 is complete, while a GATHER read with
// got 9 of 10 is not.
bool read_complete(const ReadTimeouts& t, std::size_t count, std::size_t got) {
    return got >= count || (t.end == ReadEnd::FIRST_BYTES && got > 0);
}

std::optional<int64_t> silent_read_ms(const ReadTimeouts& t, std::size_t count) {
    // The arithmetic is done in int64, so uint32 values times count cannot overflow. For example,
    // per_byte 4, count 64 and constant 1 give 257 ms. A FIRST_BYTES read with both values 0 gives
    // 0 and ends at once.
    if (t.end == ReadEnd::GATHER && t.per_byte_ms == 0 && t.constant_ms == 0) return std::nullopt;
    return static_cast<int64_t>(t.per_byte_ms) * static_cast<int64_t>(count) +
           static_cast<int64_t>(t.constant_ms);
}

std::optional<ReadTime> read_total_end(const ReadTimeouts& t, std::size_t count, ReadTime start) {
    const std::optional<int64_t> ms = silent_read_ms(t, count);
    if (!ms) return std::nullopt;
    return start + std::chrono::milliseconds(*ms);
}

std::optional<ReadTime> read_silence_end(const ReadTimeouts& t, std::size_t got,
                                         ReadTime last_byte) {
    if (t.end != ReadEnd::GATHER || t.interval_ms == 0 || got == 0) return std::nullopt;
    // Longer than the interval: the first instant after it.
    return last_byte + std::chrono::milliseconds(t.interval_ms) + ReadTime(1);
}

std::optional<ReadTime> read_end(const ReadTimeouts& t, std::size_t count, std::size_t got,
                                 ReadTime start, ReadTime last_byte) {
    const std::optional<ReadTime> total = read_total_end(t, count, start);
    const std::optional<ReadTime> silence = read_silence_end(t, got, last_byte);
    if (total && silence) return std::min(*total, *silence);
    return total ? total : silence;
}

}  // namespace korva
