// ko_syntax_verif and its four file-local checks: what a raw line must satisfy before it is
// split, expanded, opened or run.
#include "syntax/syntax.h"

#include <cstring>

#include "support/printf/printf.h"
#include "utils/utils.h"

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
    t_quote_scan q = ko_scan_start(str);
    bool command_seen = false; // since the start of the line or the last pipe sign
    while (!ko_scan_end(&q)) {
        while (ko_scan_at(&q) == ' ')
            ko_scan_step(&q);
        ko_scan_over_quoted(&q);
        if (ko_scan_end(&q))
            break;
        const char c = ko_scan_at(&q);
        if (c != '|' && c != '\'' && c != '"') {
            // Nothing up to the next pipe sign or quote can change the verdict.
            command_seen = true;
            ko_scan_bare_to<'|'>(&q);
            continue;
        }
        if (c != '|')
            command_seen = true;
        else if (command_seen)
            command_seen = false;
        else
            return ko_pipe_alone_message();
        ko_scan_step(&q);
    }
    if (!command_seen)
        return ko_pipe_alone_message();
    return 0;
}

static int ko_special_char_dub(const char *str) {
    t_quote_scan q = ko_scan_start(str);
    while (!ko_scan_end(&q)) {
        ko_scan_over_quoted(&q);
        if (ko_scan_end(&q))
            break;
        const char c = ko_scan_at(&q);
        if (c == '|' || c == '<' || c == '>') {
            size_t run = 0;
            while (ko_scan_at(&q) == c) {
                ko_scan_step(&q);
                ++run;
            }
            if (c != '|' && run > 2) {
                ko_eprintf("tindrevel: too many %s in a row\n", str);
                return 1;
            }
        } else if (c == '\'' || c == '"') {
            ko_scan_step(&q);
        } else {
            ko_scan_bare_to<'|', '<', '>'>(&q);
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
