// ko_putchar_fd_p: one byte, one write (repeated when a signal interrupted it before it
// wrote), counted whatever write answers.
#include <cerrno>
#include <unistd.h>

#include "support/printf/printf.h"

int ko_putchar_fd_p(int fd, char c) {
    while (write(fd, &c, 1) == -1 && errno == EINTR) {
    }
    return 1;
}
