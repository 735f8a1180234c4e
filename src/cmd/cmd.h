// One command of a pipeline and its release.
#pragma once

struct s_cmd {
    int fd_in[2];     // input pair: slot 0 is read by the command, slot 1 only closed with it
    int fd_out[2];    // output pair, same layout
    int pid;          // child's pid; 0 before a start, -1 when fork failed
    char *executable; // path to run; for a built-in the very pointer args[0]
    char **args;      // the expanded words, NULL-terminated; args[0] is the name
    bool args_block;  // args and its words are one block, released by one free
    bool own_cmd;     // args[0] names a built-in
    bool left_out;    // the segment failed while parsed: it runs nothing and holds nothing
    int code;         // the exit code the segment leaves once the line has run, or kCodeKept
    int status;       // its program's wait status once it ended; 0 before
};
typedef struct s_cmd t_cmd;

// What a segment that leaves the exit code as it was holds in its code: a built-in, a segment
// of redirections only, one left out for a reason that sets no code. Every other segment
// leaves a code in the order of the line: a program its status, a program not found 127, one
// that cannot be run 126, a failed check or step 1.
constexpr int kCodeKept = -1;

void ko_cmddel(void *ptr);
// Releases what the record holds (its words, its path, the descriptors the line opened) and
// leaves it as a new record is, t_cmd{}; the record itself stays.
void ko_cmd_empty(t_cmd *cmd);
// Releases cmd->args, word by word or as the one block it is, and empties it.
void ko_cmd_args_free(t_cmd *cmd);
