// The client file that charge writes when it loads the identity block: the
// image with its serial field counted up.
#pragma once

#include <cstdint>
#include <span>

#include "session/session.h"

namespace korva {

// Writes the image, its serial field counted up, into the file of that
// name. The file is written beside the target and moved into place once
// complete, so that a failure leaves any earlier file as it was; the held
// image keeps the counted-up serial number only when the file is in place.
// Prints the outcome; false when the file is not in place.
bool write_client_file(Session& s, std::span<uint8_t> image, const char* name);

}  // namespace korva
