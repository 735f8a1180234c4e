// export: lists the store, or gives names values (NAME=VALUE, NAME+=MORE, or a bare NAME).
// Its listing and its messages go to the command's output descriptor.
#include <cstdlib>

#include "builtins/builtins.h"
#include "env/env.h"
#include "support/support.h"
#include "utils/utils.h"

// Each line of the listing and each message is one output call, so that a line appended to a
// shared file stays whole.
static int error(char *str, const t_sink *out) {
    ko_sink_printf(out, "bash: export: `%s': not a valid identifier\n", str);
    return 1;
}

void print_export(t_list **env, const t_sink *out) {
    if (env == NULL)
        return;
    for (t_list *node = *env; node != NULL && node->next != NULL; node = node->next) {
        t_env *var = static_cast<t_env *>(node->content);
        if (var->value != NULL)
            ko_sink_printf(out, "declare -x %s=\"%s\"\n", var->key, var->value);
        else
            ko_sink_printf(out, "declare -x %s\n", var->key);
    }
}

// Memory that runs out while a word is stored is said (ko_malloc_failed), never taken for a
// bad name; the store keeps what it had for that word, and export's result is 1.
static int no_memory(char *name, char *value) {
    free(name);
    free(value);
    ko_malloc_failed();
    return 1;
}

// Splits a word holding "=" into a new name and a new value. The append form NAME+=MORE drops
// the "+" and gives the stored value followed by MORE.
int set_key_value_export(t_list **env, char *args, char **key, char **value) {
    ssize_t equal = ko_strnchr(args, '=');
    if (equal < 0)
        return 1;
    char *name = ko_strndup(args, static_cast<size_t>(equal));
    if (name == NULL) {
        no_memory(NULL, NULL);
        return kExportNoMemory;
    }
    if (name[0] == '\0') {
        free(name);
        return 1;
    }
    const char *rest = args + equal + 1;
    char *joined = NULL;
    if (possible_key(name) == kNameThenPlus) {
        name[ko_strlen(name) - 1] = '\0';
        char *stored = get_value_by_key(name, env);
        if (stored != NULL)
            joined = ko_strjoin(stored, rest);
        else
            joined = ko_strdup(rest);
    } else {
        joined = ko_strdup(rest);
    }
    if (joined == NULL) {
        no_memory(name, NULL);
        return kExportNoMemory;
    }
    *key = name;
    *value = joined;
    return 0;
}

int add_export(t_list **env, char *args, const t_sink *out) {
    // NAME=VALUE for a name already stored: the name is looked up in the word itself, as it
    // keeps its own key, and the value is made only when it changes. A value without memory
    // leaves the stored one as it was.
    const ssize_t equal = ko_strnchr(args, '=');
    if (equal > 0 && possible_key(args, static_cast<size_t>(equal)) == kName) {
        if (t_env *var = find_var(args, static_cast<size_t>(equal), env)) {
            char *rest = args + equal + 1;
            if (var->value == NULL || ko_strcmp(var->value, rest) != 0) {
                char *value = ko_strdup(rest);
                if (value == NULL)
                    return no_memory(NULL, NULL);
                free(var->value);
                var->value = value;
            }
            return 0;
        }
    }
    char *name = NULL;
    char *value = NULL;
    if (equal >= 0) {
        const int split = set_key_value_export(env, args, &name, &value);
        if (split == kExportNoMemory)
            return 1;
        if (split != 0)
            return error(args, out);
    } else {
        name = ko_strdup(args);
        if (name == NULL)
            return no_memory(NULL, NULL);
        char *stored = get_value_by_key(name, env);
        if (stored != NULL && (value = ko_strdup(stored)) == NULL)
            return no_memory(name, NULL);
        if (possible_key(name) == kNameThenPlus) {
            error(name, out);
            free(name);
            free(value);
            return 1;
        }
    }
    if (possible_key(name) == kNotAName) {
        free(name);
        free(value);
        return error(args, out);
    }
    // A name already stored takes the new value and keeps its own key; a new one takes both.
    // When nothing is stored, both strings are still ours.
    if (set_value_by_key(name, value, env) == kStored)
        free(name);
    else if (create_value_by_key(name, value, env) != 0)
        return no_memory(name, value);
    return 0;
}

int ko_export(t_list **env, char **args, const t_sink *out) {
    if (args == NULL || args[0] == NULL) {
        print_export(env, out);
        return 0;
    }
    int result = 0;
    for (size_t i = 0; args[i] != NULL; i++)
        if (add_export(env, args[i], out) != 0)
            result = 1;
    return result;
}

void print_export(t_list **env, int fd) {
    const t_sink out = ko_sink_fd(fd);
    print_export(env, &out);
}

int add_export(t_list **env, char *args, int fd) {
    const t_sink out = ko_sink_fd(fd);
    return add_export(env, args, &out);
}

int ko_export(t_list **env, char **args, int fd) {
    const t_sink out = ko_sink_fd(fd);
    return ko_export(env, args, &out);
}
