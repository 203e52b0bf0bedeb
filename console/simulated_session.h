// The main job without a reader: a whole session of the utility, unchanged,
// against the in-process virtual reader, in real time on the real console.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/run_session.h"
#include "images/image_catalogue.h"
#include "platform/clock.h"
#include "platform/console_io.h"

namespace korva {

struct SimulationOptions {
    std::string profile = "default";
    bool pacing = true;               // pace the line at its speed
    std::vector<std::string> faults;  // fault knobs, as --fault takes them
};

// Runs run_session() with these arguments (the port digit first, then
// script tokens; none for the interactive start) and this image set against
// the virtual reader, which accepts the software of the same set. Returns
// the session's exit status; 2 for an unknown profile or fault.
int run_simulated_session(const std::vector<std::string>& args, const SimulationOptions& options,
                          HeldImages images = embedded_image_set(), const ReportSetup& report = {});

// --simulate --ports: one virtual reader per port, each with the profile and
// the fault knobs; a knob written "COM<n>:KNOB" goes to port n's reader
// alone. Each slot's time is clock_of(port)'s. Returns run_workshop()'s status; 2 for an unknown
// profile or fault, or a knob for a port outside the list.
int run_simulated_workshop(const std::vector<int>& ports, const std::vector<std::string>& words,
                           const SimulationOptions& options, Console& console, bool window,
                           const std::function<Clock&(int port)>& clock_of,
                           HeldImages images = embedded_image_set(),
                           const ReportSetup& report = {});

}  // namespace korva
