// ko_putstr_fd_p: a string, "(null)" standing for a missing one; counted whatever write answers.
#include "support/printf/printf.h"

int ko_putstr_fd_p(t_outbuf *out, char *str) {
    if (str == NULL)
        str = const_cast<char *>("(null)");
    const size_t len = ko_strlen(str);
    ko_out_put(out, str, len);
    return static_cast<int>(len);
}

int ko_putstr_fd_p(int fd, char *str) {
    return ko_on_fd(ko_putstr_fd_p, fd, str);
}
