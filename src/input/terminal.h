// The terminal the commands are typed at: the one place that keeps its settings and its
// foreground process group. The input room, its editor and the main loop call it; it calls
// nothing of theirs. Nothing here acts until ko_terminal_start has named the terminal.
#pragma once

// At start, once the commands are known to come from the terminal on fd: the settings the
// shell found it in, and whether the shell's group has its foreground.
void ko_terminal_start(int fd);
// Once Readline has given the terminal back and before the programs of a line start: the
// settings they start with.
void ko_terminal_keep(void);
// Once those programs have ended: the terminal is taken back if one of them left its
// foreground elsewhere, and when broken (one of them died of a signal or stopped) the settings
// of ko_terminal_keep are put back; after normal ends the programs' own settings stay.
void ko_terminal_settle(bool broken);
// Takes fd's foreground back for the shell's group if the shell had it and a program moved it
// or its group is gone; never from the job of a parent with job control, nor for a shell that
// started in the background. Whether the shell's group has the foreground now (a terminal that
// is not the shell's controlling one counts as had).
bool ko_terminal_reclaim(int fd);
// Before a line is read: the status flags that a program may have left on the open file of
// the terminal that the shell and its programs share are cleared, silently. O_NONBLOCK would
// make the next program's reads fail at once (EAGAIN); O_ASYNC would send SIGIO, which ends a
// program by default, to whoever it names at each key.
void ko_terminal_mend_file(void);
// From a handler of a signal that ends the shell: the terminal gets back the settings the
// shell found it in, if the shell's group has it. Async-signal-safe.
void ko_terminal_leave(void);
