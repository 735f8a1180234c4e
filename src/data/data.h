// The shell-wide record and the text of the exit code that $? expands to.
#pragma once

#include <cstddef>

#include "support/strings/list.h"

struct s_data {
    t_list **env;              // cell holding the head of the environment list
    t_list **cmds;             // cell holding the head of the current line's command list
    int exit_code;             // the shell's exit code; becomes the process status
    char *exit_code_str;       // decimal text of exit_code at its last regeneration, or NULL
    bool line_failed;          // a step of the running line failed: its code is 1 after the waits
    unsigned long memory_seen; // ko_malloc_failures() when the main loop last looked
    t_list *spare;             // an emptied record in its node, kept for the next line, or NULL
};
typedef struct s_data t_data;

int ko_gen_exit_code(t_data *data);

// The working directory as a new string, or NULL after "Error getcwd" and a newline on fd.
// Lives beside the pwd built-in.
char *get_pwd(int fd);
// getcwd's room: a working directory that needs more, with its NUL, cannot be read.
constexpr size_t kPathSize = 4096;
// The working directory into buf, of kPathSize bytes; false after "Error getcwd" and a newline
// on fd. Nothing is allocated, so the prompt of every line costs no memory.
bool ko_pwd_into(char *buf, int fd);
