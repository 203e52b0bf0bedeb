#include "maintenance/tla_preparation.h"

#include <vector>

#include "identity/empty_blocks.h"
#include "link/blocks.h"
#include "link/reader_waits.h"

namespace korva {

// The dialogue of charge's TLA update preparation: it insists until the
// reader answers the removal, and waits for the restart without limit.
const PssProfile CHARGE_PSS = {
    .lines =
        {
            .start_check = "\r REPONSE > VERIFICATION LECTEUR EN COURS...                      ",
            .detection = "\r REPONSE > DETECTION : VITESSE : %d Bauds  PAD %d : => ",
            .connected = "\r REPONSE > CONNEXION LECTEUR OK                            ",
            .no_link = "\r REPONSE > ECHEC COMMUNICATION DU PROTOCOLE PSS-LECTEUR !",
            .question = "\r\x07\r REPONSE > CONFIRMEZ SUR LE LECTEUR KORVA LA SUPPRESSION DU TLA",
            .fse_present = "\r REPONSE > ERREUR FSE PRESENTE !",
            .refused = "\r REPONSE > ERREUR REFUS UTILISATEUR",
            .restart_request = "\r REPONSE > VEUILLEZ ETEINDRE puis REDEMARRER VOTRE LECTEUR     ",
            .restart_request_blank =
                "\r REPONSE >                                                     ",
            .startup_frame_seen =
                "\r REPONSE > ATTENTE REPONSE LECTEUR ...                          ",
            .hold_refused = "\r REPONSE > LECTEUR INDISPONIBLE ",
            .hold_accepted = "\r REPONSE > LECTEUR EN ATTENTE                              ",
        },
    .boot_factor = waits::PSS_BOOT_CHARGE_FACTOR,
    .start_factor = waits::PSS_START_CHARGE_FACTOR,
    .start_b = true,
    .poll_factor = waits::PSS_POLL_CHARGE_FACTOR,
    .silence_is_lost_link = true,
    .insists = true,
    .blinks_for_restart = true,
};

namespace {

// What the block list says about the PSS dialogue.
enum class PssAvailability : uint8_t { MAY_RUN = 0, UNAVAILABLE = 1, TLA_EMPTY = 2 };

// Goes through the empty blocks in the order of the answers: a missing
// block that the dialogue needs makes it unavailable, an empty TLA block
// means no TLA, and an empty extension block means the reduced TLA unless something
// was already found missing. A list that stopped early makes the dialogue
// unavailable after the answers that did come.
PssAvailability detect_tla(Session& s) {
    std::vector<uint8_t> empty;
    PssAvailability pss_state = PssAvailability::MAY_RUN;
    const bool complete = list_empty_blocks(s, empty);
    for (uint8_t block : empty) {
        if (needed_by_pss(block)) {
            pss_state = PssAvailability::UNAVAILABLE;
        } else if (block == number_of(Block::TLA)) {
            pss_state = PssAvailability::TLA_EMPTY;
            s.learned.tla_state = TlaState::NONE;
        } else if (block == number_of(Block::EXTENSION)) {
            if (pss_state == PssAvailability::MAY_RUN) s.learned.tla_state = TlaState::REDUCED;
        }
    }
    return complete ? pss_state : PssAvailability::UNAVAILABLE;
}

// The PSS dialogue of the update: the reader found, the technician's key,
// the removal and the reader back on hold.
TlaPreparation remove_tla(Session& s, PssDialogue& d) {
    if (!pss_check_start(s, d) || !pss_detect(s, d, true)) return TlaPreparation::END_COMMAND;
    print(s, "\r%c", 7);
    blink_until_key(s, "\r              TAPEZ UNE TOUCHE POUR CONTINUER :  ",
                    "\r                                                 ");
    // No key will ever come: the reader is left as it is.
    if (s.dialogue.input_ended) return TlaPreparation::END_COMMAND;
    const PssOutcome outcome = pss_remove_tla(s, d);
    if (reader_gone(s.reader)) return TlaPreparation::END_COMMAND;
    if (outcome != PssOutcome::ACCEPTED) return TlaPreparation::REFUSED;
    await_restart(s, d);
    if (reader_gone(s.reader)) return TlaPreparation::END_COMMAND;
    return TlaPreparation::READY;
}

}  // namespace

TlaPrepared prepare_tla_update(Session& s) {
    const PssAvailability pss_state = detect_tla(s);
    // A port whose device is gone ends the command here and at each step
    // below: the session then says so.
    if (reader_gone(s.reader)) return {TlaPreparation::END_COMMAND};
    if (s.learned.tla_state == TlaState::NONE) {
        print(s, "\r REPONSE > TLA NON DETECTE => PAS DE MISE A JOUR TLA      ");
        print(s, "\n           FIN DE LA MISE A JOUR        ");
        return {TlaPreparation::END_COMMAND};
    }
    if (s.learned.tla_state == TlaState::FULL) {
        print(s, "\r REPONSE > ORBEX DETECTE => MISE A JOUR ORBEX      \n");
    } else {
        print(s, "\r REPONSE > TLA REDUIT DETECTE => MISE A JOUR PALENTRIX      \n");
    }
    if (pss_state == PssAvailability::UNAVAILABLE) {
        print(s, "\r REPONSE > COMMANDES PSS NON DISPONIBLE ");
        return {TlaPreparation::REFUSED};
    }
    PssDialogue d(CHARGE_PSS);
    const TlaPreparation next = remove_tla(s, d);
    return {next, d.ends_session};
}

}  // namespace korva
