// The shell's command line: where its commands come from (the terminal or standard input, the
// text given with -c, or a script file), and the options that only print and end.
#pragma once

#include "input/input.h"

enum class t_cmdline_mode {
    standard_input, // no script named: the terminal, a file or a pipe on descriptor 0
    text,           // -c TEXT
    file,           // FILE
};

struct s_cmdline {
    t_cmdline_mode mode; // where the commands come from
    const char *text;    // text: TEXT, as it stands in the process's arguments
    int fd;              // file: the script's own descriptor, until its source takes it over
};
typedef struct s_cmdline t_cmdline;

// Reads the words after the program name into *cmdline. kCmdlineRun when the shell is to run;
// otherwise the status to end with at once: 0 after --help or --version, 2 after a word it
// does not take (with a message and the usage on standard error), 127 or 126 when FILE cannot
// be opened or read (with a message).
constexpr int kCmdlineRun = -1;
int ko_cmdline_read(int ac, char **av, t_cmdline *cmdline);

// The source of the commands: standard input with prompts echoed as always, or a source of
// the text or the script that shows no prompt. NULL when memory runs out (said for a text or
// a script, which then cannot run).
t_input *ko_cmdline_source(t_cmdline *cmdline);
