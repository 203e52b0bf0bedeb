#include <time.h>
#include <unistd.h>

#include "platform/exit_line.h"

namespace korva {

// clock_gettime and write are async-signal-safe.
int64_t exit_time_ms() {
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// O_APPEND puts the one write at the end of the file, whole, without the
// lock (flock is no call for a signal handler).
void exit_write(std::intptr_t handle, const char* bytes, std::size_t count) {
    [[maybe_unused]] const ssize_t written = write(static_cast<int>(handle), bytes, count);
}

}  // namespace korva
