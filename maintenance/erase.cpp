#include "link/reader_waits.h"
#include "maintenance/block_codes.h"
#include "maintenance/maintenance_commands.h"

namespace korva {

void cmd_efface(Session& s) {
    if (!read_input(s, "\n           NUMERO DU BLOC : ", s.line_buffer)) return;
    first_word(s.line_buffer, s.word_buffer);
    // The reader names a block by twice its number, in 8 bits.
    const uint8_t code = block_code_of(typed_block_number(s.word_buffer));
    if (code >= s.block_bound) {
        print(s, "\n REPONSE > NUMERO DE BLOC INCORRECT");
        s.command_failed = true;
    } else if (code == IDENTITY_BLOCK_CODE) {
        if (!access_check(s)) s.command_failed = true;
    } else {
        const Answer<uint8_t> erased = ask_erase(s.reader, code, waits::ERASE_S);
        if (!erased) {
            print(s, "\n REPONSE > ECHEC COMMANDE ");
            s.command_failed = true;
        } else if (*erased == code) {
            print(s, "\n REPONSE > BLOC [%d] LIBRE ", code / 2);
        } else {
            print(s, "\n REPONSE > ECHEC EFFACEMENT ");
            s.command_failed = true;
        }
    }
    print(s, "\n");
}

}  // namespace korva
