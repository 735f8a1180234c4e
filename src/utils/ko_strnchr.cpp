// ko_strnchr: index of the first occurrence of a character.
#include "utils/utils.h"

ssize_t ko_strnchr(const char *str, char c) {
    if (c == '\0')
        return -1;
    for (size_t i = 0; str[i] != '\0'; ++i)
        if (str[i] == c)
            return static_cast<ssize_t>(i);
    return -1;
}
