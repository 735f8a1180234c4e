// ko_syntax_verif and its four file-local checks: what a raw line must satisfy before it is
// split, expanded, opened or run.
#include "syntax/syntax.h"

#include <cstring>

#include "support/printf/printf.h"
#include "utils/utils.h"

namespace {

// A walk over the line that carries the quote state of the current position along, so that
// each check is one pass over the line.
struct LineCursor {
    const char *s;
    size_t pos = 0;
    t_quote state = t_quote::outside; // quote state of pos

    char at() const {
        return s[pos];
    }
    bool at_end() const {
        return s[pos] == '\0';
    }
    void advance() {
        state = ko_quote_after(state, s[pos]);
        ++pos;
    }
    // Steps over the inside and the closing quote of a quoted stretch; stops at the end of
    // the line even when a quote is left open.
    void skip_quoted() {
        if (state == t_quote::outside)
            return;
        pos = ko_quote_skip(s, pos, state, '\0');
        if (!at_end())
            advance();
    }
    // Outside quotes, moves to the next of the characters Stops or the end.
    template <char... Stops> void skip_to() {
        pos += ko_cspan<Stops...>(s + pos);
    }
};

} // namespace

static int ko_quote_verif(const char *str) {
    constexpr int kOutsideQuotes = static_cast<int>(t_quote::outside);
    if (ko_is_in_quote(str, static_cast<size_t>(-1)) == kOutsideQuotes)
        return 0;
    ko_eprintf("tindrevel: Quote is not closed\n");
    return 1;
}

static int ko_empty_verif(const char *str) {
    return ko_str_is_empty(str);
}

static int ko_pipe_alone_message() {
    ko_eprintf("tindrevel: Pipe must be followed and ");
    ko_eprintf("preced by a command or redirection\n");
    return 1;
}

static int ko_pipe_is_alone(const char *str) {
    LineCursor cur{str};
    bool command_seen = false; // since the start of the line or the last pipe sign
    while (!cur.at_end()) {
        while (cur.at() == ' ')
            cur.advance();
        cur.skip_quoted();
        if (cur.at_end())
            break;
        if (cur.at() != '|' && cur.at() != '\'' && cur.at() != '"') {
            // Nothing up to the next pipe sign or quote can change the verdict.
            command_seen = true;
            cur.skip_to<'|', '\'', '"'>();
            continue;
        }
        if (cur.at() != '|')
            command_seen = true;
        else if (command_seen)
            command_seen = false;
        else
            return ko_pipe_alone_message();
        cur.advance();
    }
    if (!command_seen)
        return ko_pipe_alone_message();
    return 0;
}

static int ko_special_char_dub(const char *str) {
    LineCursor cur{str};
    while (!cur.at_end()) {
        cur.skip_quoted();
        if (cur.at_end())
            break;
        const char c = cur.at();
        if (c == '|' || c == '<' || c == '>') {
            size_t run = 0;
            while (cur.at() == c) {
                cur.advance();
                ++run;
            }
            if (c != '|' && run > 2) {
                ko_eprintf("tindrevel: too many %s in a row\n", str);
                return 1;
            }
        } else if (c == '\'' || c == '"') {
            cur.advance();
        } else {
            cur.skip_to<'|', '<', '>', '\'', '"'>();
        }
    }
    return 0;
}

int ko_syntax_verif(t_data *data, const char *str) {
    if (ko_quote_verif(str) || ko_empty_verif(str) || ko_pipe_is_alone(str) ||
        ko_special_char_dub(str)) {
        data->exit_code = 2;
        return 1;
    }
    return 0;
}
