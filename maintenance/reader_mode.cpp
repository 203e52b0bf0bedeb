// reset and no: the reader restarted, and a freshly started reader held in
// maintenance mode.
#include "link/reader_waits.h"
#include "maintenance/maintenance_commands.h"

namespace korva {

CommandResult cmd_reset(Session& s) {
    print(s, "\n           RESET LECTEUR EN COURS... ");
    // Returns done once the reset has been sent, whatever the reader does next.
    send_reset(s.reader);
    print(s, "\n");
    return done();
}

CommandResult cmd_no(Session& s) {
    // Pending input is dropped first, so that only what arrives after the prompt counts toward the
    // start.
    discard_input(s.reader);
    print(s, "\r                   ALLUMEZ VOTRE LECTEUR KORVA...                      ");
    // The wait lasts at most waits::STARTED_S.
    if (!await_started(s.reader, waits::STARTED_S)) {
        print(s, "\n REPONSE > PAS DE REPONSE LECTEUR ");
        return failed();
    }
    print(s, "\r REPONSE > ATTENTE REPONSE LECTEUR ...                     ");
    // A started reader that cannot be held in maintenance mode fails the command.
    if (!maintenance_hold(s)) {
        print(s, "\r REPONSE > LECTEUR INDISPONIBLE                       ");
        return failed();
    }
    print(s, "\r REPONSE > LECTEUR EN ATTENTE                         \n");
    return done();
}

}  // namespace korva
