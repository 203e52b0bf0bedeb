#include "console/command_table.h"

#include <cstring>

#include "console/console_commands.h"
#include "identity/identity_commands.h"
#include "maintenance/maintenance_commands.h"

namespace korva {

namespace {

// Compared in this order.
// "no" catches a reader that is being switched on: nothing may be asked of
// it before.
const CommandEntry COMMAND_TABLE[] = {
    {"q", cmd_q, true, 0},
    {"help", cmd_help, true, 0},
    {"effacetout", cmd_effacetout, true, 0},
    {"v1", cmd_v1, true, 0},
    {"v2", cmd_v2, true, 0},
    {"charge", cmd_charge, true, 2},
    {"nserie", cmd_nserie, true, 0},
    {"sup_tla", cmd_sup_tla, true, 0},
    {"cb", cmd_cb, true, 0},
    {"the_end", cmd_the_end, true, 0},
    {"bootinfo", cmd_bootinfo, true, 0},
    {"no", cmd_no, false, 0},
    {"info", cmd_info, true, 0},
    {"reset", cmd_reset, true, 0},
    {"trace", cmd_trace, true, 0},
    {"efface", cmd_efface, true, 1},
};

}  // namespace

const CommandEntry* find_command(const char* word) {
    for (const CommandEntry& entry : COMMAND_TABLE) {
        if (std::strcmp(entry.keyword, word) == 0) return &entry;
    }
    return nullptr;
}

}  // namespace korva
