// Reading frames byte by byte: the one unframing of the frame format, shared
// by the receiver, which keeps what a request waits for, and the wire log,
// which shows every frame to people. It follows the layout, the stuffing and
// the check byte; what to keep, and which frames to give up, is the
// caller's.
#pragma once

#include <cstdint>

namespace korva {

enum class FrameState : uint8_t { HUNT, START, DIRECTION, CODE, SUBCODE, BODY, CHECK };

// What one byte was.
enum class FrameByte : uint8_t {
    OUTSIDE,      // a byte between frames
    LEAD,         // a DLE between frames: a frame may begin
    NOT_A_START,  // the byte after that DLE is no STX: both were between frames
    START,        // STX after the DLE: a frame begins
    DIRECTION,    // the direction byte
    CODE,         // the code
    SUBCODE,      // the subcode: the header is complete
    ESCAPE,       // a DLE in the body: the next byte says what it is
    SECTION,      // DLE and a section mark: section holds the new section
    DATA,         // a data byte; 0x10 only as the second of a doubled DLE
    END,          // DLE ETX: the check byte comes next
    BROKEN,       // DLE and any other byte: the frame is broken
    CHECK,        // the check byte: the frame is whole
};

// No section mark yet in the frame.
constexpr uint8_t SECTION_NONE = 0xFF;

struct FrameScan {
    FrameState state = FrameState::HUNT;
    bool escaped = false;  // the previous body byte was a single DLE
    uint8_t check = 0;     // XOR of the frame's bytes from its DLE STX on
    uint8_t direction = 0;
    uint8_t code = 0;
    uint8_t subcode = 0;
    uint8_t section = SECTION_NONE;  // 0, 1, 2: SO, SI, US
};

// Takes one byte: what it was, with the scan moved on. At CHECK the frame is
// good when the byte equals check.
FrameByte scan_frame_byte(FrameScan& scan, uint8_t byte);

}  // namespace korva
