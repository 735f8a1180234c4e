#include <fcntl.h>

#include "support/strings/strings.h"

bool ko_block_again(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}
