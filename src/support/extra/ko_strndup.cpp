// ko_strndup: copy of at most n bytes. An empty source gives NULL, not "": the line reader
// relies on that to tell an exhausted input from an empty remainder.
#include <cassert>
#include <cstring>

#include "support/extra/extra.h"
#include "support/strings/strings.h"

char *ko_strndup(const char *src, size_t n) {
    assert(src != NULL);
    if (src[0] == '\0')
        return NULL;
    char *copy = static_cast<char *>(ko_calloc(n + 1, 1));
    if (copy == NULL)
        return NULL;
    memcpy(copy, src, strnlen(src, n));
    return copy;
}
