/*
 * A byte-at-a-time state machine: HUNT for DLE, START for STX, three header bytes, then BODY with
 * DLE escapes until DLE ETX, then CHECK. check is the XOR from the leading DLE through ETX. The
 * caller compares the check byte with it and decides, from each FrameByte, what to keep.
 */
#include "link/frame_scan.h"

#include "link/protocol.h"

namespace korva {

namespace {

// A byte of the header: kept in its field, then the next part of the frame.
FrameByte header_byte(FrameScan& scan, uint8_t byte, uint8_t FrameScan::*field, FrameState next,
                      FrameByte what) {
    // The member pointer lets one helper store direction, code or subcode.
    scan.*field = byte;
    scan.check ^= byte;
    scan.state = next;
    return what;
}

// The byte after a DLE in the body.
FrameByte escaped_byte(FrameScan& scan, uint8_t byte) {
    scan.escaped = false;
    switch (byte) {
        case SO:
        case SI:
        case US:
            // SO, SI and US map to sections 0, 1 and 2.
            scan.section = byte == SO ? 0 : byte == SI ? 1 : 2;
            return FrameByte::SECTION;
        case DLE:
            // A doubled DLE yields one data byte 0x10.
            return FrameByte::DATA;
        case ETX:
            scan.state = FrameState::CHECK;
            return FrameByte::END;
        default:
            // Any other byte after DLE drops back to HUNT.
            scan.state = FrameState::HUNT;
            return FrameByte::BROKEN;
    }
}

}  // namespace

FrameByte scan_frame_byte(FrameScan& scan, uint8_t byte) {
    switch (scan.state) {
        case FrameState::HUNT:
            if (byte != DLE) return FrameByte::OUTSIDE;
            // check restarts at each leading DLE, so every frame's XOR is its own.
            scan.check = byte;
            scan.escaped = false;
            scan.state = FrameState::START;
            return FrameByte::LEAD;
        case FrameState::START:
            if (byte != STX) {
                // This byte is not reconsidered as a new lead, even when it is a DLE.
                scan.state = FrameState::HUNT;
                return FrameByte::NOT_A_START;
            }
            scan.check ^= byte;
            scan.section = SECTION_NONE;
            scan.state = FrameState::DIRECTION;
            return FrameByte::START;
        case FrameState::DIRECTION:
            return header_byte(scan, byte, &FrameScan::direction, FrameState::CODE,
                               FrameByte::DIRECTION);
        case FrameState::CODE:
            return header_byte(scan, byte, &FrameScan::code, FrameState::SUBCODE, FrameByte::CODE);
        case FrameState::SUBCODE:
            return header_byte(scan, byte, &FrameScan::subcode, FrameState::BODY,
                               FrameByte::SUBCODE);
        case FrameState::BODY:
            // Every body byte is XORed, the stuffed DLEs and ETX included, before the escape is
            // interpreted.
            scan.check ^= byte;
            if (scan.escaped) return escaped_byte(scan, byte);
            if (byte != DLE) return FrameByte::DATA;
            scan.escaped = true;
            return FrameByte::ESCAPE;
        case FrameState::CHECK:
        default:
            // The check byte itself is not XORed, and the next byte is taken as between frames.
            scan.state = FrameState::HUNT;
            return FrameByte::CHECK;
    }
}

}  // namespace korva
