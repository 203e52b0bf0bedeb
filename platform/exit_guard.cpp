// The table of exit actions, shared by the POSIX and Windows handlers.
#include "platform/exit_guard.h"

#include <atomic>

namespace korva {

namespace {

struct Slot {
    std::atomic<bool> taken{false};  // claimed by one add_exit_action
    std::atomic<ExitAction> action{nullptr};
    std::atomic<const void*> context{nullptr};
};

// Lock-free pointers: a handler may read them at any moment.
Slot g_slots[EXIT_SLOT_COUNT];
std::atomic<int> g_ending_status{0};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<ExitAction>::is_always_lock_free);
static_assert(std::atomic<const void*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int add_exit_action(ExitAction action, const void* context) {
    for (int i = 0; i < EXIT_SLOT_COUNT; ++i) {
        // Two threads adding at once never claim the same slot.
        if (g_slots[i].taken.exchange(true)) continue;
        // The context first: a handler that sees the action sees its context.
        g_slots[i].context.store(context);
        g_slots[i].action.store(action);
        return i;
    }
    return NO_EXIT_SLOT;
}

void remove_exit_action(int slot) {
    if (slot < 0 || slot >= EXIT_SLOT_COUNT) return;
    g_slots[slot].action.store(nullptr);
    g_slots[slot].context.store(nullptr);
    g_slots[slot].taken.store(false);
}

void run_exit_actions(int status) {
    g_ending_status.store(status);
    for (int i = EXIT_SLOT_COUNT - 1; i >= 0; --i) {
        const ExitAction action = g_slots[i].action.load();
        if (action != nullptr) action(g_slots[i].context.load());
    }
    g_ending_status.store(0);
}

int ending_exit_status() {
    return g_ending_status.load();
}

}  // namespace korva
