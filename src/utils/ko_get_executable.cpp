// Program lookup: ko_get_executable chooses between testing a path-like name
// (ko_get_executable_with_path) and searching the directories of PATH
// (ko_get_executable_without_path). Each failure is reported here, once, and given the exit
// code other shells give it. Also the shell's own program, found once at start-up from the
// name it was started by (ko_find_self).
#include <climits>
#include <cstdlib>
#include <cstring>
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
        ko_malloc_failed();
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
        ko_malloc_failed();
        return ko_fail(code, kNoMemory);
    }
    char *path = NULL;
    int failure = kNotFound;
    for (size_t i = 0; tab[i] != NULL; ++i) {
        char *candidate = ko_strmerger(3, tab[i], "/", name);
        if (candidate == NULL) {
            ko_malloc_failed();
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

namespace {

char g_self[PATH_MAX];     // the shell's own program as an absolute path, or the empty text
const char *g_bare = NULL; // the name it was started by, while not yet searched in PATH

// Puts dir (dlen bytes; none for the working directory), "/" and name into g_self, a relative
// dir taken from the working directory. False when that cannot be read or the path is too long.
bool ko_self_join(const char *dir, size_t dlen, const char *name) {
    size_t at = 0;
    if (dlen == 0 || dir[0] != '/') {
        if (getcwd(g_self, sizeof g_self) == NULL)
            return false;
        at = strlen(g_self);
        g_self[at++] = '/';
    }
    const size_t nlen = strlen(name);
    if (at + dlen + 1 + nlen + 1 > sizeof g_self)
        return false;
    memcpy(g_self + at, dir, dlen);
    at += dlen;
    if (dlen > 0)
        g_self[at++] = '/';
    memcpy(g_self + at, name, nlen + 1);
    return true;
}

// Where the name the shell was started by leads: a path taken as it is (made absolute), a bare
// name searched in the directories of PATH as the shell received it.
bool ko_self_from(const char *name) {
    if (name[0] == '/') {
        if (strlen(name) >= sizeof g_self)
            return false;
        memcpy(g_self, name, strlen(name) + 1);
        return true;
    }
    if (strchr(name, '/') != NULL)
        return ko_self_join("", 0, name);
    const char *paths = getenv("PATH");
    for (const char *dir = paths; dir != NULL && *dir != '\0';) {
        const char *end = strchr(dir, ':');
        const size_t dlen = end == NULL ? strlen(dir) : static_cast<size_t>(end - dir);
        if (dlen > 0 && ko_self_join(dir, dlen, name) && ko_runnable(g_self))
            return true;
        dir = end == NULL ? NULL : end + 1;
    }
    return false;
}

// Whether a directory of PATH (an empty one, the working directory, included) is relative.
bool ko_relative_in_path(void) {
    const char *paths = getenv("PATH");
    for (const char *dir = paths; dir != NULL && *dir != '\0';) {
        if (*dir != '/')
            return true;
        dir = strchr(dir, ':');
        if (dir != NULL)
            ++dir;
    }
    return false;
}

} // namespace

// A path is made absolute at once, while the working directory is still the one it was
// given from; a bare name is searched for only when the shell's own program is first asked
// for, so that start-up makes no calls for it. The search calls getenv, getcwd and access and
// writes g_self: the shell asks before it makes a child (a child of vfork may do none of it).
void ko_find_self(const char *argv0) {
    g_self[0] = '\0';
    g_bare = NULL;
    if (argv0 == NULL)
        return;
    // A login shell is started by its name with a "-" in front.
    if (argv0[0] == '-')
        argv0++;
    if (argv0[0] == '\0')
        return;
    // A relative directory of PATH is taken from the working directory, which is still the
    // start-up one only now.
    if (strchr(argv0, '/') == NULL && !ko_relative_in_path()) {
        g_bare = argv0;
        return;
    }
    if (!ko_self_from(argv0))
        g_self[0] = '\0';
}

const char *ko_self_path(void) {
    if (g_bare != NULL) {
        const char *name = g_bare;
        g_bare = NULL;
        if (!ko_self_from(name))
            g_self[0] = '\0';
    }
    return g_self;
}
