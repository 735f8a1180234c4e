// The history's Readline side (in the line editor module).
#pragma once

#include <cstddef>

// Enters the lines of text[0 .. len), each ended by a newline, into Readline's history, at most
// keep of them; empty lines are passed over. Memory that runs out is said once, and the lines
// entered so far are kept.
void ko_history_editor_load(char *text, size_t len, size_t keep);
