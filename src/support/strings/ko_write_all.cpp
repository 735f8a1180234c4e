// ko_write_all and the write-error cell: the one place where the shell's output meets write;
// also the memory spool, which keeps what is meant for one descriptor instead of writing it.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/uio.h>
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

// Ctrl-C came at a terminal session since the last clear; and the descriptor whose write it
// gave up, or -1.
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_given_up = -1;

// The memory spool: its descriptor (-1 while closed; read by handlers that write) and bytes.
volatile sig_atomic_t g_spool_fd = -1;
char *g_spool_bytes = NULL;
size_t g_spool_used = 0;
size_t g_spool_size = 0;

// Keeps s in the spool, doubling its room as needed; a failure drops s and is remembered.
void ko_mem_spool_keep(const char *s, size_t n) {
    if (n == 0)
        return;
    if (n > g_spool_size - g_spool_used) {
        size_t size = g_spool_size == 0 ? 65536 : g_spool_size;
        while (size - g_spool_used < n)
            size *= 2;
        char *bytes = static_cast<char *>(malloc(size));
        if (bytes == NULL) {
            ko_note_error(ENOMEM);
            return;
        }
        if (g_spool_used > 0)
            memcpy(bytes, g_spool_bytes, g_spool_used);
        free(g_spool_bytes);
        g_spool_bytes = bytes;
        g_spool_size = size;
    }
    memcpy(g_spool_bytes + g_spool_used, s, n);
    g_spool_used += n;
}

} // namespace

void ko_mem_spool_open(int fd) {
    g_spool_fd = fd;
}

char *ko_mem_spool_close(size_t *size) {
    char *bytes = g_spool_bytes;
    *size = g_spool_used;
    g_spool_fd = -1;
    g_spool_bytes = NULL;
    g_spool_used = 0;
    g_spool_size = 0;
    return bytes;
}

int ko_write_error(void) {
    return g_write_error;
}

void ko_clear_write_error(void) {
    g_write_error = 0;
    g_interrupted = 0;
    g_given_up = -1;
}

void ko_write_interrupt(void) {
    g_interrupted = 1;
}

// A descriptor that some program left non-blocking is waited on, as a blocking one would be.
// A pipe whose reader has gone takes nothing, and that is no error worth a message: the
// output is simply dropped. An interrupted write is repeated, unless Ctrl-C at the terminal
// asked for it to be given up (ko_write_interrupt).
void ko_writev_all(int fd, struct iovec *iov, int count) {
    if (fd != -1 && fd == g_spool_fd) {
        for (int i = 0; i < count; ++i)
            ko_mem_spool_keep(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
        return;
    }
    if (fd != -1 && fd == g_given_up)
        return;
    const int saved = errno;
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
        if (interrupted && g_interrupted) {
            ko_note_error(EINTR);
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
        if (done == 0)
            ko_note_error(EIO);
        else if (errno != EPIPE)
            ko_note_error(errno);
        break;
    }
    errno = saved;
}

void ko_write_all(int fd, const char *s, size_t n) {
    struct iovec one = {const_cast<char *>(s), n};
    ko_writev_all(fd, &one, 1);
}
