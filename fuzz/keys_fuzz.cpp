// Key-sequence fuzzer at a pseudo-terminal: random sequences of line-editor keys (text, Tab,
// searches, numeric arguments, key prefixes, quoted insert, arrows, kill and yank, Ctrl-\,
// Enter, Ctrl-C) typed into the shell, with a history and files to complete from and a PATH
// that holds no programs, so that only built-ins can run. After each sequence Ctrl-C and then
// `echo MARK<n>` must print exactly that marker once. A shell that ends (exit or Ctrl-D typed
// at random) is started again and counted. Any sanitizer report, or a missing marker, fails.
//
// Usage: keys_fuzz [--seconds N] [--seed S] [--each 1]   (the shell is TINDREVEL_BIN)
// --each 1 ends and restarts the shell after every sequence, so that a leak, reported when the
// shell ends, names the sequence that made it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver.h"

namespace {

// The keys, each as the bytes a terminal sends.
const std::vector<std::string> kKeys = {
    "\t",
    "\t\t",
    "\x12",
    "\x13",
    "\x1b"
    "1",
    "\x1b"
    "5",
    "\x1b"
    "-",
    "\x18",
    "\x18\x15",
    "\x16",
    "\x1b[A",
    "\x1b[B",
    "\x1b[C",
    "\x1b[D",
    "\x0b",
    "\x15",
    "\x17",
    "\x19",
    "\x1b"
    "y",
    "\x1b"
    "d",
    "\x1c",
    "\r",
    "\x03",
    "\x01",
    "\x05",
    "\x08",
    "\x7f",
    "\x1b",
    "\x1f",
    "\x07",
    "\x04",
    "y",
    "n",
    " ",
    "q",
    "\xc3",
    "\xc3\xa9",
    "\x1b[200~echo pasted\recho more\r\x1b[201~",
};

// Words that make lines worth running: built-ins, redirections into the fixture,
// here-documents, quotes and expansions.
const std::vector<std::string> kWords = {
    "echo ", "export A=1 ", "unset A ", "env ",  "pwd ",  "cd d1", "cd ", "exit ", "exit 3 ",
    "| ",    "> out ",      ">> out ",  "< in ", "<< E ", "E",     "'",   "\"",    "$A ",
    "$? ",   "f",           "d1/",      "hist",  "MARK",  "ec",    "ex",  "a",     "b ",
};

struct Fixture {
    driver::TempDir home;  // the working directory, HOME and the files to complete from
    driver::TempDir path;  // PATH: empty
    driver::TempDir state; // XDG_STATE_HOME, with a history
    Fixture() {
        for (int i = 0; i < 30; ++i)
            home.write("f" + std::to_string(i), "x\n");
        home.write("in", "input\n");
        home.write("vi.inputrc", "set editing-mode vi\n");
        home.write("d1/inner", "");
        // Leaks inside Readline 8.2, found by this fuzzer. Readline has no frame pointers, so
        // the slow unwinder is needed to name them.
        home.write("lsan.supp",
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
                   "leak:rl_add_undo\n");
        state.write("tindrevel/history",
                    "echo hist one\nexport A=hist\ncat << E\necho $A | echo two\nexit 7\n");
    }
};

std::string shown(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char buf[8];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// How often the marker stands as output, alone on its line, in text from from on (its echo
// as typed follows "echo ").
size_t printed(const std::string &text, const std::string &marker, size_t from) {
    const std::string what = marker + "\r\n";
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) {
        if (at > 0 && (text[at - 1] == '\n' || text[at - 1] == '\r'))
            ++n;
    }
    return n;
}

bool reported(const std::string &text, size_t from) {
    return text.find("Sanitizer", from) != std::string::npos ||
           text.find("runtime error", from) != std::string::npos;
}

} // namespace

