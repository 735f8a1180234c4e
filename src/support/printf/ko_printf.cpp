// ko_printf, ko_dprintf: formatted output to descriptor 1 or to a chosen descriptor.
#include <cstdarg>

#include "support/printf/printf.h"

int ko_printf(const char *format, ...) {
    va_list args;

    va_start(args, format);
    const int count = ko_vdprintf(1, format, args);
    va_end(args);
    return count;
}

int ko_dprintf(int fd, const char *format, ...) {
    va_list args;

    va_start(args, format);
    const int count = ko_vdprintf(fd, format, args);
    va_end(args);
    return count;
}
