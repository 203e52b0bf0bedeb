// trace: one row of the trace table for the reader.
#include <cstdio>
#include <filesystem>
#include <string>

#include "identity/identity_commands.h"
#include "link/blocks.h"
#include "link/payloads.h"
#include "link/reader.h"
#include "platform/append_file.h"
#include "platform/text_format.h"

namespace korva {

namespace {

std::filesystem::path trace_path() {
    return std::filesystem::path("..") / "trace.xls";
}

// The header names the blocks of a 15-block reader whatever the reader
// holds, but for the identity block, which goes into the serial-number
// column.
std::string header_row() {
    std::string header = "NUMERO DE SERIE\tDATE\t\t\tLECTEUR\tFIRMWARE";
    for (int block = 0; block <= SMALL_READER_HIGHEST_BLOCK; ++block) {
        if (block != number_of(Block::IDENTITY)) header += "\tBLOC " + std::to_string(block);
    }
    return header + "\n";
}

// Reader text that goes into a cell as it is, but for the bytes that would
// shift the columns or break the row.
std::string cell_text(ByteView bytes) {
    std::string text;
    for (uint8_t byte : bytes) {
        if (byte != '\t' && byte != '\r' && byte != '\n') text.push_back(static_cast<char>(byte));
    }
    return text;
}

// The month has two digits, the other numbers are not padded.
std::string date_cell(const LocalTime& t) {
    return format_text("%d/%02d/%d %dH%dm\t", t.day, t.month, t.year, t.hour, t.minute);
}

void serial_number_cell(const BlockList& list, std::string& row) {
    for (const std::vector<uint8_t>& item : list.identity) {
        if (item_tag(item) != TAG_SERIAL_NUMBER) continue;
        row += '\'';
        row += printable_text(item_value(item));
    }
}

// One cell per software block, each from the item of its own block, up to
// the first block whose item did not come.
void block_cells(const BlockList& list, std::string& row) {
    for (std::size_t block = 0; block < list.software.size(); ++block) {
        if (block == number_of(Block::IDENTITY)) continue;
        const ByteView item = list.software[block];
        if (item.empty()) return;
        if (!item_block_empty(item)) row += printable_text(item_software_name(item));
        row += "\t";
    }
}

// Asks the reader for everything the row holds and builds it; on a failure
// the row holds the cells made so far, and the failure has been reported.
// A block list that did not come whole is a failure, even when the item
// lost was not one that the row shows.
bool build_row(Session& s, std::string& row) {
    BlockList list;
    const bool listed = static_cast<bool>(read_block_list(s.reader, s.learned.highest_block, list));
    serial_number_cell(list, row);
    ReaderFacts learned;
    for (const std::vector<uint8_t>& item : list.identity) {
        if (item_tag(item) == TAG_SERIAL_NUMBER)
            learned.serial_number = printable_text(item_value(item));
    }
    if (!listed) {
        print(s, "\n REPONSE > ECHEC COMMANDE ");
        report_reader(s.report, learned);
        return false;
    }
    row += '\t';
    row += date_cell(s.dialogue.clock.local_time());
    row += "\t\t";
    const Answer<BootInfoBytes> payload = ask_boot_info(s.reader);
    if (!payload) {
        print(s, "\n REPONSE > Echec Commande ");
        report_reader(s.report, learned);
        return false;
    }
    const BootInfo boot = read_boot_info(*payload);
    learned.boot = reported_boot(boot);
    row += cell_text(boot.field[BOOT_READER_MODEL]) + "\t" + cell_text(boot.field[BOOT_SOFTWARE]) +
           " " + cell_text(boot.field[BOOT_VERSION]) + " " + cell_text(boot.field[BOOT_DATE]) +
           "\t";
    const bool whole = static_cast<bool>(read_block_list(s.reader, s.learned.highest_block, list));
    block_cells(list, row);
    learned.blocks.emplace();
    for (std::size_t block = 0; block < list.software.size(); ++block) {
        if (block != number_of(Block::IDENTITY) && !list.software[block].empty())
            learned.blocks->push_back(reported_block(list.software[block]));
    }
    if (!whole) print(s, "\n REPONSE > ECHEC COMMANDE ");
    report_reader(s.report, learned);
    return whole;
}

}  // namespace

CommandResult cmd_trace(Session& s) {
    // Other sessions may append to the same table meanwhile: it is opened
    // for appending only, the header goes only into an empty table, and
    // each piece goes in whole under the table's lock.
    AppendFile file;
    const bool opened = open_append_file(trace_path(), file);
    print(s, file.created ? "\n           CREATION FICHIER TRACE"
                          : "\n           OUVERTURE FICHIER TRACE");
    if (!opened || !append_locked(file, header_row(), AppendWhen::ONLY_INTO_EMPTY)) {
        print(s, "\n           ERREUR FICHIER");
        return failed();
    }
    print(s, "\n           FICHIER TRACE OK");

    // The row goes into the file in one write, so that the file never holds
    // half a row; a row cut short by a failure still ends its line. A row
    // cut short by the port's device going away is not written at all.
    std::string row;
    const bool complete = build_row(s, row);
    if (!complete && reader_gone(s.reader)) return failed();
    if (!row.empty() && !append_locked(file, row + "\n", AppendWhen::ALWAYS)) {
        print(s, "\n           ERREUR FICHIER");
        return failed();
    }
    if (!complete) return failed();
    print(s, "\n           MISE A JOUR FICHIER TRACE OK");
    return done();
}

}  // namespace korva
