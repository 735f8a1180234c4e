// The least a Readline-based shell pays: a program that only reads its standard input
// line by line through GNU Readline, with a prompt as long as the shell's, and frees each
// line. Run with any argument (floor_readline --serve < script); with none it exits at once,
// so that the benchmark runner, which starts every bench program bare, gets nothing from it.
// With --serve-echo it reads no line through Readline: it only makes what the shell must make
// for every line of a script on standard input, a getcwd for the prompt and one write of the
// prompt and the line, which is the floor of a line that runs no command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <readline/readline.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

int main(int ac, char **av) {
    if (ac < 2)
        return 0;
    // The shell's prompt is the working directory followed by "$ "; echoing one of the
    // same length keeps the output side of the floor comparable.
    std::string prompt = "$ ";
    if (char *cwd = getcwd(nullptr, 0)) {
        prompt = std::string(cwd) + "$ ";
        free(cwd);
    }
    if (std::string(av[1]) == "--serve-echo") {
        char cwd[4096];
        char *line = nullptr;
        size_t size = 0;
        ssize_t got;
        while ((got = getline(&line, &size, stdin)) > 0) {
            if (getcwd(cwd, sizeof cwd) == nullptr)
                break;
            iovec parts[3] = {
                {cwd, strlen(cwd)}, {const_cast<char *>("$ "), 2}, {line, size_t(got)}};
            if (writev(1, parts, 3) < 0)
                break;
        }
        free(line);
        return 0;
    }
    while (char *line = readline(prompt.c_str()))
        free(line);
    return 0;
}
