// Parsing cost against the size of a line: one segment holding many redirections, and a line
// of many segments. Each case is parsed repeatedly in a temporary directory and the median
// time is printed with the growth ratio for ten times the size; linear parsing keeps that
// ratio near 10.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "parse/parse.h"
#include "support/support.h"

namespace {

constexpr int k_runs = 9;

// "cat" followed by n redirections, alternating between reading in.txt and writing out.txt.
std::string redirections_line(int n) {
    std::string line = "cat";
    for (int i = 0; i < n; ++i)
        line += i % 2 == 0 ? " < in.txt" : " > out.txt";
    return line;
}

// n segments joined by pipe signs, each with words, an expansion and both kinds of
// redirection.
std::string segments_line(int n) {
    std::string line;
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            line += " | ";
        line += "echo word $F \"quoted word\" < in.txt > out.txt";
    }
    return line;
}

double median_ms(t_data *data, const std::string &line) {
    std::vector<double> times;
    for (int run = 0; run < k_runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const int result = ko_cmds_parser(data, line.c_str());
        const auto stop = std::chrono::steady_clock::now();
        if (result != 0 || *data->cmds == NULL) {
            std::fprintf(stderr, "parse failed\n");
            std::exit(1);
        }
        ko_lstclear(data->cmds, ko_cmddel);
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Growth {
    const char *name;
    std::string (*make)(int);
    int small;
};

} // namespace

int main() {
    char tmpl[] = "/tmp/tindrevel-parse-bench-XXXXXX";
    if (mkdtemp(tmpl) == NULL || chdir(tmpl) != 0)
        return 1;
    const int fd = open("in.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd == -1 || write(fd, "text\n", 5) != 5)
        return 1;
    close(fd);

    char path[] = "PATH=/usr/bin:/bin";
    char f[] = "F=value";
    char *env[] = {path, f, NULL};
    t_data data{};
    data.env = init_env(env);
    data.cmds = static_cast<t_list **>(calloc(1, sizeof(t_list *)));
    if (data.env == NULL || data.cmds == NULL || ko_gen_exit_code(&data) != 0)
        return 1;

    const Growth cases[] = {
        {"redirections in one segment", redirections_line, 1000},
        {"segments in one line", segments_line, 100},
    };
    std::printf("%-30s %8s %12s %8s %12s %7s\n", "case", "n", "median ms", "10n", "median ms",
                "ratio");
    int worst = 0;
    for (const Growth &g : cases) {
        const double small = median_ms(&data, g.make(g.small));
        const double large = median_ms(&data, g.make(g.small * 10));
        const double ratio = large / small;
        std::printf("%-30s %8d %12.3f %8d %12.3f %7.2f\n", g.name, g.small, small, g.small * 10,
                    large, ratio);
        if (ratio > 12)
            worst = 1;
    }
    if (worst)
        std::printf("growth above 12 for ten times the size: parsing is not linear\n");

    free(data.cmds);
    ko_lstclear(data.env, env_del);
    free(data.env);
    free(data.exit_code_str);
    unlink("in.txt");
    unlink("out.txt");
    if (chdir("/") == 0)
        rmdir(tmpl);
    return worst;
}
