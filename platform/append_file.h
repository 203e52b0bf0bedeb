// A text file that several processes, or several openings in one process,
// append to at once: opened for appending only and never truncated, and
// every append made in one write under an exclusive lock on the file (flock
// on POSIX, LockFileEx on Windows), held for that write alone. A text that
// goes in is in the file whole or not at all, and never lands inside
// another's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace korva {

struct AppendFile {
    AppendFile() = default;
    ~AppendFile();  // closes the file
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    std::intptr_t handle = -1;  // the descriptor or HANDLE; -1 when not open
    bool created = false;       // this opening made the file
};

// Opens path for appending, creating it when it is missing (and then only
// this opening counts as its creator). False when it can be neither created
// nor opened; created then says whether the file was missing.
bool open_append_file(const std::filesystem::path& path, AppendFile& file);

enum class AppendWhen { ALWAYS, ONLY_INTO_EMPTY };
// A text file's lines end as the system's text files do (CR LF on
// Windows); a JSON Lines file's end with '\n' everywhere.
enum class LineEnds { SYSTEM, AS_IS };

// Writes text at the end of the file in one write under the lock; with
// ONLY_INTO_EMPTY only when the file is empty under the lock (a header that
// the first of several writers puts in). With LineEnds::SYSTEM each '\n'
// goes in as the system's line end. False when the write failed; what it
// wrote of the text is taken back where the system allows it.
bool append_locked(AppendFile& file, std::string_view text, AppendWhen when,
                   LineEnds ends = LineEnds::SYSTEM);

}  // namespace korva
