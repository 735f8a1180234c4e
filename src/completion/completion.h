// Tab completion at the prompt: what a word completes with, decided here from the line and
// the shell's state; the line editor (its Readline side, completion_editor.cpp) asks.
#pragma once

#include "data/data.h"
#include "input/editor_module.h"

// The store whose PATH and names the completion reads (at the moment Tab is pressed).
void ko_completion_init(t_data *data);

// The plan for the word text, which stands from start to end in line: what it completes with
// (see t_editor_shell::completion_plan).
t_completion_kind ko_completion_plan(const char *line, const char *text, int start, int end,
                                     char **spelled, bool *no_space, bool *failed);
// The matches of a variables or commands plan, one per call (state 0 first), as new strings;
// NULL after the last.
char *ko_completion_match(t_completion_kind kind, const char *text, int state, bool *failed);
