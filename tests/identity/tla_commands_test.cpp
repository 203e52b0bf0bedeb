/*
 * Tests the two TLA commands, cmd_sup_tla and cmd_cb, first against the scripted PssBench peer and
 * then against a virtual reader built from an option string. In the order their screen lines show,
 * sup_tla runs the start check, detects the reader and relays the reader's question. It then asks
 * for a restart, waits to see the restart and finds the reader on hold; cb follows the same path
 * with a payment-loading step. Tests compare the full screen text, the frames the peer received,
 * the serial settings left behind and the CommandResult. For cb they also check the
 * payment-loading mode learned in the session.
 */
#include <gtest/gtest.h>

#include <string>

#include "identity/identity_commands.h"
#include "pss/pss.h"
#include "tests/support/pss_test_peer.h"
#include "tests/support/virtual_reader_bench.h"

namespace korva::testing {
namespace {

const std::string START_CHECK =
    "\n           VERIFICATION LECTEUR EN COURS...                              ";
const std::string PSS_UNAVAILABLE = "\r           COMMANDES PSS NON DISPONIBLE ou TLA ABSENT";
const std::string QUESTION = "\r           VOTRE LECTEUR VOUS POSE UNE QUESTION....";
const std::string RESTART_REQUEST =
    "\r REPONSE > VEUILLEZ ETEINDRE puis REDEMARRER VOTRE LECTEUR     ";
const std::string STARTUP_SEEN =
    "\r           ATTENTE REPONSE LECTEUR ...                               ";
const std::string PAYMENT_PREPARATION =
    "\r           PREPARATION DU CHARGEMENT MONETIQUE                    ";

// Builds the detection lines for pads 0 to last_pad at one speed. For example, attempts(9600, 2)
// gives three lines, since the default peer is found at pad 2.
std::string attempts(int speed, int last_pad) {
    std::string text;
    for (int pad = 0; pad <= last_pad; ++pad) {
        text += "\r DETECTION : VITESSE : " + std::to_string(speed) + " Bauds  PAD " +
                std::to_string(pad) + " : => ";
    }
    return text;
}

// --- sup_tla -------------------------------------------------------------------

TEST(SupTla, AcceptedRemovalBringsTheReaderBackOnHold) {
    PssBench b;
    // Poll status 0x00 takes the accepted path; the statuses 0x92 and 0x94 used below lead to the
    // refusal and FSE lines.
    b.peer.poll_answers = {poll_answer(0x00)};
    const CommandResult result = cmd_sup_tla(b.s);
    EXPECT_EQ(b.out(), START_CHECK + attempts(9600, 2) + "\r           CONNEXION LECTEUR OK" +
                           QUESTION + RESTART_REQUEST + STARTUP_SEEN +
                           "\r           LECTEUR EN ATTENTE " + "\n");
    // On the accepted path, each of these frame codes goes out exactly once.
    EXPECT_EQ(b.peer.framed_count(0xFB), 1);
    EXPECT_EQ(b.peer.framed_count(0xFC), 1);
    EXPECT_EQ(b.peer.framed_count(0xF9), 1);
    EXPECT_EQ(b.peer.framed_count(0xFD), 1);
    EXPECT_EQ(b.peer.framed_count(0xFF), 1);
    // Back to the framed settings.
    EXPECT_EQ(b.device->settings().baud_rate, 9600u);
    EXPECT_EQ(b.device->timeouts(), SHORT_READ);
    EXPECT_EQ(result.outcome, Outcome::DONE);
    EXPECT_FALSE(result.ends_session);
}

TEST(SupTla, MissingNeededBlockTouchesNothing) {
    // Blocks 0 and 2 to 5 must be present. Because the output lacks the start check line, an empty
    // one stops the command before the start check and before any PSS frame.
    for (uint8_t block : {0, 2, 3, 4, 5}) {
        PssBench b;
        b.peer.empty_block(block);
        const CommandResult result = cmd_sup_tla(b.s);
        EXPECT_EQ(b.out(), PSS_UNAVAILABLE + "\n") << int(block);
        EXPECT_EQ(b.peer.framed_count(0xFC), 0);
        EXPECT_TRUE(b.peer.pss_frames.empty());
        EXPECT_EQ(result.outcome, Outcome::FAILED);
    }
}

// Empty blocks 1, 6 and 12 do not stop the command, which goes on to send its 0xFC frame.
TEST(SupTla, EmptyBlocksAboveFiveDoNotMatter) {
    PssBench b;
    b.peer.empty_block(1);
    b.peer.empty_block(6);
    b.peer.empty_block(12);
    b.peer.poll_answers = {poll_answer(0x92)};
    const CommandResult result = cmd_sup_tla(b.s);
    EXPECT_EQ(b.peer.framed_count(0xFC), 1);
    EXPECT_EQ(b.out(), START_CHECK + attempts(9600, 2) + "\r           CONNEXION LECTEUR OK" +
                           QUESTION + "\r           ERREUR REFUS UTILISATEUR" + "\n");
    EXPECT_EQ(result.outcome, Outcome::FAILED);
    EXPECT_FALSE(result.ends_session);
}

TEST(SupTla, IncompleteBlockListTouchesNothing) {
    PssBench b;
    // With the item list cut after four items, the command reports a failed command, then the
    // unavailable line, and sends no 0xFC frame.
    b.peer.block_items.resize(4);  // blocks 0 to 3, then silence
    cmd_sup_tla(b.s);
    EXPECT_EQ(b.out(), "\n REPONSE > ECHEC COMMANDE " + PSS_UNAVAILABLE + "\n");
    EXPECT_EQ(b.peer.framed_count(0xFC), 0);
}

TEST(SupTla, FsePresentNeverReconfiguresThePort) {
    PssBench b;
    // Speed 19200 and pad 0 put the reader at the 16th probe of the full scan, so the test can see
    // that the port is left at 19200.
    b.peer.speed = 19200;
    b.peer.pad = 0;
    b.peer.poll_answers = {poll_answer(0x94)};
    const CommandResult result = cmd_sup_tla(b.s);
    const std::string out = b.out();
    const std::string tail = QUESTION + "\r           ERREUR FSE PRESENTE !" + "\n";
    // The FSE status ends the command right after the question, with no restart request.
    EXPECT_TRUE(ends_with(out, tail));
    EXPECT_EQ(out.find(RESTART_REQUEST), std::string::npos);
    // Still at the detected speed with the raw time-outs of the poll.
    EXPECT_EQ(b.device->settings().baud_rate, 19200u);
    // These are the poll's time-outs: a 1000 ms interval and 60 ms per byte.
    EXPECT_EQ(b.device->timeouts().interval_ms, 1000u);
    EXPECT_EQ(b.device->timeouts().per_byte_ms, 60u);
    EXPECT_EQ(b.peer.framed_count(0xF9), 0);
    EXPECT_FALSE(result.ends_session);
}

TEST(SupTla, StartUpFrameMissingAfter30Seconds) {
    PssBench b;
    b.peer.poll_answers = {poll_answer(0x00)};
    // The peer never restarts after accepting, so the wait runs out.
    b.peer.restart_after_accept = false;
    const CommandResult result = cmd_sup_tla(b.s);
    const std::string tail = RESTART_REQUEST + "\r           PAS DE REPONSE LECTEUR " + "\n";
    const std::string out = b.out();
    EXPECT_TRUE(ends_with(out, tail));
    // No 0xF9 frame goes out when no restart is seen.
    EXPECT_EQ(b.peer.framed_count(0xF9), 0);
    EXPECT_EQ(result.outcome, Outcome::FAILED);
}

TEST(SupTla, StartUpWaitLastsThirtySeconds) {
    // A restart 29 s after the poll answer is still seen; one 34 s after
    // it is not.
    for (int64_t delay : {29000, 34000}) {
        PssBench b;
        b.peer.poll_answers = {poll_answer(0x00)};
        // With the poll answered at once, the restart delay counts from the poll alone.
        b.peer.poll_delay_ms = 0;
        b.peer.restart_delay_ms = delay;
        cmd_sup_tla(b.s);
        // 29000 ms falls within the wait, and 34000 ms falls beyond it.
        EXPECT_EQ(b.out().find(STARTUP_SEEN) != std::string::npos, delay == 29000) << delay;
    }
}

TEST(SupTla, HoldNotAnswered) {
    PssBench b;
    b.peer.poll_answers = {poll_answer(0x00)};
    // The peer restarts but never answers the hold request.
    b.peer.answer_hold = false;
    const CommandResult result = cmd_sup_tla(b.s);
    const std::string tail = STARTUP_SEEN + "\r           LECTEUR INDISPONIBLE " + "\n";
    const std::string out = b.out();
    EXPECT_TRUE(ends_with(out, tail));
    EXPECT_EQ(result.outcome, Outcome::FAILED);
}

TEST(SupTla, StartBytesBPassAndNoReaderEndsSilently) {
    PssBench b;
    // Start bytes 'B' 0 0 pass for sup_tla, unlike for cb.
    b.peer.start_bytes = {'B', 0, 0};
    b.peer.pad = 15;  // answers no address
    const CommandResult result = cmd_sup_tla(b.s);
    // With no pad answering, the 30 attempt lines end the output, and no connected or failure line
    // follows.
    EXPECT_EQ(b.out(), START_CHECK + attempts(9600, 14) + attempts(19200, 14));
    EXPECT_EQ(result.outcome, Outcome::FAILED);
    EXPECT_EQ(b.device->settings().baud_rate, 19200u);
}

// --- cb ------------------------------------------------------------------------

TEST(Cb, ReaderWith31BlocksGetsNothing) {
    // The bench is built for a 31-block reader. The command learns that mode over the ON_HOLD set
    // beforehand, asks the reader nothing and still returns DONE.
    PssBench b(31);
    b.s.learned.payment_loading_mode = PaymentLoading::ON_HOLD;
    const CommandResult result = cmd_cb(b.s);
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::BLOCKS_31);
    EXPECT_EQ(b.out(), "");
    EXPECT_TRUE(b.peer.requests().empty());
    EXPECT_TRUE(b.peer.pss_frames.empty());
    EXPECT_EQ(result.outcome, Outcome::DONE);
}

TEST(Cb, StartBytesBStopSilently) {
    PssBench b;
    // Setting ON_HOLD first shows that a failed start check resets the mode to NONE.
    b.s.learned.payment_loading_mode = PaymentLoading::ON_HOLD;
    b.peer.start_bytes = {'B', 0, 0};
    const CommandResult result = cmd_cb(b.s);
    EXPECT_EQ(b.out(), START_CHECK);
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::NONE);
    EXPECT_TRUE(b.peer.pss_frames.empty());
    EXPECT_EQ(result.outcome, Outcome::FAILED);
}

