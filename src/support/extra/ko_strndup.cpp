// ko_strndup: copy of at most n bytes. An empty source gives NULL, not "": the line reader
// relies on that to tell an exhausted input from an empty remainder.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "support/extra/extra.h"
#include "support/strings/strings.h"

char *ko_strndup(const char *src, size_t n) {
    assert(src != NULL);
    if (src[0] == '\0')
        return NULL;
    // Each byte is written once: the copied ones, then zeros up to the end of the block.
    if (n == SIZE_MAX)
        return NULL;
    char *copy = static_cast<char *>(ko_malloc(n + 1));
    if (copy == NULL)
        return NULL;
    const size_t len = strnlen(src, n);
    memcpy(copy, src, len);
    memset(copy + len, 0, n + 1 - len);
    return copy;
}
