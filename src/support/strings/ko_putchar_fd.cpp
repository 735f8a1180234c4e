// ko_putchar_fd: one byte, one write (repeated when a signal interrupted it before it wrote);
// the result is not looked at otherwise.
#include <cerrno>
#include <unistd.h>

#include "support/strings/strings.h"

void ko_putchar_fd(char c, int fd) {
    while (write(fd, &c, 1) == -1 && errno == EINTR) {
    }
}
