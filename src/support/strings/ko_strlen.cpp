// ko_strlen: length of a string; NULL counts as empty, which the joins and the line reader use.
#include "support/strings/strings.h"

size_t ko_strlen(const char *s) {
    size_t len = 0;

    if (s == NULL)
        return 0;
    while (s[len] != '\0')
        len++;
    return len;
}
