// The seven built-in commands by name: the one list that the parser (is a word a built-in?),
// the executor (which one to run) and the completion (which names to offer) read. Only the
// executor calls the built-ins themselves, through builtins.h.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// One value per built-in, in table order; none for every other word.
enum class t_builtin { env, export_, echo, unset, exit, pwd, cd, none };

struct s_builtin_name {
    std::string_view name; // the command word, compared exactly and case-sensitively
    t_builtin id;          // what the executor runs for it
};
typedef struct s_builtin_name t_builtin_name;

constexpr std::array<t_builtin_name, 7> kBuiltins = {{
    {"env", t_builtin::env},
    {"export", t_builtin::export_},
    {"echo", t_builtin::echo},
    {"unset", t_builtin::unset},
    {"exit", t_builtin::exit},
    {"pwd", t_builtin::pwd},
    {"cd", t_builtin::cd},
}};

// Every built-in has exactly one entry, at the index of its value, so a value can also index
// the table.
constexpr bool ko_builtins_in_order() {
    for (size_t i = 0; i < kBuiltins.size(); i++)
        if (static_cast<size_t>(kBuiltins[i].id) != i)
            return false;
    return kBuiltins.size() == static_cast<size_t>(t_builtin::none);
}
static_assert(ko_builtins_in_order(), "kBuiltins must list every t_builtin once, in order");

// The built-in a word names, or none.
constexpr t_builtin ko_builtin_of(std::string_view word) {
    for (const t_builtin_name &entry : kBuiltins)
        if (entry.name == word)
            return entry.id;
    return t_builtin::none;
}
