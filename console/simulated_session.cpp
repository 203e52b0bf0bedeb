/*
 * Runs the ordinary session, or the multi-port workshop, against virtual readers instead of real
 * serial devices. Both entry points parse the profile and the fault knobs first, and on the first
 * bad one they print the error to stderr and return 2 before any session starts. The held images
 * are also offered to a shared ImageSet that the readers install from. The serial opener that is
 * handed on ignores the port name and returns a SimSerialDevice bound to a virtual reader and its
 * clock. Those readers are locals here, so they outlive every session that uses them.
 */
#include "console/simulated_session.h"

#include <iostream>
#include <memory>

#include "console/run_session.h"
#include "console/workshop.h"
#include "serial/sim_serial_device.h"
#include "sim/image_set.h"
#include "sim/reader_profile.h"
#include "sim/virtual_reader.h"

namespace korva {

int run_simulated_session(const std::vector<std::string>& args, const SimulationOptions& options,
                          HeldImages images, const ReportSetup& report) {
    sim::ReaderProfile profile;
    sim::FaultKnobs faults;
    std::string error;
    bool ok = sim::parse_profile(options.profile, profile, error);
    // Parsing stops at the first knob that fails, and error keeps its message.
    for (std::size_t i = 0; ok && i < options.faults.size(); ++i)
        ok = sim::parse_fault(options.faults[i], faults, error);
    if (!ok) {
        std::cerr << "korva-maint: " << error << "\n";
        return 2;
    }
    // The reader reads the same files' bytes by its own rules.
    auto accepted = std::make_shared<sim::ImageSet>();
    for (const HeldImage& image : images) sim::add_stored_image(*accepted, image.stored, error);
    sim::VirtualReader reader(profile, faults, options.pacing);
    reader.hold_images(accepted);
    Clock& clock = system_clock();
    // Every port the session opens reaches this one reader, whatever name the session gives.
    Seams seams{system_console(), clock, [&](const std::string&) -> std::unique_ptr<SerialDevice> {
                    return std::make_unique<SimSerialDevice>(clock, reader);
                }};
    return run_session(args, seams, std::move(images), report);
}

namespace {

// The port a knob is for ("COM4:unplug-after=100" is for 4), 0 for every
// port; knob is left with the knob itself.
int knob_port(std::string& knob) {
    // At least one character must follow the colon. "COM4:" alone returns 0, and the knob is left
    // whole.
    if (knob.size() > 5 && knob.compare(0, 3, "COM") == 0 && knob[3] >= '1' && knob[3] <= '9' &&
        knob[4] == ':') {
        const int port = knob[3] - '0';
        // "COM4:unplug-after=100" becomes "unplug-after=100", and 4 is returned.
        knob.erase(0, 5);
        return port;
    }
    return 0;
}

}  // namespace

int run_simulated_workshop(const std::vector<int>& ports, const std::vector<std::string>& words,
                           const SimulationOptions& options, Console& console, bool window,
                           const std::function<Clock&(int port)>& clock_of, HeldImages images,
                           const ReportSetup& report) {
    sim::ReaderProfile profile;
    std::string error;
    bool ok = sim::parse_profile(options.profile, profile, error);
    // One set of knobs per slot, in the same order as ports.
    std::vector<sim::FaultKnobs> faults(ports.size());
    for (std::size_t i = 0; ok && i < options.faults.size(); ++i) {
        std::string knob = options.faults[i];
        const int port = knob_port(knob);
        // A knob without a port goes to every slot. One with a port goes only to the slots listing
        // it. For example, COM7 when --ports names 3 and 4 is an error.
        bool known_port = port == 0;
        for (std::size_t slot = 0; ok && slot < ports.size(); ++slot) {
            if (port != 0 && port != ports[slot]) continue;
            known_port = true;
            ok = sim::parse_fault(knob, faults[slot], error);
        }
        if (ok && !known_port) {
            error = "--fault=" + options.faults[i] + ": COM" + std::to_string(port) +
                    " is not in --ports";
            ok = false;
        }
    }
    if (!ok) {
        std::cerr << "korva-maint: " << error << "\n";
        return 2;
    }
    auto accepted = std::make_shared<sim::ImageSet>();
    for (const HeldImage& image : images) sim::add_stored_image(*accepted, image.stored, error);
    std::vector<std::unique_ptr<sim::VirtualReader>> readers;
    // Each port gets its own reader with its own faults, but all of them share the one accepted
    // image set.
    for (std::size_t slot = 0; slot < ports.size(); ++slot) {
        readers.push_back(
            std::make_unique<sim::VirtualReader>(profile, faults[slot], options.pacing));
        readers.back()->hold_images(accepted);
    }
    const WorkshopSeams seams{console, window,
                              [&](int port) {
                                  // The search has no bound, so the workshop may ask only for
                                  // ports that are in the list.
                                  std::size_t slot = 0;
                                  while (ports[slot] != port) ++slot;
                                  sim::VirtualReader& reader = *readers[slot];
                                  Clock& clock = clock_of(port);
                                  return SlotSeams{
                                      &clock,
                                      [&clock, &reader](const std::string&) {
                                          return std::unique_ptr<SerialDevice>(
                                              std::make_unique<SimSerialDevice>(clock, reader));
                                      },
                                      "simulated line"};
                              },
                              report};
    return run_workshop(ports, words, seams, std::move(images));
}

}  // namespace korva
