// The command parser: ko_cmds_parser for a whole formatted line, ko_cmd_parser for one
// pipeline segment (the path every segment of a line takes), and its steps over the
// segment's words, split once: ko_redirection_parse, the arguments and ko_executable_parse.
// ko_args_parse is the arguments step for a text of its own.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "builtins/table.h"
#include "cmd/cmd.h"
#include "env/env.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "support/strings/list.h"
#include "support/strings/strings.h"
#include "utils/utils.h"

// Input redirections first, then output ones: a segment's output files are only created once
// its input redirections have succeeded. text, when given, loses the words of each kind that
// succeeded. A segment without any word that may be an operator, as most are, has nothing to
// check, open or cut: both sides stay empty.
static int ko_redirection_parse(t_data *data, t_segment *seg, t_cmd *cmd, char *text) {
    const bool plain = seg->taken == NULL;
    const int in_fd = plain ? -1 : ko_infile_of(data, seg);
    if (in_fd == kSegmentLeftOut)
        return 1;
    t_unique_fd in(in_fd);
    if (text != NULL)
        ko_segment_cut(seg, text, t_pairing::input);
    const int out = plain ? -1 : ko_outfile_of(data, seg);
    if (out == kSegmentLeftOut)
        return 1;
    if (text != NULL)
        ko_segment_cut(seg, text, t_pairing::output);
    cmd->fd_in[0] = in.release();
    cmd->fd_in[1] = -1;
    cmd->fd_out[0] = out;
    cmd->fd_out[1] = -1;
    return 0;
}

// The words keep their quote characters; each is expanded after the split, so a value with
// spaces stays one word and an empty value leaves an empty word. text is the segment's: when
// it holds no dollar sign, no word does.
static int ko_args_of(t_data *data, t_segment *seg, t_cmd *cmd, const char *text) {
    char **tab = ko_segment_args(seg);
    if (tab == NULL)
        return 1;
    // Packed words hold no dollar sign: none is replaced in their block.
    const bool dollars = !seg->packed && strchr(text, '$') != NULL;
    for (size_t i = 0; dollars && tab[i] != NULL; ++i) {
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
    cmd->args_block = seg->packed;
    return 0;
}

int ko_args_parse(t_data *data, char *cmd_str, t_cmd *cmd) {
    t_segment seg;
    if (!ko_segment_split(&seg, cmd_str, t_pairing::none))
        return 1;
    return ko_args_of(data, &seg, cmd, cmd_str);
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
        cmd->executable = ko_get_executable(data->env, cmd->args[0], &cmd->code);
    }
    return cmd->own_cmd;
}

// A segment that failed keeps its record, emptied: it runs nothing, and its place among the
// line's codes and at the ends of the pipeline stays taken.
static void ko_leave_out(t_cmd *cmd, int code) {
    ko_cmd_args_free(cmd);
    cmd->executable = NULL;
    cmd->own_cmd = false;
    for (int *fds : {cmd->fd_in, cmd->fd_out}) {
        ko_closer(fds);
        fds[0] = -1;
        fds[1] = -1;
    }
    cmd->left_out = true;
    cmd->code = code;
}

// One segment's record, filled in the order the segment is read: its words split once and
// its redirections opened from their list, its other words expanded, its built-in or program
// found. A segment that fails keeps an empty record (everything it opened has been closed)
// with the code its walk recorded: 1 when a check or step wrote 1 (the next command handled
// shows it in $?), otherwise the line's code as it was. NULL only when no record could be had.
// text, when given, loses its redirection words as well. cmd, when given, is an empty record
// to fill; otherwise one is allocated.
static t_cmd *ko_cmd_build(t_data *data, t_cmd *cmd, const char *cmd_str, char *text,
                           t_plain plain) {
    if (cmd == NULL)
        cmd = static_cast<t_cmd *>(ko_malloc(sizeof(t_cmd)));
    if (cmd == NULL) {
        ko_malloc_failed();
        ko_skip_heredocs_in(cmd_str);
        return NULL;
    }
    *cmd = t_cmd{}; // the fields start empty, set as fields rather than as cleared bytes
    cmd->code = kCodeKept;
    t_segment seg;
    // A segment that cannot even be split (memory ran out) fails like a check, so that the
    // line does not pass for a success; its here-documents are still read off.
    if (!ko_segment_split(&seg, cmd_str, t_pairing::both, plain)) {
        ko_skip_heredocs_in(cmd_str);
        ko_segment_failed(data, &seg);
        ko_leave_out(cmd, seg.code);
        return cmd;
    }
    if (ko_redirection_parse(data, &seg, cmd, text) != 0) {
        ko_leave_out(cmd, seg.code);
        return cmd;
    }
    // Words that cannot be expanded (memory ran out) fail the segment like a check.
    if (ko_args_of(data, &seg, cmd, cmd_str) != 0) {
        ko_segment_failed(data, &seg);
        ko_leave_out(cmd, seg.code);
        return cmd;
    }
    ko_executable_parse(data, cmd);
    return cmd;
}

