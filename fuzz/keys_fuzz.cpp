// Key-sequence fuzzer at a pseudo-terminal: random sequences of line-editor keys (text, Tab,
// searches, numeric arguments, key prefixes, quoted insert, arrows, kill and yank, Ctrl-\,
// bracketed-paste starts and ends, macros of the init file that hold newlines, Enter, Ctrl-C)
// typed into the shell, with a history and files to complete from and a PATH that holds no
// programs, so that only built-ins can run. Each session's init file binds C-g, C-x C-g and
// some keys that enter a mode (C-r, M-5, C-x C-u) at random, in the emacs or the
// vi-command keymap, to a macro that runs `echo FED`, to kill-whole-line, vi-editing-mode,
// possible-completions, redraw-current-line or abort, or makes them prefixes of such a macro;
// the keys so bound are then never typed, so a FED shown is a binding that a Ctrl-C ran. Some
// Ctrl-C come once the shell has read the keys before them, so that they fall inside a paste or a
// running macro instead of emptying the terminal's queue with them. After each sequence Ctrl-C and
// then `echo MARK<n>` must print exactly that marker once. A shell that ends (exit or Ctrl-D typed
// at random) is started again and counted. Any sanitizer report, or a missing marker, fails.
//
// Usage: keys_fuzz [--count N | --seconds N] [--seed S] [--each 1]   (the shell is
// TINDREVEL_BIN). --count runs N sequences (the same keys on every machine for one seed);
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
#include "proc.h"
#include "readline_leaks.h"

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
    "\x1b[200~",
    "\x1b[201~",
    "\x18m",
    "\x18n",
};

// What a session's init file may bind the keys below to.
const std::vector<std::string> kBindings = {
    "\"echo FED\\nleft\"",  "kill-whole-line",     "vi-editing-mode",
    "possible-completions", "redraw-current-line", "abort",
};

// Keys a session may bind, as the init file names them and as the terminal sends them; the
// first two are bound always. None is typed as part of a marker line.
struct Bindable {
    const char *name;
    const char *bytes;
};
const std::vector<Bindable> kBindable = {
    {"\\C-g", "\x07"},
    {"\\C-x\\C-g", "\x18\x07"},
    {"\\C-r", "\x12"},
    {"\\e5", "\x1b"
             "5"},
    {"\\C-x\\C-u", "\x18\x15"},
};

// A session's init file: the base, then random bindings of C-g, C-x C-g and one or two more of
// the keys above (as a key, or as the prefix of a key sequence), in the emacs or the vi-command
// keymap. *avoid gets the terminal bytes of the keys bound, which the session then never types.
std::string random_bindings(std::mt19937 &rng, std::vector<std::string> *avoid) {
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::string text = std::string("set keymap ") + (pick(2) == 0 ? "emacs" : "vi-command") + "\n";
    const size_t more = 2 + pick(3);
    for (size_t i = 0; i < more && i < kBindable.size(); ++i) {
        const Bindable &key = i < 2 ? kBindable[i] : kBindable[2 + pick(kBindable.size() - 2)];
        const bool prefix = pick(4) == 0;
        text += std::string("\"") + key.name + (prefix ? "q" : "") + "\": " +
                (prefix || pick(2) == 0 ? kBindings[0] : kBindings[pick(kBindings.size())]) + "\n";
        avoid->push_back(key.bytes);
    }
    return text;
}

// Whether keys type one of the bound keys.
bool types_bound(const std::string &keys, const std::vector<std::string> &avoid) {
    for (const std::string &bound : avoid) {
        if (keys.find(bound) != std::string::npos)
            return true;
    }
    return false;
}

// Stands between keys for a wait until the shell has read what came before it.
constexpr char kSettle = '\xff';

