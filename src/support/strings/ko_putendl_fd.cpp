// ko_putendl_fd: a string and a newline, gathered into one write; nothing at all for NULL.
// ko_sink_putendl does the same into a sink.
#include "support/strings/strings.h"

void ko_sink_putendl(const t_sink *sink, const char *s) {
    if (s == NULL)
        return;
    t_outbuf out;
    ko_out_init_sink(&out, sink);
    ko_out_put(&out, s, ko_strlen(s));
    ko_out_putc(&out, '\n');
    ko_out_flush(&out);
}

void ko_putendl_fd(char *s, int fd) {
    const t_sink sink = ko_sink_fd(fd);
    ko_sink_putendl(&sink, s);
}