// One segment parsed and appended after *tail, which then names the new last node; false
// when the segment has no place in the list (no memory for its record: reported). The record
// and node that the last line left spare are used first.
static bool ko_cmd_append(t_data *data, const char *cmd_str, char *text, t_plain plain,
                          t_list **tail) {
    t_list *element = data->spare;
    data->spare = NULL;
    t_cmd *cmd = ko_cmd_build(data, element != NULL ? static_cast<t_cmd *>(element->content) : NULL,
                              cmd_str, text, plain);
    if (cmd == NULL)
        return false;
    if (element == NULL)
        element = ko_lstnew(cmd);
    if (element == NULL) {
        ko_malloc_failed();
        ko_cmddel(cmd);
        return false;
    }
    element->next = NULL;
    if (*tail == NULL)
        *data->cmds = element;
    else
        (*tail)->next = element;
    *tail = element;
    return true;
}

// 1 when the segment was left out: its empty record is appended all the same, unless there
// was no memory for it. cmd_str loses its redirection words.
int ko_cmd_parser(t_data *data, char *cmd_str) {
    t_list *tail = ko_lstlast(*data->cmds);
    if (!ko_cmd_append(data, cmd_str, cmd_str, ko_plain_of(cmd_str), &tail))
        return 1;
    return static_cast<t_cmd *>(tail->content)->left_out ? 1 : 0;
}

// Whether line, which is not plain, holds a pipe sign outside quotes; the C library's search
// tells of most that they hold none at all before any quote is looked at.
static bool ko_has_pipe(const char *line) {
    if (strchr(line, '|') == NULL)
        return false;
    t_quote_scan q = ko_scan_start(line);
    ko_scan_to_bare(&q, '|');
    return !ko_scan_end(&q);
}

// A line's segments, split on the pipe signs outside quotes; a line without any is its own
// only segment, not copied (into whole). NULL when memory ran out (said).
static const char *const *ko_segments_of(const char *line, t_plain plain, const char *whole[2],
                                         char ***tab) {
    whole[0] = line;
    whole[1] = NULL;
    *tab = NULL;
    if (line[0] != '\0' && (plain != t_plain::other || !ko_has_pipe(line)))
        return whole;
    *tab = ko_split_quoted(line, '|');
    if (*tab == NULL)
        ko_malloc_failed();
    return *tab;
}

// Every segment has a record, in the order of the line, a failed one too (left out): the
// executor joins the commands around a left-out segment in the middle, and lets a left-out one
// at either end stand where the line meets the shell's input or output, so that nothing crosses
// there. A segment that cannot even get a record loses its place, and then the line cannot run
// as written: it is dropped (the bodies of its later here-documents are still read off) and the
// exit code is 1. Ctrl-C during a segment drops the whole line too: the records made so far are
// released (their descriptors closed), the exit code is put back as the earlier segments left
// it, and nothing further is read or opened. The list's tail is kept at hand so that a long
// line is not walked once per segment.
int ko_cmds_parser(t_data *data, const char *line) {
    return ko_cmds_parser(data, line, ko_plain_of(line));
}

int ko_cmds_parser(t_data *data, const char *line, t_plain plain) {
    ko_line_start();
    const char *whole[2];
    char **tab = NULL;
    const char *const *segments = ko_segments_of(line, plain, whole, &tab);
    if (segments == NULL) {
        ko_skip_heredocs_in(line);
        return 1;
    }
    t_list *tail = ko_lstlast(*data->cmds);
    bool lost = false;
    for (size_t i = 0; segments[i] != NULL; ++i) {
        if (lost) {
            ko_skip_heredocs_in(segments[i]);
            continue;
        }
        const int exit_code = data->exit_code;
        // The only segment of a line is as plain as the line.
        const t_plain seg_plain = tab == NULL ? plain : ko_plain_of(segments[i]);
        lost = !ko_cmd_append(data, segments[i], NULL, seg_plain, &tail);
        if (ko_line_cancelled()) {
            data->exit_code = exit_code;
            ko_lstclear(data->cmds, ko_cmddel);
            if (tab != NULL)
                ko_freer_tab(tab);
            return 1;
        }
    }
    if (tab != NULL)
        ko_freer_tab(tab);
    if (lost) {
        ko_lstclear(data->cmds, ko_cmddel);
        data->exit_code = 1;
        return 1;
    }
    if (*data->cmds != NULL) {
        ko_add_fd(static_cast<t_cmd *>((*data->cmds)->content)->fd_in, 0);
        ko_add_fd(static_cast<t_cmd *>(tail->content)->fd_out, 1);
    }
    return 0;
}

void ko_cmds_done(t_data *data) {
    t_list *first = *data->cmds;
    if (first != NULL && data->spare == NULL) {
        *data->cmds = first->next;
        first->next = NULL;
        ko_cmd_empty(static_cast<t_cmd *>(first->content));
        data->spare = first;
    }
    ko_lstclear(data->cmds, ko_cmddel);
}
