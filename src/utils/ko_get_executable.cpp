// Program lookup: ko_get_executable chooses between testing a path-like name
// (ko_get_executable_with_path) and searching the directories of PATH
// (ko_get_executable_without_path). Each failure is reported here, once.
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "env/env.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

char *ko_get_executable(t_list **env, const char *name) {
    if (name[0] == '.' || name[0] == '/')
        return ko_get_executable_with_path(name);
    return ko_get_executable_without_path(env, name);
}

char *ko_get_executable_with_path(const char *name) {
    if (access(name, F_OK) == -1) {
        ko_eprintf("tindrevel: %s bash: No such file or directery\n", name);
        return NULL;
    }
    if (access(name, X_OK) == -1) {
        ko_eprintf("tindrevel: %s: permission denied\n", name);
        return NULL;
    }
    char *path = ko_strdup(name);
    if (path == NULL)
        ko_eprintf("tindrevel: malloc failed\n");
    return path;
}

// A candidate of the PATH search: something that may be run and is not a directory (which
// passes X_OK but can never be run).
static bool ko_runnable(const char *candidate) {
    struct stat st;
    return access(candidate, X_OK) == 0 && stat(candidate, &st) == 0 && !S_ISDIR(st.st_mode);
}

// The first PATH directory in which the name is runnable wins; a file that exists but may not
// be run, and a directory of that name, are passed over silently. Empty fields are skipped by
// the split, and an empty name (which would name each directory itself) is never found.
char *ko_get_executable_without_path(t_list **env, const char *name) {
    char key[] = "PATH";
    const char *paths = get_value_by_key(key, env);
    // No PATH at all finds nothing, like an empty one.
    if (paths == NULL) {
        ko_eprintf("tindrevel: %s: command not found\n", name);
        return NULL;
    }
    char **tab = ko_split(paths, ':');
    if (tab == NULL) {
        ko_eprintf("tindrevel: malloc failed\n");
        return NULL;
    }
    char *path = NULL;
    for (size_t i = 0; tab[i] != NULL; ++i) {
        char *candidate = ko_strmerger(3, tab[i], "/", name);
        if (candidate == NULL) {
            ko_eprintf("tindrevel: malloc failed\n");
            break;
        }
        if (ko_runnable(candidate)) {
            path = candidate;
            break;
        }
        free(candidate);
    }
    ko_freer_tab(tab);
    if (path == NULL)
        ko_eprintf("tindrevel: %s: command not found\n", name);
    return path;
}
