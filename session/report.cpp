/*
 * Builds the JSON Lines events of the session report and keeps the per-command state that decides
 * when each one is written. Every event passes through may_tell, which holds lines back before the
 * start and after the end and writes a command's pending line first. line_of puts time, port and
 * event at the head of each line, and append writes the object with its line feed in one locked
 * append. report_start also prepares the signal end line and arms it; report_end and the
 * destructor disarm it. Dialogue text feeds a ScreenLines, from which report_result lists what a
 * command showed.
 */
#include "session/report.h"

#include <nlohmann/json.hpp>

#include "images/sha256.h"
#include "platform/civil_time.h"
#include "platform/utf8_path.h"

namespace korva {

namespace {

// Keys in the order they are set, as a reader of the file expects them.
using Json = nlohmann::ordered_json;

// The throttle of report_progress: a line that is not the last is written only when at least this
// many milliseconds have passed since the last line written.
constexpr int64_t PROGRESS_EVERY_MS = 1000;

// Indexed by the EndWhy value cast to int, so the six strings follow the enumerators' order:
// SIGNAL, the fifth, gives "signal".
const char* const END_WHY[] = {"script", "q", "input ended", "port gone", "signal", "not started"};

// The string is sized to ISO_TIME_SIZE before format_iso_time fills its characters in place.
std::string iso_time(int64_t ms) {
    std::string text(ISO_TIME_SIZE, ' ');
    format_iso_time(ms, text.data());
    return text;
}

// Bytes that are not UTF-8 (a reader's text) become U+FFFD: nothing throws.
std::string dumped(const Json& line) {
    // An indent of -1 gives compact output with no line breaks inside, which keeps each event on
    // one line; ensure_ascii false leaves non-ASCII UTF-8 as it is.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The three keys set here come first in every line, because the ordered JSON keeps the order in
// which keys were set; a later assignment to one of them changes its value, not its place. port is
// null when none was named.
Json line_of(const Report& report, const char* event) {
    Json line;
    line["time"] = iso_time(report.clock->calendar_ms());
    line["port"] = report.port ? Json(*report.port) : Json(nullptr);
    line["event"] = event;
    return line;
}

void append(Report& report, const Json& line) {
    // The object and its line feed go in a single append_locked call, so a line and its end are
    // written together.
    append_locked(report.file, dumped(line) + "\n", AppendWhen::ALWAYS, LineEnds::AS_IS);
}

void tell_command(Report& report) {
    // command_told makes the command line go out at most once per command; report_command clears
    // it.
    if (!report.in_command || report.command_told) return;
    report.command_told = true;
    Json line = line_of(report, "command");
    line["word"] = report.word;
    line["parameters"] = report.parameters;
    append(report, line);
}

// Whether an event may be written now: after the start and before the end.
// A command's own event goes first.
bool may_tell(Report& report) {
    if (!report.started || report.ended) return false;
    // report_end also passes through here, so a command whose parameters never all came is still
    // told before the end line.
    tell_command(report);
    return true;
}

// The end line for a signal, made now with the time and status left out:
// the exit guard puts them in when it writes it.
void prepare_exit_line(Report& report) {
    // time keeps its first place though it is overwritten with an empty string, which leaves a
    // slot between its quotes.
    Json line = line_of(report, "end");
    line["time"] = "";
    line["status"] = 0;
    line["why"] = END_WHY[static_cast<int>(EndWhy::SIGNAL)];
    std::string text = dumped(line) + "\n";
    // The first pair of adjacent quotes is time's empty value, since time is the first key; +1
    // points between them.
    const std::size_t time_at = text.find("\"\"") + 1;
    // "status": is 9 characters, so +9 lands on the 0, which is erased to leave an empty slot
    // after the colon; the erase does not move time_at, which lies before it.
    const std::size_t status_at = text.find("\"status\":0") + 9;
    text.erase(status_at, 1);
    ExitLine& exit = report.exit_line;
    // A line longer than the exit line's fixed buffer is not armed, and a signal then leaves no
    // end line.
    if (text.size() > exit.text.size()) return;
    text.copy(exit.text.data(), text.size());
    exit.length = text.size();
    exit.time_at = time_at;
    exit.status_at = status_at;
    exit.handle = report.file.handle;
    arm_exit_line(exit);
}

Json json_of(const ReportedBoot& boot) {
    return Json{{"publisher", boot.publisher},
                {"model", boot.model},
                {"software", boot.software},
                {"version", boot.version},
                {"date", boot.date}};
}

Json json_of(const ReportedBlock& block) {
    // An empty block carries only its number and empty: true.
    if (block.empty) return Json{{"block", block.block}, {"empty", true}};
    return Json{
        {"block", block.block}, {"publisher", block.publisher}, {"software", block.software}};
}

Json json_of(const ReportedImage& image) {
    // An absent image has no file or sha256, only its block and absent: true.
    if (image.absent) return Json{{"block", image.block}, {"absent", true}};
    return Json{{"block", image.block}, {"file", image.file}, {"sha256", image.sha256}};
}

// The six ASCII white-space characters; anything else, bytes above 127 among them, counts as text.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Blanks go from both ends; a text of blanks only gives an empty string.
std::string trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

ReportedImages reported_images(const std::string& source, const ImageFolder& folder) {
    ReportedImages images{source, {}};
    for (const ImageFile& file : folder.files) {
        ReportedImage image;
        image.block = file.entry->typed_block;
        image.file = file.entry->file_name;
        image.absent = file.state == ImageFileState::ABSENT;
        // An absent file keeps an empty sha256, which json_of leaves out.
        if (!image.absent) image.sha256 = sha256_hex(file.stored);
        images.files.push_back(std::move(image));
    }
    return images;
}

ReportedBoot reported_boot(const BootInfo& info) {
    return ReportedBoot{raw_text(info.field[BOOT_PUBLISHER]),
                        raw_text(info.field[BOOT_READER_MODEL]),
                        raw_text(info.field[BOOT_SOFTWARE]), raw_text(info.field[BOOT_VERSION]),
                        raw_text(info.field[BOOT_DATE])};
}

ReportedBlock reported_block(ByteView item) {
    ReportedBlock block;
    block.block = item_block(item);
    block.empty = item_block_empty(item);
    if (!block.empty) {
        block.publisher = raw_text(item_publisher(item));
        block.software = printable_text(item_software_name(item));
    }
    return block;
}

Report::~Report() {
    // Disarming here keeps the armed end line, which carries this report's file handle, from
    // outliving the report.
    disarm_exit_line(exit_line);
}

bool reporting(const Report& report) {
    // clock is set only by a successful open_report, so a report that was never opened writes
    // nothing.
    return report.clock != nullptr;
}

bool open_report(Report& report, const std::string& path, Clock& clock) {
    if (!open_append_file(system_path(path), report.file)) return false;
    // The clock is set only after the open succeeds, so a failed open leaves reporting false.
    report.clock = &clock;
    return true;
}

void report_start(Report& report, std::optional<std::string> port, const StartFacts& facts) {
    if (!reporting(report) || report.started) return;
    // Set before line_of, so the start line and every line after it carry the port; a second start
    // was ignored above.
    report.port = std::move(port);
    report.started = true;
    Json line = line_of(report, "start");
    line["report"] = REPORT_FORMAT;
    line["version"] = facts.version;
    line["device"] = facts.device ? Json(*facts.device) : Json(nullptr);
    Json files = Json::array();
    for (const ReportedImage& image : facts.images.files) files.push_back(json_of(image));
    line["images"] = Json{{"source", facts.images.source}, {"files", files}};
    line["script"] = facts.script;
    append(report, line);
    // Armed only once the start line is in the file, so a signal's end line always follows a
    // start.
    prepare_exit_line(report);
}

void report_command(Report& report, const std::string& word, std::size_t parameters) {
    if (!reporting(report)) return;
    report.in_command = true;
    // Each command starts fresh: its parameters, its screen and whether its line was told.
    report.command_told = false;
    report.word = word;
    report.parameters.clear();
    report.parameters_wanted = parameters;
    report.screen = ScreenLines{};
    // A command with no parameters is told at once; otherwise report_input tells it when the last
    // parameter is read.
    if (parameters == 0) may_tell(report);
}

void report_input(Report& report, const char* text, bool typed) {
    if (!reporting(report)) return;
    if (typed) {
        // The prompt and what was typed after it are no outcome.
        report.screen.current.clear();
        report.screen.column = 0;
    }
    // Outside a command, or once it is told, input is no parameter. With parameters_wanted 2,
    // "superviseur" then "2" tell the command with both.
    if (!report.in_command || report.command_told) return;
    report.parameters.emplace_back(text);
    if (report.parameters.size() >= report.parameters_wanted) may_tell(report);
}

void report_key(Report& report, std::optional<std::string_view> prompt) {
    if (!reporting(report)) return;
    const std::string text = trimmed(prompt ? *prompt : std::string_view(report.screen.current));
    // The current screen line is cleared whether or not a key line is written, so the prompt never
    // reaches the result's lines.
    report.screen.current.clear();
    report.screen.column = 0;
    if (!may_tell(report)) return;
    Json line = line_of(report, "key");
    line["prompt"] = text;
    append(report, line);
}

void report_progress(Report& report, uint8_t block_code, uint32_t done, uint32_t total, bool last) {
    if (!reporting(report)) return;
    // last_progress_ms moves only when a line is written: after a line at 0 ms, a call at 400 ms
    // is dropped and one at 1000 ms is written.
    const int64_t now = report.clock->calendar_ms();
    if (!last && report.last_progress_ms && now - *report.last_progress_ms < PROGRESS_EVERY_MS) {
        return;
    }
    if (!may_tell(report)) return;
    report.last_progress_ms = now;
    Json line = line_of(report, "progress");
    line["word"] = report.word;
    line["block_code"] = block_code;
    line["packets_done"] = done;
    line["packets_total"] = total;
    append(report, line);
}

void report_reader(Report& report, const ReaderFacts& facts) {
    // With nothing learned no line is written, and a pending command line is not told either,
    // since may_tell is not reached.
    if (!facts.boot && !facts.serial_number && !facts.blocks && !facts.installed) return;
    if (!reporting(report) || !may_tell(report)) return;
    Json line = line_of(report, "reader");
    if (facts.boot) line["boot"] = json_of(*facts.boot);
    if (facts.serial_number) line["serial_number"] = *facts.serial_number;
    if (facts.blocks) {
        Json blocks = Json::array();
        for (const ReportedBlock& block : *facts.blocks) blocks.push_back(json_of(block));
        line["blocks"] = blocks;
    }
    if (facts.installed) {
        const ReportedInstalled& i = *facts.installed;
        line["installed"] = Json{{"block", i.block},
                                 {"publisher", i.publisher},
                                 {"software", i.software},
                                 {"version", i.version}};
    }
    append(report, line);
}

void report_result(Report& report, bool ok) {
    // A result outside a command is ignored.
    if (!reporting(report) || !report.in_command) return;
    if (may_tell(report)) {
        Json line = line_of(report, "result");
        line["word"] = report.word;
        line["ok"] = ok;
        line["lines"] = screen_lines(report.screen);
        append(report, line);
    }
    // The command state ends even when no line could be written.
    report.in_command = false;
    report.screen = ScreenLines{};
}

void report_end(Report& report, int status, EndWhy why) {
    if (!reporting(report) || report.ended) return;
    // From here a signal adds nothing: this line says how the session ended.
    disarm_exit_line(report.exit_line);
    // The disarm above runs even when the start never came; ended is set only when the end line is
    // actually written.
    if (!may_tell(report)) return;
    report.ended = true;
    Json line = line_of(report, "end");
    line["status"] = status;
    line["why"] = END_WHY[static_cast<int>(why)];
    append(report, line);
}

void report_dialogue(Report& report, std::string_view text) {
    // Finished lines are kept only inside a command, so the dialogue between commands never
    // reaches a result.
    if (reporting(report)) screen_feed(report.screen, text, report.in_command);
}

// Worked example: "abc\rX" leaves current "Xbc" with column 1; a following "\n" moves "Xbc" into
// finished when keep_finished is set, and drops it otherwise.
void screen_feed(ScreenLines& screen, std::string_view text, bool keep_finished) {
    for (const char c : text) {
        if (c == '\n') {
            if (keep_finished) screen.finished.push_back(std::move(screen.current));
            screen.current.clear();
            screen.column = 0;
        } else if (c == '\r') {
            screen.column = 0;
        } else {
            if (screen.column < screen.current.size()) {
                screen.current[screen.column] = c;
            } else {
                screen.current.push_back(c);
            }
            ++screen.column;
        }
    }
}

std::vector<std::string> screen_lines(const ScreenLines& screen) {
    // Example: finished {"  OK ", "   "} and current "FIN" give {"OK", "FIN"}.
    std::vector<std::string> lines;
    for (const std::string& line : screen.finished) {
        std::string text = trimmed(line);
        if (!text.empty()) lines.push_back(std::move(text));
    }
    std::string last = trimmed(screen.current);
    if (!last.empty()) lines.push_back(std::move(last));
    return lines;
}

}  // namespace korva
