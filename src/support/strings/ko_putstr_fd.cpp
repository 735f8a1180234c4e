// ko_putstr_fd: a string, one write per byte.
#include "support/strings/strings.h"

void ko_putstr_fd(char *s, int fd) {
    if (s == NULL)
        return;
    for (size_t i = 0; s[i] != '\0'; i++)
        ko_putchar_fd(s[i], fd);
}
