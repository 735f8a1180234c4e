// ko_atoi: decimal text to int, wrapping modulo 2^32 instead of failing.
#include <cassert>
#include <cstdint>

#include "support/strings/strings.h"

// Skips leading whitespace, takes at most one sign, then gathers digits up to the first other
// byte; text without digits gives 0.
int ko_atoi(const char *nptr) {
    uint32_t value = 0;
    bool negative = false;

    assert(nptr != NULL);
    while (*nptr == ' ' || *nptr == '\f' || *nptr == '\v' || *nptr == '\t' || *nptr == '\r' ||
           *nptr == '\n')
        nptr++;
    if (*nptr == '-' || *nptr == '+') {
        negative = *nptr == '-';
        nptr++;
    }
    while (ko_isdigit(*nptr)) {
        // Unsigned arithmetic keeps overflow well defined: "4294967297" ends as 1.
        value = value * 10u + static_cast<uint32_t>(*nptr - '0');
        nptr++;
    }
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}
