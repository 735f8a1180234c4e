// ko_str_is_empty: whether a string holds nothing but spaces (a tab is not blank).
#include "utils/utils.h"

int ko_str_is_empty(const char *str) {
    while (*str == ' ')
        ++str;
    return *str == '\0';
}
