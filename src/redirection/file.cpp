// The checks made before a redirection is carried out: ko_file_is_readable for the input
// files, ko_file_is_writable for the output files (which creates a missing file).
#include <fcntl.h>
#include <unistd.h>

#include "redirection/redirection.h"
#include "support/printf/printf.h"

int ko_file_is_readable(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        ko_eprintf("tindrevel: %s: No such file or directory\n", path);
        return 0;
    }
    // A directory opens but cannot be read, even for zero bytes.
    char byte;
    if (read(fd, &byte, 0) == -1) {
        ko_eprintf("tindrevel: %s: Permission denied\n", path);
        close(fd);
        return 0;
    }
    close(fd);
    return 1;
}

int ko_file_is_writable(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd == -1) {
        ko_eprintf("tindrevel: %s: Permission denied\n", path);
        return 0;
    }
    if (write(fd, "", 0) == -1) {
        ko_eprintf("tindrevel: %s: Permission denied\n", path);
        close(fd);
        return 0;
    }
    close(fd);
    return 1;
}
