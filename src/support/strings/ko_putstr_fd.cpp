// ko_putstr_fd: a string in one write, straight from the caller's memory.
#include "support/strings/strings.h"

void ko_putstr_fd(char *s, int fd) {
    if (s == NULL)
        return;
    ko_write_all(fd, s, ko_strlen(s));
}
