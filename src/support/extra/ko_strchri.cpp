// ko_strchri: index of a byte, -1 when absent; safe on a buffer that is still NULL.
#include "support/extra/extra.h"

ssize_t ko_strchri(char *str, char c) {
    if (str == NULL || c == '\0')
        return -1;
    for (ssize_t i = 0; str[i] != '\0'; i++)
        if (str[i] == c)
            return i;
    return -1;
}
