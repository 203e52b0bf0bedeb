/*
 * Walks the reader's block list up to the session's highest block, collecting the numbers of empty
 * blocks in answer order.
 */
#include "identity/empty_blocks.h"

namespace korva {

bool list_empty_blocks(Session& s, std::vector<uint8_t>& empty) {
    // Cleared first, so after a failed walk it holds only the empty blocks answered before the
    // failure.
    empty.clear();
    const Answer<> listed =
        walk_block_list(s.reader, s.learned.highest_block, [&empty](ByteView item) {
            if (item_block_empty(item)) empty.push_back(item_block(item));
        });
    if (!listed) print(s, "\n REPONSE > ECHEC COMMANDE ");
    return static_cast<bool>(listed);
}

}  // namespace korva
