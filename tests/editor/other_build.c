/* A line editor module of another build of the shell: its build string differs, and the shell
   must close it again without calling anything in it. */
#include <stdlib.h>

const char tindrevel_editor_build[] = "0.0.0 another build";

const void *tindrevel_editor_open(const void *shell) {
    (void)shell;
    abort();
}
