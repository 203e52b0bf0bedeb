// The line format of a Windows COM port: the line settings in a
// device-control block and back, and reading through the line errors of a
// port whose driver stops on them.
#pragma once

#include <functional>

#include "platform/win32_windows.h"
#include "serial/serial_device.h"

namespace korva {

// The settings into dcb, and every other flag that the session depends on
// set whatever the driver or the last program left: binary mode; parity
// checked only with a parity; no abort on error (one framing error, as a
// reader powering up gives, would otherwise fail every read until the error
// is cleared); no DSR sensitivity, no null stripping, no error character,
// so that every byte is kept as it came.
void apply_line_format(const LineSettings& settings, DCB& dcb);

// The fields of settings as dcb holds them.
void read_line_format(const DCB& dcb, LineSettings& settings);

// What one ReadFile did: whether it succeeded, the bytes it read, and the
// error when it failed.
struct ReadOutcome {
    bool done = false;
    DWORD got = 0;
    DWORD error = 0;
};

// How often a read aborted by a line error is made again.
constexpr int LINE_ERROR_RETRIES = 3;

// read, and after each read that a line error aborted
// (ERROR_OPERATION_ABORTED) clear_error, then read again, at most
// LINE_ERROR_RETRIES times: such a read is neither silence nor a gone
// device. The last outcome; the error is cleared whatever it is.
ReadOutcome read_through_line_errors(const std::function<ReadOutcome()>& read,
                                     const std::function<void()>& clear_error);

}  // namespace korva
