// ko_is_in: whether a byte occurs in a string; the terminator never counts.
#include <cassert>

#include "support/extra/extra.h"

int ko_is_in(char *str, char c) {
    assert(str != NULL);
    if (c == '\0')
        return 0;
    for (; *str != '\0'; str++)
        if (*str == c)
            return 1;
    return 0;
}