TEST(Cb, AcceptedHoldSetsMode1) {
    PssBench b;
    b.peer.speed = 19200;
    b.peer.pad = 5;
    const CommandResult result = cmd_cb(b.s);
    // The 9600 scan fails on all 15 pads, then 19200 finds pad 5. The cb lines carry their own
    // trailing spaces and no final newline.
    EXPECT_EQ(b.out(), START_CHECK + attempts(9600, 14) + attempts(19200, 5) +
                           "\r           CONNEXION LECTEUR OK                              " +
                           PAYMENT_PREPARATION + STARTUP_SEEN +
                           "\r           LECTEUR EN ATTENTE               ");
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::ON_HOLD);
    EXPECT_EQ(b.peer.payments, 1);
    // The port is back at 9600 once the hold is answered.
    EXPECT_EQ(b.device->settings().baud_rate, 9600u);
    EXPECT_EQ(result.outcome, Outcome::DONE);
}

TEST(Cb, NoStartUpFrameWithin30Seconds) {
    PssBench b;
    b.peer.restart_after_payment = false;
    const int64_t start = b.now();
    const CommandResult result = cmd_cb(b.s);
    const std::string tail =
        PAYMENT_PREPARATION + "\r           PAS DE REPONSE LECTEUR                ";
    const std::string out = b.out();
    EXPECT_TRUE(ends_with(out, tail));
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::NONE);
    // At least 30000 ms of virtual time pass before the command gives up.
    EXPECT_GE(b.now() - start, 30000);
    EXPECT_EQ(result.outcome, Outcome::FAILED);
}

