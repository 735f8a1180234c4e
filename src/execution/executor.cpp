// The pipeline executor: wires the pipes of one line, runs built-ins in the shell process and
// starts every other program in a child. The main loop waits for the programs afterwards.
//
// A built-in runs to completion before the reader at the other end of its pipe is started,
// so its piped output is kept in the shell's memory first (the sink it is given), then handed
// to the pipe as every text for a later reader is (ko_hand_over): what fits at once, the rest
// through a short-lived writer child, which the main loop reaps with the line's programs.
//
// A step that fails (a pipe, a process, the environment array, the exit code's text) is
// reported where it fails; the line then ends there (a process that cannot be started leaves
// out only its own command), its programs already started are waited for, and the exit code
// becomes 1. Only exit makes the executor return 1.
#include "execution/execution.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "builtins/table.h"
#include "cmd/cmd.h"
#include "env/env.h"
#include "output/output.h"
#include "signals/signals.h"
#include "support/support.h"
#include "utils/utils.h"

namespace {

// The write end of the pipe towards the next record while that record's predecessor is
// handled, -1 otherwise.
int g_pipe_out = -1;

// A step of the current line failed although the line went on (a process could not be
// started, say; it has been reported): the exit code is 1 at once, as a check's, and the
// line's code stays 1 once its programs have been waited for, whatever they ended with.
void ko_step_failed(t_data *data) {
    data->exit_code = 1;
    data->line_failed = true;
}

// One message for a failed call, in the shell's form: what failed and why.
void ko_report_call(const char *call, int err) {
    ko_eprintf("tindrevel: %s: %s\n", call, strerror(err));
}

// Hands a built-in's output, kept while it ran, to the pipe towards the next command; when
// not all of it can be handed on, the line fails.
void ko_hand_on(t_data *data, t_kept *kept, int pipe_out) {
    if (kept->buf.len > 0 && !ko_hand_over(pipe_out, kept->buf.data, kept->buf.len))
        ko_step_failed(data);
    ko_buf_free(&kept->buf);
}

// cd with no word goes to HOME as the shell's own store holds it; without a usable HOME,
// move_folder gets no word and reports it.
int ko_cd(t_data *data, char **args, const t_sink *out) {
    if (args[0] != NULL)
        return move_folder(args, out);
    char key[] = "HOME";
    char *home = get_value_by_key(key, data->env);
    if (home == NULL || home[0] == '\0')
        return move_folder(args, out);
    char *words[] = {home, NULL};
    return move_folder(words, out);
}

int ko_run_builtin(t_data *data, t_cmd *cmd, t_builtin id, const t_sink *out) {
    char **args = cmd->args;
    switch (id) {
    case t_builtin::pwd:
        return pwd(out);
    case t_builtin::env:
        return print_env(data->env, out);
    case t_builtin::export_:
        return ko_export(data->env, args + 1, out);
    case t_builtin::cd:
        return ko_cd(data, args + 1, out);
    case t_builtin::unset:
        return unset(data->env, args, out);
    case t_builtin::echo:
        return echo(out, args + 1);
    case t_builtin::exit:
    case t_builtin::none:
        break;
    }
    return 0;
}

// What ko_own_cmd answers, in place of the built-in's result, once exit has stored the status
// the shell is to end with.
constexpr int kExitRan = -1;

// Runs the built-in named by the record; its result, or kExitRan.
// Output that could not be written, however many writes the built-in made, gets one message.
// When the built-in is the line's last command, what it wrote was the line's output, and a
// caller of the shell must see it lost: the code is 1 at once, as after a failed check, and
// stays the line's once its programs have been waited for, whatever they ended with. A
// reader that has gone lost nothing it wanted, and earlier in a pipeline the commands after
// it decide, as they do after any built-in.
int ko_own_cmd(t_data *data, t_cmd *cmd, bool last) {
    t_builtin id = ko_builtin_of(cmd->executable);
    if (id == t_builtin::exit) {
        data->exit_code = ko_exit(cmd->args + 1);
        return kExitRan;
    }
    // Output into the pipe towards the next command is kept until the built-in is done: its
    // reader starts only afterwards.
    const int out = cmd->fd_out[0];
    t_kept kept = {{NULL, 0, 0}, false};
    const t_sink sink = {out, out != -1 && out == g_pipe_out ? &kept : NULL};
    ko_clear_write_error();
    const int result = ko_run_builtin(data, cmd, id, &sink);
    const int failed = ko_write_error();
    // A write given up on Ctrl-C is not carried over to a later write onto the same number.
    ko_clear_write_error();
    if (sink.keep != NULL)
        ko_hand_on(data, &kept, out);
    if (failed != 0) {
        ko_eprintf("tindrevel: %s: write error: %s\n", cmd->executable, strerror(failed));
        if (last) {
            data->exit_code = 1;
            cmd->code = 1;
        }
    }
    return result;
}

// In a child that cannot run its program: says why on standard error in one write, so that
// the lines of children failing together do not mix, and ends with status.
[[noreturn]] void ko_child_fails(const char *what, int err, int status) {
    const char *why = strerrordesc_np(err);
    struct stat st;
    // execve refuses a directory with EACCES; that a directory was named says more.
    if (err == EACCES && stat(what, &st) == 0 && S_ISDIR(st.st_mode))
        why = "Is a directory";
    if (why == NULL)
        why = "Unknown error";
    char prefix[] = "tindrevel: ";
    char sep[] = ": ";
    char end[] = "\n";
    struct iovec parts[] = {
        {prefix, sizeof(prefix) - 1}, {const_cast<char *>(what), strlen(what)},
        {sep, sizeof(sep) - 1},       {const_cast<char *>(why), strlen(why)},
        {end, sizeof(end) - 1},
    };
    // The child ends either way: a message that cannot be written has nowhere else to go.
    ssize_t written = writev(2, parts, sizeof(parts) / sizeof(parts[0]));
    (void)written;
    _exit(status);
}

// In a child whose program the kernel refused as not a program at all (no "#!" line, no
// binary format): such a file holds commands, and it runs as `tindrevel FILE` in the child,
// the shell's own binary taken through /proc/self/exe (which refuses a file that looks like a
// binary of some other format). Without /proc (a container or a chroot that does not mount it)
// self, the shell's own program as the parent found it before the split, runs instead.
// Returns only when neither can start, with errno as the program's execve left it. Nothing is
// allocated, looked up or stored: the child of vfork runs on the shell's memory.
void ko_exec_as_script(const char *path, const char *self, char **env) {
    const int err = errno;
    char name[] = "tindrevel";
    char end[] = "--";
    char *words[] = {name, end, const_cast<char *>(path), NULL};
    execve("/proc/self/exe", words, env);
    if (self[0] != '\0')
        execve(self, words, env);
    errno = err;
}

// Starts the record's program: its input and output on 0 and 1, no other descriptor but 2,
// default dispositions. False, with the failure reported, when no process could be made.
//
// The child is made with vfork, which spares copying the shell's memory for every program.
// Until it calls execve the child runs on the shell's memory and stack, so it makes only
// async-signal-safe calls on what the parent prepared (the descriptors, the dispositions and
// the mask, the paths to run), stores into none of the shell's variables and never returns
// from this function; every signal stays blocked around the split, so that no handler of the
// shell runs in the child. The shell's own program, which a file without "#!" needs, is
// therefore found here, before the split (it is searched for once, at the first program).
bool ko_executor(t_cmd *cmd, char **env) {
    if (cmd->executable == NULL)
        return true;
    const char *self = ko_self_path();
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    const pid_t pid = vfork();
    if (pid == 0) {
        ko_default_signals();
        if (dup2(cmd->fd_in[0], 0) == -1 || dup2(cmd->fd_out[0], 1) == -1)
            ko_child_fails("dup2", errno, 126);
        close_range(3, ~0U, 0);
        execve(cmd->executable, cmd->args, env);
        if (errno == ENOEXEC)
            ko_exec_as_script(cmd->executable, self, env);
        const int err = errno;
        ko_child_fails(cmd->executable, err, err == ENOENT ? 127 : 126);
    }
    const int err = errno;
    // Tracked before any handler may run: the one of SIGHUP and SIGTERM passes the signal on.
    cmd->pid = pid;
    if (pid > 0)
        ko_signals_track(pid);
    sigprocmask(SIG_SETMASK, &old, NULL);
    if (pid == -1)
        ko_fork_failed(err);
    return pid != -1;
}

// What handling one record leaves the line with.
enum class t_cmd_step { next, failed, exit };

// One record (last: the line's last one): a built-in in the shell, or a program in a child;
// then $?'s text catches up.
// A program that cannot be started leaves only its own command out, with exit code 1.
t_cmd_step ko_cmd_executor(t_data *data, t_cmd *cmd, bool last) {
    if (cmd->own_cmd) {
        if (ko_own_cmd(data, cmd, last) == kExitRan)
            return t_cmd_step::exit;
    } else if (cmd->executable != NULL) {
        char **env = env_to_strs(data->env);
        if (env == NULL) {
            ko_malloc_failed();
            return t_cmd_step::failed;
        }
        if (!ko_executor(cmd, env)) {
            ko_step_failed(data);
        }
        ko_freer_tab_ultimate(1, env);
    }
    return ko_gen_exit_code(data) != 0 ? t_cmd_step::failed : t_cmd_step::next;
}

// The line ends at a failed step: the records not handled yet are left out, and every
// record's descriptors are closed, so that no program already started waits on a pipe end the
// shell still holds. The main loop then waits for what was started, as after any line, and
// the exit code becomes 1.
void ko_give_up_line(t_data *data) {
    for (t_list *node = *data->cmds; node != NULL; node = node->next) {
        t_cmd *cmd = static_cast<t_cmd *>(node->content);
        ko_closer(cmd->fd_in);
        ko_closer(cmd->fd_out);
    }
    ko_step_failed(data);
}

} // namespace

