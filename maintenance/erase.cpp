/*
 * Handles the efface command. It reads a block number, turns it into a block code and erases that
 * block, printing the outcome. The command returns done only when the block ended up free.
 */
#include "link/blocks.h"
#include "link/reader_waits.h"
#include "maintenance/maintenance_commands.h"

namespace korva {

namespace {

// Erases the block of code, or says why not; true when it is free.
bool erase_block(Session& s, uint8_t code) {
    // Out-of-range codes are refused before any request reaches the reader.
    if (code >= s.learned.block_bound) {
        print(s, "\n REPONSE > NUMERO DE BLOC INCORRECT");
        return false;
    }
    // The identity block is not erased here; its outcome is whatever access_check returns.
    if (code == code_of(Block::IDENTITY)) return access_check(s);
    const Answer<uint8_t> erased = ask_erase(s.reader, code, waits::ERASE_S);
    if (!erased) {
        print(s, "\n REPONSE > ECHEC COMMANDE ");
        return false;
    }
    if (*erased != code) {
        print(s, "\n REPONSE > ECHEC EFFACEMENT ");
        return false;
    }
    print(s, "\n REPONSE > BLOC [%d] LIBRE ", number_of_code(code));
    return true;
}

}  // namespace

CommandResult cmd_efface(Session& s) {
    if (!read_input(s, "\n           NUMERO DU BLOC : ", s.dialogue.line_buffer)) return done();
    first_word(s.dialogue.line_buffer, s.dialogue.word_buffer);
    const uint8_t code = code_of_number(typed_block_number(s.dialogue.word_buffer));
    const bool erased = erase_block(s, code);
    print(s, "\n");
    return erased ? done() : failed();
}

}  // namespace korva
