// The empty blocks of the reader, as sup_tla, cb and the TLA update
// preparation check them.
#pragma once

#include <cstdint>
#include <vector>

#include "session/session.h"

namespace korva {

// Walks the block list up to the session's highest block and puts the
// numbers of the empty blocks into empty, in the order of the answers.
// False, after printing the failure line, when the list did not come whole.
bool list_empty_blocks(Session& s, std::vector<uint8_t>& empty);

}  // namespace korva
