// ko_strndup: copy of at most n bytes. An empty source gives NULL, not "": the line reader
// relies on that to tell an exhausted input from an empty remainder.
#include <cassert>

#include "support/extra/extra.h"
#include "support/strings/strings.h"

char *ko_strndup(const char *src, size_t n) {
    assert(src != NULL);
    if (src[0] == '\0')
        return NULL;
    char *copy = static_cast<char *>(ko_calloc(n + 1, 1));
    if (copy == NULL)
        return NULL;
    for (size_t i = 0; i < n && src[i] != '\0'; i++)
        copy[i] = src[i];
    return copy;
}
