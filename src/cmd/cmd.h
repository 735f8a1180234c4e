// One command of a pipeline and its release.
#pragma once

struct s_cmd {
    int fd_in[2];     // input pair: slot 0 is read by the command, slot 1 only closed with it
    int fd_out[2];    // output pair, same layout
    int pid;          // child's pid; 0 before a start, -1 when fork failed
    char *executable; // path to run; for a built-in the very pointer args[0]
    char **args;      // the expanded words, NULL-terminated; args[0] is the name
    bool own_cmd;     // args[0] names a built-in
};
typedef struct s_cmd t_cmd;

void ko_cmddel(void *ptr);
