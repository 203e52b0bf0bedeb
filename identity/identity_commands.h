// The commands that show the reader's identity, log it in the trace table
// and drive its PSS dialogue.
// Each takes the session, does its whole work with its own dialogue, and
// returns what it did.
#pragma once

#include "pss/pss.h"
#include "session/session.h"

namespace korva {

// identity/identity_display.cpp
CommandResult cmd_bootinfo(Session& s);
CommandResult cmd_info(Session& s);
// identity/trace.cpp
CommandResult cmd_trace(Session& s);
// identity/tla_commands.cpp
CommandResult cmd_sup_tla(Session& s);
CommandResult cmd_cb(Session& s);
// Their PSS dialogues.
extern const PssProfile SUP_TLA_PSS;
extern const PssProfile CB_PSS;

}  // namespace korva
