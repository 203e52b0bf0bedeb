// The wire log: when the environment variable KORVA_WIRE_LOG names a file,
// every byte written to and read from the reader goes there with a
// millisecond time stamp and its direction. What the bytes mean is read
// above the serial line: a decoder for each direction, given by whoever
// opens the log, adds its lines after the bytes'. The first line notes what
// opening did about the driver's latency. Off, the port holds no log and
// pays one pointer test per read or write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace korva {

// What the log makes of one direction's bytes for people.
class WireDecoder {
  public:
    virtual ~WireDecoder() = default;
    // Appends the lines that these bytes complete.
    virtual void take(const uint8_t* bytes, std::size_t count, std::vector<std::string>& lines) = 0;
    // Appends the lines of what is left when the log closes.
    virtual void finish(std::vector<std::string>& lines) = 0;
};

// Makes a decoder for one direction.
using WireDecoderMaker = std::function<std::unique_ptr<WireDecoder>()>;

class WireLog {
  public:
    // The log named by KORVA_WIRE_LOG, or nullptr when the variable is unset
    // or empty, or when the file cannot be opened; with a port, that port's
    // own log (see wire_log_path_of_port).
    static std::unique_ptr<WireLog> from_environment(Clock& clock, const std::string& port = {});
    // Why KORVA_WIRE_LOG may not be used, "KORVA_WIRE_LOG=<path>: <fault>":
    // it names something that is there and is not a file (a folder, a fifo,
    // a device). Empty when it may: unset, a file, or nothing yet.
    static std::string environment_fault();
    // Appends to the named file.
    static std::unique_ptr<WireLog> open(const std::string& path, Clock& clock);
    WireLog(std::FILE* file, Clock& clock) : file_(file), clock_(clock) {}
    ~WireLog();
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    // Each direction's bytes are decoded, from now on, by a decoder of its
    // own that make gives.
    void decode_with(const WireDecoderMaker& make);

    void written(const uint8_t* bytes, std::size_t count);
    void read(const uint8_t* bytes, std::size_t count);
    // A line about the port itself, marked '#' where the bytes have their
    // direction.
    void note(const std::string& text);

  private:
    void log_bytes(char arrow, WireDecoder* decoder, const uint8_t* bytes, std::size_t count);
    void lines(char arrow, const std::vector<std::string>& texts);
    void line(char arrow, const std::string& text);

    std::FILE* file_;
    Clock& clock_;
    std::unique_ptr<WireDecoder> out_;
    std::unique_ptr<WireDecoder> in_;
    std::vector<std::string> decoded_;
};

// The log of one port of several: the port inserted before the name's
// extension ("wire.log", "COM3": "wire.COM3.log"), or after a name that has
// none ("wire": "wire.COM3").
std::string wire_log_path_of_port(const std::string& path, const std::string& port);

// Bytes as the log writes them: two hexadecimal digits each, one space
// between.
std::string wire_hex(const uint8_t* bytes, std::size_t count);

}  // namespace korva
