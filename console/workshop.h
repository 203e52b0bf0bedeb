// A workshop's bench: one session per port at once (--ports), each in a
// slot of its own: its own thread, clock, serial line and COM<n>.log, the
// same script for all. The technician's console shows a table redrawn in
// place (or, when the output is no terminal, one line per change) and hands
// each slot the keys typed for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/run_session.h"
#include "images/image_catalogue.h"
#include "platform/clock.h"
#include "platform/console_io.h"
#include "serial/serial_device.h"

namespace korva {

constexpr std::size_t MAX_SLOTS = 9;

// The ports of a list such as "3,4,7", in the order given: one to nine
// different digits 1 to 9 separated by commas; std::nullopt for anything
// else.
std::optional<std::vector<int>> parse_port_list(std::string_view list);

// What one slot's session runs on.
struct SlotSeams {
    Clock* clock = nullptr;
    SerialOpener open_serial;
    std::string device;  // what the start shows for the port
};

struct WorkshopSeams {
    Console& console;     // the technician's: keys in, the window or the lines out
    bool window = false;  // the console takes cursor moves: the table, redrawn in place
    std::function<SlotSeams(int port)> slot;
    ReportSetup report = {};  // every slot's events, told apart by their port
};

// Runs one session per port, the words as each one's script (none: liste.dvo
// or the built-in script), the images as the set they install from and
// count serial numbers up in together. Returns 0 when every slot ended 0, 2
// when none could start (or the power-off question was not answered 'O'),
// else 1.
int run_workshop(const std::vector<int>& ports, const std::vector<std::string>& words,
                 const WorkshopSeams& seams, HeldImages images = embedded_image_set());

}  // namespace korva
