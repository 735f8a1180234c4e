// ko_putstr_fd_p: a string byte by byte, "(null)" standing for a missing one.
#include "support/printf/printf.h"

int ko_putstr_fd_p(int fd, char *str) {
    int count = 0;

    if (str == NULL)
        str = const_cast<char *>("(null)");
    while (str[count] != '\0') {
        ko_putchar_fd_p(fd, str[count]);
        count++;
    }
    return count;
}