// A paste or a macro that Ctrl-C interrupts (the keys up to a random point of it), or a mode
// entered: a wait until the shell has read them, then Ctrl-C.
std::string interrupted(std::mt19937 &rng) {
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    static const std::vector<std::string> kStarts = {
        "\x1b[200~echo pasted\recho more\recho last",
        "\x1b[200~echo one\necho two\n\x1b[201",
        "\x18m",
        "\x18n",
        "\x18mecho typed\r",
    };
    // A mode entered whole, for the Ctrl-C to end: a numeric argument, a key prefix, a
    // search, a vi count alone and inside a motion.
    static const std::vector<std::string> kModes = {
        "\x1b"
        "5",
        "\x1b-",
        "\x18",
        "\x12"
        "ec",
        "echo a\x1b"
        "2",
        "echo a\x1b"
        "d2",
        "cat \t\t",
    };
    if (pick(2) == 0)
        return kModes[pick(kModes.size())] + kSettle + "\x03";
    const std::string &keys = kStarts[pick(kStarts.size())];
    return keys.substr(0, 1 + pick(keys.size())) + kSettle + "\x03";
}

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
        // Macros of several lines, and one that leaves text on the line.
        home.write("macros.inputrc", "\"\\C-xm\": \"echo one\\necho two\\necho three\\n\"\n"
                                     "\"\\C-xn\": \"echo four\\nech\"\n");
        home.write("d1/inner", "");
        home.write("lsan.supp", kReadlineLeaks);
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
    long seconds = 0;
    long count = 0;
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    bool each = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--each") == 0)
            each = atoi(argv[i + 1]) != 0;
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atol(argv[i + 1]);
        else if (strcmp(argv[i], "--count") == 0)
            count = atol(argv[i + 1]);
        else if (strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(strtoul(argv[i + 1], nullptr, 10));
    }
    if (count == 0 && seconds == 0)
        count = 150;
    if (count > 0)
        printf("keys_fuzz: seed %u, %ld sequences\n", seed, count);
    else
        printf("keys_fuzz: seed %u, %ld s\n", seed, seconds);
    fflush(stdout);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };

    Fixture fx;
    driver::Options opts;
    opts.cwd = fx.home.path();
    // A session is started afresh every 300 sequences at the latest.
    opts.timeout_ms = static_cast<int>(std::max(seconds * 1000, 300 * 2000L) + 60000);
    opts.flow_control = false; // Ctrl-S is Readline's forward search, not a stop
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    std::unique_ptr<driver::Pty> sh;
    std::vector<std::string> avoid; // the keys the session's init file bound
    size_t checked = 0;             // where the transcript was last searched for reports
    long sequences = 0;
    long restarts = 0;
    auto start = [&]() -> bool {
        driver::Options o = opts;
        o.env = {"PATH=" + fx.path.path(),
                 "HOME=" + fx.home.path(),
                 "XDG_STATE_HOME=" + fx.state.path(),
                 pick(3) == 0 ? "TERM=xterm" : "TERM=dumb",
                 pick(4) == 0   ? "INPUTRC=vi.inputrc"
                 : pick(2) == 0 ? "INPUTRC=macros.inputrc"
                                : "INPUTRC=/dev/null",
                 pick(2) == 0 ? "LANG=C.UTF-8" : "LANG=C",
                 "ASAN_OPTIONS=fast_unwind_on_malloc=0",
                 "LSAN_OPTIONS=print_suppressions=0:suppressions=" + fx.home.file("lsan.supp")};
        // The session's init file: the base chosen above, then its random bindings.
        const std::string &base = o.env[4];
        std::string rc = base == "INPUTRC=vi.inputrc"       ? "set editing-mode vi\n"
                         : base == "INPUTRC=macros.inputrc" ? fx.home.read("macros.inputrc")
                                                            : "";
        avoid.clear();
        rc += random_bindings(rng, &avoid);
        fx.home.write("session.inputrc", rc);
        o.env[4] = "INPUTRC=session.inputrc";
        sh = std::make_unique<driver::Pty>(o);
        checked = 0;
        return sh->expect("$ ", 10000) && sh->wait_raw(10000);
    };
    if (!start()) {
        printf("keys_fuzz: the shell did not start\n%s\n", sh->transcript().c_str());
        return 1;
    }
    // Whether the shell comes to wait for a key with nothing more to show (within 5 s); what it
    // showed meanwhile is passed over.
    const auto settled = [&] {
        int quiet = 0;
        for (int i = 0; i < 5000 && quiet < 5; ++i) {
            const bool shown = !sh->drain(1).empty();
            quiet = !shown && proc::waiting_for_key(sh->pid()) ? quiet + 1 : 0;
        }
        return quiet >= 5;
    };
    std::string last;
    while (count > 0 ? sequences < count : std::chrono::steady_clock::now() < deadline) {
        // One sequence of keys, text among them.
        std::string keys;
        do {
            keys.clear();
            const size_t n = 1 + pick(24);
            for (size_t i = 0; i < n; ++i) {
                const size_t what = pick(24);
                keys += what == 0  ? interrupted(rng)
                        : what < 9 ? kWords[pick(kWords.size())]
                                   : kKeys[pick(kKeys.size())];
            }
        } while (types_bound(keys, avoid));
        ++sequences;
        // Sent up to each settle mark; there the shell has read what came before (or the
        // terminal's queue was emptied by a Ctrl-C among it) before the rest follows.
        const long long base = proc::bytes_read(sh->pid());
        size_t sent = 0;
        for (size_t from = 0;;) {
            const size_t mark = keys.find(kSettle, from);
            const std::string piece = keys.substr(from, mark - from);
            sh->send(piece);
            sent += piece.size();
            if (mark == std::string::npos)
                break;
            // Keys before a Ctrl-C of the same write may have been dropped with the terminal's
            // queue: a shell that waits for a key again has read all there was.
            const long long target = base + static_cast<long long>(sent);
            for (int i = 0; i < 300 && proc::bytes_read(sh->pid()) < target; ++i) {
                sh->drain(1);
                if (i >= 3 && proc::waiting_for_key(sh->pid()))
                    break;
            }
            sh->drain(static_cast<int>(pick(4)));
            from = mark + 1;
        }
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
        // Readline itself; otherwise the second meets a fresh prompt. The first may come
        // while the shell is still busy with the keys; the second only once the shell waits
        // for a key with nothing left to show, so that the "^C" looked for is its own and not
        // one the keys made (a loaded machine can show those late).
        sh->send("\x03");
        bool ok = sh->expect("^C", 5000);
        ok = ok && settled() && sh->wait_raw(5000);
        sh->send("\x03");
        ok = ok && sh->expect("^C", 5000);
        ok = ok && sh->wait_raw(5000);
        ok = ok && settled();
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
        // The keys that run `echo FED` were never typed: a Ctrl-C ran a binding.
        if (t.find("FED", checked) != std::string::npos) {
            printf("keys_fuzz: a binding ran after %s\n%s\n", shown(keys).c_str(),
                   shown(t.substr(checked)).c_str());
            return 1;
        }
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
