// Finding, checking and opening the line editor module, and the table of the shell's
// functions handed to it.
//
// The module's file is MODULE_FILE in the folder the install puts it in: first as reached from
// the binary's own folder (TINDREVEL_EDITOR_FROM_BIN, the install's folders relative to each
// other, which the build tree repeats, so that the build's binary finds the build's module),
// then the absolute folder compiled in (a system without /proc). A module of another build is
// closed again before anything of it is used: its build string is compared first.
#include "input/line_editor.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#include "completion/completion.h"
#include "input/editor_build.h"
#include "input/terminal.h"
#include "output/output.h"
#include "signals/signals.h"
#include "support/printf/printf.h"
#include "support/strings/strings.h"

namespace {

const t_editor *g_editor = NULL;
bool g_tried = false;

const t_editor_shell kShell = {
    ko_write_all,           ko_malloc_failed,      ko_block_again,
    ko_clear_write_error,   ko_terminal_mend_file, ko_terminal_reclaim,
    ko_signals_interrupts,  ko_signals_editing,    ko_signals_readline_passes,
    ko_signals_echoed,      ko_signals_echo_reset, ko_signals_redraw_asked,
    ko_signals_redraw_done, ko_signals_take_quit,  ko_completion_plan,
    ko_completion_match,
};

#ifndef TINDREVEL_EDITOR_LINKED

constexpr char kModuleFile[] = "/editor.so";

// The path tried, and why the last try failed. Static: a path may be long, and no frame is to
// hold one.
char g_path[PATH_MAX];
char g_why[PATH_MAX + 128];

// The module's path as reached from the binary's folder; false when the binary's own path is
// not known (no /proc) or the path would not fit.
bool ko_path_from_binary(void) {
    const ssize_t len = readlink("/proc/self/exe", g_path, sizeof g_path);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof g_path)
        return false;
    g_path[len] = '\0';
    char *slash = strrchr(g_path, '/');
    if (slash == NULL)
        return false;
    *slash = '\0';
    const size_t at = strlen(g_path);
    return snprintf(g_path + at, sizeof g_path - at, "/%s%s", TINDREVEL_EDITOR_FROM_BIN,
                    kModuleFile) < static_cast<int>(sizeof g_path - at);
}

// Opens and checks the module at g_path: its table, or NULL with g_why set.
const t_editor *ko_open_module(void) {
    void *module = dlopen(g_path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        const char *err = dlerror();
        snprintf(g_why, sizeof g_why, "%s", err != NULL ? err : g_path);
        return NULL;
    }
    const char *build = static_cast<const char *>(dlsym(module, TINDREVEL_EDITOR_BUILD_NAME));
    if (build == NULL || strcmp(build, TINDREVEL_EDITOR_BUILD) != 0) {
        snprintf(g_why, sizeof g_why, "%s: %s", g_path,
                 build == NULL ? "not a line editor of this shell"
                               : "from another build of the shell");
        dlclose(module);
        return NULL;
    }
    void *entry = dlsym(module, TINDREVEL_EDITOR_OPEN_NAME);
    const t_editor *editor =
        entry != NULL ? reinterpret_cast<t_editor_open *>(entry)(&kShell) : NULL;
    if (editor == NULL) {
        snprintf(g_why, sizeof g_why, "%s: not a line editor of this shell", g_path);
        dlclose(module);
    }
    return editor;
}

// Whether a failed try found no file at g_path at all.
bool ko_missing(void) {
    return access(g_path, F_OK) != 0 && errno == ENOENT;
}

// The module beside the binary, else the one in the folder compiled in when there is none
// beside it; NULL with g_why set (the reason beside the binary when neither folder has one).
const t_editor *ko_find_module(void) {
    static char first_why[sizeof g_why];
    first_why[0] = '\0';
    if (ko_path_from_binary()) {
        if (const t_editor *editor = ko_open_module())
            return editor;
        if (!ko_missing())
            return NULL;
        snprintf(first_why, sizeof first_why, "%s", g_why);
    }
    snprintf(g_path, sizeof g_path, "%s%s", TINDREVEL_EDITOR_DIR, kModuleFile);
    if (const t_editor *editor = ko_open_module())
        return editor;
    if (first_why[0] != '\0' && ko_missing())
        snprintf(g_why, sizeof g_why, "%s", first_why);
    return NULL;
}

#endif

} // namespace

bool ko_line_editor_load(void) {
    if (g_tried)
        return g_editor != NULL;
    g_tried = true;
#ifdef TINDREVEL_EDITOR_LINKED
    g_editor = tindrevel_editor_open(&kShell);
#else
    g_editor = ko_find_module();
    if (g_editor == NULL)
        ko_eprintf("tindrevel: line editor: %s\n", g_why);
#endif
    return g_editor != NULL;
}

const t_editor *ko_line_editor(void) {
    return g_editor;
}

void ko_line_editor_link(t_editor_open *open) {
    g_tried = true;
    g_editor = open(&kShell);
}

void ko_line_editor_remember(const char *line) {
    if (g_editor != NULL)
        g_editor->remember(line);
}

void ko_line_editor_remember_all(char *text, size_t len, size_t keep) {
    if (g_editor != NULL)
        g_editor->remember_all(text, len, keep);
}

bool ko_line_editor_interrupted(void) {
    return g_editor != NULL && g_editor->interrupted();
}
