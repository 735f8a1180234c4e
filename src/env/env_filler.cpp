// $ expansion of one word, file name or here-document line.
//
// The result is what a scan of a working copy gives when each reference is replaced in it in
// turn, the scan moving past each inserted value and asking the quote state of the working copy
// at every position it visits. That working copy's prefix is always exactly the text produced so
// far, so the quote state is carried along the output (inserted values included) and the result
// is built in one pass: a "$" is expanded outside single quotes, and also right after an inserted
// value, where the scan tests for "$" at once without looking at the quote state.
#include "env/env.h"

#include <cstdlib>
#include <cstring>

#include "support/support.h"
#include "utils/utils.h"

namespace {

const char g_dollar[] = "$";
const char g_empty[] = "";

// The key of the reference that starts at the "$" of str: "$" for "$$", "?" for "$?", empty
// for a "$" followed by a space, a double quote or the end, otherwise everything up to the next
// "$", space, double quote or end. The reference covers the "$" and its key.
char *ko_get_key(const char *str) {
    size_t len = 0;
    if (str[1] == '$' || str[1] == '?')
        len = 1;
    else if (str[1] != ' ' && str[1] != '\0' && str[1] != '"')
        while (str[1 + len] != '\0' && str[1 + len] != '$' && str[1 + len] != ' ' &&
               str[1 + len] != '"')
            len++;
    char *key = static_cast<char *>(ko_calloc(len + 1, 1));
    if (key == NULL) {
        ko_malloc_failed();
        return NULL;
    }
    memcpy(key, str + 1, len);
    return key;
}

// The text a reference stands for; never a copy. NULL only for $? without an exit-code text.
const char *ko_get_value(t_data *data, char *key) {
    if (key[0] == '\0')
        return g_dollar;
    if (key[0] == '?' && key[1] == '\0')
        return data != NULL ? data->exit_code_str : NULL;
    char *value = get_value_by_key(key, data != NULL ? data->env : NULL);
    return value != NULL ? value : g_empty;
}

} // namespace

namespace {

// Appends the expansion of str to out; false when memory ran out or $? has no text (said).
bool ko_fill(t_data *data, const char *str, t_buf *out) {
    t_quote state = t_quote::outside;
    bool after_value = false;
    size_t i = 0;
    while (str[i] != '\0') {
        if (str[i] == '$' && (after_value || state != t_quote::in_single)) {
            char *key = ko_get_key(str + i);
            if (key == NULL)
                return false;
            const char *value = ko_get_value(data, key);
            i += 1 + ko_strlen(key);
            free(key);
            // $? has no text when memory ran out as it was last made: the word cannot be
            // expanded, and that is said here too, for the line that asked.
            if (value == NULL) {
                ko_malloc_failed();
                return false;
            }
            size_t value_len = ko_strlen(value);
            if (!ko_buf_put(out, value, value_len)) {
                ko_malloc_failed();
                return false;
            }
            for (size_t k = 0; k < value_len; k++)
                state = ko_quote_after(state, value[k]);
            after_value = true;
            continue;
        }
        // Plain text up to the next "$", copied as one piece.
        size_t start = i;
        state = ko_quote_after(state, str[i++]);
        for (;;) {
            i += ko_cspan<'\'', '"', '$'>(str + i);
            if (str[i] != '\'' && str[i] != '"')
                break;
            state = ko_quote_after(state, str[i++]);
        }
        if (!ko_buf_put(out, str + start, i - start)) {
            ko_malloc_failed();
            return false;
        }
        after_value = false;
    }
    return true;
}

} // namespace

char *ko_env_filler(t_data *data, const char *str) {
    if (str == NULL)
        return NULL;
    t_buf out = {NULL, 0, 0};
    // Room for the text as it stands, so that a word without long values grows no further;
    // an empty result is still a string.
    if (!ko_buf_room(&out, ko_strlen(str))) {
        ko_malloc_failed();
        return NULL;
    }
    out.data[0] = '\0';
    if (!ko_fill(data, str, &out)) {
        ko_buf_free(&out);
        return NULL;
    }
    return ko_buf_take(&out);
}
