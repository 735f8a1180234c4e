// Tab completion's Readline side (in the line editor module).
#pragma once

#include "input/editor_module.h"

// Installs the completion of built-in and program names, of the store's names and of file
// names in Readline, asking shell for each word's plan and matches. When standard input is not
// a terminal, Tab is bound to insert itself instead.
void ko_completion_editor_setup(const t_editor_shell *shell);
