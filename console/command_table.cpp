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
    {"q", cmd_q, true},
    {"help", cmd_help, true},
    {"effacetout", cmd_effacetout, true},
    {"v1", cmd_v1, true},
    {"v2", cmd_v2, true},
    {"charge", cmd_charge, true},
    {"nserie", cmd_nserie, true},
    {"sup_tla", cmd_sup_tla, true},
    {"cb", cmd_cb, true},
    {"the_end", cmd_the_end, true},
    {"bootinfo", cmd_bootinfo, true},
    {"no", cmd_no, false},
    {"info", cmd_info, true},
    {"reset", cmd_reset, true},
    {"trace", cmd_trace, true},
    {"efface", cmd_efface, true},
};

}  // namespace

const CommandEntry* find_command(const char* word) {
    for (const CommandEntry& entry : COMMAND_TABLE) {
        if (std::strcmp(entry.keyword, word) == 0) return &entry;
    }
    return nullptr;
}

}  // namespace korva
