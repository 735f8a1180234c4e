// Entry, the read-evaluate loop and the waits for a line's programs.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cmd/cmd.h"
#include "cmdline/cmdline.h"
#include "completion/completion.h"
#include "data/data.h"
#include "env/env.h"
#include "execution/execution.h"
#include "format/format.h"
#include "history/history.h"
#include "input/input.h"
#include "input/line_editor.h"
#include "output/output.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "signals/signals.h"
#include "support/support.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

// The most room the raw line's buffer keeps from one line to the next.
constexpr size_t kKeptLineRoom = 65536;

// What ko_cmds_executor and ko_tindrevel answer: the shell goes on with the next line, or
// must end (exit ran, or the executor could not go on).
constexpr int kNextLine = 0;
constexpr int kShellEnds = 1;

// A record's pid before its program was started (a built-in, or nothing to start), and after
// the start failed: there is no child to wait for.
constexpr int kNotStarted = 0;
constexpr int kStartFailed = -1;

} // namespace

// The next command line into line, the main loop's buffer; false at the end of input, or when
// the prompt cannot be built.
static bool ko_get_user_input(t_buf *line) {
    // A script or text named on the command line shows no prompt, so none is built: a working
    // directory that disappears does not end it.
    t_input *in = ko_input_current();
    if (in != NULL && !in->echo)
        return ko_input_line_into(in, "", t_line_use::command, NULL, line);
    // The prompt is rebuilt for every line, so that it follows cd, into one buffer that lasts
    // the run: the working directory and "$ ".
    static char prompt[kPathSize + 2];
    if (!ko_pwd_into(prompt, 2))
        return false;
    memcpy(prompt + strlen(prompt), "$ ", 3);
    return ko_input_line_into(ko_input_current(), prompt, t_line_use::command, NULL, line);
}

