// The terminal's line editor: one line at a time through Readline's own readline(), with
// Readline's own handling of signals while it reads. It is built into the line editor module
// (editor_module.h), through whose table the input room calls it; it calls nothing of the
// input room.
#pragma once

#include <csignal>

// How a read ended.
enum class t_editor_end {
    line,      // a line was accepted
    end,       // end of input (Ctrl-D on an empty line)
    cancelled, // Ctrl-C abandoned a here-document line
    failed,    // the terminal could not be read; errno says why
};

// Readline's settings for the terminal, once, before the first line.
void ko_editor_setup(void);

// The next line typed after prompt, as a new string the caller releases (NULL unless end is
// line). A command line abandoned by Ctrl-C gives way to a fresh prompt here; a here-document
// line (command false) abandoned by Ctrl-C, which sets *watch to -1, ends as cancelled.
char *ko_editor_read(const char *prompt, bool command, const volatile sig_atomic_t *watch,
                     t_editor_end *end);

// Whether a Ctrl-C came that the editor has not acted on yet: between lines, for a wait that
// Ctrl-C ends (the count is the signals room's). Async-signal-safe.
bool ko_editor_interrupted(void);
