// A whole session of the utility, start-up to shutdown, on the seams that
// the entry point hands it: the machine's own, the virtual reader's, or a
// test's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "images/image_catalogue.h"
#include "images/serial_count_up.h"
#include "platform/clock.h"
#include "platform/console_io.h"
#include "serial/serial_device.h"
#include "session/report.h"

namespace korva {

// What the platform gives a session: the three seams.
struct Seams {
    Console& console;
    Clock& clock;
    SerialOpener open_serial;
};

// The report of --report: its file, and the image set as the start tells it
// (none: the built-in set).
struct ReportSetup {
    std::string path;  // empty: no report
    std::optional<ReportedImages> images;
};

// How a session starts when it is one of several (--ports): the run has
// shown the banner and asked the power-off question for all of them.
struct SessionStart {
    bool banner = true;
    bool power_off_question = true;
    // The words after the port digit are the script; otherwise liste.dvo or
    // the built-in script runs, as without arguments.
    bool words_in_args = true;
    SerialCountUp* shared_count_up = nullptr;
    // Told the first word of each command as it starts, and whether it
    // failed when it has ended.
    std::function<void(const std::string& word)> command_started;
    std::function<void(bool failed)> command_ended;
    // Set: the wire log of KORVA_WIRE_LOG is this port's own file, the name
    // with the port inserted (wire.log: wire.COM3.log).
    std::string wire_log_port;
};

// Runs a whole session. args are the program's arguments after the options:
// the port digit first, then script tokens; images is the set that charge
// installs from. Returns the process exit status: 2 before anything else
// when the report cannot be opened.
int run_session(const std::vector<std::string>& args, const Seams& seams,
                HeldImages images = embedded_image_set(), const ReportSetup& report = {},
                const SessionStart& start = {});

// The banner that opens the dialogue.
std::string banner_text();

// The script's tokens in a script file's text: maximal runs of bytes other
// than the space; tab, CR and LF stay inside the token they touch. The text
// ends at its first NUL, as a C string would.
std::vector<std::string> tokenise(const std::string& text);

}  // namespace korva
