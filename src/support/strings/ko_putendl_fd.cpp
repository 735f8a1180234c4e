// ko_putendl_fd: a string and a newline, gathered into one write; nothing at all for NULL.
#include "support/strings/strings.h"

void ko_putendl_fd(char *s, int fd) {
    if (s == NULL)
        return;
    t_outbuf out;
    ko_out_init(&out, fd);
    ko_out_put(&out, s, ko_strlen(s));
    ko_out_putc(&out, '\n');
    ko_out_flush(&out);
}
