// The line editor module: the one interface between the shell and the shared object that holds
// every call into Readline (the line editor of editor.cpp, the Readline side of completion and
// of the history). The shell opens it with dlopen only when its commands come from a terminal,
// so that a script or -c never loads Readline, and a Readline that cannot be loaded never keeps
// a terminal session from starting (the shell then reads its lines itself).
//
// The module exports two names and nothing else:
//   tindrevel_editor_build  a string, the build this module belongs to (kEditorBuild as the
//                           shell was built with it); the shell compares it before anything
//                           else, and a module of another build is closed again unused;
//   tindrevel_editor_open   a t_editor_open: given the shell's table, the module's own.
// The module reaches the shell only through the table it is given (the shell exports nothing):
// the write loop and the output policy, the terminal's care, and completion's look-ups.
// Everything in both tables is called from the shell's one thread, never from a signal handler:
// the handlers and their flags are the signals room's, which the editor asks through the table.
#pragma once

#include <csignal>
#include <cstddef>

#include "input/editor.h"

#define TINDREVEL_EDITOR_BUILD_NAME "tindrevel_editor_build"
#define TINDREVEL_EDITOR_OPEN_NAME "tindrevel_editor_open"

// What a Tab completes the word with, as the shell decided from the line (completion.h).
enum class t_completion_kind {
    nothing,   // no completion is offered for this word
    variables, // names of the environment store, after the word's last `$`
    commands,  // built-in names and the programs of PATH
    files,     // file names of the text given
};

// What the module needs of the shell.
struct s_editor_shell {
    // The support library's write-everything loop (under the output policy): 0, or the errno
    // of the write that failed.
    int (*write_all)(int fd, const char *bytes, size_t n);
    // Says that memory ran out ("tindrevel: malloc failed"), counted for the line's status.
    void (*malloc_failed)(void);
    // Makes fd blocking again after a read failed with EAGAIN; whether it did.
    bool (*block_again)(int fd);
    // Clears the write-error cell and ends a give-up of Ctrl-C's (output.h).
    void (*clear_write_error)(void);
    // The terminal's care (terminal.h).
    void (*terminal_mend_file)(void);
    bool (*terminal_reclaim)(int fd);
    // What the editor asks of the signals room (signals.h): its count of Ctrl-C, whether a
    // command line is edited, Readline's care of a signal and its echo of ^C, Ctrl-\'s redraw,
    // and the SIGQUIT handler given back to the shell.
    unsigned long (*signals_interrupts)(void);
    void (*signals_editing)(bool on);
    void (*signals_readline_passes)(bool on);
    bool (*signals_echoed)(void);
    void (*signals_echo_reset)(void);
    bool (*signals_redraw_asked)(void);
    void (*signals_redraw_done)(void);
    void (*signals_take_quit)(void);
    // Completion: for the word text from start to end of line, what it completes with; *spelled
    // is a new string (files only, else NULL) to complete in place of text, its head spelled
    // out. *no_space: nothing is to be added after a single match. *failed when memory ran out,
    // which the shell has said on a line of its own (the line is then to be drawn again).
    t_completion_kind (*completion_plan)(const char *line, const char *text, int start, int end,
                                         char **spelled, bool *no_space, bool *failed);
    // The matches of a variables or commands plan, one per call as a Readline generator hands
    // them out (each a new string, NULL after the last); *failed as for the plan.
    char *(*completion_match)(t_completion_kind kind, const char *text, int state, bool *failed);
};
typedef struct s_editor_shell t_editor_shell;

// What the shell calls in the module (editor.h says what each does).
struct s_editor {
    // Readline's settings, completion's and the history's bound, once, before the first line.
    void (*setup)(void);
    char *(*read)(const char *prompt, bool command, const volatile sig_atomic_t *watch,
                  t_editor_end *end);
    // Whether a Ctrl-C came that the editor has not acted on yet.
    bool (*interrupted)(void);
    // Enters a line into Readline's history (the history file is the shell's).
    void (*remember)(const char *line);
    // Enters the lines of text[0 .. len), each ended by a newline, at most keep of them: the
    // lines the history file kept, at start (history_editor.h).
    void (*remember_all)(char *text, size_t len, size_t keep);
};
typedef struct s_editor t_editor;

typedef const t_editor *t_editor_open(const t_editor_shell *shell);

// Linked into the program itself (one binary with Readline linked in, and the tests), the
// module's entry is called directly.
extern "C" const t_editor *tindrevel_editor_open(const t_editor_shell *shell);
