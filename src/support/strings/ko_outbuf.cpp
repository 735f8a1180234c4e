// The gathering buffer of one output call: short pieces are copied together, a piece too
// long for the room left is taken from the caller's memory, and all leave in one writev.
#include <cstring>

#include "support/strings/strings.h"

void ko_out_init(t_outbuf *out, int fd) {
    ko_out_init_to(out, fd, NULL, NULL);
}

void ko_out_init_to(t_outbuf *out, int fd, t_out_pass pass, void *to) {
    out->fd = fd;
    out->pass = pass;
    out->to = to;
    out->used = 0;
    out->count = 0;
}

void ko_out_flush(t_outbuf *out) {
    if (out->count > 0 && out->pass != NULL)
        out->pass(out->to, out->iov, out->count);
    else if (out->count > 0)
        ko_writev_all(out->fd, out->iov, out->count);
    out->used = 0;
    out->count = 0;
}

// Copies n bytes, which fit the room left, after the bytes copied so far: they extend the
// last piece when it is the copied run, else they start a piece of their own.
static void ko_out_copy(t_outbuf *out, const char *s, size_t n) {
    char *at = out->bytes + out->used;
    struct iovec *last = out->count > 0 ? &out->iov[out->count - 1] : NULL;
    if (last == NULL || static_cast<char *>(last->iov_base) + last->iov_len != at) {
        if (out->count == static_cast<int>(kOutPieces)) {
            ko_out_flush(out);
            at = out->bytes;
        }
        last = &out->iov[out->count++];
        last->iov_base = at;
        last->iov_len = 0;
    }
    memcpy(at, s, n);
    out->used += n;
    last->iov_len += n;
}

void ko_out_put(t_outbuf *out, const char *s, size_t n) {
    if (n == 0)
        return;
    if (n <= kOutBufSize - out->used) {
        ko_out_copy(out, s, n);
        return;
    }
    if (out->count == static_cast<int>(kOutPieces))
        ko_out_flush(out);
    struct iovec *piece = &out->iov[out->count++];
    piece->iov_base = const_cast<char *>(s);
    piece->iov_len = n;
}

void ko_out_putc(t_outbuf *out, char c) {
    if (out->used == kOutBufSize)
        ko_out_flush(out);
    ko_out_copy(out, &c, 1);
}
