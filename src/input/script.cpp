// The shell's own line reader for input that is not a terminal. Lines are taken byte for
// byte up to a newline, and a program started later never misses input the shell has not
// used: a seekable input is read in blocks and handed back with lseek, a pipe is looked at
// through tee(2) and only the bytes used are consumed (both in ko_input_share), and anything
// else is read one byte at a time. A descriptor that no program shares is read in blocks
// whatever it is, and a text in memory is already all in the block. A terminal is read here
// too, a byte at a time, when the line editor could not be loaded.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "input/input.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"

namespace {

constexpr size_t kBlock = 65536; // a block read, and the most a tee can copy at once

// The line being gathered. Once memory ran out (lost), its bytes are only counted off.
struct s_line {
    t_buf buf; // the bytes kept so far, NUL-terminated
    bool lost; // the line could not be held: reported, and skipped up to its newline
};
typedef struct s_line t_line;

// Room for more bytes of the line; a line that cannot be held is reported once and let go.
bool ko_room(t_line &line, size_t more) {
    if (line.lost)
        return false;
    if (ko_buf_room(&line.buf, more))
        return true;
    ko_buf_free(&line.buf);
    line.lost = true;
    ko_malloc_failed();
    return false;
}

// Takes NUL bytes out of s[0, n): a line is a string, and its other bytes are kept.
size_t ko_drop_nul(char *s, size_t n) {
    char *nul = static_cast<char *>(memchr(s, '\0', n));
    if (nul == NULL)
        return n;
    size_t kept = static_cast<size_t>(nul - s);
    for (size_t i = kept + 1; i < n; i++) {
        if (s[i] != '\0')
            s[kept++] = s[i];
    }
    return kept;
}

void ko_put(t_line &line, const char *s, size_t n) {
    if (!ko_room(line, n))
        return;
    t_buf &buf = line.buf;
    memcpy(buf.data + buf.len, s, n);
    buf.len += ko_drop_nul(buf.data + buf.len, n);
    buf.data[buf.len] = '\0';
}

// One read-like call on fd, repeated after an interrupt and after EAGAIN (once the
// descriptor is blocking again); -1 for an error.
template <typename Call> ssize_t ko_again(int fd, Call call) {
    for (;;) {
        const ssize_t got = call(fd);
        if (got >= 0 || !(errno == EINTR || (errno == EAGAIN && ko_block_again(fd))))
            return got;
    }
}

// Exactly n bytes from fd into buf (they are known to be there); false on an error.
bool ko_read_exactly(int fd, char *buf, size_t n) {
    while (n > 0) {
        const ssize_t got = ko_again(fd, [&](int from) { return read(from, buf, n); });
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// A read of the input that failed ends it, with one message however often it is asked again.
void ko_read_failed(t_input *in, const char *call) {
    if (!in->failed)
        ko_eprintf("tindrevel: %s: %s\n", call, strerror(errno));
    in->failed = true;
}

// A read of a terminal without the line editor: its wait ends at a Ctrl-C too, which abandons
// the line (in->cancelled, and 0). SIGINT is held off from the look at the flags through the
// wait, which lets it in, so that none comes unnoticed between the two; one that comes once the
// wait is over ends the read, and the look is made again. -1 for an error.
ssize_t ko_read_typed(t_input *in, char *buf, size_t n) {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    for (;;) {
        sigprocmask(SIG_BLOCK, &block, &old);
        bool cancelled = ko_input_cancelled();
        int ready = 0;
        if (!cancelled) {
            struct pollfd look = {in->fd, POLLIN, 0};
            ready = ppoll(&look, 1, NULL, &old);
            cancelled = ko_input_cancelled();
        }
        const int err = errno;
        sigprocmask(SIG_SETMASK, &old, NULL);
        if (cancelled) {
            in->cancelled = true;
            return 0;
        }
        if (ready == -1 && err == EINTR)
            continue;
        const ssize_t got = read(in->fd, buf, n);
        if (got >= 0)
            return got;
        if (errno == EINTR || (errno == EAGAIN && ko_block_again(in->fd)))
            continue;
        // A program left the terminal's foreground elsewhere: taken back, and read again.
        if (errno == EIO && ko_terminal_reclaim(in->fd))
            continue;
        return -1;
    }
}

// At most n bytes of the input; 0 at its end, and at a failure (then reported).
size_t ko_read_input(t_input *in, char *buf, size_t n) {
    const ssize_t got = in->kind == t_input_kind::editor
                            ? ko_read_typed(in, buf, n)
                            : ko_again(in->fd, [&](int fd) { return read(fd, buf, n); });
    if (got < 0)
        ko_read_failed(in, "read");
    return got < 0 ? 0 : static_cast<size_t>(got);
}

// What one step of gathering found.
enum class t_gather_step { more, newline, end };

// The unused bytes of the block up to a newline go to the line.
t_gather_step ko_scan_block(t_input *in, t_line &line) {
    const char *from = in->block + in->pos;
    const size_t avail = in->end - in->pos;
    const char *nl = static_cast<const char *>(memchr(from, '\n', avail));
    const size_t take = nl == NULL ? avail : static_cast<size_t>(nl - from);
    ko_put(line, from, take);
    in->pos += take + (nl != NULL);
    return nl != NULL ? t_gather_step::newline : t_gather_step::more;
}

t_gather_step ko_from_block(t_input *in, t_line &line) {
    if (in->pos == in->end) {
        if (in->kind == t_input_kind::text)
            return t_gather_step::end;
        const size_t got = ko_read_input(in, in->block, kBlock);
        if (got == 0)
            return t_gather_step::end;
        in->pos = 0;
        in->end = got;
    }
    return ko_scan_block(in, line);
}

bool ko_open_peek(t_input *in) {
    return in->peek[0] != -1 || pipe2(in->peek, O_CLOEXEC) == 0;
}

t_gather_step ko_from_byte(t_input *in, t_line &line) {
    char byte;
    if (ko_read_input(in, &byte, 1) == 0)
        return t_gather_step::end;
    if (byte == '\n')
        return t_gather_step::newline;
    ko_put(line, &byte, 1);
    return t_gather_step::more;
}

// Copies what waits in the pipe into the block with tee(2), which leaves the pipe as it was,
// once the bytes used so far are consumed from it. more when the block holds the copy, or
// when the input turned out to be no pipe (the kind is then bytes).
t_gather_step ko_pipe_refill(t_input *in) {
    if (!ko_pipe_used(in))
        return t_gather_step::end;
    if (!ko_open_peek(in)) {
        in->kind = t_input_kind::bytes;
        return t_gather_step::more;
    }
    const ssize_t got = ko_again(in->fd, [&](int fd) { return tee(fd, in->peek[1], kBlock, 0); });
    if (got < 0 && errno == EINVAL) { // no pipe after all: read it a byte at a time
        in->kind = t_input_kind::bytes;
        return t_gather_step::more;
    }
    if (got < 0)
        ko_read_failed(in, "tee");
    if (got <= 0 || !ko_read_exactly(in->peek[0], in->block, static_cast<size_t>(got)))
        return t_gather_step::end;
    in->end = static_cast<size_t>(got);
    return t_gather_step::more;
}

// Hands out lines from a copy of what waits in the pipe; the bytes used are consumed from the
// pipe before the next copy is taken, and before a program starts (ko_input_share).
t_gather_step ko_from_pipe(t_input *in, t_line &line) {
    if (in->pos == in->end) {
        const t_gather_step got = ko_pipe_refill(in);
        if (got != t_gather_step::more || in->kind != t_input_kind::pipe)
            return got;
    }
    return ko_scan_block(in, line);
}

// The block, allocated on first use. Without it the input is read exactly, a byte at a time:
// nothing has been read ahead yet, and the script goes on.
void ko_need_block(t_input *in) {
    if (in->kind != t_input_kind::bytes && in->kind != t_input_kind::editor && in->block == NULL &&
        (in->block = static_cast<char *>(malloc(kBlock))) == NULL) {
        ko_malloc_failed();
        in->kind = t_input_kind::bytes;
    }
}

// Whether fd has something to read, or its end, at once.
bool ko_readable_now(int fd) {
    struct pollfd look = {fd, POLLIN, 0};
    return poll(&look, 1, 0) > 0;
}

} // namespace

bool ko_pipe_used(t_input *in) {
    const bool done = in->pos == 0 || ko_read_exactly(in->fd, in->block, in->pos);
    in->pos = 0;
    in->end = 0;
    return done;
}

bool ko_script_ready(t_input *in) {
    if (in->failed || in->kind == t_input_kind::file || in->kind == t_input_kind::own ||
        in->kind == t_input_kind::text)
        return true;
    ko_need_block(in);
    if (in->kind == t_input_kind::pipe) {
        const size_t held = in->end - in->pos;
        if (held > 0)
            return memchr(in->block + in->pos, '\n', held) != NULL;
        // The bytes handed out are still in the pipe until consumed: only then does the
        // look see whether more is there.
        if (!ko_pipe_used(in))
            return true;
        if (!ko_readable_now(in->fd))
            return false;
        const t_gather_step got = ko_pipe_refill(in);
        if (in->kind != t_input_kind::pipe)
            return false;
        return got == t_gather_step::end || memchr(in->block, '\n', in->end) != NULL;
    }
    // Read a byte at a time: only a socket lets the shell look ahead without taking.
    if (!ko_readable_now(in->fd))
        return false;
    char ahead[512];
    const ssize_t got = recv(in->fd, ahead, sizeof ahead, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got > 0 && memchr(ahead, '\n', static_cast<size_t>(got)) != NULL);
}

bool ko_script_line(t_input *in, t_buf *into) {
    into->len = 0;
    if (in->failed)
        return false;
    ko_need_block(in);
    for (;;) {
        // Gathered in the caller's buffer, whose room serves line after line.
        t_line line = {*into, false};
        line.buf.len = 0;
        bool any = false;
        t_gather_step step = t_gather_step::more;
        while (step == t_gather_step::more) {
            if (in->kind == t_input_kind::file || in->kind == t_input_kind::own ||
                in->kind == t_input_kind::text)
                step = ko_from_block(in, line);
            else if (in->kind == t_input_kind::pipe)
                step = ko_from_pipe(in, line);
            else
                step = ko_from_byte(in, line);
            any = any || step == t_gather_step::newline || line.buf.len > 0 || line.lost;
        }
        *into = line.buf;
        if ((step == t_gather_step::end && !any) || (line.lost && step == t_gather_step::end)) {
            into->len = 0;
            return false;
        }
        // A lost line was reported; the next line is read in its place. An empty line still
        // needs room for its terminator.
        const bool held = !line.lost && ko_room(line, 0);
        *into = line.buf;
        if (!held)
            continue;
        into->data[into->len] = '\0';
        return true;
    }
}
