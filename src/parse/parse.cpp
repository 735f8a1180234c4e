// The command parser: ko_cmds_parser for a whole formatted line, ko_cmd_parser for one
// pipeline segment, and its steps ko_redirection_parse, ko_args_parse and
// ko_executable_parse.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "builtins/table.h"
#include "env/env.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/list.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

// Input redirections first, then output ones: a segment's output files are only created once
// its input redirections have succeeded.
static int ko_redirection_parse(t_data *data, char *cmd_str, t_cmd *cmd) {
    const int in_fd = ko_infile(data, cmd_str);
    if (in_fd == kSegmentLeftOut)
        return 1;
    UniqueFd in(in_fd);
    const int out = ko_outfile(data, cmd_str);
    if (out == kSegmentLeftOut)
        return 1;
    cmd->fd_in[0] = in.release();
    cmd->fd_in[1] = -1;
    cmd->fd_out[0] = out;
    cmd->fd_out[1] = -1;
    return 0;
}

// The words keep their quote characters; each is expanded after the split, so a value with
// spaces stays one word and an empty value leaves an empty word.
int ko_args_parse(t_data *data, char *cmd_str, t_cmd *cmd) {
    char **tab = ko_split_quoted(cmd_str, ' ');
    if (tab == NULL)
        return 1;
    for (size_t i = 0; tab[i] != NULL; ++i) {
        // A word without a dollar sign expands to itself: it is kept, not copied.
        if (strchr(tab[i], '$') == NULL)
            continue;
        char *str = ko_env_filler(data, tab[i]);
        if (str == NULL) {
            ko_freer_tab(tab);
            return 1;
        }
        free(tab[i]);
        tab[i] = str;
    }
    cmd->args = tab;
    return 0;
}

int ko_executable_parse(t_data *data, t_cmd *cmd) {
    cmd->own_cmd = false;
    cmd->executable = NULL;
    if (cmd->args[0] == NULL)
        return cmd->own_cmd;
    if (ko_builtin_of(cmd->args[0]) != t_builtin::none) {
        cmd->own_cmd = true;
        cmd->executable = cmd->args[0];
    } else {
        cmd->executable = ko_get_executable(data->env, cmd->args[0]);
    }
    return cmd->own_cmd;
}

// One segment's record, filled in the order the segment is read: its redirections opened,
// its words split and expanded, its built-in or program found. NULL when the segment is left
// out (everything it opened has been closed); a program that is not found leaves a record.
static t_cmd *ko_cmd_build(t_data *data, char *cmd_str) {
    t_cmd *cmd = static_cast<t_cmd *>(ko_calloc(1, sizeof(t_cmd)));
    if (cmd == NULL) {
        ko_eprintf("tindrevel: malloc failed\n");
        ko_skip_heredocs(cmd_str);
        return NULL;
    }
    if (ko_redirection_parse(data, cmd_str, cmd) != 0) {
        free(cmd);
        return NULL;
    }
    if (ko_args_parse(data, cmd_str, cmd) != 0) {
        ko_cmddel(cmd);
        return NULL;
    }
    ko_executable_parse(data, cmd);
    return cmd;
}

// The record in a new list node, or NULL (the record released) without a message.
static t_list *ko_cmd_node(t_data *data, char *cmd_str) {
    t_cmd *cmd = ko_cmd_build(data, cmd_str);
    if (cmd == NULL)
        return NULL;
    t_list *element = ko_lstnew(cmd);
    if (element == NULL)
        ko_cmddel(cmd);
    return element;
}

int ko_cmd_parser(t_data *data, char *cmd_str) {
    t_list *element = ko_cmd_node(data, cmd_str);
    if (element == NULL)
        return 1;
    ko_lstadd_back(data->cmds, element);
    return 0;
}

// A segment that fails has no record, so the others close ranks: the records around it are
// piped into each other. The list's tail is kept at hand so that a long line is not walked
// once per segment. Ctrl-C during a segment drops the whole line instead: the records made
// so far are released (their descriptors closed), the exit code is put back as the earlier
// segments left it, and nothing further is read or opened.
int ko_cmds_parser(t_data *data, const char *line) {
    ko_line_start();
    char **tab = ko_split_quoted(line, '|');
    if (tab == NULL) {
        ko_eprintf("tindrevel: malloc failed\n");
        ko_skip_heredocs(line);
        return 1;
    }
    t_list *tail = ko_lstlast(*data->cmds);
    for (size_t i = 0; tab[i] != NULL; ++i) {
        const int exit_code = data->exit_code;
        t_list *element = ko_cmd_node(data, tab[i]);
        if (ko_line_cancelled()) {
            data->exit_code = exit_code;
            ko_lstclear(data->cmds, ko_cmddel);
            ko_freer_tab(tab);
            return 1;
        }
        if (element == NULL)
            continue;
        if (tail == NULL)
            *data->cmds = element;
        else
            tail->next = element;
        tail = element;
    }
    if (*data->cmds != NULL) {
        ko_add_fd(static_cast<t_cmd *>((*data->cmds)->content)->fd_in, 0);
        ko_add_fd(static_cast<t_cmd *>(tail->content)->fd_out, 1);
    }
    ko_freer_tab(tab);
    return 0;
}