namespace {

// The record that the pipe out of node's record leads to, NULL for none. Left-out segments
// between two commands are joined over: the commands around them are piped into each other.
// At either end of the line a left-out segment stands in the pipeline as a command that runs
// nothing, the first of a run for all of it, so that the shell's input and output stay out of
// the line: the command after it reads end of input at once, and the command before it writes
// into a pipe whose reader is gone.
t_list *ko_next_in_pipeline(t_list *node) {
    t_list *after = node->next;
    while (after != NULL && static_cast<t_cmd *>(after->content)->left_out)
        after = after->next;
    if (after != NULL)
        return after;
    return static_cast<t_cmd *>(node->content)->left_out ? NULL : node->next;
}

} // namespace

// Before a record is handled the shell holds that record's descriptors, the read end of the
// pipe from its predecessor among them, plus the redirection descriptors of the records still
// to come; a record with a successor also gets the write end of a new pipe, whose read end
// goes to the successor. After the record, the shell's copies of its descriptors are closed. A
// left-out record is wired like any other but not handled: it runs nothing and leaves $? be.
int ko_cmds_executor(t_data *data) {
    for (t_list *node = *data->cmds; node != NULL;) {
        t_cmd *cmd = static_cast<t_cmd *>(node->content);
        t_list *next = ko_next_in_pipeline(node);
        g_pipe_out = -1;
        if (next != NULL) {
            t_pipe ends = ko_pipe();
            if (!ends.read.valid()) {
                ko_report_call("pipe", errno);
                ko_give_up_line(data);
                return 0;
            }
            g_pipe_out = ends.write.get();
            ko_add_fd(cmd->fd_out, ends.write.release());
            ko_add_fd(static_cast<t_cmd *>(next->content)->fd_in, ends.read.release());
        }
        const t_cmd_step step =
            cmd->left_out ? t_cmd_step::next : ko_cmd_executor(data, cmd, node->next == NULL);
        g_pipe_out = -1;
        if (step == t_cmd_step::exit) {
            ko_release_writers();
            return 1;
        }
        if (step == t_cmd_step::failed) {
            ko_give_up_line(data);
            return 0;
        }
        ko_closer(cmd->fd_in);
        ko_closer(cmd->fd_out);
        node = next;
    }
    return 0;
}
