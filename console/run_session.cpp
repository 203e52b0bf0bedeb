// A whole session: start-up, the script, the command loop and shutdown.
#include "console/run_session.h"

#include <memory>

#include "console/command_table.h"
#include "console/console_commands.h"
#include "console/console_waits.h"
#include "console/wire_log_frames.h"
#include "images/image_file_reading.h"
#include "images/image_folder.h"
#include "korva_version.h"

namespace korva {

namespace {

// A script file larger than this is read only so far: 29 tokens never need more.
constexpr std::size_t SCRIPT_FILE_LIMIT = 64 * 1024;

const char SCRIPT_FILE[] = "liste.dvo";
const char DEFAULT_SCRIPT[] = "no charge superviseur 2 charge ORBEX_112 5 reset the_end q";

}  // namespace

std::string banner_text() {
    return "\n          *****************************************************"
           "\n          **********    UTILITAIRE DE MAINTENANCE    **********"
           "\n          **********   " KORVA_VERSION_TEXT
           "  MAJ  ORBEX 1.12      **********"
           "\n          **********          LECTEUR KORVA          **********"
           "\n          *****************************************************\n\n";
}

std::vector<std::string> tokenise(const std::string& text) {
    std::vector<std::string> tokens;
    const std::size_t end = std::min(text.size(), text.find('\0'));
    std::size_t i = 0;
    while (i < end) {
        while (i < end && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < end && text[i] != ' ') ++i;
        if (i > start) tokens.emplace_back(text, start, i - start);
    }
    return tokens;
}

namespace {

// The script of the session and how start-up announces it: chosen before
// the port is opened, so that the report's start can name it, and
// announced where the dialogue has always announced it.
struct ScriptChoice {
    std::vector<std::string> tokens;  // at most SCRIPT_MAX_TOKENS
    std::size_t dropped = 0;          // tokens beyond them
    const char* announcement = nullptr;
    std::string file_fault;  // liste.dvo that is there but cannot be used
};

// liste.dvo is read as the image files are: opened without waiting for a
// writer, and used only when what was opened is a file. One that is there but
// cannot be used (a fifo, a folder, unreadable) counts as absent, and the
// error output says why.
bool read_script_file(ScriptChoice& choice, std::string& text) {
    ImageFile script;
    script.path = SCRIPT_FILE;
    if (!read_stored_file(script, SCRIPT_FILE_LIMIT)) {
        if (script.state == ImageFileState::REFUSED) {
            choice.file_fault =
                "korva-maint: " + script.path + ": " + script.fault + ", the built-in script runs";
        }
        return false;
    }
    text.assign(script.stored.begin(), script.stored.end());
    return true;
}

// The script table holds SCRIPT_MAX_TOKENS tokens; the rest are dropped, and
// the technician is told, so that a long batch never looks complete.
void keep_tokens(ScriptChoice& choice, std::vector<std::string> tokens) {
    if (tokens.size() > SCRIPT_MAX_TOKENS) {
        choice.dropped = tokens.size() - SCRIPT_MAX_TOKENS;
        tokens.resize(SCRIPT_MAX_TOKENS);
    }
    choice.tokens = std::move(tokens);
}

// words_in_args: the words after the port digit are the script; otherwise
// liste.dvo or the built-in script runs, as without arguments.
ScriptChoice choose_script(const std::vector<std::string>& args, bool words_in_args) {
    ScriptChoice choice;
    if (!args.empty() && words_in_args) {
        choice.announcement =
            "\r           FICHIER BATCH PRESENT : MODE AUTO                          ";
        keep_tokens(choice, std::vector<std::string>(args.begin() + 1, args.end()));
        return choice;
    }
    std::string text;
    if (read_script_file(choice, text)) {
        choice.announcement =
            "\r           LISTE.DVO PRESENT : MODE AUTO                          ";
        keep_tokens(choice, tokenise(text));
    } else {
        keep_tokens(choice, tokenise(DEFAULT_SCRIPT));
    }
    return choice;
}

void load_script(Session& s, const ScriptChoice& choice) {
    if (!choice.file_fault.empty()) s.dialogue.console.error_line(choice.file_fault);
    if (choice.announcement) print(s, "%s", choice.announcement);
    if (choice.dropped > 0) {
        print(s, "\n SCRIPT : %u MOTS IGNORES\n", static_cast<unsigned>(choice.dropped));
    }
    s.dialogue.script.tokens = choice.tokens;
    s.dialogue.script.next = 0;
}

void print_banner(Session& s) {
    s.dialogue.console.print(banner_text());
}

// False when the digit names no port, or none came: the session does not
// start.
bool choose_port(Session& s, const std::vector<std::string>& args) {
    int digit;
    if (args.empty()) {
        print(s, "\r SUR QUEL PORT COM EST CONNECTE VOTRE LECTEUR ( de 1 a 9 ) : ");
        digit = read_key_no_echo(s);
        if (digit < 0) return false;  // input ended: no command will be read
        print(s, "%c", digit);
    } else {
        digit = static_cast<unsigned char>(args[0].empty() ? '\0' : args[0][0]);
    }
    if (digit < '1' || digit > '9') {
        print(s, "\nTRES DROLE !!!  PORT INCONNU !\n");
        return false;
    }
    s.reader.port.port_name[3] = static_cast<char>(digit);
    return true;
}

// False when the technician does not go on, or the input ended: the
// session does not start.
bool ask_power_off(Session& s) {
    print(s, "\r%65s", "");
    print(s, "\r%c", 7);
    print(s, "\n\n ETAPE 1 : ETEIGNEZ VOTRE LECTEUR KORVA... Continuer ? ( O / N ): ");
    const int key = read_key_no_echo(s);
    if (key < 0) return false;
    print(s, "%c", key);
    return key == 'O' || key == 'o';
}

// One input for the loop: the next script token or a keyboard line. False
// when the keyboard's input has ended.
bool next_command_line(Session& s) {
    if (s.dialogue.script.remaining() > 0) {
        if (s.dialogue.first_script_command_taken) {
            pause_seconds(s, console_waits::SCRIPT_COMMAND_S);
        } else {
            s.dialogue.first_script_command_taken = true;
        }
    }
    return read_input(s, "\n COMMANDE> ", s.dialogue.line_buffer);
}

// How the command loop ended, and whether a command failed on the way.
struct LoopEnd {
    bool a_command_failed = false;
    EndWhy why = EndWhy::INPUT_ENDED;
};

// Runs commands until one ends the session, the input ends or the port's
// device is gone.
LoopEnd command_loop(Session& s, bool running, const SessionStart& start) {
    LoopEnd end;
    // Once the port's device is gone no further command runs.
    while (running && !reader_gone(s.reader)) {
        const bool scripted = s.dialogue.script.remaining() > 0;
        if (!next_command_line(s)) break;
        first_word(s.dialogue.line_buffer, s.dialogue.word_buffer);
        if (s.dialogue.word_buffer[0] == '\0') continue;
        const CommandEntry* command = find_command(s.dialogue.word_buffer.data());
        const bool needs_block_count = command == nullptr || command->needs_block_count;
        if (s.learned.highest_block == 0 && needs_block_count) boot_probe(s);
        if (reader_gone(s.reader)) break;
        report_command(s.report, s.dialogue.word_buffer.data(), command ? command->parameters : 0);
        if (start.command_started) start.command_started(s.dialogue.word_buffer.data());
        if (command) {
            const CommandResult result = command->handler(s);
            report_result(s.report, result.outcome == Outcome::DONE);
            if (result.outcome == Outcome::FAILED) end.a_command_failed = true;
            if (start.command_ended) start.command_ended(result.outcome == Outcome::FAILED);
            // The end of the keyboard's input ends the session as "q" would.
            if (result.ends_session) {
                running = false;
                end.why = scripted ? EndWhy::SCRIPT : EndWhy::Q;
            } else if (s.dialogue.input_ended) {
                running = false;
            }
        } else {
            print(s, "\n COMMANDE> COMMANDE INCONNUE ! ");
            print(s, "\n");
            report_result(s.report, false);
        }
    }
    if (s.dialogue.input_ended) print(s, "\n");
    return end;
}

// The port's device went away during the session (an adapter pulled): the
// technician is told to start again, the error output and the wire log say
// which port and why, and the window waits for a key as "q" makes it.
void end_for_gone_port(Session& s) {
    print(s, "\n ERREUR PORT SERIE : RELANCER LE PROGRAMME \n");
    const SerialPort& port = s.reader.port;
    const std::string name(port.port_name.data());
    const std::string device = port_device(port);
    std::string line = "korva-maint: " + name;
    if (!device.empty() && device != name) line += " (" + device + ")";
    s.dialogue.console.error_line(line + ": " + port_failure(port));
    if (port.wire_log) port.wire_log->note("session: ended, the port is gone");
    cmd_q(s);
}

// The report's start, once the port is known (or known to be none).
void report_session_start(Session& s, bool port_named, const ScriptChoice& script,
                          const ReportSetup& setup) {
    if (!reporting(s.report)) return;
    StartFacts facts;
    facts.version = KORVA_VERSION;
    std::optional<std::string> port;
    if (port_named) {
        port = s.reader.port.port_name.data();
        facts.device = port_device(s.reader.port);
    }
    facts.images =
        setup.images ? *setup.images : reported_images("built-in", embedded_image_folder());
    facts.script = script.tokens;
    report_start(s.report, std::move(port), facts);
}

}  // namespace

int run_session(const std::vector<std::string>& args, const Seams& seams, HeldImages images,
                const ReportSetup& report, const SessionStart& start) {
    Session s(seams.console, seams.clock, std::move(images));
    s.learned.shared_count_up = start.shared_count_up;
    if (!report.path.empty() && !open_report(s.report, report.path, seams.clock)) {
        s.dialogue.console.error_line("korva-maint: " + report.path +
                                      ": cannot be opened for appending");
        return 2;
    }
    const ScriptChoice script = choose_script(args, start.words_in_args);
    if (start.banner) print_banner(s);
    const bool port_named = choose_port(s, args);
    bool running = port_named;
    // The end of the keyboard's input ends the start-up at once: nobody is
    // there to answer, so no port is opened and no script is announced. A
    // refused port digit opens no port either: whatever device sits on the
    // port it would have named keeps its settings.
    if (!s.dialogue.input_ended && running) {
        const bool opened = open_port(s.reader.port, seams.open_serial);
        if (opened) {
            std::unique_ptr<WireLog> log =
                WireLog::from_environment(s.dialogue.clock, start.wire_log_port);
            if (log) log->decode_with(frame_decoder);
            attach_wire_log(s.reader.port, std::move(log));
        }
        if (!opened) {
            print(s, "\n ERREUR PORT SERIE : RELANCER LE PROGRAMME \n");
            running = false;
        }
    }
    report_session_start(s, port_named, script, report);
    if (running && start.power_off_question) running = ask_power_off(s);
    if (!s.dialogue.input_ended) {
        if (!configure_port(s.reader.port)) running = false;
        s.reader.port.read_chunk = READ_CHUNK;
        link_startup(s.reader, s.dialogue.clock);
        load_script(s, script);
        pause_seconds(s, console_waits::LINK_STARTED_S);
        print(s, "\r%75s", "");
    }
    const bool started = running;
    const bool link_started = !s.dialogue.input_ended;
    const LoopEnd loop = command_loop(s, running, start);
    const bool gone = reader_gone(s.reader);
    if (gone) end_for_gone_port(s);
    if (link_started) link_shutdown(s.reader);
    close_port(s.reader.port);
    int status = loop.a_command_failed ? 1 : 0;
    EndWhy why = loop.why;
    if (gone) {
        status = 1;
        why = EndWhy::PORT_GONE;
    } else if (!started) {
        status = 2;
        why = EndWhy::NOT_STARTED;
    }
    report_end(s.report, status, why);
    return status;
}

}  // namespace korva
