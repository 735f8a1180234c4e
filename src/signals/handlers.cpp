// The shell's signal handlers, the flags they set and the tables they read. Each handler saves
// and restores errno and touches only volatile sig_atomic_t flags, lock-free atomics and
// async-signal-safe calls (write, kill, tcsetattr, sigaction, sigprocmask, raise, _exit):
//
// - SIGINT, ko_ctrlc, from start-up for the whole run (no SA_RESTART, so that Ctrl-C ends an
//   open that waits for a redirection's FIFO). Without a terminal: ends the shell, or, while
//   the line's programs run, notes the signal (the shell ends after them if one died of it).
//   At a terminal: a typed here-document line is abandoned (its slot set to -1); while a
//   command line is edited, the line is abandoned (the count of interrupts goes up; the
//   editor's byte reader acts on it outside the handler); between lines, a newline is written,
//   a blocked write of the shell is given up and what was typed ahead is dropped. While
//   Readline reads, Readline's own handler takes the signal first and passes it on here after
//   its echo of ^C.
// - SIGQUIT, ko_quit, from start-up (SA_RESTART), given back to the shell by the editor while
//   Readline reads: at a terminal, five bytes in place of the echoed ^\ and the line is drawn
//   again (outside the handler); without one, nothing.
// - SIGTERM and SIGHUP, ko_hangup, only when the commands come from a terminal, and only if
//   not ignored at start: the programs of the line the shell waits for get the same signal
//   and SIGCONT, the terminal gets back the settings the shell found it in, and the shell
//   ends by the same signal.
// - SIGCHLD default (an inherited SIG_IGN would have the kernel reap the children), SIGXFSZ
//   ignored (a write past the file-size limit fails and is said instead of ending the shell);
//   programs get both back as default (dispositions.cpp).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "input/terminal.h"
#include "signals/signals.h"
#include "support/printf/printf.h"

namespace {

volatile sig_atomic_t g_no_terminal = 0;  // the commands come from no terminal
volatile sig_atomic_t g_programs_run = 0; // the line's programs are started and waited for
volatile sig_atomic_t g_sigint_seen = 0;  // a SIGINT came while they ran (no terminal)
volatile sig_atomic_t g_typed = 0;        // the current source is a terminal
volatile sig_atomic_t g_editing = 0;      // a command line is edited
volatile sig_atomic_t g_interrupts = 0;   // Ctrl-C at a terminal, outside here-documents
volatile sig_atomic_t g_drop_pasted = 0;  // Ctrl-C at a terminal since the last ask
volatile sig_atomic_t g_passing = 0;      // Readline is in its own care of a signal
volatile sig_atomic_t g_echoed = 0;       // the latest SIGINT was echoed by Readline
volatile sig_atomic_t g_redraw = 0;       // Ctrl-\ wrote its bytes over the edited line
volatile sig_atomic_t g_heredoc = -1;     // the here-document slot
volatile sig_atomic_t g_write_halt = 0;   // Ctrl-C gave up the shell's blocked writes
bool g_quit_installed = false;            // ko_quit was installed at start

// The pids of the line's programs not reaped yet (0 for a free place). The table is replaced
// only with SIGTERM and SIGHUP held off, so that ko_hangup never reads one let go.
std::atomic<volatile sig_atomic_t *> g_pids{nullptr};
volatile sig_atomic_t g_pid_room = 0;
volatile sig_atomic_t g_pid_count = 0;
static_assert(std::atomic<volatile sig_atomic_t *>::is_always_lock_free);
static_assert(sizeof(sig_atomic_t) >= sizeof(pid_t));

// Readline, when its own care for signals is on, has put its terminal modes back before this
// runs; history lines are already in their file, each appended when it was read.
void ko_hangup(int num) {
    const volatile sig_atomic_t *pids = g_pids.load();
    if (g_programs_run && pids != nullptr) {
        for (sig_atomic_t i = 0; i < g_pid_count; ++i) {
            const pid_t pid = pids[i];
            if (pid > 0) {
                kill(pid, num);
                kill(pid, SIGCONT);
            }
        }
    }
    ko_terminal_leave();
    ko_end_by_signal(num);
}

void ko_install(int sig, void (*handler)(int), int flags, bool full_mask) {
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    if (full_mask)
        sigfillset(&action.sa_mask);
    else
        sigemptyset(&action.sa_mask);
    sigaction(sig, &action, NULL);
}

} // namespace

