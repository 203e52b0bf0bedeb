// The table of open exchanges: creation from the descriptor table, insertion
// with reclaiming of Done slots, lookup and freeing.
//
// Ownership: an exchange belongs either to one slot of the table or, between
// its creation and its insertion (or for good when the table is full), to
// the link's `outside` holder. `current` and `last` only ever point at an
// exchange owned in one of these places; freeing an exchange clears them.
#include <algorithm>
#include <memory>

#include "link/frames.h"
#include "link/link_machinery.h"

namespace korva {

namespace {

struct ExchangeDescriptor {
    uint8_t code;
    uint8_t subcode;
    std::array<uint8_t, 3> capacity;  // SO, SI, US
};

// Every row's subcode but the end's.
constexpr uint8_t SUBCODE_0 = 0x00;
// The row that ends the table.
constexpr uint8_t END_CODE = 0xFF;
constexpr uint8_t END_SUBCODE = 0xFF;

// Searched from the top; the first row with the same code and subcode wins.
constexpr ExchangeDescriptor DESCRIPTORS[] = {
    {CODE_REPORT, SUBCODE_0, {129, 0, 0}},      // unprompted report
    {CODE_DOWNLOAD, SUBCODE_0, {1, 6, 0}},      // download
    {CODE_ERASE, SUBCODE_0, {1, 1, 0}},         // erase
    {CODE_SIGNATURE, SUBCODE_0, {1, 128, 0}},   // signature
    {CODE_UNASKED_F5, SUBCODE_0, {2, 0, 0}},    // no request of the utility
    {CODE_UNASKED_AF, SUBCODE_0, {1, 0, 0}},    // no request of the utility
    {CODE_SPEED, SUBCODE_0, {1, 0, 0}},         // speed
    {CODE_STARTED, SUBCODE_0, {1, 0, 0}},       // reader started
    {CODE_BOOT_INFO, SUBCODE_0, {1, 70, 0}},    // boot information
    {CODE_BLOCK_LIST, SUBCODE_0, {252, 1, 0}},  // block list
    {END_CODE, END_SUBCODE, {0, 0, 0}},         // end of table
};

bool is_end(const ExchangeDescriptor& row) {
    return row.code == END_CODE && row.subcode == END_SUBCODE;
}

// Stops the frame being received into an exchange that is going away.
void abandon_frame(ReaderLink& link) {
    link.current = nullptr;
    link.write_ptr = nullptr;
    link.room = 0;
    link.scan = FrameScan{};
}

}  // namespace

std::size_t longest_frame_length() {
    // DLE STX, direction, code, subcode; DLE ETX; the check byte.
    constexpr std::size_t framing = 5 + 2 + 1;
    std::size_t longest = 0;
    for (const ExchangeDescriptor& row : DESCRIPTORS) {
        if (is_end(row)) break;
        std::size_t length = framing;
        for (uint8_t capacity : row.capacity) length += 2 + 2u * capacity;  // mark, doubled data
        longest = std::max(longest, length);
    }
    return longest;
}

Exchange* exchange_create(uint8_t code, uint8_t subcode, ReaderLink& link, ExchangeState state,
                          ResponseHandler handler) {
    for (const ExchangeDescriptor& row : DESCRIPTORS) {
        if (is_end(row)) break;
        if (row.code != code || row.subcode != subcode) continue;
        auto exchange = std::make_unique<Exchange>();
        exchange->code = code;
        exchange->subcode = subcode;
        exchange->state = state;
        exchange->capacity = row.capacity;
        // One spare byte each; zeroed, so a copy of a whole section never
        // carries stale memory.
        for (std::size_t i = 0; i < exchange->section.size(); ++i) {
            exchange->section[i].assign(row.capacity[i] + 1u, 0);
        }
        exchange->handler = handler;
        // An earlier exchange that never made it into the table is given up
        // now: nothing could find it any more.
        exchange_free(link, link.outside.get());
        link.outside = std::move(exchange);
        return link.outside.get();
    }
    return nullptr;
}

uint8_t exchange_insert(ReaderLink& link) {
    Exchange* exchange = link.last;
    if (exchange == nullptr) return NO_SLOT;
    for (uint8_t i = 0; i < SLOT_COUNT; ++i) {
        if (link.slots[i].get() == exchange) return i;  // already in the table
    }
    if (link.outside.get() != exchange) return NO_SLOT;

    for (uint8_t i = 0; i < SLOT_COUNT; ++i) {
        if (!link.slots[i]) {
            link.slots[i] = std::move(link.outside);
            return i;
        }
    }
    const uint8_t start = link.sequence_counter % SLOT_COUNT;
    for (uint8_t k = 0; k < SLOT_COUNT; ++k) {
        const uint8_t i = (start + k) % SLOT_COUNT;
        if (link.slots[i]->state == ExchangeState::DONE) {
            exchange_free(link, link.slots[i].get());
            link.slots[i] = std::move(link.outside);
            return i;
        }
    }
    // Every slot is Pending or Answered: the exchange stays outside.
    return NO_SLOT;
}

Exchange* exchange_find(uint8_t code, uint8_t subcode, ExchangeState state, ReaderLink& link) {
    for (int i = SLOT_COUNT - 1; i >= 0; --i) {
        Exchange* e = link.slots[i].get();
        if (e != nullptr && e->code == code && e->subcode == subcode && e->state == state) {
            return e;
        }
    }
    return nullptr;
}

void exchange_free(ReaderLink& link, Exchange* exchange) {
    if (exchange == nullptr) return;
    std::unique_ptr<Exchange> owned;
    for (auto& slot : link.slots) {
        if (slot.get() == exchange) owned = std::move(slot);
    }
    if (link.outside.get() == exchange) owned = std::move(link.outside);
    if (!owned) return;  // not the link's: leave it alone
    if (link.current == exchange) abandon_frame(link);
    if (link.last == exchange) link.last = nullptr;
}

void exchange_free_all(ReaderLink& link) {
    for (auto& slot : link.slots) exchange_free(link, slot.get());
    exchange_free(link, link.outside.get());
    abandon_frame(link);
    link.frame_complete = 0;
}

}  // namespace korva
