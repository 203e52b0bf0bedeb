// sup_tla and cb: the two console commands built on the PSS dialogue.
#include <algorithm>
#include <vector>

#include "identity/empty_blocks.h"
#include "identity/identity_commands.h"
#include "link/blocks.h"
#include "link/reader_waits.h"

namespace korva {

namespace {

// What sup_tla and cb print alike.
constexpr const char* START_CHECK =
    "\n           VERIFICATION LECTEUR EN COURS...                              ";
// A printf-style line with two integer slots, the speed in bauds and the pad number; both profiles
// share it.
constexpr const char* DETECTION = "\r DETECTION : VITESSE : %d Bauds  PAD %d : => ";
// Shared by both profiles, like START_CHECK and DETECTION.
constexpr const char* STARTUP_FRAME_SEEN =
    "\r           ATTENTE REPONSE LECTEUR ...                               ";

}  // namespace

// sup_tla's dialogue: it asks for the restart before it waits for it.
const PssProfile SUP_TLA_PSS = {
    .lines =
        {
            .start_check = START_CHECK,
            .detection = DETECTION,
            .connected = "\r           CONNEXION LECTEUR OK",
            .question = "\r           VOTRE LECTEUR VOUS POSE UNE QUESTION....",
            .fse_present = "\r           ERREUR FSE PRESENTE !",
            .refused = "\r           ERREUR REFUS UTILISATEUR",
            .restart_request = "\r REPONSE > VEUILLEZ ETEINDRE puis REDEMARRER VOTRE LECTEUR     ",
            .no_startup_frame = "\r           PAS DE REPONSE LECTEUR ",
            .startup_frame_seen = STARTUP_FRAME_SEEN,
            .hold_refused = "\r           LECTEUR INDISPONIBLE ",
            .hold_accepted = "\r           LECTEUR EN ATTENTE ",
        },
    .boot_factor = waits::PSS_BOOT_FACTOR,
    .start_factor = waits::PSS_START_FACTOR,
    .start_b = true,
    .poll_factor = waits::PSS_POLL_FACTOR,
    .restart_request_first = true,
};

// cb's: it takes only 'A' as the start byte and has no removal to speak of.
const PssProfile CB_PSS = {
    .lines =
        {
            .start_check = START_CHECK,
            .detection = DETECTION,
            .connected = "\r           CONNEXION LECTEUR OK                              ",
            .no_startup_frame = "\r           PAS DE REPONSE LECTEUR                ",
            .startup_frame_seen = STARTUP_FRAME_SEEN,
            .hold_refused = "\r           LECTEUR INDISPONIBLE             ",
            .hold_accepted = "\r           LECTEUR EN ATTENTE               ",
        },
    .boot_factor = waits::PSS_BOOT_FACTOR,
    .start_factor = waits::PSS_START_FACTOR,
    .poll_factor = waits::PSS_POLL_FACTOR,
};

namespace {

// True when the block list came completely and none of the blocks that
// sup_tla needs is empty.
bool tla_blocks_installed(Session& s) {
    // When the list does not come whole, list_empty_blocks has already printed its failure line,
    // so this returns false before any block is looked at.
    std::vector<uint8_t> empty;
    if (!list_empty_blocks(s, empty)) return false;
    // Any one empty block that the PSS needs, or an empty TLA block, is enough to refuse. An empty
    // list of empty blocks passes.
    return std::none_of(empty.begin(), empty.end(), [](uint8_t block) {
        return needed_by_pss(block) || block == number_of(Block::TLA);
    });
}

}  // namespace

// Runs the dialogue in this order: block check, start check, detection, TLA removal, then the wait
// for the restart. Each step runs only when the one before it succeeded.
CommandResult cmd_sup_tla(Session& s) {
    if (!tla_blocks_installed(s)) {
        print(s, "\r           COMMANDES PSS NON DISPONIBLE ou TLA ABSENT");
        print(s, "\n");
        return failed();
    }
    PssDialogue d(SUP_TLA_PSS);
    // Short-circuit: detection is not tried when the start check fails, and both end in FAILED.
    if (!pss_check_start(s, d) || !pss_detect(s, d, false)) return pss_result(d, Outcome::FAILED);
    bool back_on_hold = false;
    // The restart is awaited only after an ACCEPTED removal. Any other outcome leaves back_on_hold
    // false, so the command reports FAILED.
    if (pss_remove_tla(s, d) == PssOutcome::ACCEPTED) back_on_hold = await_restart(s, d);
    print(s, "\n");
    return pss_result(d, back_on_hold ? Outcome::DONE : Outcome::FAILED);
}

// Resets the mode first, so every path that fails leaves NONE rather than a value from an earlier
// command.
CommandResult cmd_cb(Session& s) {
    s.learned.payment_loading_mode = PaymentLoading::NONE;
    // A reader at or above the large-reader highest block gets BLOCKS_31 at once, with no dialogue
    // at all.
    if (s.learned.highest_block >= LARGE_READER_HIGHEST_BLOCK) {
        s.learned.payment_loading_mode = PaymentLoading::BLOCKS_31;
        return done();
    }
    PssDialogue d(CB_PSS);
    if (!pss_check_start(s, d) || !pss_detect(s, d, false)) return pss_result(d, Outcome::FAILED);
    print(s, "\r           PREPARATION DU CHARGEMENT MONETIQUE                    ");
    // Success is judged only by whether the reader comes back on hold after the restart.
    pss_payment_loading(s, d);
    if (!await_restart(s, d)) return pss_result(d, Outcome::FAILED);
    // Set only after the restart succeeded. On the failure path just above, the mode stays NONE.
    s.learned.payment_loading_mode = PaymentLoading::ON_HOLD;
    return pss_result(d, Outcome::DONE);
}

}  // namespace korva
