// echo: writes its words separated by spaces, with option words made of "-" and "n" only.
#include <string_view>

#include "builtins/builtins.h"
#include "support/support.h"

int is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A word made only of "-" and "n" (the empty word too) is an option word; one that holds an
// "n" turns the trailing newline off.
int check_argument(char *str, int *check) {
    std::string_view word(str);
    if (word.find_first_not_of("-n") != std::string_view::npos)
        return 1;
    if (ko_strnstr(str, "n", word.size()) != NULL)
        *check = 1;
    return 0;
}

int echo(int fd, char **strs) {
    int no_newline = 0;

    for (size_t i = 0; strs[i] != NULL; i++) {
        char *word = strs[i];
        while (is_space(*word))
            word++;
        if (!no_newline && check_argument(word, &no_newline) == 0)
            continue;
        ko_putstr_fd(word, fd);
        if (strs[i + 1] != NULL)
            ko_putchar_fd(' ', fd);
    }
    if (!no_newline)
        ko_putchar_fd('\n', fd);
    return 0;
}
