/*
 * Computes the PSS frame CRC and writes or checks it at the frame's end. pss_seal and pss_crc_good
 * both run pss_crc16 over everything before the two CRC bytes, which are stored low byte first.
 */
#include "pss/pss_frame.h"

namespace korva {

uint16_t pss_crc16(const uint8_t* bytes, int16_t count) {
    uint32_t reg = 0;
    auto step = [&reg] {
        const bool taken = (reg & 1u) != 0;
        reg >>= 1;
        if (taken) reg ^= 0x8408u;
    };
    for (int16_t i = 0; i < count; ++i) {
        reg |= static_cast<uint32_t>(bytes[i]) << 16;
        for (int bit = 0; bit < 8; ++bit) step();
    }
    // Each byte enters at bit 16 and moves down eight places, so these sixteen closing steps shift
    // the last bytes fed in through the whole register.
    for (int bit = 0; bit < 16; ++bit) step();
    return static_cast<uint16_t>(reg & 0xFFFFu);
}

void pss_seal(uint8_t* frame, std::size_t covered) {
    const uint16_t crc = pss_crc16(frame, static_cast<int16_t>(covered));
    frame[covered] = static_cast<uint8_t>(crc & 0xFF);
    frame[covered + 1] = static_cast<uint8_t>(crc >> 8);
}

bool pss_crc_good(const uint8_t* frame, std::size_t size) {
    if (size < PSS_CRC_SIZE) return false;
    const std::size_t covered = size - PSS_CRC_SIZE;
    const uint16_t carried = static_cast<uint16_t>(frame[covered] | (frame[covered + 1] << 8));
    return pss_crc16(frame, static_cast<int16_t>(covered)) == carried;
}

}  // namespace korva
