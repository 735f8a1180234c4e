// The gathering buffer of one output call: short pieces are copied together and leave in one
// write; a piece too long for the buffer is written straight from the caller's memory.
#include <cstring>

#include "support/strings/strings.h"

void ko_out_init(t_outbuf *out, int fd) {
    out->fd = fd;
    out->used = 0;
}

void ko_out_flush(t_outbuf *out) {
    if (out->used > 0)
        ko_write_all(out->fd, out->bytes, out->used);
    out->used = 0;
}

void ko_out_put(t_outbuf *out, const char *s, size_t n) {
    if (n > kOutBufSize - out->used) {
        ko_out_flush(out);
        if (n >= kOutBufSize) {
            ko_write_all(out->fd, s, n);
            return;
        }
    }
    memcpy(out->bytes + out->used, s, n);
    out->used += n;
}

void ko_out_putc(t_outbuf *out, char c) {
    if (out->used == kOutBufSize)
        ko_out_flush(out);
    out->bytes[out->used++] = c;
}
