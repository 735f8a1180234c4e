// Descriptor pairs: ko_add_fd and ko_closer. Slot 0 is what the command uses, slot 1 a
// displaced descriptor that is only closed with it; -1 marks an empty slot.
#include <unistd.h>

#include "utils/utils.h"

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
