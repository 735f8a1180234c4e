// The one message for a process the shell cannot make. Under a full process table every later
// fork of the same line fails alike: a line of many programs says so once, for the first, and
// its other records are still tried (and fail or start) in their turn.
#include <cstring>

#include "support/printf/printf.h"
#include "utils/utils.h"

namespace {

// A failed fork of the current line has been said.
bool g_fork_said = false;

} // namespace

void ko_fork_line_begins(void) {
    g_fork_said = false;
}

void ko_fork_failed(int err) {
    if (g_fork_said)
        return;
    g_fork_said = true;
    ko_eprintf("tindrevel: fork: %s\n", strerror(err));
}
