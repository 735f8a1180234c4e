// ko_putchar_fd: one byte, one write; the result is not looked at.
#include <unistd.h>

#include "support/strings/strings.h"

void ko_putchar_fd(char c, int fd) {
    ssize_t ignored = write(fd, &c, 1);
    (void)ignored;
}
