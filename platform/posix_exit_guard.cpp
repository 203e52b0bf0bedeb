// The exit guard on POSIX: the terminating signals put back what the exit
// actions undo, then end the process by the same signal, so that a shell
// sees a death by that signal (its status is still 128 + the signal) and a
// loop of runs stops on Ctrl-C. A crash (a fault, an abort) puts them back
// too before it goes on as it would have.
#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "platform/exit_guard.h"

namespace korva {

namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// Blocked while the handler runs: putting the terminal back from a
// background process group would otherwise stop the process inside its own
// handler (SIGTTOU), holding the port.
constexpr int TERMINAL_STOP_SIGNALS[] = {SIGTTOU, SIGTTIN, SIGTSTP};
constexpr int SIGNAL_STATUS_BASE = 128;
// A crash in one slot of a workshop run ends every slot at once: every port
// is put back first, then the crash goes on to the handler that was there
// before (the default's core dump, or a sanitizer's report).
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t CRASH_SIGNAL_COUNT = sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0];
struct sigaction crash_previous[CRASH_SIGNAL_COUNT];

void on_terminating_signal(int sig) {
    run_exit_actions(SIGNAL_STATUS_BASE + sig);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
    ::raise(sig);
    ::_exit(SIGNAL_STATUS_BASE + sig);  // not reached: the signal ends the process
}

void on_crash(int sig, siginfo_t* info, void*) {
    run_exit_actions(SIGNAL_STATUS_BASE + sig);
    for (std::size_t i = 0; i < CRASH_SIGNAL_COUNT; ++i) {
        if (CRASH_SIGNALS[i] == sig) ::sigaction(sig, &crash_previous[i], nullptr);
    }
    // A fault happens again when the handler returns; a signal that was
    // sent (abort, kill) is sent again, and comes once the handler is over.
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

void install_exit_guard() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits for the first to end.
    for (int sig : TERMINATING_SIGNALS) sigaddset(&action.sa_mask, sig);
    for (int sig : TERMINAL_STOP_SIGNALS) sigaddset(&action.sa_mask, sig);
    for (int sig : TERMINATING_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
    struct sigaction crash {};
    crash.sa_sigaction = on_crash;
    crash.sa_flags = SA_SIGINFO;
    crash.sa_mask = action.sa_mask;
    for (std::size_t i = 0; i < CRASH_SIGNAL_COUNT; ++i)
        ::sigaction(CRASH_SIGNALS[i], &crash, &crash_previous[i]);
}

}  // namespace korva
