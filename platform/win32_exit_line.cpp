#include "platform/exit_line.h"
#include "platform/win32_windows.h"

namespace korva {

namespace {

// From 1601-01-01 to 1970-01-01, in the file time's 100 ns units.
constexpr int64_t EPOCH_IN_FILE_TIME = 116444736000000000LL;

}  // namespace

int64_t exit_time_ms() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const int64_t ticks =
        (static_cast<int64_t>(now.dwHighDateTime) << 32) | static_cast<int64_t>(now.dwLowDateTime);
    return (ticks - EPOCH_IN_FILE_TIME) / 10000;
}

// The handle was opened with FILE_APPEND_DATA: the write lands at the end.
void exit_write(std::intptr_t handle, const char* bytes, std::size_t count) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(handle), bytes, static_cast<DWORD>(count), &written,
              nullptr);
}

}  // namespace korva
