/*
 * Tests the trace command, which appends one tab-separated row describing the connected reader to
 * trace.xls, in the parent of the work directory. It writes the header first when the file is new
 * or empty. A FakeReader is played a reader identity and run_script runs commands against it; each
 * test then compares the screen text, the exit status and the whole file. A row holds the serial
 * number with a leading apostrophe, the date, the reader and firmware cells, then one cell per
 * block. A run that fails part way keeps the cells already written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/frame_peer.h"

namespace korva::testing {
namespace {

// Column titles; block 1 has no column.
const std::string HEADER =
    "NUMERO DE SERIE\tDATE\t\t\tLECTEUR\tFIRMWARE\tBLOC 0\tBLOC 2\tBLOC 3\tBLOC 4\tBLOC 5\tBLOC "
    "6\tBLOC 7\tBLOC 8\tBLOC 9\tBLOC 10\tBLOC 11\tBLOC 12\tBLOC 13\tBLOC 14\tBLOC 15\n";
// Text written when trace.xls did not exist; OPENED is the text for a file already there.
const std::string CREATED =
    "\n           CREATION FICHIER TRACE\n           FICHIER TRACE OK"
    "\n           MISE A JOUR FICHIER TRACE OK";
const std::string OPENED =
    "\n           OUVERTURE FICHIER TRACE\n           FICHIER TRACE OK"
    "\n           MISE A JOUR FICHIER TRACE OK";
// The row of reader_with_15_blocks() made on the virtual clock's first day.
const std::string ROW_15 =
    "'123456789\t5/03/2007 9H7m\t\t\tKORVA L2\tBOOT KORVA 4.01 12/01/2006\t"
    "BASE 3.20\tSUPERVISEUR 2.1\t\t\tTLA 1.12\t" +
    std::string(10, '\t') + "\n";

// The table lives beside the work directory, not inside it, as the first test checks.
std::filesystem::path trace_file(const TempWorkDir& dir) {
    return dir.parent() / "trace.xls";
}

TEST(Trace, CreatesTheFileWithItsHeaderThenAppends) {
    TempWorkDir dir;
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    ScriptRun run = run_script(peer, {"trace"});
    EXPECT_EQ(run.text, CREATED);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_text_file(trace_file(dir)), HEADER + ROW_15);

    // A second run opens the file and adds a second identical row under the same header.
    run = run_script(peer, {"trace"});
    EXPECT_EQ(run.text, OPENED);
    EXPECT_EQ(read_text_file(trace_file(dir)), HEADER + ROW_15 + ROW_15);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "trace.xls"));
}

TEST(Trace, TableThatIsThereButEmptyGetsTheHeader) {
    TempWorkDir dir;
    // Opening an ofstream and dropping it at once leaves a zero-byte file.
    std::ofstream{trace_file(dir)};  // left empty, as by a session that ended at once
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    EXPECT_EQ(run_script(peer, {"trace"}).text, OPENED);
    EXPECT_EQ(read_text_file(trace_file(dir)), HEADER + ROW_15);
}

TEST(Trace, ThirtyOneBlockReaderWritesThirtyOneBlockCells) {
    TempWorkDir dir;
    FakeReader peer;
    play(peer, reader_with_31_blocks());
    EXPECT_EQ(run_script(peer, {"trace"}).text, CREATED);
    // Block 0's cell comes first, then one tab per block from 2 to 31; only blocks 12 and 31 have
    // text.
    std::string cells = "BASE 4.00\t";
    for (int block = 2; block <= 31; ++block) {
        if (block == 12) cells += "CB 2.0";
        if (block == 31) cells += "DERNIER";
        cells += "\t";
    }
    EXPECT_EQ(read_text_file(trace_file(dir)),
              HEADER + "'987654321\t5/03/2007 9H7m\t\t\tKORVA L3\tBOOT KORVA 4.05 03/02/2007\t" +
                  cells + "\n");
}

// Runs a session that answers "O", moves the virtual clock to at_ms and runs "3" then trace. It
// returns the date cell, which is the text between the first and second tabs after the header.
std::string row_date(int64_t at_ms) {
    TempWorkDir dir;
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    SessionHarness h(peer, "O");
    h.clock.advance_to(at_ms);
    h.run({"3", "trace"});
    const std::string file = read_text_file(trace_file(dir));
    const std::size_t start = file.find("\t", HEADER.size()) + 1;
    return file.substr(start, file.find('\t', start) - start);
}

TEST(Trace, MonthHasTwoDigitsAndNothingElseIsPadded) {
    EXPECT_EQ(row_date(1191249000000LL), "1/10/2007 14H30m");  // 1 October 2007, 14:30
    EXPECT_EQ(row_date(1188633900000LL), "1/09/2007 8H5m");    // 1 September 2007, 08:05
    EXPECT_EQ(row_date(1198972800000LL), "30/12/2007 0H0m");   // 30 December 2007, 00:00
}

TEST(Trace, SerialNumberCellKeepsPrintableBytesAndMayBeEmpty) {
    TempWorkDir dir;
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    // The serial item mixes a tab, a tilde and a DEL among the digits, and the row shows it as
    // 12345.
    const std::vector<Bytes> odd_serial = whole_list({identity_item(5,
                                                                    "12\t3~4\x7f"
                                                                    "5"),
                                                      software_item(2, "P", "N")});
    // Each trace run reads the block list twice, once for the serial number and once for the
    // blocks, so two answers are queued per run. The second run's list has no serial item.
    peer.answer_next(0xFB, block_list_answer(odd_serial));
    peer.answer_next(0xFB, block_list_answer(odd_serial));
    peer.answer_next(0xFB, block_list_answer(whole_list({identity_item(0, "KORVA")})));
    peer.answer_next(0xFB, block_list_answer(whole_list({identity_item(0, "KORVA")})));
    run_script(peer, {"trace", "trace"});
    const std::string boot = "\t\t\tKORVA L2\tBOOT KORVA 4.01 12/01/2006\t";
    // An empty serial cell has no apostrophe; the block 2 cell holds "N".
    EXPECT_EQ(read_text_file(trace_file(dir)),
              HEADER + "'12345\t5/03/2007 9H7m" + boot + "\tN" + std::string(14, '\t') + "\n" +
                  "\t5/03/2007 9H7m" + boot + std::string(15, '\t') + "\n");
}

// An item lost on the way fails the command; the row's cells are each the
// block they name, up to the first block lost.
TEST(Trace, ItemLostOnTheWayFailsAndNoCellMoves) {
    const ReaderIdentity reader = reader_with_15_blocks();
    std::vector<Bytes> skipping = reader.items;
    skipping.erase(skipping.begin() + 7);  // block 5
    std::vector<Bytes> frames;
    for (const Bytes& item : reader.items) frames.push_back(block_item_answer(item));
    // Flipping the last byte spoils that frame's CRC.
    frames[2].back() ^= 0x5A;  // the serial number's frame thrown away
    const std::string boot = "\t5/03/2007 9H7m\t\t\tKORVA L2\tBOOT KORVA 4.01 12/01/2006\t";
    // Three cases. A list missing block 5 ends the row after the block 4 cell. A bad frame in the
    // block pass still gives the full row. The same frames in the serial pass write no row at all.
    // All three cases fail the command.
    struct Case {
        Bytes serial_pass, block_pass;
        std::string row;
    } cases[] = {
        {block_list_answer(reader.items), block_list_answer(skipping),
         "'123456789" + boot + "BASE 3.20\tSUPERVISEUR 2.1\t\t\t\n"},
        {block_list_answer(reader.items), concat(frames), ROW_15},
        {concat(frames), block_list_answer(reader.items), ""},
    };
    for (const Case& c : cases) {
        TempWorkDir dir;
        FakeReader peer;
        play(peer, reader);
        peer.answer_next(0xFB, c.serial_pass);
        peer.answer_next(0xFB, c.block_pass);
        const ScriptRun run = run_script(peer, {"trace"});
        EXPECT_EQ(run.text,
                  "\n           CREATION FICHIER TRACE\n           FICHIER TRACE OK"
                  "\n REPONSE > ECHEC COMMANDE ");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_text_file(trace_file(dir)), HEADER + c.row);
    }
}

TEST(Trace, BootFieldsKeepTheirBytesButNeverTabsOrLineEnds) {
    TempWorkDir dir;
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    // Every boot request gets these fields, with tabs and line ends inside them.
    peer.answer_always(0xF7, boot_info_answer(boot_payload(
                                 {"P\tUB", "KOR\tVA~", "BO\rOT\x01", "4.\n01", "12/01\r\n/2006"})));
    run_script(peer, {"trace"});
    const std::string file = read_text_file(trace_file(dir));
    // Tabs, carriage returns and line feeds are dropped, while the tilde and the 0x01 byte stay.
    EXPECT_NE(file.find("\t\t\tKORVA~\tBOOT\x01 4.01 12/01/2006\t"), std::string::npos) << file;
}

TEST(Trace, RowCutShortEndsItsLineAndTheNextRowStartsOnItsOwn) {
    TempWorkDir dir;
    FakeReader peer;
    const ReaderIdentity reader = reader_with_15_blocks();
    play(peer, reader);
    const std::vector<Bytes> first_three(reader.items.begin(), reader.items.begin() + 5);
    peer.answer_next(0xFB, block_list_answer(reader.items));
    // The second list holds five items, so the block pass ends after block 3's cell.
    peer.answer_next(0xFB, block_list_answer(first_three));  // stops in the block pass
    const ScriptRun run = run_script(peer, {"trace", "trace"});
    EXPECT_EQ(run.text,
              "\n           CREATION FICHIER TRACE\n           FICHIER TRACE OK"
              "\n REPONSE > ECHEC COMMANDE " +
                  OPENED);
    EXPECT_EQ(run.status, 1);
    // The cut row still ends with a newline, so the next run's row starts on its own line.
    EXPECT_EQ(read_text_file(trace_file(dir)),
              HEADER +
                  "'123456789\t5/03/2007 9H7m\t\t\tKORVA L2\tBOOT KORVA 4.01 12/01/2006\t"
                  "BASE 3.20\tSUPERVISEUR 2.1\t\n" +
                  ROW_15);
}

TEST(Trace, NoBootInformation) {
    TempWorkDir dir;
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    // Answering stops and one 0xF7 answer is queued, so only the first boot request is answered.
    peer.stop_answering(0xF7);
    peer.answer_next(0xF7, boot_info_answer(boot_payload(reader_with_15_blocks().boot)));
    const ScriptRun run = run_script(peer, {"trace"});
    // This failure line is written in mixed case, unlike the other failures.
    EXPECT_EQ(run.text,
              "\n           CREATION FICHIER TRACE\n           FICHIER TRACE OK"
              "\n REPONSE > Echec Commande ");
    // The row stops after the serial and date cells and three tabs.
    EXPECT_EQ(read_text_file(trace_file(dir)), HEADER + "'123456789\t5/03/2007 9H7m\t\t\t\n");
}

TEST(Trace, NoBlockListWritesNoRow) {
    TempWorkDir dir;
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    peer.stop_answering(0xFB);
    const ScriptRun run = run_script(peer, {"trace"});
    EXPECT_EQ(run.text,
              "\n           CREATION FICHIER TRACE\n           FICHIER TRACE OK"
              "\n REPONSE > ECHEC COMMANDE ");
    // Without a block list, the header is written but no row.
    EXPECT_EQ(read_text_file(trace_file(dir)), HEADER);
}

TEST(Trace, FileThatCannotBeWrittenAsksTheReaderNothing) {
    TempWorkDir dir;
    // A directory at the file's path means the file cannot be written.
    std::filesystem::create_directory(trace_file(dir));  // a directory where the file goes
    FakeReader peer;
    play(peer, reader_with_15_blocks());
    const ScriptRun run = run_script(peer, {"trace"});
    // Whether a directory opens for reading depends on the platform.
    const std::string error = "\n           ERREUR FICHIER";
    EXPECT_TRUE(run.text == "\n           OUVERTURE FICHIER TRACE" + error ||
                run.text == "\n           CREATION FICHIER TRACE" + error)
        << run.text;
    // The command fails before sending any request but the first 0xF7.
    EXPECT_EQ(peer.request_codes(), (std::vector<uint8_t>{0xF7}));  // the probe only
    EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace korva::testing
