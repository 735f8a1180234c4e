// ko_strdup: new copy of a string.
#include <cassert>

#include "support/strings/strings.h"

// The loop copies no terminator: the zero fill of ko_calloc already supplies it. NULL when that
// allocation fails.
char *ko_strdup(const char *s) {
    assert(s != NULL);
    const size_t len = ko_strlen(s);
    char *copy = static_cast<char *>(ko_calloc(len + 1, 1));
    if (copy == NULL)
        return NULL;
    for (size_t i = 0; i < len; i++)
        copy[i] = s[i];
    return copy;
}
