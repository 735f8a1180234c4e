// ko_write_all and the write-error cell: the one place where the shell's output meets write.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "support/strings/strings.h"

namespace {

// Set by the first failed write since the last clear; signal handlers write through here too,
// hence the type.
volatile sig_atomic_t g_write_error = 0;

void ko_note_error(int err) {
    if (g_write_error == 0)
        g_write_error = err;
}

} // namespace

int ko_write_error(void) {
    return g_write_error;
}

void ko_clear_write_error(void) {
    g_write_error = 0;
}

// A descriptor that some program left non-blocking is waited on, as a blocking one would be.
// A pipe whose reader has gone takes nothing, and that is no error worth a message: the
// output is simply dropped.
void ko_write_all(int fd, const char *s, size_t n) {
    const int saved = errno;
    while (n > 0) {
        const ssize_t done = write(fd, s, n);
        if (done > 0) {
            s += done;
            n -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            struct pollfd ready = {fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (done == 0)
            ko_note_error(EIO);
        else if (errno != EPIPE)
            ko_note_error(errno);
        break;
    }
    errno = saved;
}
