// The line editor module's entry (editor_module.h): its build, and its table of the editor's
// functions, Readline's settings and the Readline side of the history.
#include "input/editor_module.h"

#include <readline/history.h>
#include <readline/readline.h>

#include "completion/completion_editor.h"
#include "history/history_editor.h"
#include "input/editor_build.h"
#include "input/editor_shell.h"

namespace {

// The history keeps the latest lines only, so that a long session runs in flat memory; the
// count is the one bash users know, doubled.
constexpr int kHistoryLength = 1000;

const t_editor_shell *g_shell = nullptr;

void ko_module_setup(void) {
    stifle_history(kHistoryLength);
    ko_completion_editor_setup(g_shell);
    ko_editor_setup();
}

void ko_module_remember(const char *line) {
    add_history(line);
}

const t_editor kEditor = {
    ko_module_setup,    ko_editor_read,         ko_editor_interrupted,
    ko_module_remember, ko_history_editor_load,
};

} // namespace

const t_editor_shell *ko_editor_shell(void) {
    return g_shell;
}

extern "C" {

__attribute__((visibility("default"))) extern const char tindrevel_editor_build[];
const char tindrevel_editor_build[] = TINDREVEL_EDITOR_BUILD;

__attribute__((visibility("default"))) const t_editor *
tindrevel_editor_open(const t_editor_shell *shell) {
    g_shell = shell;
    return &kEditor;
}
}
