// ko_putchar_fd_p: one byte, one write, counted whatever write answers.
#include <unistd.h>

#include "support/printf/printf.h"

int ko_putchar_fd_p(int fd, char c) {
    ssize_t ignored = write(fd, &c, 1);
    (void)ignored;
    return 1;
}
