// The wire log's reading of the reader's two protocols, for people: each
// framed frame (code, subcode, direction, sections, check good or BAD), and,
// between them, each PSS frame (address, control, data, CRC good or BAD),
// read with the same functions as the link and the PSS dialogue.
#pragma once

#include <memory>

#include "serial/wire_log.h"

namespace korva {

// A decoder for one direction of the line.
std::unique_ptr<WireDecoder> frame_decoder();

}  // namespace korva
