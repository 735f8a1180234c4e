// ko_putchar_fd: one byte, one write.
#include "support/strings/strings.h"

void ko_putchar_fd(char c, int fd) {
    ko_write_all(fd, &c, 1);
}
