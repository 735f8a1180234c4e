// The shell's table, as the line editor module holds it.
#pragma once

#include "input/editor_module.h"

// The table the shell handed over (NULL before). Built as a module, the module's calls to the
// shell's write loop and terminal care (editor.cpp names them as the shell does) go through it
// (editor_shell.cpp); linked into the shell itself, they are the shell's own functions.
const t_editor_shell *ko_editor_shell(void);
