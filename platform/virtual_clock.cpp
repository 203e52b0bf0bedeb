#include "platform/virtual_clock.h"

#include "platform/civil_time.h"

namespace korva {

LocalTime VirtualClock::local_time() {
    // No platform time-zone call is involved.
    const UtcTime t = utc_time(now_ms_);
    return LocalTime{t.day, t.month, t.year, t.hour, t.minute};
}

}  // namespace korva
