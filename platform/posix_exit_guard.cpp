// The exit guard on POSIX: the terminating signals put back what the exit
// actions undo, then end the process by the same signal, so that a shell
// sees a death by that signal (its status is still 128 + the signal) and a
// loop of runs stops on Ctrl-C.
#include <signal.h>
#include <unistd.h>

#include "platform/exit_guard.h"

namespace korva {

namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// Blocked while the handler runs: putting the terminal back from a
// background process group would otherwise stop the process inside its own
// handler (SIGTTOU), holding the port.
constexpr int TERMINAL_STOP_SIGNALS[] = {SIGTTOU, SIGTTIN, SIGTSTP};
constexpr int SIGNAL_STATUS_BASE = 128;

void on_terminating_signal(int sig) {
    run_exit_actions();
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
}

}  // namespace korva
