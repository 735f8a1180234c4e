// Word helpers shared by the input and output redirection walks of one segment.
#pragma once

#include <string_view>

#include "data/data.h"

namespace redirection {

// The target of a "<" or ">" expanded and without its quote pairs, in the target word's place:
// the file name; NULL after the expansion's own message.
const char *ko_target_name(t_data *data, char **word);

inline bool ko_is(const char *word, std::string_view op) {
    return std::string_view(word) == op;
}

// Where a word stands when it is found operator-only.
enum class t_target_of : unsigned char { input, output };

// A target made only of pipe signs, spaces and angle brackets (the empty text included) names
// no file: it is an operator standing where a name or a delimiter should be. As an output
// target "<" is an ordinary file name, so only pipe signs, spaces and ">" count there.
bool ko_operator_only(std::string_view word, t_target_of where);

} // namespace redirection
