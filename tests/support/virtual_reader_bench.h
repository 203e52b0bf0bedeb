// A session set up as the command loop leaves it before a command, whose
// serial line ends at the virtual reader, on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/scripted_console.h"
#include "platform/virtual_clock.h"
#include "serial/sim_serial_device.h"
#include "session/session.h"
#include "sim/reader_profile.h"
#include "sim/virtual_reader.h"
#include "tests/support/pss_test_peer.h"

namespace korva::testing {

// A failed parse records a non-fatal test failure carrying the parser's error text, but the
// profile is still returned in whatever state parse_profile left it.
inline sim::ReaderProfile parsed_profile(const std::string& text) {
    sim::ReaderProfile profile;
    std::string error;
    EXPECT_TRUE(sim::parse_profile(text, profile, error)) << error;
    return profile;
}

// Every knob is parsed into the same FaultKnobs, so each one adds to those before it; an empty
// list yields default-constructed knobs.
inline sim::FaultKnobs parsed_faults(std::initializer_list<const char*> knobs) {
    sim::FaultKnobs faults;
    for (const char* knob : knobs) {
        std::string error;
        EXPECT_TRUE(sim::parse_fault(knob, faults, error)) << error;
    }
    return faults;
}

struct ReaderBench {
    explicit ReaderBench(const std::string& profile, std::initializer_list<const char*> faults = {})
        : reader(parsed_profile(profile), parsed_faults(faults), true) {
        // The profile text is parsed a second time here to get highest_block; the members used are
        // already built because they are declared before device.
        device = ready_for_command(s, clock, reader, parsed_profile(profile).highest_block);
    }
    // Shuts down the session's reader link before the members are destroyed.
    ~ReaderBench() { link_shutdown(s.reader); }
    ReaderBench(const ReaderBench&) = delete;
    ReaderBench& operator=(const ReaderBench&) = delete;

    const std::string& out() const { return console.output(); }
    // Searches all console output written so far, not just the latest line.
    bool says(const std::string& text) const { return out().find(text) != std::string::npos; }

    VirtualClock clock;
    ScriptedConsole console;
    sim::VirtualReader reader;
    Session s{console, clock};
    SimSerialDevice* device = nullptr;
};

}  // namespace korva::testing
