// Runs the command list of one line: pipes, built-ins in the shell, programs in children.
#pragma once

#include "data/data.h"

int ko_cmds_executor(t_data *data);

// Whether a step of the last line failed although the line went on (a program or a writer
// could not be started): its exit code is then 1, whatever its programs ended with.
bool ko_line_failed(void);
