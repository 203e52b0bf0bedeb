/*
 * Drives cmd_charge through the Charging bench: each test may adjust the fake reader's answers or
 * the session's learned state, runs the command with a file name and a block number, then checks
 * the console text, the bytes stored under each block code, the signature requests and the
 * outcome. A typed block number n reaches the reader as block code 2n, so "2" lands in code 4 and
 * "3" in code 6. Each part of an image goes in without its last 128 bytes, which are sent
 * afterwards as that part's signature. Expected texts are assembled from shared fragments, so
 * spacing and line breaks must match the command's output exactly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "images/image_catalogue.h"
#include "maintenance/maintenance_commands.h"
#include "tests/maintenance/charge_test_helpers.h"
#include "tests/maintenance/test_reader.h"
#include "tests/support/session_harness.h"

namespace korva::testing {
namespace {

// The leading carriage return and the trailing spaces belong to the expected text; changing the
// padding breaks every test that starts with it.
const std::string FILE_OK = "\r REPONSE > LECTURE FICHIER OK                              ";
const std::string ERASING = "\n           EFFACEMENT";
const std::string DOWNLOADING = "\n           TELECHARGEMENT EN COURS ... \n";
const std::string VALIDATING = "\n           VALIDATION EN COURS....";
const std::string LOAD_ERROR = "\n           ERREUR CHARGEMENT";
const std::string OLD_READER =
    "\r            VOTRE LECTEUR EST EN VERSION 1.40"
    "\n        MISE A JOUR NON AUTORISE SUR KORVA 1.40\n";

// Builds the lines shown after validation; the defaults match the descriptor Charging gives its
// reader, whose version bytes 1 and 12 are shown as "01.12".
std::string installed(int block, const std::string& software = "SUPERVISEUR",
                      const std::string& version = "01.12") {
    return "\n           LOGICIEL INSTALLE : BLOC[" + std::to_string(block) + "]" +
           "\n                    EDITEUR  : KORVA" +
           "\n                    LOGICIEL : " + software +
           "\n                    VERSION  : " + version + "\n";
}

TEST(Charge, OnePartImageGoesInAndIsValidated) {
    Charging c;
    const std::string out = c.run({"superviseur", "2"});
    const Bytes& image = c.images[4];
    // 1000 bytes minus the 128-byte signature leaves 872 bytes in code 4; the remaining 128 go out
    // as the signature of code 4.
    EXPECT_EQ(c.reader.blocks[4], slice(image, 0, 1000 - 128));
    ASSERT_EQ(c.reader.signatures.size(), 1u);
    EXPECT_EQ(c.reader.signatures[0].first, 4);
    EXPECT_EQ(c.reader.signatures[0].second, slice(image, 1000 - 128, 1000));
    // rfind at position 0 returning 0 is a starts-with check.
    EXPECT_EQ(out.rfind(FILE_OK + ERASING + DOWNLOADING, 0), 0u) << out;
    EXPECT_TRUE(ends_with(out, DONE + VALIDATING + installed(2) + "\n")) << out;
    EXPECT_EQ(c.rs.s.learned.reader_kind, ReaderKind::UPDATABLE);
    EXPECT_EQ(c.result.outcome, Outcome::DONE);
    EXPECT_FALSE(std::filesystem::exists("superviseur"));
}

TEST(Charge, ParametersFromTheKeyboard) {
    TempWorkDir dir;
    // The padding before "3" and the words after it still read as block 3, as the bytes in code 6
    // below show.
    Charging c("client.bin\n  3 and more\n");
    c.reader.reported_block_code_override = 0;  // a client file follows the download
    const std::string out = c.run({});
    EXPECT_EQ(
        out.rfind("\n           NOM DU FICHIER : \n           NUMERO DE BLOC : " + FILE_OK, 0), 0u)
        << out;
    // Only the second part is counted: 3000 - 1200 - 128 = 1672 bytes.
    EXPECT_EQ(c.reader.blocks[6].size(), 3000u - TWO_PART_P - 128);
    // The name typed is the client file's.
    EXPECT_TRUE(std::filesystem::exists("client.bin"));
}

TEST(Charge, TwoPartImageSecondPartFirstThenFirstPartWhereTheReaderSays) {
    Charging c;
    // The first part is expected two codes above the reported one, here code 8; with a reported 0
    // it goes to code 2.
    c.reader.reported_block_code_override = 6;  // second part reported in block 3
    const std::string out = c.run({"x", "3"});
    const Bytes& image = c.images[6];
    // The second part goes in first, from offset 1200 up to the start of the image's final
    // signature.
    EXPECT_EQ(c.reader.blocks[6], slice(image, TWO_PART_P, 3000 - 128));
    EXPECT_EQ(c.reader.blocks[8], slice(image, 0, TWO_PART_P - 128));
    ASSERT_EQ(c.reader.signatures.size(), 2u);
    EXPECT_EQ(c.reader.signatures[0], std::make_pair(uint8_t{6}, slice(image, 3000 - 128, 3000)));
    EXPECT_EQ(c.reader.signatures[1],
              std::make_pair(uint8_t{8}, slice(image, TWO_PART_P - 128, TWO_PART_P)));
    EXPECT_TRUE(ends_with(out, DONE + VALIDATING + installed(3) + "\n")) << out;
    EXPECT_EQ(c.result.outcome, Outcome::DONE);
}

TEST(Charge, BlockNumberBeyondTheReaderIsRefused) {
    // This reader lists blocks 0 to 15, so 16 and above are refused before any request is sent,
    // the block-list query included.
    for (const char* typed : {"100", "16", "20"}) {
        Charging c;
        EXPECT_EQ(c.run({"x", typed}), "\n REPONSE > NUMERO DE BLOC INCORRECT \n") << typed;
        EXPECT_TRUE(c.reader.requests().empty());
        EXPECT_EQ(c.result.outcome, Outcome::FAILED);
    }
}

TEST(Charge, BlockWithoutImageEndsAtOnce) {
    // Typed blocks without a catalogue image, and one whose image the run's
    // set lacks (a folder of --images without its file).
    const std::pair<const char*, int> rows[] = {
        {"1", -1}, {"4", -1}, {"7", -1}, {"15", -1}, {"6", 12}};
    // A left_out of -1 removes nothing; 12 removes the image that typed block 6 needs.
    for (const auto& [typed, left_out] : rows) {
        Charging c;
        if (left_out >= 0) {
            // held_images is a copy made in the constructor, so hold_images must run again for the
            // removal to reach the session.
            c.images.erase(static_cast<uint8_t>(left_out));
            c.hold_images();
        }
        EXPECT_EQ(c.run({"x", typed}), "\r        ERREUR FICHIER PARAMETRES        ") << typed;
        EXPECT_EQ(c.result.outcome, Outcome::FAILED);
    }
}

TEST(Charge, BaseSoftwareKindDecidesWhetherUpdatesAreAllowed) {
    {
        Charging c;
        // The base-software text is read only from the block-code-0 item; "1.40" there marks the
        // reader as OLD.
        c.reader.block_list[0] = item(0, "EDITOR$xKER 1.40$");
        EXPECT_EQ(c.run({"x", "2"}), OLD_READER);
        EXPECT_EQ(c.rs.s.learned.reader_kind, ReaderKind::OLD);
        EXPECT_EQ(c.run({"x", "2"}), OLD_READER);
        // Once learned, the kind is reused, so the block-list request (0xFB) goes out only once
        // over both runs.
        EXPECT_EQ(c.reader.count(0xFB), 1u);  // known for the rest of the run
        EXPECT_TRUE(c.reader.blocks.empty());
    }
    {
        Charging c;
        // Matching uses a fixed position in item 0: text shifted by one place, or correct text in
        // another item, is not recognised.
        c.reader.block_list[0] = item(0, "EDITOR$KRV 3.20$");   // one place off
        c.reader.block_list[2] = item(4, "EDITOR$xKRV 3.20$");  // another block
        EXPECT_EQ(c.run({"x", "2"}), OLD_READER);
        EXPECT_EQ(c.rs.s.learned.reader_kind, ReaderKind::UNKNOWN);
        c.run({"x", "2"});
        // An UNKNOWN kind is not kept, so the second run asks for the block list again.
        EXPECT_EQ(c.reader.count(0xFB), 2u);  // looked for again
    }
    {
        // A '$' at the very end of the item: nothing is read beyond it.
        Charging c;
        // A 252-byte item whose '$' sits one byte before its end: the kind check must stay inside
        // the item.
        Bytes edge(252, 'A');
        edge[0] = 0;
        edge[250] = '$';
        edge[251] = 'x';
        c.reader.block_list[0] = edge;
        EXPECT_EQ(c.run({"x", "2"}), OLD_READER);
    }
}

TEST(Charge, UnansweredBlockListRefusesTheUpdate) {
    Charging c;
    c.reader.drop_answer = [](const Request& f) { return f.code == 0xFB; };
    // The dropped answer prints the command failure first, then the same refusal as an old reader.
    EXPECT_EQ(c.run({"x", "2"}), "\n REPONSE > ECHEC COMMANDE " + OLD_READER);
    EXPECT_EQ(c.rs.s.learned.reader_kind, ReaderKind::UNKNOWN);
    EXPECT_EQ(c.result.outcome, Outcome::FAILED);
}

TEST(Charge, TlaImageOnlyWhileTheFullTlaIsThere) {
    Charging c;
    c.rs.s.learned.tla_state = TlaState::REDUCED;
    EXPECT_EQ(c.run({"x", "5"}), "\r        FIN DE LA MISE A JOUR        ");
    EXPECT_TRUE(c.reader.blocks.empty());
}

TEST(Charge, StoredLengthZeroEndsSilently) {
    Charging c;
    // Index 1 is the image of code 4 (typed 2), since map order puts code 0 first; six zero digits
    // give a stored length of 0.
    c.rs.s.learned.held_images[1].stored = Bytes(6, 0);
    EXPECT_EQ(c.run({"x", "2"}), "");
    EXPECT_TRUE(c.reader.blocks.empty());
}

TEST(Charge, RefusedImageIsNotSentAndShowsTheBanner) {
    Charging c;
    const std::string out = c.run({"x", "6"});
    EXPECT_EQ(out, FILE_OK + "\n           ERREUR PARAMETRAGE" + LOAD_ERROR + BANNER + "\n");
    EXPECT_TRUE(c.reader.blocks.empty());
    // The banner asks for a key, so the scripted "k" has to be consumed.
    EXPECT_TRUE(c.rs.console.input_consumed());  // the key was read
    EXPECT_EQ(c.result.outcome, Outcome::FAILED);
}

TEST(Charge, FailedDownloadShowsTheBanner) {
    Charging c;
    c.reader.erase_answer_code = 0x22;
    const std::string out = c.run({"x", "2"});
    EXPECT_EQ(out,
              FILE_OK + ERASING + "\n           ECHEC EFFACEMENT " + LOAD_ERROR + BANNER + "\n");
    EXPECT_TRUE(c.reader.signatures.empty());
    EXPECT_EQ(c.result.outcome, Outcome::FAILED);
}

TEST(Charge, ChecksumMismatchStillValidatesThenShowsTheBanner) {
    Charging c;
    // The reader's checksum is shifted by one, so the check line is missing, yet validation and
    // the installed display still happen before the banner.
    c.reader.sum_adjust = 1;
    const std::string out = c.run({"x", "2"});
    EXPECT_EQ(out.find("VERIFICATION CHECKSUM"), std::string::npos);
    EXPECT_TRUE(ends_with(out, DONE + VALIDATING + installed(2) + BANNER + "\n")) << out;
    EXPECT_EQ(c.reader.signatures.size(), 1u);
    EXPECT_EQ(c.result.outcome, Outcome::FAILED);
}

TEST(Charge, RefusedSignatureShowsTheBanner) {
    Charging c;
    c.reader.signature_status = 0x66;
    const std::string out = c.run({"x", "3"});
    EXPECT_TRUE(ends_with(
        out, DONE + VALIDATING + "\n           ERREUR SIGNATURE LOGICIELLE" + BANNER + "\n"))
        << out;
    // Only the second part was validated; count(0xFF) == 1 shows the first part's block was never
    // erased.
    EXPECT_EQ(c.reader.signatures.size(), 1u);  // the first part is not sent
    EXPECT_EQ(c.reader.count(0xFF), 1u);
}

TEST(Charge, UnansweredSignatureOfAOnePartImage) {
    Charging c;
    c.reader.drop_answer = [](const Request& f) { return f.code == 0xF4; };
    const std::string out = c.run({"x", "2"});
    EXPECT_TRUE(ends_with(out, DONE + VALIDATING + LOAD_ERROR + "\n")) << out;
    EXPECT_EQ(c.result.outcome, Outcome::FAILED);
}

TEST(Charge, UnansweredSignatureAfterTheSecondPartStopsBeforeTheFirstPart) {
    Charging c;
    c.reader.drop_answer = [](const Request& f) { return f.code == 0xF4; };
    const std::string out = c.run({"x", "3"});
    EXPECT_TRUE(ends_with(out, DONE + VALIDATING + LOAD_ERROR + BANNER + "\n")) << out;
    EXPECT_EQ(c.reader.count(0xFF), 1u);
    // After the failed validation, no write reaches block code 14.
    EXPECT_EQ(c.reader.blocks.count(14), 0u);
    EXPECT_EQ(c.result.outcome, Outcome::FAILED);
}

TEST(Charge, PaymentLoadingModes) {
    {
        // Mode 1: no checks, one pass of all L - 128 bytes, block shown + 16.
        Charging c;
        c.rs.s.learned.payment_loading_mode = PaymentLoading::ON_HOLD;
        const std::string out = c.run({"x", "3"});
        const Bytes& image = c.images[6];
        EXPECT_EQ(c.reader.blocks[6], slice(image, 0, 3000 - 128));
        ASSERT_EQ(c.reader.signatures.size(), 1u);
        EXPECT_EQ(c.reader.signatures[0].second, slice(image, 3000 - 128, 3000));
        EXPECT_TRUE(ends_with(out, installed(19) + "\n")) << out;
    }
    {
        // Mode 2: no checks, block code + 32; even a refused image goes in.
        Charging c;
        c.rs.s.learned.payment_loading_mode = PaymentLoading::BLOCKS_31;
        // Reported code 36 is shown as block 18; the image of code 12 goes to 12 + 32 = 44.
        c.reader.reported_block_code_override = 36;
        const std::string out = c.run({"x", "6"});
        EXPECT_EQ(c.reader.blocks[44], slice(c.images[12], 0, 900 - 128));
        ASSERT_EQ(c.reader.signatures.size(), 1u);
        EXPECT_EQ(c.reader.signatures[0].first, 44);
        EXPECT_TRUE(ends_with(out, installed(18) + "\n")) << out;
    }
}

TEST(Charge, ResentPacketStillPutsEveryByteIn) {
    Charging c;
    // Packet 3 is refused; the test expects it to be sent again so that the block still receives
    // every byte.
    c.reader.refuse_packet[3] = -1;
    c.run({"x", "2"});
    EXPECT_EQ(c.reader.blocks[4], slice(c.images[4], 0, 1000 - 128));
    EXPECT_EQ(c.result.outcome, Outcome::DONE);
}

TEST(Charge, InstalledSoftwareDisplayStaysInsideTheAnswer) {
    Charging c;
    // Control characters in the name are not shown and not counted.
    Bytes d = descriptor("KORVA", "SUPER\x01VISEUR", 2, 5);
    // The control byte takes a place in the answer without being shown, so the version bytes must
    // move one place on for "02.05" to be read.
    d.insert(d.end() - 2, ' ');  // the unshown byte moves the version one place on
    c.reader.descriptor = d;
    EXPECT_TRUE(ends_with(c.run({"x", "2"}), installed(2, "SUPERVISEUR", "02.05") + "\n"));

    // No '$' at all: the publisher runs to the end, nothing else is shown.
    Charging c2;
    // 127 bytes with no '$' are all shown as the publisher; the software and version lines stay
    // empty.
    c2.reader.descriptor = Bytes(127, 'A');
    const std::string out = c2.run({"x", "2"});
    EXPECT_TRUE(ends_with(
        out, "\n                    EDITEUR  : " + std::string(127, 'A') +
                 "\n                    LOGICIEL : " + "\n                    VERSION  : \n\n"))
        << out;
}

}  // namespace
}  // namespace korva::testing
