// ko_putchar_fd_p: one byte, counted whatever write answers.
#include "support/printf/printf.h"

int ko_putchar_fd_p(t_outbuf *out, char c) {
    ko_out_putc(out, c);
    return 1;
}

int ko_putchar_fd_p(int fd, char c) {
    return ko_on_fd(ko_putchar_fd_p, fd, c);
}
