// The shell's writer children: short-lived processes that hand text on into a pipe (a large
// here-document, a built-in's piped output) while the reader takes it. One list for all of
// them, so that the main loop waits for them together with the line's programs; and
// ko_hand_over, the one way bytes kept for a later reader go into its pipe.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "output/output.h"
#include "signals/signals.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

struct s_writers {
    pid_t *pids;     // malloc'd, grown on demand
    size_t count;    // writers started and not reaped yet
    size_t capacity; // room in pids
};
typedef struct s_writers t_writers;

t_writers g_writers = {NULL, 0, 0};

// Makes room for one more pid before the fork, so that a started writer is never lost.
bool ko_reserve_writer(void) {
    if (g_writers.count < g_writers.capacity)
        return true;
    const size_t capacity = g_writers.capacity == 0 ? 4 : g_writers.capacity * 2;
    pid_t *pids = static_cast<pid_t *>(realloc(g_writers.pids, capacity * sizeof(pid_t)));
    if (pids == NULL)
        return false;
    g_writers.pids = pids;
    g_writers.capacity = capacity;
    return true;
}

} // namespace

// Every signal is held off around the split, so that no handler of the shell runs in the
// child before it has put the defaults back (ko_default_signals).
pid_t ko_fork_writer(void) {
    if (!ko_reserve_writer()) {
        ko_malloc_failed();
        errno = ENOMEM;
        return kWriterNotKept;
    }
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    const pid_t pid = fork();
    const int err = errno;
    if (pid != 0)
        sigprocmask(SIG_SETMASK, &old, NULL);
    if (pid > 0)
        g_writers.pids[g_writers.count++] = pid;
    errno = err;
    return pid;
}

bool ko_forget_writer(pid_t pid) {
    for (size_t i = 0; i < g_writers.count; i++) {
        if (g_writers.pids[i] != pid)
            continue;
        g_writers.pids[i] = g_writers.pids[--g_writers.count];
        if (g_writers.count == 0)
            ko_release_writers();
        return true;
    }
    return false;
}

size_t ko_writers_left(void) {
    return g_writers.count;
}

void ko_release_writers(void) {
    free(g_writers.pids);
    g_writers = {NULL, 0, 0};
}

namespace {

// Writes what fits of bytes into the pipe without blocking (its reader has not started);
// how many bytes went in. One write takes all that fits: a second would find the pipe full.
size_t ko_fill_pipe(int pipe_w, const char *bytes, size_t n) {
    const int flags = fcntl(pipe_w, F_GETFL);
    if (flags == -1 || fcntl(pipe_w, F_SETFL, flags | O_NONBLOCK) == -1)
        return 0;
    const ssize_t put = write(pipe_w, bytes, n);
    fcntl(pipe_w, F_SETFL, flags);
    return put > 0 ? static_cast<size_t>(put) : 0;
}

} // namespace

// The writer child holds only the pipe's write end and its own copy of the bytes (the pages
// stay shared with the shell until either writes them). SIGPIPE is at its default, so a
// reader that stops early ends it.
bool ko_hand_over(int pipe_w, const char *bytes, size_t n) {
    const int room = fcntl(pipe_w, F_GETPIPE_SZ);
    if (room != -1 && n > static_cast<size_t>(room))
        fcntl(pipe_w, F_SETPIPE_SZ, static_cast<int>(n < kHandOverPipe ? n : kHandOverPipe));
    const size_t done = ko_fill_pipe(pipe_w, bytes, n);
    if (done == n)
        return true;
    const pid_t pid = ko_fork_writer();
    if (pid == 0) {
        ko_default_signals();
        if (pipe_w > 0)
            close_range(0, static_cast<unsigned int>(pipe_w) - 1, 0);
        close_range(static_cast<unsigned int>(pipe_w) + 1, ~0U, 0);
        _exit(ko_write_all(pipe_w, bytes + done, n - done) == 0 ? 0 : 1);
    }
    if (pid == -1)
        ko_fork_failed(errno);
    return pid > 0;
}
