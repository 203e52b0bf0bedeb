// sup_tla and cb: the two console commands built on the PSS dialogue.
#include <algorithm>
#include <vector>

#include "identity/identity_commands.h"
#include "identity/payloads.h"
#include "link/blocks.h"
#include "pss/pss.h"

namespace korva {

namespace {

// True when the block list came completely and none of the blocks that
// sup_tla needs is empty.
bool tla_blocks_installed(Session& s) {
    std::vector<uint8_t> empty;
    if (!list_empty_blocks(s, empty)) return false;
    return std::none_of(empty.begin(), empty.end(), [](uint8_t block) {
        return needed_by_pss(block) || block == number_of(Block::TLA);
    });
}

}  // namespace

void cmd_sup_tla(Session& s) {
    if (!tla_blocks_installed(s)) {
        print(s, "\r           COMMANDES PSS NON DISPONIBLE ou TLA ABSENT");
        print(s, "\n");
        s.command_failed = true;
        return;
    }
    PssDialogue d(PssCaller::SUP_TLA);
    if (!pss_check_start(s, d) || !pss_detect(s, d, false)) {
        s.command_failed = true;
        return;
    }
    bool back_on_hold = false;
    if (pss_remove_tla(s, d) == PssOutcome::ACCEPTED) back_on_hold = await_restart(s, d);
    print(s, "\n");
    if (!back_on_hold) s.command_failed = true;
}

void cmd_cb(Session& s) {
    s.payment_loading_mode = PaymentLoading::NONE;
    if (s.highest_block >= LARGE_READER_HIGHEST_BLOCK) {
        s.payment_loading_mode = PaymentLoading::BLOCKS_31;
        return;
    }
    PssDialogue d(PssCaller::CB);
    if (!pss_check_start(s, d) || !pss_detect(s, d, false)) {
        s.command_failed = true;
        return;
    }
    print(s, "\r           PREPARATION DU CHARGEMENT MONETIQUE                    ");
    pss_payment_loading(s, d);
    if (await_restart(s, d)) {
        s.payment_loading_mode = PaymentLoading::ON_HOLD;
    } else {
        s.command_failed = true;
    }
}

}  // namespace korva
