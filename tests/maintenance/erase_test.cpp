/*
 * Tests the "efface" command against a FakeReader built from a reader profile. The typed block
 * number n goes out as an 0xFF request whose data is code 2n, and the reader's status answer must
 * carry that same code before the block is reported free. Only one or two decimal digits are
 * accepted, the bound depends on whether the reader lists 15 or 31 blocks, and block 1 sits behind
 * the access-code check. Each case checks the printed text, the requests sent and the run status.
 */
#include <gtest/gtest.h>

#include "tests/support/frame_peer.h"

namespace korva::testing {
namespace {

const std::string WRONG_BLOCK = "\n REPONSE > NUMERO DE BLOC INCORRECT\n";
const std::string ACCESS_REFUSED = "\r           ENTRER VOTRE CODE D'ACCES : ACCES REFUSE\n";

// A reader that erases whatever block it is asked for.
FakeReader obliging_reader(const ReaderIdentity& profile) {
    FakeReader peer;
    play(peer, profile);
    return peer;
}

// Keeps the data of every 0xFF request, so an empty result means no erase was attempted.
std::vector<Bytes> erase_params(const FakeReader& peer) {
    std::vector<Bytes> params;
    for (const Request& r : peer.requests()) {
        if (r.code == 0xFF) params.push_back(r.data());
    }
    return params;
}

struct EraseCase {
    const char* word;
    uint8_t code;  // the block code that goes to the reader
};

ScriptRun erase(FakeReader& peer, const std::string& word, uint8_t answer_status) {
    // The status byte of the answer is the block code the reader reports as erased; a mismatch
    // with the requested code makes the erase fail.
    peer.answer_always(0xFF, status_answer(0xFF, answer_status));
    return run_script(peer, {"efface", word});
}

TEST(Efface, ErasesAtOnceBelowTheBound) {
    // "15" becomes code 30 and is shown as block [15], code / 2.
    for (const EraseCase c : {EraseCase{"0", 0}, EraseCase{"15", 30}, EraseCase{"2", 4}}) {
        FakeReader peer = obliging_reader(reader_with_15_blocks());
        const ScriptRun run = erase(peer, c.word, c.code);
        EXPECT_EQ(run.text, "\n REPONSE > BLOC [" + std::to_string(c.code / 2) + "] LIBRE \n");
        EXPECT_EQ(erase_params(peer), std::vector<Bytes>{{c.code}}) << c.word;
        EXPECT_EQ(run.status, 0);
    }
}

TEST(Efface, BlockOneIsGuardedByTheAccessCheck) {
    FakeReader peer = obliging_reader(reader_with_15_blocks());
    const ScriptRun run = erase(peer, "1", 2);
    EXPECT_EQ(run.text, ACCESS_REFUSED);
    EXPECT_TRUE(erase_params(peer).empty());
    EXPECT_EQ(run.status, 1);
}

TEST(Efface, BoundOfAFifteenBlockReader) {
    // These are refused for different reasons: out of range ("16", "31"), too long, empty, or not
    // digits.
    for (const char* word : {"16", "31", "abc", "100", "", "ab"}) {
        FakeReader peer = obliging_reader(reader_with_15_blocks());
        const ScriptRun run = erase(peer, word, 0);
        EXPECT_EQ(run.text, WRONG_BLOCK) << word;
        EXPECT_TRUE(erase_params(peer).empty()) << word;
        EXPECT_EQ(run.status, 1);
    }
}

TEST(Efface, OnlyOneOrTwoDigitsNameABlock) {
    // Other characters once made blocks of their 8-bit arithmetic: "ab" 28,
    // "&\"" (13 without Shift) 14, ":L" and "<8" block 0. Nothing is sent.
    for (const char* word : {"ab", "&\"", ":L", "<8", "1a", ":0", "/8"}) {
        FakeReader peer = obliging_reader(reader_with_31_blocks());
        EXPECT_EQ(erase(peer, word, 0).text, WRONG_BLOCK) << word;
        EXPECT_TRUE(erase_params(peer).empty()) << word;
    }

    // Three characters: 100, block code 200, refused on every reader.
    FakeReader big = obliging_reader(reader_with_31_blocks());
    // "123" has three characters and is refused even though it would give 200 within a byte.
    const ScriptRun run = erase(big, "123", 200);
    EXPECT_EQ(run.text, WRONG_BLOCK);
    EXPECT_TRUE(erase_params(big).empty());

    // "31" on a 31-block reader: block code 62.
    FakeReader last = obliging_reader(reader_with_31_blocks());
    EXPECT_EQ(erase(last, "31", 62).text, "\n REPONSE > BLOC [31] LIBRE \n");

    // "08" is 8.
    FakeReader zero = obliging_reader(reader_with_31_blocks());
    // A leading zero is accepted: "08" gives code 16.
    EXPECT_EQ(erase(zero, "08", 16).text, "\n REPONSE > BLOC [8] LIBRE \n");
    EXPECT_EQ(erase_params(zero), std::vector<Bytes>{{16}});
}

TEST(Efface, ReaderThatErasesAnotherBlockOrNothing) {
    FakeReader other = obliging_reader(reader_with_15_blocks());
    // Block 3 sends code 6 but the answer names code 4, so the erase is reported as failed.
    ScriptRun run = erase(other, "3", 4);
    EXPECT_EQ(run.text, "\n REPONSE > ECHEC EFFACEMENT \n");
    EXPECT_EQ(run.status, 1);

    FakeReader silent = obliging_reader(reader_with_15_blocks());
    // No answer is configured here, so the request is sent and the command fails for lack of an
    // answer.
    run = run_script(silent, {"efface", "3"});
    EXPECT_EQ(run.text, "\n REPONSE > ECHEC COMMANDE \n");
    EXPECT_EQ(erase_params(silent), std::vector<Bytes>{{6}});
    EXPECT_EQ(run.status, 1);
}

TEST(Efface, BlockNumberFromTheKeyboard) {
    FakeReader peer = obliging_reader(reader_with_15_blocks());
    peer.answer_always(0xFF, status_answer(0xFF, 10));
    // The block number is read after the prompt; the leading spaces and the trailing words still
    // yield 5, which goes out as code 10.
    SessionHarness h(peer, "O  5 and more\n");
    h.run({"3", "efface"});
    EXPECT_EQ(commands_text(h.console.output()),
              "\n           NUMERO DU BLOC : \n REPONSE > BLOC [5] LIBRE \n");
    EXPECT_EQ(erase_params(peer), std::vector<Bytes>{{10}});
}

TEST(Efface, KeyboardEndedBeforeTheBlockNumber) {
    FakeReader peer = obliging_reader(reader_with_15_blocks());
    // The input ends before any number, so the prompt is printed and no erase request is sent.
    SessionHarness h(peer, "O");
    h.run({"3", "efface"});
    EXPECT_EQ(commands_text(h.console.output()), "\n           NUMERO DU BLOC : \n");
    EXPECT_TRUE(erase_params(peer).empty());
}

}  // namespace
}  // namespace korva::testing
