// ko_strncmp: bounded comparison, bytes taken as unsigned.
#include <cassert>

#include "support/strings/strings.h"

// Walks to the first difference, the end of s1 or byte n - 1, and subtracts there.
int ko_strncmp(const char *s1, const char *s2, size_t n) {
    size_t i = 0;

    assert(s1 != NULL && s2 != NULL);
    // Otherwise n - 1 would wrap around.
    if (n == 0)
        return 0;
    while (i < n - 1 && s1[i] != '\0' && s1[i] == s2[i])
        i++;
    return static_cast<unsigned char>(s1[i]) - static_cast<unsigned char>(s2[i]);
}
