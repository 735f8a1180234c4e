// The one walk over a segment's words: ko_segment_split splits the segment once and pairs its
// operators with their targets; the word helpers the redirection stages share.
#include "redirection/words.h"

#include <cstring>

#include "redirection/redirection.h"
#include "support/extra/extra.h"
#include "support/printf/printf.h"
#include "utils/utils.h"

s_segment::~s_segment() {
    if (words != NULL)
        ko_freer_tab(words);
    free(in);
}

void ko_segment_failed(t_data *data, t_segment *seg) {
    data->exit_code = 1;
    seg->code = 1;
}

namespace {

// Pairs, from the word at i on, every word that starts with op and is not taken yet with
// the next word not taken (its target), in order; the pairs go to list, their count is the
// answer.
size_t ko_pair(t_segment *seg, char op, t_redir *list) {
    size_t n = 0;
    for (size_t i = 0; i < seg->count; ++i) {
        if (seg->taken[i] || seg->words[i][0] != op)
            continue;
        seg->taken[i] = true;
        size_t target = i + 1;
        while (target < seg->count && seg->taken[target])
            ++target;
        if (target == seg->count) {
            list[n++] = {i, kNoTarget};
            break;
        }
        seg->taken[target] = true;
        list[n++] = {i, target};
        i = target;
    }
    return n;
}

} // namespace

bool ko_segment_split(t_segment *seg, const char *text, t_pairing pairing) {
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
    // One block: at most one pair per operator word, and a mark per word.
    const size_t pairs = count;
    void *block = malloc(pairs * sizeof(t_redir) + count * sizeof(bool));
    if (block == NULL) {
        ko_malloc_failed();
        return false;
    }
    seg->in = static_cast<t_redir *>(block);
    seg->taken = reinterpret_cast<bool *>(seg->in + pairs);
    memset(seg->taken, 0, count * sizeof(bool));
    if (pairing == t_pairing::input || pairing == t_pairing::both)
        seg->n_in = ko_pair(seg, '<', seg->in);
    seg->out = seg->in + seg->n_in;
    if (pairing == t_pairing::output || pairing == t_pairing::both)
        seg->n_out = ko_pair(seg, '>', seg->out);
    return true;
}

char **ko_segment_args(t_segment *seg) {
    if (seg->taken == NULL) {
        char **args = seg->words;
        seg->words = NULL;
        return args;
    }
    size_t kept = 0;
    for (size_t i = 0; i < seg->count; ++i)
        kept += seg->taken[i] ? 0 : 1;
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
        if (seg->taken[i])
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

void ko_segment_cut(const t_segment *seg, char *text, t_pairing kind) {
    if (kind == t_pairing::input && seg->n_in > 0)
        redirection::ko_cut_redirections(text, '<');
    if (kind == t_pairing::output && seg->n_out > 0)
        redirection::ko_cut_redirections(text, '>');
}

namespace redirection {

bool ko_operator_only(std::string_view word, t_target_of where) {
    const char *set = where == t_target_of::input ? "| <>" : "| >";
    return word.find_first_not_of(set) == std::string_view::npos;
}

namespace {

// End of the word that starts at i: the next space outside quotes, or the end of the text.
size_t ko_word_end(const char *line, size_t i) {
    t_quote state = t_quote::outside;
    for (;;) {
        i = ko_quote_skip(line, i, state, ' ');
        if (line[i] == '\0' || (line[i] == ' ' && state == t_quote::outside))
            return i;
        state = ko_quote_after(state, line[i++]);
    }
}

} // namespace

void ko_cut_redirections(char *line, char op) {
    size_t r = 0;
    size_t w = 0;
    while (line[r] != '\0') {
        if (line[r] == ' ') {
            line[w++] = line[r++];
            continue;
        }
        const size_t end = ko_word_end(line, r);
        size_t target = end;
        while (line[target] == ' ')
            ++target;
        if (line[r] != op || line[target] == '\0') {
            memmove(line + w, line + r, end - r);
            w += end - r;
            r = end;
            continue;
        }
        r = ko_word_end(line, target);
        if (w > 0 && line[w - 1] == ' ')
            --w;
        else if (line[r] == ' ')
            ++r;
    }
    line[w] = '\0';
}

} // namespace redirection
