// Word helpers shared by the input and output redirection walks of one segment.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace redirection {

struct FreeDeleter {
    void operator()(char *p) const {
        free(p);
    }
};
using Name = std::unique_ptr<char, FreeDeleter>;
using Words = std::unique_ptr<char *[], void (*)(char **)>;

// The words of a segment, split on spaces outside quotes; empty on allocation failure.
Words ko_words(const char *line);

inline bool ko_is(const char *word, std::string_view op) {
    return std::string_view(word) == op;
}

// End of the word that starts at i: the next space outside quotes, or the end of the text.
size_t ko_word_end(const char *line, size_t i);

// Cuts every operator word starting with op, with its target and one space, out of line in
// one compaction pass: the space before the operator when the text kept so far ends with
// one, otherwise the one after the target. Nothing is allocated, so this cannot fail.
void ko_cut_redirections(char *line, char op);

} // namespace redirection
