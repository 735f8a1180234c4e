// ko_eprintf: formatted output to standard error.
#include <cstdarg>

#include "support/printf/printf.h"

int ko_eprintf(const char *format, ...) {
    va_list args;

    va_start(args, format);
    const int count = ko_vdprintf(2, format, args);
    va_end(args);
    return count;
}
