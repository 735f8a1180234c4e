// The room that owns signals: every handler of the shell, every flag a handler sets, and the
// dispositions the shell's programs get. The other rooms ask it through the functions below
// and never see a flag of it; none of them installs a handler or changes a disposition
// (Readline's own care for signals while it reads is Readline's).
#pragma once

#include <csignal>
#include <sys/types.h>

// Start-up, before anything is read: the handlers of the whole run (SIGINT, SIGQUIT) and the
// dispositions the shell needs (SIGCHLD default, SIGXFSZ ignored). no_terminal: the commands
// come from a script, -c or a standard input that is no terminal; Ctrl-C then ends the shell
// and nothing is written into the output.
void ko_signals_start(bool no_terminal);
// The SIGINT and SIGQUIT handlers that ko_signals_start installs (handlers.cpp says what each
// does); num is ignored.
void ko_ctrlc(int num);
void ko_quit(int num);
// Once the commands are known to come from a terminal: SIGTERM and SIGHUP end the shell, and
// the programs of the line it waits for with it. Ignored at start (nohup), they stay ignored.
void ko_signals_hangup_start(void);
// In a child of the shell, before execve: default dispositions for every signal the shell
// handles or ignores (SIGXFSZ, SIGPIPE among them; SIGTERM and SIGHUP stay ignored if they
// were at start), and no signal blocked. Async-signal-safe.
void ko_default_signals(void);
// Ends the shell by sig, as the signal ends a program, so that whoever started it sees it end
// by that signal (a calling shell or make stops too). Async-signal-safe.
[[noreturn]] void ko_end_by_signal(int sig);

// The line's programs. While they run (on), a SIGINT without a terminal is noted instead of
// ending the shell at once; ko_signals_sigint_seen says whether one was since they were last
// turned on.
void ko_signals_programs_run(bool on);
bool ko_signals_sigint_seen(void);
// Each program of the line is tracked from its start (pid stored before the signals are let
// through after its fork) until it is reaped, so that SIGTERM and SIGHUP reach it. False when
// memory ran out for the table (said); the program then runs untracked.
bool ko_signals_track(pid_t pid);
void ko_signals_forget(pid_t pid);
void ko_signals_forget_all(void);

// Whether the commands are typed at a terminal (the current source is one): Ctrl-C between
// lines then gives up a blocked write and drops what was typed ahead for later lines.
void ko_signals_typed(bool typed);
// On while Readline edits a command line: Ctrl-C then abandons the line.
void ko_signals_editing(bool on);
// How many Ctrl-C came at a terminal while a command line was edited or between lines,
// since the start; the editor compares it with the count it acted on.
unsigned long ko_signals_interrupts(void);
// Whether a Ctrl-C came at a terminal since the last call: a pasted block's lines not handed
// out yet are dropped.
bool ko_signals_drop_pasted(void);

// Readline passes a signal it caught on to the shell's handler from inside its own care of it,
// after its echo: the editor says when Readline is in that care (its terminal put back for a
// signal) and when out of it again. ko_signals_echoed says whether the latest SIGINT came that
// way, so that its ^C is not shown twice; ko_signals_echo_reset forgets it for a new line.
void ko_signals_readline_passes(bool on);
bool ko_signals_echoed(void);
void ko_signals_echo_reset(void);
// Ctrl-\ wrote its bytes over the line being edited: it is to be drawn again.
bool ko_signals_redraw_asked(void);
void ko_signals_redraw_done(void);
// Readline puts its own SIGQUIT handler in place while it reads; the editor gives the key back
// to the shell's (five bytes, then the line drawn again) once Readline has set its handlers.
void ko_signals_take_quit(void);

// The here-document slot (ko_get_heredoc): -1 while no typed here-document is read, another
// value while one is; Ctrl-C stores -1 to abandon it.
volatile sig_atomic_t *ko_signals_heredoc_slot(void);

// The write loop's halt: up once Ctrl-C came at a terminal, until the write error is cleared.
int ko_signals_write_halted(void);
void ko_signals_write_resume(void);
