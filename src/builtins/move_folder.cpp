// cd (move_folder) and make_move, its step for paths taken from the working directory.
#include <cstdlib>
#include <unistd.h>

#include "builtins/builtins.h"
#include "data/data.h"
#include "support/support.h"

namespace {

// cd's own wording, on standard error and without a newline.
void ko_cd_error(const char *message) {
    ko_putstr_fd(const_cast<char *>(message), 2);
}

int ko_change_to(const char *path) {
    if (chdir(path) == 0)
        return 0;
    ko_cd_error("No suck file or directory");
    return 1;
}

} // namespace

// The working directory, "/" and the path. When the working directory cannot be read it
// counts as empty, so the path is taken from the root directory.
int make_move(char *path, const t_sink *out) {
    char *tail = ko_strjoin("/", path);
    if (tail == NULL) {
        ko_malloc_failed();
        return 1;
    }
    char *target = tail;
    char *cwd = get_pwd(out);
    if (cwd != NULL) {
        target = ko_strfjoin(cwd, tail);
        if (target == NULL) {
            free(cwd);
            free(tail);
            ko_malloc_failed();
            return 1;
        }
    }
    int result = ko_change_to(target);
    free(target);
    return result;
}

// With no word at all, the caller has found no usable HOME.
int move_folder(char **args, const t_sink *out) {
    if (args[0] == NULL) {
        ko_cd_error("cd: HOME not set");
        return 1;
    }
    if (args[1] != NULL) {
        ko_cd_error("cd: too many argument");
        return 1;
    }
    char *path = args[0];
    if (path[0] == '/' || ko_strncmp(path, "..", ko_strlen(path)) == 0)
        return ko_change_to(path);
    return make_move(path, out);
}

int make_move(char *path, int fd) {
    const t_sink out = ko_sink_fd(fd);
    return make_move(path, &out);
}

int move_folder(char **args, int fd) {
    const t_sink out = ko_sink_fd(fd);
    return move_folder(args, &out);
}
