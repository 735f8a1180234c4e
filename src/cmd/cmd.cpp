// ko_cmddel: the release of one command record, its words, its path and its descriptors.
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

#include "cmd/cmd.h"
#include "support/extra/extra.h"

void ko_cmd_args_free(t_cmd *cmd) {
    if (cmd->args_block)
        free(cmd->args);
    else if (cmd->args != NULL)
        ko_freer_tab(cmd->args);
    cmd->args = NULL;
    cmd->args_block = false;
}

void ko_cmd_empty(t_cmd *cmd) {
    ko_cmd_args_free(cmd);
    // A built-in's executable is args[0], already released with the words.
    if (!cmd->own_cmd && cmd->executable != NULL)
        free(cmd->executable);
    // Descriptors 0 to 2 belong to the shell itself; only what a line opened is closed.
    for (int fd : {cmd->fd_in[0], cmd->fd_out[0], cmd->fd_in[1], cmd->fd_out[1]})
        if (fd > 2)
            close(fd);
    *cmd = t_cmd{};
}

void ko_cmddel(void *ptr) {
    t_cmd *cmd = static_cast<t_cmd *>(ptr);
    if (cmd == NULL)
        return;
    ko_cmd_empty(cmd);
    free(cmd);
}
