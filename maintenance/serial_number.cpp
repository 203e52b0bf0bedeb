#include <algorithm>
#include <array>

#include "link/payloads.h"
#include "maintenance/maintenance_commands.h"

namespace korva {

namespace {

constexpr std::size_t SERIAL_NUMBER_LENGTH = 9;
constexpr std::size_t SERIAL_NUMBER_START = 4;  // the value of an identity item

using SerialNumber = std::array<char, SERIAL_NUMBER_LENGTH>;

// Keeps the nine bytes at the value of the last serial-number item of the
// block list, whatever length that item gives its value; found says whether
// one came. False when the list did not come whole: broken off, or an item
// lost on the way.
bool read_serial_number(Session& s, SerialNumber& number, bool& found) {
    BlockList list;
    const bool whole = static_cast<bool>(read_block_list(s.reader, s.learned.highest_block, list));
    for (const std::vector<uint8_t>& item : list.identity) {
        if (item_tag(item) != TAG_SERIAL_NUMBER || item.size() <= SERIAL_NUMBER_START) continue;
        const ByteView value = ByteView(item).subspan(
            SERIAL_NUMBER_START, std::min(SERIAL_NUMBER_LENGTH, item.size() - SERIAL_NUMBER_START));
        std::copy(value.begin(), value.end(), number.begin());
        found = true;
    }
    return whole;
}

}  // namespace

CommandResult cmd_nserie(Session& s) {
    SerialNumber number;
    number.fill(' ');  // shown as it is when no serial number comes
    bool found = false;
    const bool read = read_serial_number(s, number, found);
    if (!read) print(s, "\n REPONSE > ECHEC COMMANDE ");
    print(s, "\n REPONSE > NUMERO DE SERIE : ");
    const std::string_view shown(number.data(), number.size());
    print_text(s, shown);
    print(s, "\n");
    if (found) report_reader(s.report, {.serial_number = std::string(shown)});
    return read ? done() : failed();
}

}  // namespace korva
