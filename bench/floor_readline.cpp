// The least a Readline-based shell pays: a program that only reads its standard input
// line by line through GNU Readline, with a prompt as long as the shell's, and frees each
// line. Run with any argument (floor_readline --serve < script); with none it exits at once,
// so that the benchmark runner, which starts every bench program bare, gets nothing from it.
// (floor_line is the floor of a script line without Readline.)
#include <cstdlib>
#include <readline/readline.h>
#include <string>
#include <unistd.h>

int main(int ac, char **) {
    if (ac < 2)
        return 0;
    // The shell's prompt is the working directory followed by "$ "; echoing one of the
    // same length keeps the output side of the floor comparable.
    std::string prompt = "$ ";
    if (char *cwd = getcwd(nullptr, 0)) {
        prompt = std::string(cwd) + "$ ";
        free(cwd);
    }
    while (char *line = readline(prompt.c_str()))
        free(line);
    return 0;
}
