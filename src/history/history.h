// The history kept across sessions: lines typed at a terminal go to a file, and the next
// session starts with them in the line editor's history.
#pragma once

// Finds the file ($XDG_STATE_HOME/tindrevel/history, else $HOME/.local/state/tindrevel/history;
// with neither variable, none), makes its missing folders where the user may, cuts it to its
// latest lines when it has grown too long, and loads those lines. When the file cannot be used
// or someone else could change it: one message, "tindrevel: history: PATH: reason", and the
// session goes on with its history in memory only. Called once, for terminal input only.
void ko_history_start(void);

// Enters a line into the line editor's history and, when the file is in use, appends it there at
// once. A lock that another process holds is waited for a bounded time; then the line stays
// in memory only ("locked by another process", said once per session). A write that fails is
// undone and said (said again only after a line was written in between); the next line is
// tried again. A file that can no longer be used by its checks gives one message and is no
// longer used. False when a Ctrl-C ended the wait for the lock: the line is then dropped,
// neither entered nor to be run.
bool ko_history_add(const char *line);

// Releases what ko_history_start kept.
void ko_history_end(void);

// The two file operations on their own: the load (with the cut), which starts a session on
// path, and one append (starting a session on path first when another is in use), each
// through the checks of the file and its folder. 0 on success, otherwise the errno of the step
// that failed (EACCES for a check; EWOULDBLOCK when the lock was not had in time, EINTR when a
// Ctrl-C ended the wait). A load that could not have the lock in time reads the file all the
// same and says so; a cut that fails is reported by the load itself and leaves the file
// usable.
int ko_history_load(const char *path);
int ko_history_append(const char *path, const char *line);
