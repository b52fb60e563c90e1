#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace mrvm::platform {

namespace {

// The settings to put back; `changed` is set only while they differ from
// what the terminal has, so a signal handler can tell.
termios saved{};
volatile sig_atomic_t changed = 0;

// Signals whose default action ends the process: while the terminal is raw
// they pass through restoreAndEnd first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
bool replaced[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void restoreAndEnd(int signal) {
    restoreTerminal();
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // delivered when this handler returns
}

} // namespace

void restoreTerminal() {
    if (changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        changed = 0;
    }
}

RawTerminalInput::RawTerminalInput() {
    termios raw{};
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // A signal handled by a catcher of the program (not the default action)
    // comes back through restoreTerminal in the console dispatcher.
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; i++) {
        replaced[i] = false;
        if (sigaction(kEndingSignals[i], nullptr, &previous[i]) != 0 || (previous[i].sa_flags & SA_SIGINFO) ||
            previous[i].sa_handler != SIG_DFL)
            continue;
        struct sigaction action{};
        action.sa_handler = restoreAndEnd;
        sigemptyset(&action.sa_mask);
        replaced[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        changed = 0;
}

RawTerminalInput::~RawTerminalInput() {
    restoreTerminal();
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; i++)
        if (replaced[i])
            sigaction(kEndingSignals[i], &previous[i], nullptr);
}

} // namespace mrvm::platform
