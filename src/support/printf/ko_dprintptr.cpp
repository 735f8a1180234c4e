// ko_dprintptr: an address as 0x and lowercase hexadecimal, "(nil)" for NULL.
#include <cstdint>

#include "support/printf/printf.h"

int ko_dprintptr(t_outbuf *out, void *ptr) {
    if (ptr == NULL)
        return ko_putstr_fd_p(out, const_cast<char *>("(nil)"));
    const int prefix = ko_putstr_fd_p(out, const_cast<char *>("0x"));
    return prefix + ko_dprintul_base(out, reinterpret_cast<uintptr_t>(ptr),
                                     const_cast<char *>("0123456789abcdef"));
}

int ko_dprintptr(int fd, void *ptr) {
    return ko_on_fd(ko_dprintptr, fd, ptr);
}
