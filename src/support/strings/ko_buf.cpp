// The growable byte buffer that every room gathering bytes of unknown size uses: room made by
// doubling, one NUL kept after the bytes so that the data is a string once handed over.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/strings/strings.h"

namespace {

// From this room on, growth moves the buffer's pages (see ko_buf_room).
constexpr size_t kBufMoveFrom = 1U << 20;

} // namespace

bool ko_buf_room(t_buf *buf, size_t more) {
    if (buf->cap - buf->len > more)
        return true;
    if (more >= SIZE_MAX / 2 - buf->len)
        return false;
    size_t cap = buf->cap < 16 ? 16 : buf->cap;
    while (cap - buf->len <= more)
        cap *= 2;
    // A large buffer grows through realloc, which moves its pages instead of copying them, so
    // that a text of many megabytes never needs twice its size while it grows.
    if (buf->cap >= kBufMoveFrom) {
        char *moved = static_cast<char *>(realloc(buf->data, cap));
        if (moved == NULL)
            return false;
        buf->data = moved;
        buf->cap = cap;
        return true;
    }
    // Through the library's allocation, which the allocation-failure tests can make fail; not
    // zero-filled, so that the pages of a large buffer are touched only as bytes arrive.
    char *grown = static_cast<char *>(ko_malloc(cap));
    if (grown == NULL)
        return false;
    if (buf->data != NULL)
        memcpy(grown, buf->data, buf->len);
    grown[buf->len] = '\0';
    free(buf->data);
    buf->data = grown;
    buf->cap = cap;
    return true;
}

bool ko_buf_put(t_buf *buf, const char *s, size_t n) {
    if (!ko_buf_room(buf, n))
        return false;
    if (n > 0)
        memcpy(buf->data + buf->len, s, n);
    buf->len += n;
    buf->data[buf->len] = '\0';
    return true;
}

char *ko_buf_take(t_buf *buf) {
    char *data = buf->data;
    *buf = t_buf{NULL, 0, 0};
    return data;
}

void ko_buf_free(t_buf *buf) {
    free(ko_buf_take(buf));
}
