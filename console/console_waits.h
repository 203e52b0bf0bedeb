// The console's own pauses, in whole seconds as pause_seconds takes them
// (until the calendar second passes start + n).
#pragma once

#include <cstdint>

namespace korva::console_waits {

constexpr uint32_t SCRIPT_COMMAND_S = 2;  // between two commands of a script
constexpr uint32_t LINK_STARTED_S = 1;    // after the link's start and the script's load
constexpr uint32_t BOOT_PROBE_S = 1;      // after the boot probe

}  // namespace korva::console_waits
