// The commands of the console itself, and the boot probe that the loop
// runs. Each command takes the session, does its whole work with its own
// dialogue, and returns what it did.
#pragma once

#include <cstdint>
#include <span>

#include "session/session.h"

namespace korva {

// console/simple_commands.cpp
CommandResult cmd_q(Session& s);
CommandResult cmd_help(Session& s);
CommandResult cmd_the_end(Session& s);
CommandResult cmd_effacetout(Session& s);

// console/boot_probe.cpp: the probe that learns the reader's block count
// before the first command.
void boot_probe(Session& s);
// The highest block number of a reader whose boot software has this
// version: boot 4.01 drives 15 blocks, 4.02 to 4.09 drive 31; anything else,
// a missing version included, is taken as the 15-block kind. Only the first
// four characters count: "4.015" is 4.01, "4.1" is neither.
uint8_t highest_block_of_version(std::span<const uint8_t> version);

}  // namespace korva