void ko_ctrlc(int num) {
    (void)num;
    const int err = errno;
    if (g_no_terminal) {
        if (!g_programs_run)
            ko_end_by_signal(SIGINT);
        g_sigint_seen = 1;
        errno = err;
        return;
    }
    if (g_passing)
        g_echoed = 1;
    if (g_heredoc != -1) {
        g_heredoc = -1;
    } else if (g_editing) {
        g_interrupts = g_interrupts + 1;
        g_drop_pasted = 1;
    } else {
        // A plain write of a fixed byte: nothing in a handler goes through the shell's output
        // layer, so a failure here is never taken for a running built-in's write error.
        ssize_t put = write(1, "\n", 1);
        (void)put;
        if (g_typed) {
            g_write_halt = 1;
            g_drop_pasted = 1;
            g_interrupts = g_interrupts + 1;
        }
    }
    errno = err;
}

void ko_quit(int num) {
    (void)num;
    if (g_no_terminal)
        return;
    const int err = errno;
    // The five bytes the terminal is given in place of the ^\ it echoed.
    static const char kQuitBytes[] = {'\0', '\0', ' ', '\0', '\0'};
    ssize_t put = write(1, kQuitBytes, sizeof kQuitBytes);
    (void)put;
    g_redraw = 1;
    errno = err;
}

[[noreturn]] void ko_end_by_signal(int sig) {
    ko_install(sig, SIG_DFL, 0, false);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    raise(sig);
    _exit(128 + sig);
}

void ko_signals_start(bool no_terminal) {
    g_no_terminal = no_terminal;
    ko_install(SIGINT, ko_ctrlc, 0, false);
    ko_install(SIGQUIT, ko_quit, SA_RESTART, false);
    g_quit_installed = true;
    ko_install(SIGCHLD, SIG_DFL, 0, false);
    ko_install(SIGXFSZ, SIG_IGN, 0, false);
}

void ko_signals_hangup_start(void) {
    for (int sig : {SIGTERM, SIGHUP}) {
        struct sigaction was = {};
        if (sigaction(sig, NULL, &was) == 0 && was.sa_handler != SIG_IGN)
            ko_install(sig, ko_hangup, 0, true);
    }
}

void ko_signals_programs_run(bool on) {
    if (on)
        g_sigint_seen = 0;
    g_programs_run = on;
}

bool ko_signals_sigint_seen(void) {
    return g_sigint_seen != 0;
}

bool ko_signals_track(pid_t pid) {
    volatile sig_atomic_t *pids = g_pids.load();
    for (sig_atomic_t i = 0; i < g_pid_count; ++i) {
        if (pids[i] == 0) {
            pids[i] = pid;
            return true;
        }
    }
    if (g_pid_count == g_pid_room) {
        const sig_atomic_t room = g_pid_room == 0 ? 16 : g_pid_room * 2;
        auto *grown = static_cast<volatile sig_atomic_t *>(
            malloc(static_cast<size_t>(room) * sizeof(sig_atomic_t)));
        if (grown == NULL) {
            ko_malloc_failed();
            return false;
        }
        for (sig_atomic_t i = 0; i < g_pid_count; ++i)
            grown[i] = pids[i];
        sigset_t ending;
        sigset_t old;
        sigemptyset(&ending);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGHUP);
        sigprocmask(SIG_BLOCK, &ending, &old);
        g_pids.store(grown);
        g_pid_room = room;
        sigprocmask(SIG_SETMASK, &old, NULL);
        free(const_cast<sig_atomic_t *>(pids));
        pids = grown;
    }
    pids[g_pid_count] = pid;
    g_pid_count = g_pid_count + 1;
    return true;
}

void ko_signals_forget(pid_t pid) {
    volatile sig_atomic_t *pids = g_pids.load();
    for (sig_atomic_t i = 0; i < g_pid_count; ++i)
        if (pids[i] == pid)
            pids[i] = 0;
}

void ko_signals_forget_all(void) {
    g_pid_count = 0;
}

void ko_signals_typed(bool typed) {
    g_typed = typed;
}

void ko_signals_editing(bool on) {
    g_editing = on;
}

unsigned long ko_signals_interrupts(void) {
    return static_cast<unsigned long>(static_cast<unsigned>(g_interrupts));
}

bool ko_signals_drop_pasted(void) {
    if (!g_drop_pasted)
        return false;
    g_drop_pasted = 0;
    return true;
}

void ko_signals_readline_passes(bool on) {
    g_passing = on;
}

bool ko_signals_echoed(void) {
    return g_echoed != 0;
}

void ko_signals_echo_reset(void) {
    g_echoed = 0;
}

bool ko_signals_redraw_asked(void) {
    return g_redraw != 0;
}

void ko_signals_redraw_done(void) {
    g_redraw = 0;
}

void ko_signals_take_quit(void) {
    if (g_quit_installed)
        ko_install(SIGQUIT, ko_quit, SA_RESTART, false);
}

volatile sig_atomic_t *ko_signals_heredoc_slot(void) {
    return &g_heredoc;
}

int ko_signals_write_halted(void) {
    return g_write_halt;
}

void ko_signals_write_resume(void) {
    g_write_halt = 0;
}
