// The session's report for scripts (--report FILE): one JSON object per line
// (JSON Lines, UTF-8), appended to the file as each event happens, beside the
// dialogue and never in it. One writer per session and port. Every line goes
// into the file whole, in one locked append, so that a crash or a pulled
// cable leaves whole lines only and several processes may share the file;
// when a signal ends the process, its end line was prepared beforehand and
// is written by the exit guard (platform/exit_line.h). docs/REPORT.md
// describes each event and field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_folder.h"
#include "link/payloads.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/exit_line.h"

namespace korva {

// The format's version: fields are only ever added.
constexpr int REPORT_FORMAT = 1;

// --- What the events carry: text as the dialogue shows it, block numbers
// as numbers.

struct ReportedImage {
    int block = 0;  // the typed block
    std::string file;
    std::string sha256;  // of the file, as read; none when absent
    bool absent = false;
};
struct ReportedImages {
    std::string source;  // "built-in" or the folder
    std::vector<ReportedImage> files;
};
// The set of a folder without fault (or the embedded one) as the start
// tells it.
ReportedImages reported_images(const std::string& source, const ImageFolder& folder);

struct ReportedBoot {
    std::string publisher, model, software, version, date;
};
struct ReportedBlock {
    int block = 0;
    bool empty = false;
    std::string publisher, software;  // when not empty
};
struct ReportedInstalled {
    int block = 0;  // as charge shows it
    std::string publisher, software, version;
};
// What a command has just learned of the reader: whichever it learned.
struct ReaderFacts {
    std::optional<ReportedBoot> boot = std::nullopt;
    std::optional<std::string> serial_number = std::nullopt;
    std::optional<std::vector<ReportedBlock>> blocks = std::nullopt;
    std::optional<ReportedInstalled> installed = std::nullopt;
};
// The boot information's fields as bootinfo shows them.
ReportedBoot reported_boot(const BootInfo& info);
// A software item of the block list as info shows it.
ReportedBlock reported_block(ByteView item);

// The session's start: what it runs with.
struct StartFacts {
    std::string version;  // the program's
    std::optional<std::string> device;
    ReportedImages images;
    std::vector<std::string> script;
};

// Why the session ended.
enum class EndWhy : uint8_t { SCRIPT, Q, INPUT_ENDED, PORT_GONE, SIGNAL, NOT_STARTED };

// --- The writer.

// The dialogue as a screen shows it, for a command's outcome lines: a line
// feed opens a new line, a carriage return goes back to the start of the
// line, and what follows overwrites it.
struct ScreenLines {
    std::vector<std::string> finished;  // since the command began
    std::string current;
    std::size_t column = 0;
};

struct Report {
    Report() = default;
    ~Report();  // the exit line disarmed
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    AppendFile file;  // open when the run reports
    Clock* clock = nullptr;
    std::optional<std::string> port;  // none when no port was named
    bool started = false;             // the start line is written; nothing goes before it
    bool ended = false;               // the end line is written; nothing goes after it

    // The command under way: its event waits for its parameters.
    bool in_command = false;
    bool command_told = false;
    std::string word;
    std::vector<std::string> parameters;
    std::size_t parameters_wanted = 0;

    std::optional<int64_t> last_progress_ms;
    ScreenLines screen;
    ExitLine exit_line;  // the end line for a signal
};

// True when the run writes a report.
bool reporting(const Report& report);
// Opens path (UTF-8) for appending; false when it can be neither created
// nor opened.
bool open_report(Report& report, const std::string& path, Clock& clock);

void report_start(Report& report, std::optional<std::string> port, const StartFacts& facts);
// A command begins: its event is written once its parameters have been
// read (report_input), or before anything else it does is told.
void report_command(Report& report, const std::string& word, std::size_t parameters);
// A line or token read: the answer to a prompt, and a parameter of the
// command under way. typed: it came from the keyboard after its prompt.
void report_input(Report& report, const char* text, bool typed);
// The session waits for a key; without a prompt, the text of the line
// that the dialogue shows. The prompt leaves the outcome lines.
void report_key(Report& report, std::optional<std::string_view> prompt = std::nullopt);
// A download's packets: at most one line a second, and always the last.
void report_progress(Report& report, uint8_t block_code, uint32_t done, uint32_t total, bool last);
void report_reader(Report& report, const ReaderFacts& facts);
// The command's end: its outcome and the lines it showed.
void report_result(Report& report, bool ok);
void report_end(Report& report, int status, EndWhy why);
// Text that the dialogue prints.
void report_dialogue(Report& report, std::string_view text);

// The lines that the screen shows since the command began, trimmed, the
// empty ones left out.
std::vector<std::string> screen_lines(const ScreenLines& screen);
void screen_feed(ScreenLines& screen, std::string_view text, bool keep_finished);

}  // namespace korva
