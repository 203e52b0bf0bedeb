// The commands that put software into the reader's blocks and take it out.
// Each takes the session, does its whole work with its own dialogue, and
// returns what it did.
#pragma once

#include "session/session.h"

namespace korva {

// maintenance/charge.cpp
CommandResult cmd_charge(Session& s);
// maintenance/erase.cpp
CommandResult cmd_efface(Session& s);
// maintenance/serial_number.cpp
CommandResult cmd_nserie(Session& s);

}  // namespace korva
