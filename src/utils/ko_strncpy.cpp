// ko_strncpy: copies exactly n bytes, NUL bytes included, without a terminator.
#include "utils/utils.h"

size_t ko_strncpy(char *dst, const char *src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = src[i];
    return n;
}
