// The machine's serial ports on Windows: one COM port opened for exclusive,
// non-overlapped access, driven through the communications API.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/win32_text.h"
#include "serial/serial_device.h"
#include "serial/win32_line_format.h"

namespace korva {

namespace {

DWORD bounded_count(std::size_t count) {
    return static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
}

// The errors that calls on an open port give once its device is gone: a
// USB adapter pulled (access denied, bad command, device removed, not
// connected, general failure), or, under Wine, a pty whose other end
// closed (not ready).
bool device_removed_error(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_NOT_READY:
        case ERROR_GEN_FAILURE:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_HANDLE:
            return true;
        default:
            return false;
    }
}

// The read time-outs in the system's model, for a read of count bytes. A
// first-bytes read is its "return with what has come" mode: MAXDWORD,
// MAXDWORD and the read's total time (at once, MAXDWORD, 0, 0, when that is
// 0). One bound for a whole write, whatever its length (a frame is written
// in one call).
COMMTIMEOUTS system_timeouts(const ReadTimeouts& timeouts, std::size_t count) {
    COMMTIMEOUTS t{};
    if (timeouts.end == ReadEnd::FIRST_BYTES) {
        const int64_t total = silent_read_ms(timeouts, count).value_or(0);
        const auto wait = static_cast<DWORD>(std::min<int64_t>(total, MAXDWORD - 1));
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = wait == 0 ? 0 : MAXDWORD;
        t.ReadTotalTimeoutConstant = wait;
    } else {
        // MAXDWORD would be the special mode.
        t.ReadIntervalTimeout = std::min<DWORD>(timeouts.interval_ms, MAXDWORD - 1);
        t.ReadTotalTimeoutMultiplier = std::min<DWORD>(timeouts.per_byte_ms, MAXDWORD - 1);
        t.ReadTotalTimeoutConstant = timeouts.constant_ms;
    }
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = WRITE_LIMIT_MS;
    return t;
}

bool same_timeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The system's message for an error code, with the code.
std::string error_text(DWORD error) {
    const std::string text = system_error_text(error);
    return (text.empty() ? "system error" : text) + " (error " + std::to_string(error) + ")";
}

class Win32SerialDevice : public SerialDevice {
  public:
    explicit Win32SerialDevice(HANDLE handle) : handle_(handle) {
        dcb_.DCBlength = sizeof(DCB);
        dcb_.fBinary = TRUE;
    }
    ~Win32SerialDevice() override { CloseHandle(handle_); }
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    bool get_state(LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        if (!GetCommState(handle_, &dcb)) {
            note_error(GetLastError());
            return false;
        }
        dcb_ = dcb;
        have_state_ = true;
        read_line_format(dcb, settings);
        return true;
    }

    // The fields the utility sets and the flags it depends on change; every
    // other field (the XON/XOFF characters and limits) keeps what the
    // driver reported. The port then watches for received characters
    // (nothing waits on the events: reads are timed).
    bool set_state(const LineSettings& settings) override {
        if (!have_state_) {
            LineSettings ignored;
            get_state(ignored);
        }
        apply_line_format(settings, dcb_);
        if (SetCommState(handle_, &dcb_) && SetCommMask(handle_, EV_RXCHAR)) return true;
        note_error(GetLastError());
        return false;
    }

    bool set_timeouts(const ReadTimeouts& timeouts) override {
        timeouts_ = timeouts;
        return apply_timeouts(1);
    }

    // An empty read is silence or a gone device: ClearCommError tells them
    // apart (under Wine a port whose pty closed keeps reading 0 bytes). A
    // read that a line error aborted clears the error and reads again.
    std::size_t read(uint8_t* buffer, std::size_t count) override {
        if (!failure().empty()) return 0;
        std::size_t want = count;
        if (timeouts_.end == ReadEnd::FIRST_BYTES) {
            // The mode's wait is the read's total time, which depends on the
            // count. The read asks for what is already there, or for one
            // byte: Wine waits out the whole wait of this mode unless the
            // count is reached, Windows returns with the first bytes; asked
            // for no more than that, both return as soon as a byte is there.
            apply_timeouts(count);
            want = std::clamp<std::size_t>(queued(), 1, count);
            if (!failure().empty()) return 0;
        }
        const ReadOutcome outcome = read_through_line_errors(
            [&] {
                ReadOutcome once;
                once.done = ReadFile(handle_, buffer, bounded_count(want), &once.got, nullptr);
                if (!once.done) once.error = GetLastError();
                return once;
            },
            [&] { check_still_there(); });
        if (!outcome.done) {
            note_error(outcome.error);
            return 0;
        }
        if (outcome.got == 0) check_still_there();
        return outcome.got;
    }

    std::size_t write(const uint8_t* buffer, std::size_t count) override {
        if (!failure().empty()) return 0;
        DWORD put = 0;
        if (!WriteFile(handle_, buffer, bounded_count(count), &put, nullptr)) {
            note_error(GetLastError());
            return 0;
        }
        if (put == 0) check_still_there();
        return put;
    }

  private:
    void note_error(DWORD error) {
        if (device_removed_error(error)) mark_gone(error_text(error));
    }
    // The bytes waiting in the driver (0 when it cannot say); clears a line
    // error, if any, and a port that cannot is gone.
    DWORD queued() {
        DWORD errors = 0;
        COMSTAT status{};
        if (ClearCommError(handle_, &errors, &status)) return status.cbInQue;
        note_error(GetLastError());
        return 0;
    }
    void check_still_there() { queued(); }
    // The system's time-outs for a read of count bytes, set when they are
    // not those in force.
    bool apply_timeouts(std::size_t count) {
        const COMMTIMEOUTS t = system_timeouts(timeouts_, count);
        if (applied_ && same_timeouts(*applied_, t)) return true;
        applied_.reset();
        COMMTIMEOUTS set = t;
        if (!SetCommTimeouts(handle_, &set)) {
            note_error(GetLastError());
            return false;
        }
        applied_ = t;
        return true;
    }

    HANDLE handle_;
    DCB dcb_{};
    bool have_state_ = false;
    ReadTimeouts timeouts_;
    std::optional<COMMTIMEOUTS> applied_;
};

}  // namespace

// On Windows a port name is its own device: "COM1" to "COM9".
// Windows gives a USB adapter a COM number of its own (Device Manager shows
// it): nothing to list.
std::optional<std::vector<UsbSerialAdapter>> usb_serial_adapters(const std::string&,
                                                                 const std::string&) {
    return std::nullopt;
}

std::string system_serial_device(const std::string& port_name) {
    const bool com_digit = port_name.size() == 4 && port_name.compare(0, 3, "COM") == 0 &&
                           port_name[3] >= '1' && port_name[3] <= '9';
    return com_digit ? port_name : std::string();
}

std::unique_ptr<SerialDevice> open_system_serial(const std::string& port_name) {
    const std::string device = system_serial_device(port_name);
    if (device.empty()) return nullptr;
    // Share mode 0: nobody else may have the port while the utility runs.
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32SerialDevice>(handle);
}

// Opened and closed at once: share mode 0 refuses a port that another
// program holds, and nothing of the port's settings is changed.
bool system_serial_free(const std::string& port_name) {
    const std::string device = system_serial_device(port_name);
    if (device.empty()) return false;
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

}  // namespace korva