TEST(Cb, HoldNotAnswered) {
    PssBench b;
    b.peer.answer_hold = false;
    cmd_cb(b.s);
    const std::string tail = STARTUP_SEEN + "\r           LECTEUR INDISPONIBLE             ";
    const std::string out = b.out();
    EXPECT_TRUE(ends_with(out, tail));
    // An unanswered hold also leaves the mode at NONE.
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::NONE);
}

// --- against the virtual reader ---------------------------------------------

TEST(TlaCommandsOnVirtualReader, SupTlaRemovesTheTla) {
    // After the command, software 5 and 6 are gone from the virtual reader and it is on hold.
    ReaderBench b("default,on-hold");
    const CommandResult result = cmd_sup_tla(b.s);
    EXPECT_TRUE(b.says("\r           CONNEXION LECTEUR OK"));
    EXPECT_TRUE(b.out().ends_with("\r           LECTEUR EN ATTENTE \n")) << b.out();
    EXPECT_EQ(b.reader.software(5), nullptr);
    EXPECT_EQ(b.reader.software(6), nullptr);
    EXPECT_TRUE(b.reader.on_hold());
    EXPECT_EQ(result.outcome, Outcome::DONE);
}

TEST(TlaCommandsOnVirtualReader, SupTlaFindsAReaderAtPad9And19200) {
    ReaderBench b("default,on-hold,pad=9,pss-speed=19200");
    cmd_sup_tla(b.s);
    EXPECT_TRUE(
        b.says("\r DETECTION : VITESSE : 19200 Bauds  PAD 9 : => "
               "\r           CONNEXION LECTEUR OK"));
    EXPECT_TRUE(b.says("\r           LECTEUR EN ATTENTE "));
    EXPECT_EQ(b.reader.software(5), nullptr);
    EXPECT_EQ(b.device->settings().baud_rate, 9600u);
}

