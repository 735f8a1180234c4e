// ko_vdprintf: the formatting engine, with ko_dprintseg for the literal runs between directives.
// The whole call gathers into one buffer on its stack, so a message leaves in one write.
#include <cstdarg>

#include "support/printf/printf.h"

static int ko_dprintseg(t_outbuf *out, const char *str) {
    int count = 0;

    do {
        count++;
    } while (str[count] != '\0' && ko_skipflag(str + count) == 0);
    ko_out_put(out, str, static_cast<size_t>(count));
    return count;
}

int ko_vdprintf(t_outbuf *out, const char *format, va_list va) {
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
            const int written = ko_dprintseg(out, format);
            format += written;
            count += written;
            continue;
        }
        const int written = ko_dprintflag(out, format, &args);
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

// The bytes gathered before a failing directive are still written.
int ko_vdprintf(int fd, const char *format, va_list va) {
    t_outbuf out;
    ko_out_init(&out, fd);
    const int count = ko_vdprintf(&out, format, va);
    ko_out_flush(&out);
    return count;
}