int main(int argc, char **argv) {
    long seconds = 20;
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    bool each = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--each") == 0)
            each = atoi(argv[i + 1]) != 0;
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atol(argv[i + 1]);
        else if (strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(strtoul(argv[i + 1], nullptr, 10));
    }
    printf("keys_fuzz: seed %u, %ld s\n", seed, seconds);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };

    Fixture fx;
    driver::Options opts;
    opts.cwd = fx.home.path();
    opts.timeout_ms = static_cast<int>(seconds * 1000 + 60000);
    opts.flow_control = false; // Ctrl-S is Readline's forward search, not a stop
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    std::unique_ptr<driver::Pty> sh;
    size_t checked = 0; // where the transcript was last searched for reports
    long sequences = 0;
    long restarts = 0;
    auto start = [&]() -> bool {
        driver::Options o = opts;
        o.env = {"PATH=" + fx.path.path(),
                 "HOME=" + fx.home.path(),
                 "XDG_STATE_HOME=" + fx.state.path(),
                 pick(3) == 0 ? "TERM=xterm" : "TERM=dumb",
                 pick(4) == 0 ? "INPUTRC=vi.inputrc" : "INPUTRC=/dev/null",
                 pick(2) == 0 ? "LANG=C.UTF-8" : "LANG=C",
                 "ASAN_OPTIONS=fast_unwind_on_malloc=0",
                 "LSAN_OPTIONS=print_suppressions=0:suppressions=" + fx.home.file("lsan.supp")};
        sh = std::make_unique<driver::Pty>(o);
        checked = 0;
        return sh->expect("$ ", 10000) && sh->wait_raw(10000);
    };
    if (!start()) {
        printf("keys_fuzz: the shell did not start\n%s\n", sh->transcript().c_str());
        return 1;
    }
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        // One sequence of keys, text among them.
        std::string keys;
        const size_t n = 1 + pick(24);
        for (size_t i = 0; i < n; ++i)
            keys += pick(3) == 0 ? kWords[pick(kWords.size())] : kKeys[pick(kKeys.size())];
        ++sequences;
        sh->send(keys);
        sh->drain(static_cast<int>(pick(30)));
        // The shell ended (exit, Ctrl-D): counted, and started again.
        if (sh->wait_exit(5) != -1) {
            const std::string &t = sh->transcript();
            if (reported(t, checked)) {
                printf("keys_fuzz: sanitizer report after %s\n%s\n", shown(keys).c_str(),
                       shown(t.substr(checked)).c_str());
                return 1;
            }
            ++restarts;
            if (!start()) {
                printf("keys_fuzz: the shell did not start again\n");
                return 1;
            }
            continue;
        }
        const std::string marker = "MARK" + std::to_string(sequences);
        // Two Ctrl-C: after a quoted insert (C-v) the first is the character typed, as in
        // Readline itself; otherwise the second meets a fresh prompt.
        sh->send("\x03");
        bool ok = sh->expect("^C", 5000);
        ok = ok && sh->wait_raw(5000);
        sh->send("\x03");
        ok = ok && sh->expect("^C", 5000);
        ok = ok && sh->wait_raw(5000);
        sh->drain(20);
        const size_t from = sh->transcript().size();
        if (ok) {
            sh->send("echo " + marker + "\r");
            ok = sh->expect(marker + "\r\n", 5000) && sh->expect(marker + "\r\n", 5000) &&
                 sh->expect("$ ", 5000);
        }
        const std::string &t = sh->transcript();
        if (reported(t, checked)) {
            printf("keys_fuzz: sanitizer report after %s\n%s\n", shown(keys).c_str(),
                   shown(t.substr(checked)).c_str());
            return 1;
        }
        if (ok && printed(t, marker, from) != 1)
            ok = false;
        if (!ok) {
            // A shell that ended while the marker was typed is no failure of the marker.
            if (sh->wait_exit(200) != -1 && !reported(sh->transcript(), checked)) {
                ++restarts;
                if (!start())
                    return 1;
                continue;
            }
            printf("keys_fuzz: marker %s missing after %s (previous %s)\n%s\n", marker.c_str(),
                   shown(keys).c_str(), shown(last).c_str(),
                   shown(t.substr(from > 4000 ? from - 4000 : 0)).c_str());
            return 1;
        }
        if (each) {
            sh->send("\x03");
            sh->expect("^C", 2000);
            sh->wait_raw(2000);
            sh->send("\x04");
            sh->wait_exit(5000);
            if (reported(sh->transcript(), checked)) {
                printf("keys_fuzz: sanitizer report after %s\n%s\n", shown(keys).c_str(),
                       shown(sh->transcript().substr(checked)).c_str());
                return 1;
            }
            if (!start())
                return 1;
            continue;
        }
        checked = t.size();
        last = keys;
        // A long session keeps its transcript: start afresh now and then.
        if (sequences % 300 == 0 && !start())
            return 1;
    }
    printf("keys_fuzz: %ld sequences, %ld shells ended and restarted, no report, no missing "
           "marker\n",
           sequences, restarts);
    return 0;
}
