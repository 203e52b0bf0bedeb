/*
 * Turns one direction's bytes of the line into readable wire-log lines. Each byte goes through
 * scan_frame_byte, which keeps the framed frame's code, subcode, direction, current section and
 * expected check in scan_. The decoder stores each section's bytes and writes one line when the
 * check byte arrives. Bytes outside a framed frame pile up in loose_ and are printed as a PSS
 * frame once its announced size is reached, or as a raw count when a frame start or finish()
 * flushes them.
 */
#include "console/wire_log_frames.h"

#include <array>
#include <string>
#include <vector>

#include "link/frame_scan.h"
#include "link/protocol.h"
#include "pss/pss_frame.h"

namespace korva {

namespace {

// The most bytes of one section that a line shows.
constexpr std::size_t SECTION_LOG_LIMIT = 512;
// Indexed like sections_, so a CHECK line labels sections_[i] with SECTION_NAMES[i].
const char* const SECTION_NAMES[3] = {"SO", "SI", "US"};

std::string hex_byte(uint8_t b) {
    return wire_hex(&b, 1);
}

class FrameDecoder : public WireDecoder {
  public:
    void take(const uint8_t* bytes, std::size_t count, std::vector<std::string>& lines) override {
        for (std::size_t i = 0; i < count; ++i) decode(bytes[i], lines);
    }
    void finish(std::vector<std::string>& lines) override { flush_loose(lines); }

  private:
    void decode(uint8_t byte, std::vector<std::string>& lines);
    void flush_loose(std::vector<std::string>& lines);
    std::string header() const {
        return "frame " + hex_byte(scan_.code) + "/" + hex_byte(scan_.subcode);
    }

    FrameScan scan_;
    std::array<std::vector<uint8_t>, 3> sections_;
    std::vector<uint8_t> loose_;  // bytes outside a framed frame
};

void FrameDecoder::decode(uint8_t byte, std::vector<std::string>& lines) {
    switch (scan_frame_byte(scan_, byte)) {
        case FrameByte::OUTSIDE:
            loose_.push_back(byte);
            // A PSS frame is complete once its announced length is in.
            if (loose_.size() > PSS_LENGTH_INDEX &&
                loose_.size() == pss_frame_size(loose_[PSS_LENGTH_INDEX]))
                flush_loose(lines);
            return;
        // The DLE before this byte did not start a frame, so it is put back ahead of the byte
        // among the loose bytes.
        case FrameByte::NOT_A_START:
            loose_.push_back(DLE);
            loose_.push_back(byte);
            return;
        case FrameByte::START:
            // Loose bytes are printed first so the log keeps wire order, and sections are cleared
            // so a broken frame's leftovers never show in the next one.
            flush_loose(lines);
            for (auto& section : sections_) section.clear();
            return;
        case FrameByte::SECTION:
            // A section that starts again replaces whatever it held.
            sections_[scan_.section].clear();
            return;
        case FrameByte::DATA:
            // Bytes past SECTION_LOG_LIMIT are dropped, so a shown count [n] tops out at 512.
            if (scan_.section != SECTION_NONE &&
                sections_[scan_.section].size() < SECTION_LOG_LIMIT)
                sections_[scan_.section].push_back(byte);
            return;
        case FrameByte::BROKEN:
            lines.push_back(header() + " broken by DLE " + hex_byte(byte));
            return;
        case FrameByte::CHECK: {
            std::string text = header() + " direction " + hex_byte(scan_.direction);
            for (std::size_t i = 0; i < sections_.size(); ++i) {
                if (sections_[i].empty()) continue;
                text += std::string(" ") + SECTION_NAMES[i] + "[" +
                        std::to_string(sections_[i].size()) + "] " +
                        wire_hex(sections_[i].data(), sections_[i].size());
            }
            // The received byte is compared with the check the scanner worked out.
            text += " check " + hex_byte(byte) + (byte == scan_.check ? " good" : " BAD");
            lines.push_back(text);
            return;
        }
        default:
            return;
    }
}

// Bytes outside framed frames: a PSS frame when its length byte and CRC fit,
// otherwise plain bytes.
void FrameDecoder::flush_loose(std::vector<std::string>& lines) {
    const std::vector<uint8_t>& b = loose_;
    if (b.empty()) return;
    if (b.size() > PSS_LENGTH_INDEX && pss_frame_size(b[PSS_LENGTH_INDEX]) == b.size()) {
        const std::size_t n = b[PSS_LENGTH_INDEX];
        // The address's high nibble is shown as PAD, e.g. 0x35 gives PAD 3.
        lines.push_back("PSS frame address " + hex_byte(b[0]) + " (PAD " +
                        std::to_string(b[0] >> 4) + ") control " + hex_byte(b[1]) + " data [" +
                        wire_hex(b.data() + PSS_DATA_INDEX, n) + "] CRC " +
                        wire_hex(b.data() + PSS_DATA_INDEX + n, PSS_CRC_SIZE) +
                        (pss_crc_good(b.data(), b.size()) ? " good" : " BAD"));
    } else {
        // Reached when the run is too short for a length byte or its size does not match that
        // length.
        lines.push_back("raw " + std::to_string(b.size()) + " bytes outside a frame");
    }
    loose_.clear();
}

}  // namespace

// Each call gives fresh state, so each direction needs its own decoder.
std::unique_ptr<WireDecoder> frame_decoder() {
    return std::make_unique<FrameDecoder>();
}

}  // namespace korva
