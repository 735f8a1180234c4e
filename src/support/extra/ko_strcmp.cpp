// ko_strcmp: comparison with bytes taken as signed, so that bytes from 0x80 sort first.
#include <cassert>

#include "support/extra/extra.h"

int ko_strcmp(char *s1, char *s2) {
    size_t i = 0;

    assert(s1 != NULL && s2 != NULL);
    while (s1[i] != '\0' && s1[i] == s2[i])
        i++;
    return static_cast<signed char>(s1[i]) - static_cast<signed char>(s2[i]);
}
