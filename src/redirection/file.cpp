// The checks made before a redirection is carried out: ko_open_readable for the input files,
// ko_open_writable for the output files (which creates a missing file). Each check opens the
// file once and hands over its descriptor, so a FIFO or a device sees one open only and the
// command reads or writes what the check opened. ko_file_is_readable and ko_file_is_writable
// are the same checks with the descriptor closed again.
//
// A check that fails says why in the words redirections have always used for a cause in the
// path or the permissions (a missing file, a directory, no permission); when the machine ran
// out of something or a device failed, it gives the system's own reason instead, so that a
// file that is there is never said to be missing because the descriptors ran out.
//
// An open that waits (a FIFO without its other end) ends when Ctrl-C interrupts it. At a
// terminal that drops the line being prepared, without a message; in a script the
// interrupted open fails like any other, with the same message.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "input/input.h"
#include "redirection/redirection.h"
#include "support/printf/printf.h"

namespace {

// Whether a failed open was Ctrl-C typed at the terminal: the line is then dropped.
bool ko_open_cancelled(void) {
    if (errno != EINTR || !ko_input_interruptible(ko_input_current()))
        return false;
    ko_cancel_line();
    return true;
}

} // namespace

void ko_open_failed(const char *path, int err, const char *usual) {
    switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
        ko_eprintf("tindrevel: %s: %s\n", path, strerror(err));
        return;
    default:
        ko_eprintf("tindrevel: %s: %s\n", path, usual);
    }
}

int ko_open_readable(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1 && ko_open_cancelled())
        return -1;
    if (fd == -1) {
        ko_open_failed(path, errno, "No such file or directory");
        return -1;
    }
    // A directory opens but cannot be read, even for zero bytes.
    char byte;
    if (read(fd, &byte, 0) == -1) {
        ko_open_failed(path, errno, "Permission denied");
        close(fd);
        return -1;
    }
    return fd;
}

int ko_open_writable(const char *path, bool append) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0644);
    if (fd == -1 && ko_open_cancelled())
        return -1;
    if (fd == -1) {
        ko_open_failed(path, errno, "Permission denied");
        return -1;
    }
    if (write(fd, "", 0) == -1) {
        ko_open_failed(path, errno, "Permission denied");
        close(fd);
        return -1;
    }
    return fd;
}

int ko_file_is_readable(const char *path) {
    const int fd = ko_open_readable(path);
    if (fd == -1)
        return 0;
    close(fd);
    return 1;
}

int ko_file_is_writable(const char *path) {
    const int fd = ko_open_writable(path, false);
    if (fd == -1)
        return 0;
    close(fd);
    return 1;
}
