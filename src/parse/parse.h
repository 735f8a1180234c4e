// Turns a formatted line into the command list of the shell-wide record.
#pragma once

#include "cmd/cmd.h"
#include "data/data.h"
#include "utils/utils.h"

int ko_cmds_parser(t_data *data, const char *line);
// The same for a line whose ko_plain_of the caller already knows.
int ko_cmds_parser(t_data *data, const char *line, t_plain plain);
int ko_cmd_parser(t_data *data, char *cmd_str);
int ko_args_parse(t_data *data, char *cmd_str, t_cmd *cmd);
int ko_executable_parse(t_data *data, t_cmd *cmd);
// Releases the records of a line that has run. The first is emptied and kept, in its node, as
// data->spare, which the next line's first segment fills: a line of one command allocates no
// record. The spare goes with ko_lstclear(&data->spare, ko_cmddel).
void ko_cmds_done(t_data *data);
