// A plain readline() loop of the library the shell uses, the reference for what keys do at a
// terminal: the same name for the init file's $if, the same history length, the history loaded
// from the shell's history file. Each line it gets is cut as the shell cuts one (one trailing
// newline dropped, then split at each newline), and every non-empty piece is entered in the
// history and appended to RECORD with its newline, as the shell appends it to its history file
// (RECORD may be HISTORY itself).
//
// Usage: readline_ref PROMPT HISTORY RECORD
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

namespace {

constexpr int kHistoryLength = 1000; // the shell's own

bool write_all(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void load_history(const char *path) {
    FILE *file = fopen(path, "r");
    if (file == nullptr)
        return;
    char *line = nullptr;
    size_t cap = 0;
    for (ssize_t n; (n = getline(&line, &cap, file)) > 0;) {
        if (line[n - 1] == '\n')
            line[--n] = '\0';
        if (n > 0)
            add_history(line);
    }
    free(line);
    fclose(file);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: readline_ref PROMPT HISTORY RECORD\n");
        return 2;
    }
    rl_readline_name = "tindrevel";
    stifle_history(kHistoryLength);
    load_history(argv[2]);
    const int record = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (record < 0) {
        perror(argv[3]);
        return 2;
    }
    for (;;) {
        char *got = readline(argv[1]);
        if (got == nullptr)
            break;
        std::string text = got;
        free(got);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        for (size_t from = 0;;) {
            const size_t nl = text.find('\n', from);
            const std::string piece = text.substr(from, nl - from);
            if (!piece.empty()) {
                add_history(piece.c_str());
                if (!write_all(record, piece + "\n")) {
                    perror(argv[3]);
                    return 2;
                }
            }
            if (nl == std::string::npos)
                break;
            from = nl + 1;
        }
    }
    close(record);
    return 0;
}
