// Runs the command list of one line: pipes, built-ins in the shell, programs in children.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "data/data.h"

int ko_cmds_executor(t_data *data);
