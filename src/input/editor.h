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

// From the SIGINT handler at a terminal, before anything else: notes whether Readline has
// echoed the key already, so that it is not shown twice. Async-signal-safe.
void ko_editor_note_sigint(void);
// From the SIGINT handler: the line being edited is abandoned; between lines, the keys that
// Readline still holds (the rest of a keyboard macro, keys pushed back) are dropped before the
// next line is read. Async-signal-safe.
void ko_editor_interrupt(void);
// From the SIGQUIT handler, after it wrote its bytes: the line being edited is drawn again.
// Async-signal-safe.
void ko_editor_redraw(void);
// 1 while a command line is read (for the SIGINT handler).
int ko_editor_editing(void);
// Whether a Ctrl-C came that the editor has not acted on yet: between lines, for a wait that
// Ctrl-C ends. Async-signal-safe.
bool ko_editor_interrupted(void);
