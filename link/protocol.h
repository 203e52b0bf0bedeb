// The framed maintenance protocol's vocabulary: the control bytes of a frame
// and the command codes in use, each naming a request and its answer.
#pragma once

#include <cstdint>

namespace korva {

// Control bytes of a frame.
constexpr uint8_t DLE = 0x10;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t SO = 0x0E;
constexpr uint8_t SI = 0x0F;
constexpr uint8_t US = 0x1F;

// Command codes in use.
constexpr uint8_t CODE_DOWNLOAD = 0xF1;
constexpr uint8_t CODE_STARTED = 0xF2;
constexpr uint8_t CODE_SPEED = 0xF3;
constexpr uint8_t CODE_SIGNATURE = 0xF4;
constexpr uint8_t CODE_BOOT_INFO = 0xF7;
constexpr uint8_t CODE_HOLD_FIRST = 0xF9;
constexpr uint8_t CODE_REPORT = 0xFA;
constexpr uint8_t CODE_BLOCK_LIST = 0xFB;
constexpr uint8_t CODE_RESET = 0xFC;
constexpr uint8_t CODE_HOLD_SECOND = 0xFD;
constexpr uint8_t CODE_ERASE = 0xFF;
// Codes that the descriptor table knows but that no request asks for: their
// frames are received into exchanges of their own.
constexpr uint8_t CODE_UNASKED_F5 = 0xF5;
constexpr uint8_t CODE_UNASKED_AF = 0xAF;

}  // namespace korva
