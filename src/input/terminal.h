// The terminal's owner: its settings and its foreground process group.
#pragma once

// Makes the shell's process group the terminal's foreground group again, when it was the
// foreground one when the shell started (a shell started in the background never takes the
// terminal). True when the shell then owns the terminal's foreground.
bool ko_terminal_reclaim(int fd);
