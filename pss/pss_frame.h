// The layout of a PSS frame and its CRC, shared by the PSS dialogue, which
// builds its frames with them, and the wire log, which reads them. On the
// wire: the address, the control byte, the data length n, n data bytes, then
// the CRC-16 of all of these, low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korva {

constexpr std::size_t PSS_LENGTH_INDEX = 2;
constexpr std::size_t PSS_DATA_INDEX = 3;
constexpr std::size_t PSS_CRC_SIZE = 2;

// The size of the whole frame whose length byte is length.
constexpr std::size_t pss_frame_size(uint8_t length) {
    return PSS_DATA_INDEX + length + PSS_CRC_SIZE;
}

// CRC-16 with the reflected CCITT polynomial, initial value 0, no final XOR,
// computed bit by bit. A count below 1 covers nothing.
uint16_t pss_crc16(const uint8_t* bytes, int16_t count);

// Writes the CRC of the first covered bytes of frame after them.
void pss_seal(uint8_t* frame, std::size_t covered);

// Whether the frame of size bytes carries the CRC of what it holds.
bool pss_crc_good(const uint8_t* frame, std::size_t size);

}  // namespace korva
