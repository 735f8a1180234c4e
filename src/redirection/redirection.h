// Input files, here-documents and output files of one pipeline segment.
#pragma once

#include <csignal>
#include <cstddef>

#include "cmd/cmd.h"
#include "data/data.h"
#include "utils/utils.h"

// ko_infile, ko_outfile and ko_heredoc answer with the descriptor the command is to use, -1
// for none, or this when the segment is to be left out (the reason has been reported).
constexpr int kSegmentLeftOut = -2;

int ko_infile(t_data *data, char *line);
int ko_outfile(t_data *data, char *line);

// One redirection of a segment: the index of its operator word and of its target word
// (kNoTarget when the operator is the segment's last word).
constexpr size_t kNoTarget = static_cast<size_t>(-1);
struct s_redir {
    size_t op;     // the operator word
    size_t target; // the word after it, or kNoTarget
};
typedef struct s_redir t_redir;

// Which redirections a split segment lists: none (only its words are wanted), or its input
// and output ones; ko_infile and ko_outfile, on a text of their own, each carry out one kind.
enum class t_pairing : unsigned char { none, input, output, both };

// What a word of a listed segment belongs to.
enum class t_taken : unsigned char { no, input, output };

// One pipeline segment, split into words once. One walk pairs each input operator with the
// word after it as the input check goes, and the output operators among the words left once
// it is done; the checks, the here-documents, the emptying of ">" files, the arguments and the
// cut of the text all work from those lists, and a target's word is replaced by its expanded
// name when it is expanded, so it is expanded once. Releases what it holds.
struct s_segment {
    char **words = NULL;         // the words, NULL-terminated (ko_split_quoted on spaces)
    bool packed = false;         // words is one block with its words (ko_split_packed)
    size_t count = 0;            // how many
    t_redir *in = NULL;          // the input redirections in line order (one block with out)
    size_t n_in = 0;             // how many
    t_redir *out = NULL;         // the output redirections in line order, among the words left
    size_t n_out = 0;            // how many
    t_taken *taken = NULL;       // per word, the redirection it belongs to; NULL for no list
    size_t walked = 0;           // the next word the input walk looks at
    bool outputs_paired = false; // the input walk is done and out is listed
    int code = kCodeKept;        // 1 once a check or step of the segment wrote the exit code 1
    s_segment() = default;
    s_segment(const s_segment &) = delete;
    s_segment &operator=(const s_segment &) = delete;
    ~s_segment();
};
typedef struct s_segment t_segment;

// A check or step of the segment failed in a way that sets the exit code: the shell's code
// becomes 1 at once (the next command handled shows it in $?) and so does the segment's own.
void ko_segment_failed(t_data *data, t_segment *seg);
// Splits text and makes room for its lists; false when memory ran out ("malloc failed" written).
// plain, when given, is ko_plain_of(text), already known.
bool ko_segment_split(t_segment *seg, const char *text, t_pairing pairing);
bool ko_segment_split(t_segment *seg, const char *text, t_pairing pairing, t_plain plain);
// The input walk, one redirection a call: every word is looked at in turn, and one that begins
// with "<" is an operator whose target is the word after it; the target of a "<" is expanded
// in place (with data; without, the words stay as they stand), so a name that begins with "<"
// is looked at as an operator in its turn. kWalkPaired when seg->in gained a redirection,
// kWalkNoName when it did but its target could not be expanded (the expansion's message is
// written), kWalkDone at the end of the words.
constexpr int kWalkDone = 0;
constexpr int kWalkPaired = 1;
constexpr int kWalkNoName = -1;
int ko_walk_input(t_data *data, t_segment *seg);
// Ends the input walk without expanding and pairs the output redirections among the words
// left; once.
void ko_walk_inputs_done(t_segment *seg);
// The input redirections of a split segment carried out: the descriptor to read, -1 or
// kSegmentLeftOut, as ko_infile; then the output ones, as ko_outfile.
int ko_infile_of(t_data *data, t_segment *seg);
int ko_outfile_of(t_data *data, t_segment *seg);
// The words of the segment that no redirection took, in order, taken out of seg into a new
// NULL-terminated array whose words are still as written (unexpanded); NULL when memory ran
// out ("malloc failed" written).
char **ko_segment_args(t_segment *seg);
// Cuts the redirections of one kind (input or output) that the walks listed out of text in
// place, for callers that see the segment's text; input ones are cut first.
void ko_segment_cut(const t_segment *seg, char *text, t_pairing kind);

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

// Reads and drops the bodies of a segment's here-documents, found by the segment's own walk
// as the check would list them (its "<" targets unexpanded past where the check stopped): a
// segment that is left out still takes its here-documents off the input.
void ko_skip_segment_heredocs(t_segment *seg);
// The same for a text that will not run, as typed or formatted, a whole line (rejected by the
// checks, or dropped) or one segment, whose words are found in place (ko_next_word, the words
// the formatter and the split see): nothing is allocated, so this works when memory has run
// out. Ctrl-C stops it, as it stops the reading of a line's here-documents.
void ko_skip_heredocs_in(const char *text);

// The readability and writability checks; the descriptor they opened, or -1 after their
// message. The writable one creates a missing file and truncates nothing.
int ko_open_readable(const char *path);
// The message of a redirection file that failed with err: `usual` (the text for a cause in
// the path or the permissions), or the system's text for a resource or device failure.
void ko_open_failed(const char *path, int err, const char *usual);
int ko_open_writable(const char *path, bool append);
int ko_file_is_readable(const char *path);
int ko_file_is_writable(const char *path);
