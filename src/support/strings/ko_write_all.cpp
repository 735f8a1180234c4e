// ko_write_all and the write-error cell: the one place where the shell's output meets write;
// also the sink, which keeps a built-in's output in memory where no reader runs yet.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "support/printf/printf.h"
#include "support/strings/strings.h"

namespace {

// Set by the first failed write since the last clear.
volatile sig_atomic_t g_write_error = 0;

void ko_note_error(int err) {
    if (g_write_error == 0)
        g_write_error = err;
}

// Ctrl-C came at a terminal session since the last clear; and the descriptor whose write it
// gave up, or -1.
volatile sig_atomic_t g_write_interrupted = 0;
volatile sig_atomic_t g_given_up = -1;

} // namespace

int ko_write_error(void) {
    return g_write_error;
}

void ko_clear_write_error(void) {
    g_write_error = 0;
    g_write_interrupted = 0;
    g_given_up = -1;
}

void ko_write_interrupt(void) {
    g_write_interrupted = 1;
}

// A descriptor that some program left non-blocking is waited on, as a blocking one would be.
// A pipe whose reader has gone takes nothing, and that is no error worth a message: the
// output is simply dropped. An interrupted write is repeated, unless Ctrl-C at the terminal
// asked for it to be given up (ko_write_interrupt).
int ko_writev_all(int fd, struct iovec *iov, int count) {
    if (fd != -1 && fd == g_given_up)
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
        if (interrupted && g_write_interrupted) {
            failed = EINTR;
            ko_note_error(failed);
            g_given_up = fd;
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
        if (failed != EPIPE)
            ko_note_error(done == 0 ? EIO : failed);
        break;
    }
    errno = saved;
    return failed;
}

int ko_write_all(int fd, const char *s, size_t n) {
    struct iovec one = {const_cast<char *>(s), n};
    return ko_writev_all(fd, &one, 1);
}

t_sink ko_sink_fd(int fd) {
    return t_sink{fd, NULL};
}

void ko_sink_writev(const t_sink *sink, struct iovec *iov, int count) {
    if (sink->keep == NULL) {
        ko_writev_all(sink->fd, iov, count);
        return;
    }
    t_kept *kept = sink->keep;
    for (int i = 0; i < count && !kept->lost; ++i) {
        if (!ko_buf_put(&kept->buf, static_cast<const char *>(iov[i].iov_base), iov[i].iov_len)) {
            ko_malloc_failed();
            ko_buf_free(&kept->buf);
            kept->lost = true;
        }
    }
}

void ko_sink_put(const t_sink *sink, const char *s, size_t n) {
    struct iovec one = {const_cast<char *>(s), n};
    ko_sink_writev(sink, &one, 1);
}
