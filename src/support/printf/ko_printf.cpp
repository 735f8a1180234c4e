// ko_printf, ko_dprintf, ko_sink_printf: formatted output to descriptor 1, to a chosen
// descriptor, or into a sink.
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

int ko_sink_printf(const t_sink *sink, const char *format, ...) {
    va_list args;
    t_outbuf out;

    ko_out_init_sink(&out, sink);
    va_start(args, format);
    const int count = ko_vdprintf(&out, format, args);
    va_end(args);
    ko_out_flush(&out);
    return count;
}
