// ko_strchr: first occurrence of a byte, the terminator included.
#include <cassert>

#include "support/strings/strings.h"

char *ko_strchr(const char *s, int c) {
    const char wanted = static_cast<char>(c);

    assert(s != NULL);
    while (*s != wanted) {
        if (*s == '\0')
            return NULL;
        s++;
    }
    return const_cast<char *>(s);
}
