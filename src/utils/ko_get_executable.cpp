// Program lookup: ko_get_executable chooses between testing a path-like name
// (ko_get_executable_with_path) and searching the directories of PATH
// (ko_get_executable_without_path). Each failure is reported here, once, and given the exit
// code other shells give it.
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "env/env.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

namespace {

constexpr int kNotFound = 127;
constexpr int kCannotRun = 126;
constexpr int kNoMemory = 1;

// NULL, with the failure's exit code in *code when the caller asked for it.
char *ko_fail(int *code, int value) {
    if (code != NULL)
        *code = value;
    return NULL;
}

} // namespace

char *ko_get_executable(t_list **env, const char *name, int *code) {
    if (name[0] == '.' || name[0] == '/')
        return ko_get_executable_with_path(name, code);
    return ko_get_executable_without_path(env, name, code);
}

char *ko_get_executable_with_path(const char *name, int *code) {
    if (access(name, F_OK) == -1) {
        ko_eprintf("tindrevel: %s bash: No such file or directery\n", name);
        return ko_fail(code, kNotFound);
    }
    if (access(name, X_OK) == -1) {
        ko_eprintf("tindrevel: %s: permission denied\n", name);
        return ko_fail(code, kCannotRun);
    }
    char *path = ko_strdup(name);
    if (path == NULL) {
        ko_eprintf("tindrevel: malloc failed\n");
        return ko_fail(code, kNoMemory);
    }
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
char *ko_get_executable_without_path(t_list **env, const char *name, int *code) {
    char key[] = "PATH";
    const char *paths = get_value_by_key(key, env);
    // No PATH at all finds nothing, like an empty one.
    if (paths == NULL) {
        ko_eprintf("tindrevel: %s: command not found\n", name);
        return ko_fail(code, kNotFound);
    }
    char **tab = ko_split(paths, ':');
    if (tab == NULL) {
        ko_eprintf("tindrevel: malloc failed\n");
        return ko_fail(code, kNoMemory);
    }
    char *path = NULL;
    int failure = kNotFound;
    for (size_t i = 0; tab[i] != NULL; ++i) {
        char *candidate = ko_strmerger(3, tab[i], "/", name);
        if (candidate == NULL) {
            ko_eprintf("tindrevel: malloc failed\n");
            failure = kNoMemory; // the search was cut short: the name may well exist
            break;
        }
        if (ko_runnable(candidate)) {
            path = candidate;
            break;
        }
        free(candidate);
    }
    ko_freer_tab(tab);
    if (path == NULL) {
        ko_eprintf("tindrevel: %s: command not found\n", name);
        return ko_fail(code, failure);
    }
    return path;
}
