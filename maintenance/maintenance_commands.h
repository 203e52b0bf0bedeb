// The commands that put software into the reader's blocks and take it out,
// and those that set the reader's mode and line speed.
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
// maintenance/line_speed.cpp
CommandResult cmd_v1(Session& s);
CommandResult cmd_v2(Session& s);
// maintenance/reader_mode.cpp
CommandResult cmd_reset(Session& s);
CommandResult cmd_no(Session& s);

}  // namespace korva
