// The serial device seam, in the utility's own terms: line settings and read
// time-outs (serial/read_timeouts.h) that each device turns into its
// system's. All times are in milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/read_timeouts.h"

namespace korva {

enum class Parity : uint8_t { NONE, ODD, EVEN, MARK, SPACE };
enum class StopBits : uint8_t { ONE, ONE_AND_A_HALF, TWO };
// How the port drives an output line of the modem (RTS, DTR).
enum class ModemLine : uint8_t { LOW, HIGH, HANDSHAKE, TOGGLE };

// The longest a write may take; a frame of the longest kind goes out in
// about half a second at 9600 baud.
constexpr uint32_t WRITE_LIMIT_MS = 5000;

struct LineSettings {
    uint32_t baud_rate = 9600;
    uint8_t byte_size = 8;
    Parity parity = Parity::NONE;
    StopBits stop_bits = StopBits::ONE;
    ModemLine rts = ModemLine::LOW;
    ModemLine dtr = ModemLine::LOW;
    bool cts_flow = false;             // output waits for CTS
    bool dsr_flow = false;             // output waits for DSR
    bool tx_continue_on_xoff = false;  // input goes on after XOFF was sent
    bool xon_xoff_out = false;         // output obeys XON/XOFF
    bool xon_xoff_in = false;          // input sends XON/XOFF
};

// What asking for low latency did: a USB adapter's driver holds received
// bytes up to its latency timer (16 ms by default) unless asked for low
// latency. A pty, a plain UART or a Windows port has no such request: the
// latency timer of a USB adapter is then the driver's own setting.
enum class LowLatency : uint8_t { NOT_SUPPORTED, SET, ALREADY_SET };

class SerialDevice {
  public:
    virtual ~SerialDevice() = default;
    // Asks the driver for low latency, once; what it did, the same at every
    // call. The driver's flags are put back when the device closes, or when
    // a signal ends the process.
    virtual LowLatency request_low_latency() { return LowLatency::NOT_SUPPORTED; }
    // Empty while the device is there. Once the system has said that it is
    // gone (a USB adapter pulled, a line hung up), the system's own words for
    // it: the device stays gone, and every read and write returns 0 at once.
    // A silent line is not a gone one.
    const std::string& failure() const { return failure_; }
    // The system's name of the device ("" when it has none of its own).
    virtual std::string device_path() const { return {}; }
    // The line settings the driver has; applies settings (false when the
    // device refused any of them); the read time-outs of the next reads.
    virtual bool get_state(LineSettings& settings) = 0;
    virtual bool set_state(const LineSettings& settings) = 0;
    virtual bool set_timeouts(const ReadTimeouts& timeouts) = 0;
    // Blocks by the read time-outs; the number of bytes read, 0 on time-out
    // or failure.
    virtual std::size_t read(uint8_t* buffer, std::size_t count) = 0;
    // The number of bytes the driver took, fewer than count on failure. One
    // bound for the whole call: a write that has not handed every byte over
    // within WRITE_LIMIT_MS has failed. A frame is written in one call, so a
    // stuck line costs that once per frame.
    virtual std::size_t write(const uint8_t* buffer, std::size_t count) = 0;

  protected:
    // Records that the device is gone; the first reason stays.
    void mark_gone(const std::string& reason) {
        if (failure_.empty()) failure_ = reason.empty() ? "device gone" : reason;
    }

  private:
    std::string failure_;
};

// Opens the port named "COM1" to "COM9" for exclusive use; nullptr when it
// cannot be opened (missing, busy, refused).
using SerialOpener = std::function<std::unique_ptr<SerialDevice>(const std::string& port_name)>;

// The machine's own serial ports (POSIX or Win32, chosen by the build).
std::unique_ptr<SerialDevice> open_system_serial(const std::string& port_name);
// Whether open_system_serial would open port_name now; the port is neither
// taken nor changed (--list-ports).
bool system_serial_free(const std::string& port_name);
// The system device that port_name stands for ("" for a name other than
// "COM1" to "COM9"), as --list-ports shows it.
std::string system_serial_device(const std::string& port_name);

// A USB serial adapter that the system shows as a device of its own.
struct UsbSerialAdapter {
    std::string device;              // dev_root/ttyUSB0, dev_root/ttyACM0, ...
    std::vector<std::string> by_id;  // the dev_root/serial/by-id/ names that lead to it
    int com = 0;         // the COM<n> that names it, or a free one to make it; 0: none free
    bool named = false;  // a KORVA_COM<n> variable names it already
};

// The USB serial adapters under dev_root ("/dev" on the machine), in name
// and number order, each with the COM port it is or could be: a free COM<n>
// is one that no KORVA_COM<n> variable names and whose own device
// (dev_root/ttyS<n-1>) is no serial port that is there: missing, or a
// placeholder that sys_root ("/sys") gives the port type 0. std::nullopt
// where the system names them COM<n> itself (Windows).
std::optional<std::vector<UsbSerialAdapter>> usb_serial_adapters(const std::string& dev_root,
                                                                 const std::string& sys_root);

}  // namespace korva
