// The terminal the commands are typed at, and the one place that touches its settings and its
// foreground process group. The shell has no job control: its programs run in its own group,
// so the terminal stays the shell's unless a program moves its foreground elsewhere (a shell
// with job control run as a program, a program that makes a group of its own) or leaves the
// settings half-changed by dying in the middle. Programs that end normally keep what they set
// (`stty` lasts); a death by a signal or a stop leaves nothing behind. A shell started in the
// background never had the terminal and never takes it: its parent's job control decides.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "input/terminal.h"

namespace {

// The terminal, -1 until the shell is known to read commands from one.
volatile sig_atomic_t g_fd = -1;

// Its settings as the shell found them, put back when a signal ends the shell.
struct termios g_found;
volatile sig_atomic_t g_found_valid = 0;

// Its settings before the programs of the current line started.
struct termios g_kept;
bool g_kept_valid = false;

// Whether the shell's group had the terminal's foreground the last time it looked: at start,
// and when the programs of the last line started. Only then may the shell take it back.
bool g_owned = false;

// Whether fd's foreground process group is the shell's. A terminal that is not the shell's
// controlling one has no foreground for it to own; its settings are the shell's to keep all
// the same.
bool ko_in_front(int fd) {
    const pid_t front = tcgetpgrp(fd);
    return front == getpgrp() || (front == -1 && errno == ENOTTY);
}

// Whether the parent's own process group has the foreground: a parent with job control took the
// terminal back from the shell (it put the shell in the background), and it stays the parent's.
bool ko_parent_in_front(int fd) {
    const pid_t front = tcgetpgrp(fd);
    return front > 0 && front == getpgid(getppid());
}

// A call on the terminal made with SIGTTOU held off: the shell may change the terminal's
// settings or foreground while its group is not the foreground one, without being stopped.
template <typename Call> int ko_without_ttou(Call call) {
    sigset_t ttou;
    sigset_t old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    int result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    const int err = errno;
    sigprocmask(SIG_SETMASK, &old, NULL);
    errno = err;
    return result;
}

} // namespace

void ko_terminal_start(int fd) {
    g_found_valid = tcgetattr(fd, &g_found) == 0;
    g_owned = ko_in_front(fd);
    g_fd = fd;
}

void ko_terminal_keep(void) {
    if (g_fd == -1)
        return;
    g_kept_valid = tcgetattr(g_fd, &g_kept) == 0;
    g_owned = ko_in_front(g_fd);
}

bool ko_terminal_reclaim(int fd) {
    if (ko_in_front(fd))
        return true;
    if (!g_owned || ko_parent_in_front(fd))
        return false;
    const pid_t own = getpgrp();
    return ko_without_ttou([&] { return tcsetpgrp(fd, own); }) == 0;
}

void ko_terminal_settle(bool broken) {
    if (g_fd == -1)
        return;
    const bool kept = g_kept_valid;
    g_kept_valid = false;
    if (!ko_terminal_reclaim(g_fd) || !broken || !kept)
        return;
    ko_without_ttou([&] { return tcsetattr(g_fd, TCSADRAIN, &g_kept); });
}

void ko_terminal_mend_file(void) {
    if (g_fd == -1)
        return;
    const int flags = fcntl(g_fd, F_GETFL);
    if (flags != -1 && (flags & (O_NONBLOCK | O_ASYNC)) != 0)
        fcntl(g_fd, F_SETFL, flags & ~(O_NONBLOCK | O_ASYNC));
}

// Async-signal-safe: only tcgetpgrp, getpgrp and tcsetattr. The settings are put back only
// while the shell's group has the terminal: in the background they are another job's.
void ko_terminal_leave(void) {
    const int err = errno;
    const int fd = g_fd;
    if (fd != -1 && g_found_valid && ko_in_front(fd))
        tcsetattr(fd, TCSANOW, &g_found);
    errno = err;
}
