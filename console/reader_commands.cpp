/*
 * Console commands that change the reader's line speed, reset it, or put it into maintenance hold.
 * Each one prints its answer in the dialogue and sets command_failed when the reader is silent or
 * refuses. The speed commands ask the reader first and move the local port only after it agrees,
 * since the reader answers at the speed it was at. set_speed keeps the port's settings and the
 * session's running flag in step.
 */
#include "console/console_commands.h"
#include "link/reader_waits.h"

namespace korva {

namespace {

// The reader echoes the code it was asked for when it accepts that speed, so comparing the echo
// with the request tells acceptance from refusal.
constexpr uint8_t SPEED_CODE_9600 = 1;
constexpr uint8_t SPEED_CODE_19200 = 2;

const char* const SPEED_9600_OK =
    "\r REPONSE > VITESSE PORT SERIE 9600 BAUDS OK                     \n";
const char* const SPEED_19200_OK =
    "\r REPONSE > VITESSE PORT SERIE 19200 BAUDS OK                     \n";
const char* const SPEED_REFUSED =
    "\r REPONSE > PARAMETRE INCOHERENT                                \n";

// The port follows the reader's speed; a port that refuses it ends the run.
void set_speed(Session& s, uint32_t baud) {
    // The rate is written into the line settings first because set_port_speed applies whatever
    // those settings hold.
    s.reader.port.line_settings.baud_rate = baud;
    if (!set_port_speed(s.reader.port)) {
        s.running = false;
        s.command_failed = true;
    }
}

}  // namespace

void cmd_v1(Session& s) {
    const Answer<uint8_t> taken = ask_speed(s.reader, SPEED_CODE_9600);
    if (!taken) {
        print(s, "\r REPONSE > PAS DE REPONSE LECTEUR\n ");
        s.command_failed = true;
        return;
    }
    // An answer that carries another code is a refusal, and the port keeps its speed.
    if (*taken != SPEED_CODE_9600) {
        print(s, "%s", SPEED_REFUSED);
        s.command_failed = true;
        return;
    }
    print(s, "%s", SPEED_9600_OK);
    set_speed(s, 9600);
}

void cmd_v2(Session& s) {
    if (const Answer<uint8_t> taken = ask_speed(s.reader, SPEED_CODE_19200)) {
        if (*taken != SPEED_CODE_19200) {
            print(s, "%s", SPEED_REFUSED);
            s.command_failed = true;
            return;
        }
        print(s, "%s", SPEED_19200_OK);
        set_speed(s, 19200);
        return;
    }
    // The reader may already be at 19200 baud: ask again at that speed.
    set_speed(s, 19200);
    // Once the port is at 19200, an answer to the same request counts as confirmation that the
    // reader was already at 19200.
    if (ask_speed(s.reader, SPEED_CODE_19200)) {
        print(s, "%s", SPEED_19200_OK);
        return;
    }
    print(s, "\r REPONSE > PAS DE REPONSE LECTEUR \n");
    s.command_failed = true;
    // Neither speed drew an answer, so the port goes back to 9600.
    set_speed(s, 9600);
}

void cmd_reset(Session& s) {
    print(s, "\n           RESET LECTEUR EN COURS... ");
    send_reset(s.reader);
    print(s, "\n");
}

void cmd_no(Session& s) {
    // Bytes left over from earlier are dropped, so await_started sees only what the reader sends
    // after it is switched on.
    discard_input(s.reader);
    print(s, "\r                   ALLUMEZ VOTRE LECTEUR KORVA...                      ");
    if (!await_started(s.reader, waits::STARTED_S)) {
        print(s, "\n REPONSE > PAS DE REPONSE LECTEUR ");
        s.command_failed = true;
        return;
    }
    print(s, "\r REPONSE > ATTENTE REPONSE LECTEUR ...                     ");
    if (maintenance_hold(s)) {
        print(s, "\r REPONSE > LECTEUR EN ATTENTE                         \n");
    } else {
        print(s, "\r REPONSE > LECTEUR INDISPONIBLE                       ");
        s.command_failed = true;
    }
}

}  // namespace korva
