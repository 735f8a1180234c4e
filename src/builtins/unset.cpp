// unset: removes variables by name; every word of the command is taken as a name, the command
// word included. Messages go to the command's output descriptor, without a newline.
#include "builtins/builtins.h"
#include "env/env.h"
#include "support/support.h"

static int error(char *str, const t_sink *out) {
    ko_sink_printf(out, "bash: unset: `%s': not a valid identifier", str);
    return 1;
}

// A stored name is removed even when it is not a valid name (names from the process
// environment are stored as they come); only an invalid name that was not stored is reported.
int unset(t_list **env, char **args, const t_sink *out) {
    int result = 0;
    for (size_t i = 0; args != NULL && args[i] != NULL; i++)
        if (delete_by_key(args[i], env) == kNotStored && possible_key(args[i]) == kNotAName)
            result = error(args[i], out);
    return result;
}

int unset(t_list **env, char **args, int fd) {
    const t_sink out = ko_sink_fd(fd);
    return unset(env, args, &out);
}
