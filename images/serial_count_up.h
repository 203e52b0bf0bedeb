// The serial-number count-up that several sessions of one run share (one
// slot per port with --ports): each client file takes the next number, so
// no two slots ever write the same one, and one client file is written at a
// time.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "images/image_layout.h"

namespace korva {

struct SerialCountUp {
    std::mutex lock;       // held while a client file is counted up and written
    bool counted = false;  // a client file of the run has taken a number
    // The serial field of the last client file written.
    std::array<uint8_t, SERIAL_FIELD_END - SERIAL_FIELD> last{};
};

}  // namespace korva
