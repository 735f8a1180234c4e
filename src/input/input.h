// The shell's source of input lines. The main loop and the here-document reader ask it for
// the next line and never learn where it came from: Readline at a terminal, the shell's own
// reader for a script on a file, a pipe or anything else, a script file named on the command
// line, or the text given with -c.
#pragma once

#include <csignal>
#include <cstddef>

#include "input/terminal.h"
#include "support/strings/strings.h"

// How a source gets its lines.
enum class t_input_kind {
    editor, // a terminal, through the line editor (without it, a byte per read)
    file,   // anything seekable: block reads, the unused rest handed back with lseek
    pipe,   // a pipe or FIFO: looked at with tee, then exactly one line consumed
    bytes,  // anything else: one byte per read
    own,    // a descriptor no program shares (a script file): block reads, nothing handed back
    text,   // a text in memory (-c): the block holds all of it, nothing is read
};

// Who asks: a command line enters the history, a here-document line does not.
enum class t_line_use { command, heredoc };

// One source. The fields belong to the input room; other rooms only hand the record around.
struct s_input {
    t_input_kind kind; // decided when the source is opened
    int fd;            // the descriptor read (-1 for a text); closed by the source if own
    bool echo;         // prompts and the lines read are written on standard output
    bool comments;     // command lines whose first byte is '#' are skipped
    bool blanks;       // command lines empty or of spaces only are skipped
    char *block;       // file, pipe, own: the bytes read or copied ahead, NULL until needed;
                       // text: the whole text
    size_t pos;        // file, pipe, own, text: first byte of the block not handed out yet
    size_t end;        // file, pipe, own, text: end of the bytes in the block
    int peek[2];       // pipe: private pipe that tee copies into, -1 until first needed
    char *pasted;      // editor: lines of a pasted block still to hand out, or NULL
    size_t pasted_at;  // editor: where the next of those lines starts
    bool failed;       // a read of the input failed: said once, then taken as its end
    bool cancelled;    // editor, read without the line editor: Ctrl-C abandoned the line
};
typedef struct s_input t_input;

// A source reading fd: Readline when fd is a terminal, the shell's own reader otherwise.
// With echo, prompts (and, without a terminal, each line read after its prompt) go to
// standard output. NULL when memory runs out.
t_input *ko_input_open(int fd, bool echo);
// A source for a script file the shell alone reads, on fd, which it takes over: no prompt and
// no echo, never Readline, and command lines whose first byte is '#' (the "#!" line, comments)
// are skipped, as are blank ones (empty, or spaces only). NULL (fd closed) when memory runs out.
t_input *ko_input_script(int fd);
// A source handing out the lines of a copy of text, split at newlines (a final newline ends
// the last line), without prompt or echo; blank command lines are skipped. NULL when memory
// runs out.
t_input *ko_input_text(const char *text);
// Hands unread input back (ko_input_share) and releases the source; NULL is ignored.
void ko_input_close(t_input *in);

// The source the main loop and the here-documents read. Until one is set, the first call
// opens one on standard input, with echo.
void ko_input_use(t_input *in);
t_input *ko_input_current(void);

// Whether in's lines are typed, so that Ctrl-C may abandon what they prepare (a here-document
// among them). A script's here-document is read to its end whatever signal comes, as it is
// nobody's typing.
bool ko_input_interruptible(const t_input *in);

// The next line without its newline, as a new string the caller releases; NUL bytes are
// dropped. NULL at end of input. watch, given only for an interruptible source, is a flag
// that Ctrl-C sets to -1 to abandon the line: the terminal's reader then returns NULL;
// reading otherwise goes on after an interrupted call. A line that cannot be held in memory
// is reported ("tindrevel: malloc failed") and skipped.
char *ko_input_line(t_input *in, const char *prompt, t_line_use use,
                    const volatile sig_atomic_t *watch);
// The same line into line, a buffer the caller keeps from one line to the next (start from
// {NULL, 0, 0}, release with ko_buf_free): its room is used again, so that a script line
// costs no allocation of its own. False at end of input (line then holds nothing).
bool ko_input_line_into(t_input *in, const char *prompt, t_line_use use,
                        const volatile sig_atomic_t *watch, t_buf *line);

// Whether reading the source failed (it was reported then): it ended without its end.
bool ko_input_failed(const t_input *in);

// Leaves the descriptor just after the last byte the shell has used, so that a program
// started now reads the rest of the input. Called before programs start and at the end.
void ko_input_share(t_input *in);

// Pieces shared by the files of the input room.
// The prompt, then (unless line is NULL) the line and a newline as the terminal would have
// shown them typed, in one write.
void ko_input_show(const char *prompt, const char *line);
// The next line of a source read by the shell itself into the caller's buffer; false at its end.
bool ko_script_line(t_input *in, t_buf *into);
// Whether the next line (or the end) can be had without waiting: what the source holds, then
// a look at the input that takes nothing.
bool ko_script_ready(t_input *in);
// Consumes from a pipe the bytes of the block already handed out; the block is emptied.
bool ko_pipe_used(t_input *in);
// Whether a Ctrl-C has abandoned the terminal line read without the line editor.
bool ko_input_cancelled(void);
