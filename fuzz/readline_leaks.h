// Leaks inside Readline 8.2 found by the key fuzzers, for LeakSanitizer's suppressions file.
// Each is either shown by a plain program on Readline (readline_ref or a bare callback loop)
// or its allocation is Readline's own. Readline has no frame pointers, so the slow unwinder
// (ASAN_OPTIONS=fast_unwind_on_malloc=0) is needed to name them.
#pragma once

constexpr const char *kReadlineLeaks =
    "# vi mode: a kill right after a kill overwrites the kill ring's slot\n"
    "leak:rl_kill_text\n"
    "# a search begun while a numeric argument is shown saves the prompt a\n"
    "# second time (M-5 M-- C-r ESC Enter)\n"
    "leak:rl_expand_prompt\n"
    "# a non-incremental search (M-n, M-p, vi's / and n) that is aborted or\n"
    "# finds nothing keeps its context: readline() leaks the same. Its\n"
    "# allocator is shared with the incremental search, whose Ctrl-C the\n"
    "# terminal tests check without suppressions\n"
    "leak:rl_vi_search\n"
    "leak:_rl_scxt_alloc\n"
    "# a non-incremental search (M-n, M-p) begun on an edited history line\n"
    "# drops that line's undo list (Up, E, M-n, C-g): readline() leaks the\n"
    "# same, the allocation is the edit's own\n"
    "leak:rl_add_undo\n"
    "# a keyboard macro called with an argument (C-x ( ... C-x ) M-5 C-x e):\n"
    "# readline() leaks the same\n"
    "leak:rl_call_last_kbd_macro\n";