// The exit code of a child: its exit status, or 128 plus the signal that ended it.
static int ko_status_code(int status) {
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

static t_cmd *ko_cmd_of(t_data *data, pid_t pid) {
    for (t_list *node = *data->cmds; node != NULL; node = node->next) {
        t_cmd *cmd = static_cast<t_cmd *>(node->content);
        if (!cmd->own_cmd && cmd->pid == pid)
            return cmd;
    }
    return NULL;
}

// What the waits saw of the line's programs.
struct s_waited {
    bool interrupted; // one of them died of SIGINT
    bool broken;      // one of them died of a signal or stopped: its terminal settings go
};
typedef struct s_waited t_waited;

// Waits for the line's programs and the writers that hand text on (built-ins' piped output,
// large here-documents) all together, whichever ends or stops first, so that one stopped
// program never holds the others' wait. Each program's status becomes its record's code.
static t_waited ko_wait_children(t_data *data) {
    size_t left = ko_writers_left();
    for (t_list *node = *data->cmds; node != NULL; node = node->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(node->content);
        if (!cmd->own_cmd && cmd->pid != kNotStarted && cmd->pid != kStartFailed)
            ++left;
    }
    t_waited waited = {false, false};
    while (left > 0) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WUNTRACED);
        if (pid == -1) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The shell has no job control and nothing else would wake a stopped program. (A
        // stop by the terminal, Ctrl-Z or a read from the background, stops the shell's whole
        // group, the shell included, and whoever resumes the group resumes them all.)
        if (WIFSTOPPED(status)) {
            waited.broken = waited.broken || ko_cmd_of(data, pid) != NULL;
            kill(pid, SIGCONT);
            continue;
        }
        ko_signals_forget(pid);
        if (ko_forget_writer(pid)) {
            --left;
            continue;
        }
        t_cmd *cmd = ko_cmd_of(data, pid);
        if (cmd == NULL)
            continue; // a child the shell inherited when it was started
        --left;
        cmd->code = ko_status_code(status);
        cmd->status = status;
        waited.broken = waited.broken || WIFSIGNALED(status);
        waited.interrupted =
            waited.interrupted || (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    }
    return waited;
}

// One line on standard error for each program of the line that a signal ended, in the order
// of the line: "tindrevel: NAME: Segmentation fault (core dumped)". An interrupt and a broken
// pipe are the ends the user or the pipeline asked for, and say nothing. Nothing is allocated:
// memory may be what the program ran out of.
static void ko_report_deaths(t_data *data) {
    for (t_list *node = *data->cmds; node != NULL; node = node->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(node->content);
        if (cmd->own_cmd || !WIFSIGNALED(cmd->status))
            continue;
        const int sig = WTERMSIG(cmd->status);
        if (sig == SIGINT || sig == SIGPIPE)
            continue;
        const char *name = cmd->args != NULL && cmd->args[0] != NULL ? cmd->args[0] : "";
        const char *core = WCOREDUMP(cmd->status) ? " (core dumped)" : "";
        // strsignal's words, without strsignal, which may allocate for a signal it has no
        // words for: the same numbered forms for those.
        if (const char *words = sigdescr_np(sig))
            ko_eprintf("tindrevel: %s: %s%s\n", name, words, core);
        else if (sig >= SIGRTMIN && sig <= SIGRTMAX)
            ko_eprintf("tindrevel: %s: Real-time signal %d%s\n", name, sig - SIGRTMIN, core);
        else
            ko_eprintf("tindrevel: %s: Unknown signal %d%s\n", name, sig, core);
    }
}

// The line's exit code, once its programs have ended: each segment, left to right, leaves its
// code in its turn (a program its status, a failed lookup or check its own), and those that
// leave the code as it was are passed over. So the last segment with a code decides. A step
// that failed while the line ran gives 1 whatever the programs did.
static void ko_line_code(t_data *data) {
    for (t_list *node = *data->cmds; node != NULL; node = node->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(node->content);
        if (cmd->code != kCodeKept)
            data->exit_code = cmd->code;
    }
    if (data->line_failed)
        data->exit_code = 1;
    data->line_failed = false;
}

// Memory that ran out was said where it ran out (ko_malloc_failed), in whatever room: reading a
// line, checking, formatting or parsing it, expanding its words, reading its here-documents,
// keeping a built-in's output, starting its programs. A line in which that happened is no
// success: once it is done, its exit code is 1, whatever its commands left, and $? shows it as
// it shows any code, from the next command handled on. A line too long to be held at all is
// said and skipped while the next one is read: it is a line of its own, done before that one.
static void ko_memory_check(t_data *data) {
    const unsigned long failures = ko_malloc_failures();
    if (failures == data->memory_seen)
        return;
    data->memory_seen = failures;
    data->exit_code = 1;
}

// Whether the line starts a program, which may read the rest of the shell's input.
static bool ko_starts_programs(t_data *data) {
    for (t_list *node = *data->cmds; node != NULL; node = node->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(node->content);
        if (!cmd->own_cmd && cmd->executable != NULL)
            return true;
    }
    return false;
}

// A line that does not run still has the bodies of its here-documents taken off the input:
// they are text, not commands. A Ctrl-C of an earlier line has no say in it.
static void ko_skip_line(const char *line) {
    ko_line_start();
    ko_skip_heredocs_in(line);
}

static int ko_tindrevel(t_data *data, char *line) {
    ko_fork_line_begins();
    // A plain line can fail the checks only by being blank, and formatting changes nothing of
    // it that the split into words sees.
    const t_plain plain = ko_plain_of(line);
    if ((plain == t_plain::other || ko_str_is_empty(line)) && ko_syntax_verif(data, line) != 0) {
        ko_skip_line(line);
        return kNextLine;
    }
    // Most lines are typed formatted already; those are parsed as they stand.
    char *line_clean = plain == t_plain::other && ko_format_needed(line) ? ko_formater(line) : line;
    if (line_clean == NULL) {
        ko_malloc_failed();
        ko_skip_line(line);
        return kNextLine;
    }
    const int parsed =
        ko_cmds_parser(data, line_clean, line_clean == line ? plain : t_plain::other);
    if (line_clean != line)
        free(line_clean);
    if (parsed != 0)
        return kNextLine;
    const bool programs = ko_starts_programs(data);
    if (programs) {
        ko_input_share(ko_input_current());
        ko_terminal_keep();
    }
    ko_signals_programs_run(programs);
    if (ko_cmds_executor(data) == kShellEnds) {
        ko_signals_programs_run(false);
        ko_signals_forget_all();
        return kShellEnds;
    }
    const t_waited waited = ko_wait_children(data);
    ko_signals_programs_run(false);
    ko_signals_forget_all();
    // The terminal is made sane first, so that the lines about the programs' deaths are shown
    // on it as the shell's other messages are.
    if (programs)
        ko_terminal_settle(waited.broken);
    ko_report_deaths(data);
    ko_line_code(data);
    ko_cmds_done(data);
    if (ko_signals_sigint_seen() && waited.interrupted)
        ko_end_by_signal(SIGINT);
    return kNextLine;
}

// A standard descriptor closed at start would be taken by the first file the shell opens, and
// prompts and messages would land in it; each is held by /dev/null instead. They stay open
// across execve: they are the programs' own 0, 1 and 2.
static void ko_open_standard_fds(void) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", O_RDWR);
        if (null != -1 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

// The handlers of the whole run, and what they need to know of it: whether the commands come
// from a terminal.
static void ko_signals_begin(const t_cmdline *cmdline) {
    ko_signals_start(cmdline->mode != t_cmdline_mode::standard_input || !isatty(0));
}

// The exit code and its text, the command list's cell and the environment store; false when
// memory ran out for the cell or the store (said), and the shell cannot start.
static bool ko_data_start(t_data *data, char **env) {
    data->exit_code = 0;
    data->exit_code_str = NULL;
    ko_gen_exit_code(data);
    data->cmds = static_cast<t_list **>(ko_calloc(1, sizeof(t_list *)));
    if (data->cmds == NULL) {
        ko_malloc_failed();
        free(data->exit_code_str);
        return false;
    }
    *data->cmds = NULL;
    data->env = init_env(env);
    if (data->env == NULL) {
        ko_malloc_failed();
        free(data->exit_code_str);
        free(data->cmds);
        return false;
    }
    return true;
}

// The line editor is loaded and set up only for a terminal (when its source was opened): a
// script or -c never loads Readline, and its start is the faster for it. Without the editor,
// there is no history either: nothing could recall it.
static void ko_editor_start(t_data *data, const t_input *input) {
    ko_completion_init(data);
    if (ko_line_editor() != NULL)
        ko_history_start();
    // The terminal as found, before Readline first sets it up; a signal that ends the shell
    // leaves it so.
    ko_terminal_start(input->fd);
    ko_signals_hangup_start();
}

// The source of the commands the command line names, in use; NULL when it cannot be read.
static t_input *ko_source_start(t_data *data, t_cmdline *cmdline) {
    t_input *input = ko_cmdline_source(cmdline);
    ko_input_use(input);
    if (input != NULL && input->kind == t_input_kind::editor)
        ko_editor_start(data, input);
    return input;
}

// The read-evaluate loop, until the input ends or the shell must end. The raw line is the
// loop's, in one buffer used again for every line; a buffer that one long line made large is
// let go after it, so that its memory is not held for the run. Memory that ran out at start-up
// (the exit code's text, the history) counts as a failed line of its own, before the first one.
static void ko_read_eval_loop(t_data *data, bool readable) {
    t_buf line = {NULL, 0, 0};
    for (;;) {
        const bool got = readable && ko_get_user_input(&line);
        ko_memory_check(data);
        if (!got)
            break;
        const int result = ko_tindrevel(data, line.data);
        if (line.cap > kKeptLineRoom)
            ko_buf_free(&line);
        // exit's status stands as it gave it.
        if (result == kShellEnds)
            break;
        ko_memory_check(data);
    }
    ko_buf_free(&line);
}

// Everything the run held is let go; the exit code is left for the process's status.
static void ko_shutdown(t_data *data, t_input *input) {
    // Input that could not be read has not ended: the shell stops, but not as a success.
    if (ko_input_failed(input))
        data->exit_code = 1;

    ko_input_close(input);
    free(data->exit_code_str);
    ko_lstclear(data->cmds, ko_cmddel);
    ko_lstclear(&data->spare, ko_cmddel);
    free(data->cmds);
    ko_lstclear(data->env, env_del);
    free(data->env);
    // The history's lines are not released one by one at the end: they are the process's until
    // it ends, and Readline 8.2's rl_clear_history frees an undo list twice once a
    // non-incremental search has run over an edited history line.
    ko_history_end();
}

int main(int ac, char **av, char **env) {
    t_cmdline cmdline;
    const int ended = ko_cmdline_read(ac, av, &cmdline);
    if (ended != kCmdlineRun)
        return ended;
    t_data data{};
    ko_open_standard_fds();
    ko_output_start();
    ko_signals_begin(&cmdline);
    if (!ko_data_start(&data, env))
        return 1;
    t_input *input = ko_source_start(&data, &cmdline);
    // Without its source, a text or script named on the command line cannot run at all.
    const bool readable = input != NULL || cmdline.mode == t_cmdline_mode::standard_input;
    if (!readable)
        data.exit_code = 1;
    ko_read_eval_loop(&data, readable);
    ko_shutdown(&data, input);
    return data.exit_code;
}
