// v1 and v2: the reader and the port switch to a line speed together.
#include "maintenance/maintenance_commands.h"

namespace korva {

namespace {

// The line's speed in framed mode.
constexpr uint32_t FRAMED_BAUD = 9600;

const char* const SPEED_REFUSED =
    "\r REPONSE > PARAMETRE INCOHERENT                                \n";

// One line speed that the reader and the port can switch to.
struct SpeedRow {
    uint8_t code;           // what the reader calls it
    uint32_t baud;          // what the port is set to
    const char* accepted;   // printed when the reader took it
    const char* no_answer;  // printed when the reader did not answer
    // The reader may already be at this speed when it does not answer: the
    // port follows and asks again, and goes back to the framed speed when
    // that brings nothing either.
    bool asks_again_at_speed;
};

constexpr SpeedRow SPEED_9600 = {
    1, 9600, "\r REPONSE > VITESSE PORT SERIE 9600 BAUDS OK                     \n",
    "\r REPONSE > PAS DE REPONSE LECTEUR\n ", false};
constexpr SpeedRow SPEED_19200 = {
    2, 19200, "\r REPONSE > VITESSE PORT SERIE 19200 BAUDS OK                     \n",
    "\r REPONSE > PAS DE REPONSE LECTEUR \n", true};

// The port follows the reader's speed; a port that refuses it ends the run.
CommandResult port_follows(Session& s, uint32_t baud) {
    if (set_line_speed(s.reader, baud)) return done();
    return ending(Outcome::FAILED);
}

CommandResult switch_speed(Session& s, const SpeedRow& row) {
    if (const Answer<uint8_t> taken = ask_speed(s.reader, row.code)) {
        if (*taken != row.code) {
            print(s, "%s", SPEED_REFUSED);
            return failed();
        }
        print(s, "%s", row.accepted);
        return port_follows(s, row.baud);
    }
    if (!row.asks_again_at_speed) {
        print(s, "%s", row.no_answer);
        return failed();
    }
    const CommandResult followed = port_follows(s, row.baud);
    if (ask_speed(s.reader, row.code)) {
        print(s, "%s", row.accepted);
        return followed;
    }
    print(s, "%s", row.no_answer);
    return combined(combined(followed, failed()), port_follows(s, FRAMED_BAUD));
}

}  // namespace

CommandResult cmd_v1(Session& s) {
    return switch_speed(s, SPEED_9600);
}

CommandResult cmd_v2(Session& s) {
    return switch_speed(s, SPEED_19200);
}
}  // namespace korva
