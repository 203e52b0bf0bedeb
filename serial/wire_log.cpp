/*
 * Writes a text log of serial traffic. Each write or read batch becomes one line of hex bytes
 * marked '>' or '<', followed by any lines that decoder gives for that direction; notes are marked
 * '#'. Every line starts with the clock's time of day. from_environment takes the path from
 * KORVA_WIRE_LOG and inserts the port's name into the file name. decode_with gives each direction
 * its own decoder, and the destructor writes what the decoders still hold before closing the file.
 */
#include "serial/wire_log.h"

#include <filesystem>
#include <system_error>

#include "serial/wire_log_file.h"

namespace korva {

namespace {

std::string timestamp(int64_t ms) {
    const int64_t secs = ms / 1000;
    // The double modulo keeps the seconds of the day within 0 to 86399 even for negative ms. For
    // example, ms 3723004 prints as 01:02:03.004.
    const int64_t day_secs = ((secs % 86400) + 86400) % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", static_cast<int>(day_secs / 3600),
                  static_cast<int>(day_secs / 60 % 60), static_cast<int>(day_secs % 60),
                  static_cast<int>(((ms % 1000) + 1000) % 1000));
    return text;
}

}  // namespace

std::string wire_hex(const uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    // For example, bytes 0x0A and 0xFF become "0A FF": two digits a byte, with a space between
    // bytes.
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text.push_back(' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string wire_log_path_of_port(const std::string& path, const std::string& port) {
    // The file's name begins after the last folder separator; a dot that
    // begins it (".wire") starts no extension.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // For example, "logs/wire.txt" with COM3 becomes "logs/wire.COM3.txt", while "logs.d/wire" and
    // ".wire" get ".COM3" appended.
    if (dot == std::string::npos || dot <= name) return path + "." + port;
    return path.substr(0, dot) + "." + port + path.substr(dot);
}

std::unique_ptr<WireLog> WireLog::from_environment(Clock& clock, const std::string& port) {
    const std::string path = wire_log_variable();
    if (path.empty()) return nullptr;
    // Returns null when the variable is unset or the file cannot be opened.
    return open(port.empty() ? path : wire_log_path_of_port(path, port), clock);
}

std::string WireLog::environment_fault() {
    const std::string path = wire_log_variable();
    if (path.empty()) return {};
    // The path is UTF-8 on every system.
    const std::filesystem::path named(
        std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(named, ec);
    // A path that is absent, or whose status cannot be read, counts as no fault, because the
    // error_code keeps status from throwing. Only something existing that is not a regular file,
    // such as a folder, is reported.
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return {};
    return "KORVA_WIRE_LOG=" + path + ": is not a file";
}

std::unique_ptr<WireLog> WireLog::open(const std::string& path, Clock& clock) {
    std::FILE* file = open_to_append(path);  // bytes: the same LF lines on every platform
    if (file == nullptr) return nullptr;
    return std::make_unique<WireLog>(file, clock);
}

WireLog::~WireLog() {
    // The outgoing decoder finishes first; each decoder's last lines come before the file closes.
    for (auto [arrow, decoder] : {std::pair{'>', out_.get()}, std::pair{'<', in_.get()}}) {
        if (decoder == nullptr) continue;
        decoded_.clear();
        decoder->finish(decoded_);
        lines(arrow, decoded_);
    }
    std::fclose(file_);
}

void WireLog::decode_with(const WireDecoderMaker& make) {
    // Two separate calls to the maker, so that each direction's decoder keeps its own state. An
    // empty maker removes both decoders.
    out_ = make ? make() : nullptr;
    in_ = make ? make() : nullptr;
}

void WireLog::written(const uint8_t* bytes, std::size_t count) {
    log_bytes('>', out_.get(), bytes, count);
}

void WireLog::read(const uint8_t* bytes, std::size_t count) {
    log_bytes('<', in_.get(), bytes, count);
}

void WireLog::note(const std::string& text) {
    line('#', text);
}

void WireLog::line(char arrow, const std::string& text) {
    std::fprintf(file_, "%s %c %s\n", timestamp(clock_.calendar_ms()).c_str(), arrow, text.c_str());
}

void WireLog::lines(char arrow, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) line(arrow, text);
}

void WireLog::log_bytes(char arrow, WireDecoder* decoder, const uint8_t* bytes, std::size_t count) {
    // An empty read or write adds no line.
    if (count == 0) return;
    line(arrow, wire_hex(bytes, count));
    if (decoder != nullptr) {
        // decoded_ is one scratch vector shared by both directions, so it is cleared before every
        // use.
        decoded_.clear();
        decoder->take(bytes, count, decoded_);
        lines(arrow, decoded_);
    }
    // Each batch is flushed, so the file stays current between batches rather than waiting for
    // fclose.
    std::fflush(file_);
}

}  // namespace korva