TEST(TlaCommandsOnVirtualReader, SupTlaWithACareSheetStored) {
    // The extra option sets the poll status to 0x94, so software 5 stays, the reader stays in Tla
    // mode and the port stays at 19200.
    ReaderBench b("default,on-hold,pss-speed=19200", {"poll-status=0x94"});
    const CommandResult result = cmd_sup_tla(b.s);
    EXPECT_TRUE(b.out().ends_with("\r           ERREUR FSE PRESENTE !\n")) << b.out();
    EXPECT_NE(b.reader.software(5), nullptr);
    EXPECT_EQ(b.reader.mode(), sim::ReaderMode::Tla);
    EXPECT_EQ(b.device->settings().baud_rate, 19200u);
    EXPECT_EQ(result.outcome, Outcome::FAILED);
}

TEST(TlaCommandsOnVirtualReader, SupTlaWithoutTla) {
    // Without a TLA, only the unavailable line is written and the reader is never restarted.
    ReaderBench b("no-tla,on-hold");
    cmd_sup_tla(b.s);
    EXPECT_EQ(b.out(), "\r           COMMANDES PSS NON DISPONIBLE ou TLA ABSENT\n");
    EXPECT_EQ(b.reader.restarts(), 0u);
}

TEST(TlaCommandsOnVirtualReader, CbSwitchesToPaymentLoading) {
    ReaderBench b("default,on-hold");
    cmd_cb(b.s);
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::ON_HOLD);
    EXPECT_TRUE(b.reader.payment_loading());
    EXPECT_TRUE(b.reader.on_hold());
    EXPECT_TRUE(b.out().ends_with("\r           LECTEUR EN ATTENTE               ")) << b.out();
}

TEST(TlaCommandsOnVirtualReader, CbOnA31BlockReaderSendsNothing) {
    // This option set gives a 31-block reader, so cb sends no frame of either kind and writes
    // nothing.
    ReaderBench b("boot405,on-hold");
    cmd_cb(b.s);
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::BLOCKS_31);
    EXPECT_TRUE(b.reader.frames_received().empty());
    EXPECT_TRUE(b.reader.pss_frames_received().empty());
    EXPECT_EQ(b.out(), "");
}

TEST(TlaCommandsOnVirtualReader, CbRefusesStartBytesB) {
    // With start=B the reader sends 'B' start bytes, which cb refuses after writing only the check
    // line.
    ReaderBench b("default,on-hold,start=B");
    cmd_cb(b.s);
    EXPECT_EQ(b.s.learned.payment_loading_mode, PaymentLoading::NONE);
    EXPECT_EQ(b.out(), START_CHECK);
    EXPECT_TRUE(b.reader.pss_frames_received().empty());
}

}  // namespace
}  // namespace korva::testing
