// ko_atoi_check: whether a word is a decimal number that exit accepts, and in range.
#include <cstdint>

#include "support/support.h"
#include "utils/utils.h"

namespace {

constexpr int64_t kMagnitudeMax = 2147483647;

// The six whitespace characters that ko_atoi skips too.
int ko_isspace(char c) {
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

} // namespace

// 0: numeric and in range; 1: not numeric; 2: magnitude above 2147483647, either sign,
// reported as soon as the digits read so far exceed it.
int ko_atoi_check(const char *nptr) {
    const char *s = nptr;
    while (ko_isspace(*s))
        s++;
    bool sign = false;
    if (*s == '-' || *s == '+') {
        sign = true;
        s++;
    }
    bool digits = false;
    int64_t value = 0;
    for (; ko_isdigit(static_cast<unsigned char>(*s)); s++) {
        digits = true;
        value = value * 10 + (*s - '0');
        if (value > kMagnitudeMax)
            return 2;
    }
    if (*s != '\0')
        return 1;
    if (sign && !digits)
        return 1;
    return 0;
}
