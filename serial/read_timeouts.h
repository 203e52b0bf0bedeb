// How a read of the serial line ends, in the utility's own terms, and the
// one reading of those rules that the POSIX and the simulated devices share
// (the Win32 device hands them to the system, whose model they follow).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace korva {

// Every read ends when its count has come or its total time has run out:
// per_byte_ms x count + constant_ms.
enum class ReadEnd : uint8_t {
    // The read gathers bytes: it also ends, once a byte came, when the line
    // has been silent for longer than interval_ms (none when 0). With no
    // total time (both 0) it waits for its first byte for ever.
    GATHER,
    // The read also ends as soon as any byte is there (at once with none
    // when the total time is 0).
    FIRST_BYTES,
};

struct ReadTimeouts {
    ReadEnd end = ReadEnd::GATHER;
    uint32_t interval_ms = 0;
    uint32_t per_byte_ms = 0;
    uint32_t constant_ms = 0;

    friend bool operator==(const ReadTimeouts&, const ReadTimeouts&) = default;
};

constexpr ReadTimeouts gathering_read(uint32_t interval_ms, uint32_t per_byte_ms,
                                      uint32_t constant_ms) {
    return {ReadEnd::GATHER, interval_ms, per_byte_ms, constant_ms};
}

constexpr ReadTimeouts first_bytes_read(uint32_t per_byte_ms, uint32_t constant_ms) {
    return {ReadEnd::FIRST_BYTES, 0, per_byte_ms, constant_ms};
}

// An instant of a read, from any fixed origin.
using ReadTime = std::chrono::nanoseconds;

// Whether a read of count bytes that holds got bytes is over, whatever the
// time: the count has come, or a first-bytes read has some.
bool read_complete(const ReadTimeouts& t, std::size_t count, std::size_t got);

// When a read of count bytes begun at start is over by its total time;
// none when only bytes end it.
std::optional<ReadTime> read_total_end(const ReadTimeouts& t, std::size_t count, ReadTime start);

// Once a byte came (got > 0): the first instant at which the silence since
// the last byte, at last_byte, is longer than the interval; none before the
// first byte or without an interval.
std::optional<ReadTime> read_silence_end(const ReadTimeouts& t, std::size_t got,
                                         ReadTime last_byte);

// When the read is over if no further byte comes: the earlier of the two.
std::optional<ReadTime> read_end(const ReadTimeouts& t, std::size_t count, std::size_t got,
                                 ReadTime start, ReadTime last_byte);

// How long a read of count bytes lasts on a silent line, in milliseconds;
// none when it waits for ever.
std::optional<int64_t> silent_read_ms(const ReadTimeouts& t, std::size_t count);

}  // namespace korva
