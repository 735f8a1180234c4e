// t_unique_fd, the one-owner descriptor, and ko_pipe. Descriptor pairs: ko_add_fd and ko_closer;
// slot 0 is what the command uses, slot 1 a displaced descriptor that is only closed with it;
// -1 marks an empty slot. Also ko_fsize_unlimited, which tells whether a memory file may hold a
// text of any size.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "utils/utils.h"

void t_unique_fd::reset(int fd) {
    if (fd_ > 2)
        close(fd_);
    fd_ = fd;
}

t_pipe ko_pipe(void) {
    int fds[2];
    t_pipe ends;
    if (pipe2(fds, O_CLOEXEC) == 0) {
        ends.read.reset(fds[0]);
        ends.write.reset(fds[1]);
    }
    return ends;
}

void ko_add_fd(int *fds, int fd) {
    if (fds[0] == -1)
        fds[0] = fd;
    else
        fds[1] = fd;
}

// Emptied slots make a later release of the same record close nothing twice.
void ko_closer(int *fds) {
    for (int slot = 0; slot < 2; ++slot) {
        if (fds[slot] > 2) {
            close(fds[slot]);
            fds[slot] = -1;
        }
    }
}

// A memory file is a file for RLIMIT_FSIZE: under a limit a text in one could be cut.
bool ko_fsize_unlimited(void) {
    struct rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY;
}
