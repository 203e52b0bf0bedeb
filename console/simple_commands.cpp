/*
 * Commands that talk only to the console. q waits for a key and ends the session, help prints the
 * command list, and the_end prints the closing banner. effacetout runs the access check and
 * reports done whatever the check answers.
 */
#include "console/console_commands.h"

namespace korva {

CommandResult cmd_q(Session& s) {
    // Nobody is there to press a key once the input has ended.
    if (!s.dialogue.input_ended) {
        // The line blinks between the prompt and blanks of the same width until a key arrives, so
        // the window stays open for the technician to read.
        blink_until_key(s, "\r              TAPEZ UNE TOUCHE POUR FERMER LA FENETRE  ",
                        "\r                                                       ");
    }
    // ending marks the result as ending the session, which command_loop turns into the end of its
    // loop, recorded as SCRIPT or Q depending on where the command came from.
    return ending(Outcome::DONE);
}

CommandResult cmd_help(Session& s) {
    static const char* const LINES[] = {
        "\n           LISTE DES COMMANDES : ",
        "\n                   bootinfo   : VERSION DU FIMWARE BOOT",
        "\n                   info       : LISTE DES LOGICIELS PRESENTS",
        "\n                   reset      : RESET DU LECTEUR",
        "\n                   efface     : EFFACEMENT D'UN LOGICIEL ",
        "\n                   no         : MISE EN MODE ATTENTE MAINTENANCE ",
        "\n                   cb         : BOOT 4.01 EN MODE CHARGEMENT CB ",
        "\n                   v1         : VITESSE UART KORVA A 9600 BAUDS ",
        "\n                   v2         : VITESSE UART KORVA A 19200 BAUDS ",
        "\n                   the_end    : AFFICHAGE DU MESSAGE DE FIN ",
        "\n                   q          : SORTIE ",
    };
    for (const char* line : LINES) print(s, "%s", line);
    print(s, "\n");
    return done();
}

CommandResult cmd_the_end(Session& s) {
    print(s, "\n                      **********************************");
    print(s, "\n                      *****  OPERATIONS TERMINEES  *****");
    print(s, "\n                      **********************************\n");
    return done();
}

CommandResult cmd_effacetout(Session& s) {
    // The refusal is the command's answer, not a failure.
    access_check(s);
    // Whatever access_check printed is closed with a newline before the next prompt.
    print(s, "\n");
    return done();
}

}  // namespace korva
