// ko_write_all and ko_writev_all: the one write-everything loop, and the halt that a program
// may set over it (ko_write_halt).
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "support/strings/strings.h"

namespace {

// The program's halt, or none.
int (*g_halt)(void) = NULL;
volatile sig_atomic_t *g_halted = NULL;

} // namespace

void ko_write_halt(int (*halt)(void), volatile sig_atomic_t *halted) {
    g_halt = halt;
    g_halted = halted;
}

// A descriptor that some program left non-blocking is waited on, as a blocking one would be.
// An interrupted write is repeated, unless the program's halt is up (ko_write_halt).
int ko_writev_all(int fd, struct iovec *iov, int count) {
    if (g_halted != NULL && fd != -1 && fd == *g_halted)
        return EINTR;
    const int saved = errno;
    int failed = 0;
    for (;;) {
        while (count > 0 && iov->iov_len == 0) {
            iov++;
            count--;
        }
        if (count == 0)
            break;
        size_t want = 0;
        for (int i = 0; i < count; ++i)
            want += iov[i].iov_len;
        const ssize_t done =
            count == 1 ? write(fd, iov->iov_base, iov->iov_len) : writev(fd, iov, count);
        const bool interrupted = done < 0 ? errno == EINTR : static_cast<size_t>(done) < want;
        if (interrupted && g_halt != NULL && g_halt() != 0) {
            failed = EINTR;
            *g_halted = fd;
            break;
        }
        if (done > 0) {
            size_t left = static_cast<size_t>(done);
            while (count > 0 && left >= iov->iov_len) {
                left -= iov->iov_len;
                iov++;
                count--;
            }
            if (count > 0) {
                iov->iov_base = static_cast<char *>(iov->iov_base) + left;
                iov->iov_len -= left;
            }
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            struct pollfd ready = {fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        failed = done == 0 ? ENOSPC : errno;
        break;
    }
    errno = saved;
    return failed;
}

int ko_write_all(int fd, const char *s, size_t n) {
    struct iovec one = {const_cast<char *>(s), n};
    return ko_writev_all(fd, &one, 1);
}
