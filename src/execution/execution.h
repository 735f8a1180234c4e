// Runs the command list of one line: pipes, built-ins in the shell, programs in children.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "data/data.h"

int ko_cmds_executor(t_data *data);

// The writer children that hand a built-in's piped output on, which the main loop waits for
// with the line's programs: whether pid was one of them (it is then forgotten), and how many
// have not been reaped yet.
bool ko_forget_writer(pid_t pid);
size_t ko_writers_left(void);

// Whether a step of the last line failed (reported where it failed): its exit code is then 1
// once its programs have been waited for, whatever they ended with.
bool ko_line_failed(void);
