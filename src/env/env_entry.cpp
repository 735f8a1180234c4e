// Pieces of one KEY=VALUE entry, and the test of what makes a valid variable name.
//
//   get_key, get_value  the text before and after the first "="
//   get_index           index of a character
//   possible_key        0 not a name, 1 a name, 2 a name followed by one "+"
#include "env/env.h"

#include "support/support.h"

namespace {

bool is_name_char(char c) {
    return ko_isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

int get_index(char *s, char c) {
    return static_cast<int>(ko_strchri(s, c));
}

// Without "=" the whole entry is the name.
char *get_key(char *str) {
    int index = get_index(str, '=');
    return ko_substr(str != NULL ? str : "", 0,
                     index < 0 ? ko_strlen(str) : static_cast<size_t>(index));
}

// Without "=" there is nothing after it: the value is empty.
char *get_value(char *str) {
    int index = get_index(str, '=');
    if (index < 0)
        return ko_strdup("");
    return ko_strdup(str + index + 1);
}

int possible_key(char *key) {
    if (key == NULL)
        return kNotAName;
    return possible_key(key, ko_strlen(key));
}

int possible_key(const char *key, size_t len) {
    if (len == 0 || ko_isdigit(key[0]))
        return kNotAName;
    size_t last = len - 1;
    for (size_t i = 0; i < last; i++)
        if (!is_name_char(key[i]))
            return kNotAName;
    if (key[last] == '+')
        return kNameThenPlus;
    return is_name_char(key[last]) ? kName : kNotAName;
}
