// The transmit side of the frame format: stuffing and the XOR check byte.
#include "link/frames.h"

#include <algorithm>
#include <vector>

namespace korva {

void emit_byte(std::vector<uint8_t>& wire, uint8_t byte, bool stuff, uint8_t& check) {
    wire.push_back(byte);
    check ^= byte;
    if (stuff && byte == DLE) {
        wire.push_back(byte);
        check ^= byte;
    }
}

void emit_bytes(std::vector<uint8_t>& wire, const uint8_t* bytes, uint8_t count, bool stuff,
                uint8_t& check) {
    if (bytes == nullptr) return;
    for (uint8_t i = 0; i < count; ++i) emit_byte(wire, bytes[i], stuff, check);
}

namespace {

// emit_bytes for data of any length, in pieces of at most 255 bytes.
void emit_span(std::vector<uint8_t>& wire, std::span<const uint8_t> bytes, bool stuff,
               uint8_t& check) {
    while (!bytes.empty()) {
        const auto piece = static_cast<uint8_t>(std::min<std::size_t>(bytes.size(), 255));
        emit_bytes(wire, bytes.data(), piece, stuff, check);
        bytes = bytes.subspan(piece);
    }
}

}  // namespace

void send_frame(SerialPort& port, uint8_t code, uint8_t subcode, uint8_t mark,
                std::span<const uint8_t> lead, std::span<const uint8_t> body) {
    std::vector<uint8_t> wire;
    // Every data byte doubled at worst, and the fixed bytes around them.
    wire.reserve(16 + 2 * (lead.size() + body.size()));
    uint8_t check = 0;
    emit_span(wire, frame_start, false, check);
    emit_byte(wire, code, false, check);
    emit_byte(wire, subcode, false, check);
    if (mark != NO_SECTION) {
        emit_byte(wire, DLE, false, check);
        emit_byte(wire, mark, false, check);
        emit_span(wire, lead, true, check);
        emit_span(wire, body, true, check);
    }
    emit_span(wire, frame_end, false, check);
    // The check byte goes out as it is; writing it brings check back to 0.
    emit_byte(wire, check, false, check);
    // The whole frame in one write, with one bound for it.
    write_raw(port, wire.data(), static_cast<uint32_t>(wire.size()));
}

}  // namespace korva
