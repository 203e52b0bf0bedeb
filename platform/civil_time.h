// Calendar dates from a count of milliseconds since the epoch, in UTC, by
// plain integer arithmetic: no time-zone call, no allocation, nothing that a
// signal handler may not do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korva {

struct UtcTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Civil from days (the proleptic Gregorian calendar), negative times too.
constexpr UtcTime utc_time(int64_t ms) {
    int64_t days = ms / 86400000;
    int64_t rem = ms % 86400000;
    if (rem < 0) {
        rem += 86400000;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    UtcTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = static_cast<int>(rem / 3600000);
    t.minute = static_cast<int>(rem / 60000 % 60);
    t.second = static_cast<int>(rem / 1000 % 60);
    t.millisecond = static_cast<int>(rem % 1000);
    return t;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ": ISO 8601 in UTC with milliseconds.
constexpr std::size_t ISO_TIME_SIZE = 24;

// Writes the time of ms into out (ISO_TIME_SIZE characters, no NUL). Years
// outside 0..9999 show their last four digits.
constexpr void format_iso_time(int64_t ms, char* out) {
    const UtcTime t = utc_time(ms);
    struct Part {
        int value;
        int digits;
        char after;
    };
    const Part parts[] = {{t.year < 0 ? -t.year : t.year, 4, '-'},
                          {t.month, 2, '-'},
                          {t.day, 2, 'T'},
                          {t.hour, 2, ':'},
                          {t.minute, 2, ':'},
                          {t.second, 2, '.'},
                          {t.millisecond, 3, 'Z'}};
    std::size_t at = 0;
    for (const Part& part : parts) {
        int value = part.value;
        for (int i = part.digits - 1; i >= 0; --i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        at += static_cast<std::size_t>(part.digits);
        out[at++] = part.after;
    }
}

}  // namespace korva
