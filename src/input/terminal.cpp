// The terminal's owner: whether the shell had the terminal's foreground when it started, and
// taking it back when a program left it elsewhere.
#include "input/terminal.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

// Whether the shell's group had the foreground of its standard input's terminal at start.
const bool g_had_foreground = isatty(0) && tcgetpgrp(0) == getpgrp();

} // namespace

bool ko_terminal_reclaim(int fd) {
    if (!g_had_foreground)
        return false;
    // tcsetpgrp from a group that is not the foreground one raises SIGTTOU: held off here.
    sigset_t hold;
    sigset_t old;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold, &old);
    const bool owned = tcgetpgrp(fd) == getpgrp() || tcsetpgrp(fd, getpgrp()) == 0;
    sigprocmask(SIG_SETMASK, &old, NULL);
    return owned;
}
