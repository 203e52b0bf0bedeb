// The command table of the loop: the keywords the technician types, with
// their handlers.
#pragma once

#include "session/session.h"

namespace korva {

struct CommandEntry {
    const char* keyword;
    CommandResult (*handler)(Session&);
    // The command needs the reader's block count: the boot probe runs
    // before it when the count is not known yet.
    bool needs_block_count;
    // The parameters it reads first (a file name, a block number): the
    // report tells the command once it has them.
    uint8_t parameters;
};

// The entry of an exact, case-sensitive keyword; nullptr for any other word
// (the unknown command, before which the boot probe runs as well).
const CommandEntry* find_command(const char* word);

}  // namespace korva
