// ko_isarg: the conversion characters; the NUL is none, which keeps the engine inside the format.
#include "support/printf/printf.h"

int ko_isarg(int c) {
    constexpr char conversions[] = "cspdiuxX%S";

    if (c == '\0')
        return 0;
    for (const char *p = conversions; *p != '\0'; p++)
        if (*p == c)
            return 1;
    return 0;
}
