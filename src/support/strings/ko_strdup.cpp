// ko_strdup: new copy of a string.
#include <cassert>
#include <cstring>

#include "support/strings/strings.h"

// The copy and its NUL fill the whole block, so it is not cleared first.
char *ko_strdup(const char *s) {
    assert(s != NULL);
    const size_t len = ko_strlen(s);
    char *copy = static_cast<char *>(ko_malloc(len + 1));
    if (copy == NULL)
        return NULL;
    memcpy(copy, s, len + 1);
    return copy;
}
