// $ expansion of long words: one reference every 100 characters, with quoted stretches around
// them. Prints the median time per word length and how it grows from 10^5 to 10^6 characters;
// an expansion that is linear in the length gives a ratio near 10.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/data.h"
#include "env/env.h"
#include "support/support.h"

namespace {

// Blocks of exactly 100 characters: an expanded reference in double quotes, a reference kept
// by single quotes, and plain text.
std::string make_word(size_t length) {
    const std::string head = "\"$HOME\"x'$USER'";
    std::string block = head + std::string(100 - head.size(), 'a');
    std::string word;
    word.reserve(length);
    while (word.size() + block.size() <= length)
        word += block;
    word.append(length - word.size(), 'b');
    return word;
}

double time_ms(t_data *data, const std::string &word) {
    auto start = std::chrono::steady_clock::now();
    char *out = ko_env_filler(data, word.c_str());
    auto stop = std::chrono::steady_clock::now();
    if (out == NULL) {
        std::fprintf(stderr, "expansion failed\n");
        std::exit(1);
    }
    free(out);
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main() {
    char home[] = "HOME=/home/someone";
    char user[] = "USER=someone";
    char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
    char lang[] = "LANG=C.UTF-8";
    char *env[] = {path, home, lang, user, NULL};
    char code[] = "0";
    t_data data = {init_env(env), NULL, 0, code, false, 0, NULL};
    if (data.env == NULL)
        return 1;

    // The two lengths take turns, so that both medians see the same load on the machine.
    const int repetitions = 31;
    const size_t lengths[] = {100000, 1000000};
    const std::string words[] = {make_word(lengths[0]), make_word(lengths[1])};
    std::vector<double> samples[2];
    for (int r = 0; r < repetitions + 2; r++)
        for (int i = 0; i < 2; i++) {
            double t = time_ms(&data, words[i]);
            if (r >= 2) // the first turns warm the allocator up
                samples[i].push_back(t);
        }
    double times[2];
    std::printf("%-12s %12s %12s\n", "length", "median ms", "ns/char");
    for (int i = 0; i < 2; i++) {
        times[i] = median(samples[i]);
        std::printf("%-12zu %12.3f %12.2f\n", lengths[i], times[i],
                    times[i] * 1e6 / static_cast<double>(lengths[i]));
    }
    double ratio = times[1] / times[0];
    std::printf("T(10^6)/T(10^5) = %.2f (limit 12): %s\n", ratio,
                ratio <= 12.0 ? "ok" : "TOO SLOW");

    ko_lstclear(data.env, env_del);
    free(data.env);
    return 0;
}
