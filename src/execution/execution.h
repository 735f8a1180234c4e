// Runs the command list of one line: pipes, built-ins in the shell, programs in children.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "data/data.h"

int ko_cmds_executor(t_data *data);

// Whether a step of the last line failed (reported where it failed): its exit code is then 1
// once its programs have been waited for, whatever they ended with.
bool ko_line_failed(void);
