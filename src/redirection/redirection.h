// Input files, here-documents and output files of one pipeline segment.
#pragma once

#include <csignal>

#include "data/data.h"

// ko_infile, ko_outfile and ko_heredoc answer with the descriptor the command is to use, -1
// for none, or this when the segment is to be left out (the reason has been reported).
constexpr int kSegmentLeftOut = -2;

int ko_infile(t_data *data, char *line);
int ko_outfile(t_data *data, char *line);

// The here-document slot, shared with the SIGINT handler: -1 while idle, another value while a
// typed here-document is read; the handler stores -1 to abandon that one.
volatile sig_atomic_t *ko_get_heredoc(void);
int ko_heredoc(t_data *data, char *stop);
// Ctrl-C while a typed line is prepared (one of its here-documents read, a redirection target
// waited for) drops the whole line: nothing of it runs and nothing after it is read or opened.
// The parser clears the mark when a line starts and asks after each segment.
void ko_cancel_line(void);
bool ko_line_cancelled(void);
void ko_line_start(void);

// Reads and drops the body of every "<<" of line that has a delimiter: a segment or line that
// is left out still takes its here-documents off the input. line may be as typed or
// formatted; nothing is allocated, so this works when memory has run out.
void ko_skip_heredocs(const char *line);

// The readability and writability checks; the descriptor they opened, or -1 after their
// message. The writable one creates a missing file and truncates nothing.
int ko_open_readable(const char *path);
int ko_open_writable(const char *path, bool append);
int ko_file_is_readable(const char *path);
int ko_file_is_writable(const char *path);
