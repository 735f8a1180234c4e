// The one walk over a segment's words: ko_segment_split splits the segment once, ko_walk_input
// pairs its input operators with their targets as the check goes, ko_walk_inputs_done ends that
// walk and pairs the output operators among the words left; the arguments and the cut of the
// text read the same marks. The word helpers the redirection stages share.
#include "redirection/words.h"

#include <cstdlib>
#include <cstring>

#include "env/env.h"
#include "redirection/redirection.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "utils/utils.h"

s_segment::~s_segment() {
    if (packed)
        free(words);
    else if (words != NULL)
        ko_freer_tab(words);
    free(in);
}

void ko_segment_failed(t_data *data, t_segment *seg) {
    data->exit_code = 1;
    seg->code = 1;
}

namespace {

// Pairs every word that starts with '>' and belongs to no input redirection with the next word
// that belongs to none (its target), in order, after the list of input redirections.
void ko_pair_outputs(t_segment *seg) {
    seg->out = seg->in + seg->n_in;
    for (size_t i = 0; i < seg->count; ++i) {
        if (seg->taken[i] != t_taken::no || seg->words[i][0] != '>')
            continue;
        seg->taken[i] = t_taken::output;
        size_t target = i + 1;
        while (target < seg->count && seg->taken[target] != t_taken::no)
            ++target;
        if (target == seg->count) {
            seg->out[seg->n_out++] = {i, kNoTarget};
            return;
        }
        seg->taken[target] = t_taken::output;
        seg->out[seg->n_out++] = {i, target};
        i = target;
    }
}

} // namespace

bool ko_segment_split(t_segment *seg, const char *text, t_pairing pairing) {
    return ko_segment_split(seg, text, pairing, ko_plain_of(text));
}

bool ko_segment_split(t_segment *seg, const char *text, t_pairing pairing, t_plain plain) {
    // A text of plain words, as most segments are, holds no redirection and no word that
    // expansion would replace: its words need no quote state and can share one block, which the
    // record that takes them releases at once.
    if (plain == t_plain::words) {
        seg->words = ko_split_packed(text, &seg->count);
        if (seg->words == NULL) {
            ko_malloc_failed();
            return false;
        }
        seg->packed = true;
        return true;
    }
    seg->words = ko_split_quoted(text, ' ');
    if (seg->words == NULL) {
        ko_malloc_failed();
        return false;
    }
    bool any = false; // a word that may be an operator: only then is a list made
    size_t count = 0;
    for (; seg->words[count] != NULL; ++count) {
        const char c = seg->words[count][0];
        any = any || c == '<' || c == '>';
    }
    seg->count = count;
    if (!any || pairing == t_pairing::none)
        return true;
    // One block: at most one redirection per operator word, and a mark per word.
    const size_t pairs = count;
    void *block = malloc(pairs * sizeof(t_redir) + count * sizeof(t_taken));
    if (block == NULL) {
        ko_malloc_failed();
        return false;
    }
    seg->in = static_cast<t_redir *>(block);
    seg->out = seg->in;
    seg->taken = reinterpret_cast<t_taken *>(seg->in + pairs);
    memset(seg->taken, 0, count * sizeof(t_taken));
    // A text handed to the output redirections alone has no input redirections listed.
    if (pairing == t_pairing::output)
        seg->walked = count;
    return true;
}

int ko_walk_input(t_data *data, t_segment *seg) {
    if (seg->taken == NULL)
        return kWalkDone;
    for (size_t i = seg->walked; i < seg->count; ++i) {
        if (seg->words[i][0] != '<')
            continue;
        seg->taken[i] = t_taken::input;
        // The target is looked at in its turn: it may itself begin with "<".
        seg->walked = i + 1;
        if (i + 1 == seg->count) {
            seg->in[seg->n_in++] = {i, kNoTarget};
            return kWalkPaired;
        }
        seg->taken[i + 1] = t_taken::input;
        seg->in[seg->n_in++] = {i, i + 1};
        if (data != NULL && redirection::ko_is(seg->words[i], "<") &&
            redirection::ko_target_name(data, &seg->words[i + 1]) == NULL)
            return kWalkNoName;
        return kWalkPaired;
    }
    seg->walked = seg->count;
    return kWalkDone;
}

void ko_walk_inputs_done(t_segment *seg) {
    if (seg->taken == NULL || seg->outputs_paired)
        return;
    while (ko_walk_input(NULL, seg) != kWalkDone) {
    }
    ko_pair_outputs(seg);
    seg->outputs_paired = true;
}

char **ko_segment_args(t_segment *seg) {
    if (seg->taken == NULL) {
        char **args = seg->words;
        seg->words = NULL;
        return args;
    }
    size_t kept = 0;
    for (size_t i = 0; i < seg->count; ++i)
        kept += seg->taken[i] != t_taken::no ? 0 : 1;
    char **args = static_cast<char **>(malloc((kept + 1) * sizeof(char *)));
    if (args == NULL) {
        ko_malloc_failed();
        return NULL;
    }
    // The redirections' words stay with the segment, moved to its front (the lists' indices
    // are void from here on).
    size_t k = 0;
    size_t t = 0;
    for (size_t i = 0; i < seg->count; ++i) {
        if (seg->taken[i] != t_taken::no)
            seg->words[t++] = seg->words[i];
        else
            args[k++] = seg->words[i];
    }
    args[k] = NULL;
    seg->words[t] = NULL;
    seg->count = t;
    seg->n_in = 0;
    seg->n_out = 0;
    return args;
}

namespace {

// End of the word that starts at i: the next space outside quotes, or the end of the text.
size_t ko_word_end(const char *line, size_t i) {
    t_quote_scan q = ko_scan_start(line, i);
    ko_scan_to_bare(&q, ' ');
    return q.pos;
}

} // namespace

// The text's words are the segment's words in order, so the k-th word of the text is cut when
// the walks marked the segment's word for this kind. Each word goes with one space: the one
// before it when the text kept so far ends with one, otherwise the one after it. Output words
// are cut once the input words have gone from the text (or from a text that had none listed).
// One compaction pass; nothing is allocated, so this cannot fail.
void ko_segment_cut(const t_segment *seg, char *text, t_pairing kind) {
    const t_taken mark = kind == t_pairing::input ? t_taken::input : t_taken::output;
    if (seg->taken == NULL || (mark == t_taken::input ? seg->n_in : seg->n_out) == 0)
        return;
    size_t j = 0; // the segment's word that the text's next word is
    size_t r = 0;
    size_t w = 0;
    while (text[r] != '\0') {
        if (text[r] == ' ') {
            text[w++] = text[r++];
            continue;
        }
        while (mark == t_taken::output && j < seg->count && seg->taken[j] == t_taken::input)
            ++j;
        const size_t end = ko_word_end(text, r);
        const bool cut = j < seg->count && seg->taken[j] == mark;
        ++j;
        if (!cut) {
            memmove(text + w, text + r, end - r);
            w += end - r;
            r = end;
            continue;
        }
        r = end;
        if (w > 0 && text[w - 1] == ' ')
            --w;
        else if (text[r] == ' ')
            ++r;
    }
    text[w] = '\0';
}

namespace redirection {

const char *ko_target_name(t_data *data, char **word) {
    char *name = ko_env_filler(data, *word);
    if (name == NULL)
        return NULL;
    ko_quote_remover(name);
    free(*word);
    *word = name;
    return name;
}

bool ko_operator_only(std::string_view word, t_target_of where) {
    const char *set = where == t_target_of::input ? "| <>" : "| >";
    return word.find_first_not_of(set) == std::string_view::npos;
}

} // namespace redirection
