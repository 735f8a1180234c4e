// Tab completion at the prompt.
#pragma once

#include "data/data.h"

// Installs the completion of built-in and program names and of file names in Readline.
// The program names come from the PATH of `data`'s environment store at the moment Tab is
// pressed. When standard input is not a terminal, Tab is bound to insert itself instead.
void ko_completion_init(t_data *data);
