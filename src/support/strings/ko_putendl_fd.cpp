// ko_putendl_fd: a string and a newline; nothing at all for NULL.
#include "support/strings/strings.h"

void ko_putendl_fd(char *s, int fd) {
    if (s == NULL)
        return;
    ko_putstr_fd(s, fd);
    ko_putchar_fd('\n', fd);
}
