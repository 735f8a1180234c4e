// ko_vdprintf: the formatting engine, with ko_dprintseg for the literal runs between directives.
#include <cstdarg>

#include "support/printf/printf.h"

static int ko_dprintseg(int fd, const char *str) {
    int count = 0;

    do {
        ko_putchar_fd_p(fd, str[count]);
        count++;
    } while (str[count] != '\0' && ko_skipflag(str + count) == 0);
    return count;
}

int ko_vdprintf(int fd, const char *format, va_list va) {
    if (format == NULL)
        return -1;
    // The conversions take their arguments through a pointer, so each one advances the
    // caller's list; a copy gives a va_list object whose address has that type.
    va_list args;
    va_copy(args, va);
    int count = 0;
    while (*format != '\0') {
        const int skip = ko_skipflag(format);
        if (skip == 0) {
            const int written = ko_dprintseg(fd, format);
            format += written;
            count += written;
            continue;
        }
        const int written = ko_dprintflag(fd, format, &args);
        if (written == -1) {
            count = -1;
            break;
        }
        count += written;
        format += skip;
    }
    va_end(args);
    return count;
}
