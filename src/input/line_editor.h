// The shell's side of the line editor module (editor_module.h): finding, checking and opening
// it, once, when the commands come from a terminal, and the editor it gives.
#pragma once

#include "input/editor_module.h"

// Opens the line editor, once: whether it is there. When it cannot be loaded (missing, from
// another build of the shell, its Readline missing or not loadable), that is said once,
// "tindrevel: line editor: REASON", and the terminal's lines are read without it. The module is
// looked for where the installed layout puts it beside the binary (the build tree has the same
// layout), then in the folder compiled in.
bool ko_line_editor_load(void);
// The line editor, once loaded; NULL before, and when it could not be.
const t_editor *ko_line_editor(void);
// Uses the editor linked into the program (the tests that link the editor's own objects).
void ko_line_editor_link(t_editor_open *open);
// Enters a line into the editor's history; nothing without an editor.
void ko_line_editor_remember(const char *line);
// Enters the lines of text[0 .. len), each ended by a newline, at most keep of them, into the
// editor's history; nothing without an editor.
void ko_line_editor_remember_all(char *text, size_t len, size_t keep);
// Whether a Ctrl-C came at the terminal that the editor has not acted on yet; false without an
// editor.
bool ko_line_editor_interrupted(void);
