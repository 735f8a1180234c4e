// env: lists the variables taken from the process environment, with their current values.
#include "env/env.h"
#include "builtins/builtins.h"
#include "support/support.h"

int print_env(t_list **env, const t_sink *out) {
    if (env == NULL)
        return 0;
    for (t_list *node = *env; node != NULL && node->next != NULL; node = node->next) {
        t_env *var = static_cast<t_env *>(node->content);
        if (!var->original)
            continue;
        // One output call per line: a line appended to a shared file stays whole.
        ko_sink_printf(out, "%s=%s\n", var->key, var->value != NULL ? var->value : "");
    }
    return 0;
}

int print_env(t_list **env, int fd) {
    const t_sink out = ko_sink_fd(fd);
    return print_env(env, &out);
}
