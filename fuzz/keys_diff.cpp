// Differential key fuzzer: random key sequences that raise no signal, typed at a
// pseudo-terminal into the shell and into readline_ref, a plain readline() loop of the same
// library with the same init file, name, locale, TERM, window size and history. The lines
// the shell takes (read back from its history file) must be the lines readline() returns, in
// order, each cut as the shell cuts a pasted block (one trailing newline dropped, then one line
// per newline; empty lines enter neither record).
//
// The keys: text (UTF-8 and half a character among it), editing, kill and yank keys, arrows,
// Home, End, Delete, Meta keys, numeric arguments, incremental searches ended by each kind of
// key, C-x prefixes and keyboard macros, quoted insert, macros of the init file that hold
// newlines, bracketed pastes, and Enter, C-j and C-o to end lines; a quarter of the cases in vi
// mode, where the same keys are vi's commands once ESC has left insert mode. Left out, as their
// meaning is the shell's own: completion by any binding (Tab, ESC ESC, M-?, M-=, M-*; in vi
// mode also \, *, = and C-n, C-p in insert mode, so C-n, C-p and M-\ stay out there), Ctrl-\,
// Ctrl-C, Ctrl-Z, and Ctrl-D, which ends the shell on an empty line. The words typed cannot make
// `exit`, `cd` or a here-document (no x, d or <), and PATH holds no programs.
//
// A whole case goes to the terminal in one write, taken in by the terminal's line discipline
// in one piece while both programs wait for a key: every byte is in raw mode's queue before
// the first is read, so no look-ahead of Readline (keyseq-timeout, ESC ending a search, the
// start of a paste) depends on timing, and keyseq-timeout is 0 (wait for the next key)
// besides. A case is over once each program has read every byte and waits in a read again.
//
// Each case also binds C-g and C-x C-g (in the emacs or, in vi mode, the emacs or the vi-command
// keymap) at random to a macro that holds a newline, kill-whole-line, redraw-current-line,
// abort, emacs-editing-mode (vi-command only), or makes C-g a prefix of a macro; both programs
// read the same bindings, so a key the shell took for its own would show. Completion stays out
// here too.
//
// On a difference the case is reduced to fewer keys that still show one, and printed as key
// names, as a C string, and with both lists of lines.
//
// Usage: keys_diff [--cases N [--from F] | --seconds N] [--seed S] [--keep-going 1] [--lang L]
//        keys_diff --replay 'C STRING' [--lang L] [--vi 1] [--bind 'C STRING']
// (the shell is TINDREVEL_BIN, the reference TINDREVEL_REF). --keep-going 1 reports every
// difference, each reduced, and goes on; the run still fails if there was one. --from F makes
// the first F of the N cases of the seed and runs none of them, then runs the others: the runs
// of one seed split into ranges try together the cases of one whole run, each with the same
// number. --replay types the keys given in C escape notation (as a report prints them), with
// the bindings given by --bind (as a report prints them), and shows both lists of lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "proc.h"
#include "readline_leaks.h"

namespace {

struct Key {
    std::string name;  // as a user would name it
    std::string bytes; // as a terminal sends it
};

using Keys = std::vector<Key>;

const Keys kText = {
    {"'echo '", "echo "},
    {"a", "a"},
    {"b", "b"},
    {"e", "e"},
    {"'ho'", "ho"},
    {"'hello '", "hello "},
    {"space", " "},
    {"1", "1"},
    {"'", "'"},
    {"\"", "\""},
    {"'$A'", "$A"},
    {"'| '", "| "},
    {"é", "\xc3\xa9"},
    {"日本", "\xe6\x97\xa5\xe6\x9c\xac"},
    {"€", "\xe2\x82\xac"},
    {"half-é", "\xc3"},
};

const Keys kEdit = {
    {"C-a", "\x01"}, {"C-b", "\x02"}, {"C-e", "\x05"}, {"C-f", "\x06"}, {"C-h", "\x08"},
    {"DEL", "\x7f"}, {"C-k", "\x0b"}, {"C-u", "\x15"}, {"C-w", "\x17"}, {"C-y", "\x19"},
    {"C-t", "\x14"}, {"C-l", "\x0c"}, {"C-_", "\x1f"}, {"C-]", "\x1d"}, {"C-p", "\x10"},
    {"C-n", "\x0e"}, {"C-g", "\x07"}, {"C-q", "\x11"},
};

const Keys kMeta = {
    {"M-f", "\x1b"
            "f"},
    {"M-b", "\x1b"
            "b"},
    {"M-d", "\x1b"
            "d"},
    {"M-DEL", "\x1b\x7f"},
    {"M-t", "\x1bt"},
    {"M-u", "\x1bu"},
    {"M-l", "\x1bl"},
    {"M-c", "\x1b"
            "c"},
    {"M-y", "\x1by"},
    {"M-.", "\x1b."},
    {"M-_", "\x1b_"},
    {"M-<", "\x1b<"},
    {"M->", "\x1b>"},
    {"M-p", "\x1bp"},
    {"M-n", "\x1bn"},
    {"M-r", "\x1br"},
    {"M-\\", "\x1b\\"},
    {"M-SPC", "\x1b "},
    {"M-#", "\x1b#"},
    {"M-C-y", "\x1b\x19"},
    {"M-C-]", "\x1b\x1d"},
    {"M-C-h", "\x1b\x08"},
    {"M-C-r", "\x1b\x12"},
    {"M-&", "\x1b&"},
    {"M-o", "\x1bo"}, // a macro of the init file
};

const Keys kMove = {
    {"Up", "\x1b[A"},         {"Down", "\x1b[B"},      {"Right", "\x1b[C"},
    {"Left", "\x1b[D"},       {"Up(O)", "\x1bOA"},     {"Left(O)", "\x1bOD"},
    {"Home", "\x1b[H"},       {"End", "\x1b[F"},       {"Home(O)", "\x1bOH"},
    {"End(O)", "\x1bOF"},     {"Delete", "\x1b[3~"},   {"Insert", "\x1b[2~"},
    {"C-Right", "\x1b[1;5C"}, {"C-Left", "\x1b[1;5D"}, {"C-Delete", "\x1b[3;5~"},
};

const Keys kArgs = {
    {"M-1", "\x1b"
            "1"},
    {"M-2", "\x1b"
            "2"},
    {"M-5", "\x1b"
            "5"},
    {"M-0", "\x1b"
            "0"},
    {"M--", "\x1b-"},
};

const Keys kCtlX = {
    {"C-x C-u", "\x18\x15"},
    {"C-x C-x", "\x18\x18"},
    {"C-x (", "\x18("},
    {"C-x )", "\x18)"},
    {"C-x e", "\x18"
              "e"},
    {"C-x DEL", "\x18\x7f"},
    {"C-x C-g", "\x18\x07"},
    {"C-x", "\x18"},
    {"C-x m", "\x18m"},
    {"C-x n", "\x18n"},
    {"C-x p", "\x18p"},
};

// What may end an incremental search, besides the keys of the other tables.
const Keys kSearchEnds = {
    {"ESC", "\x1b"},
    {"C-j", "\n"},
    {"C-g", "\x07"},
    {"Enter", "\r"},
    {"C-r", "\x12"},
    {"C-s", "\x13"},
    {"C-v", "\x16"},
    {"C-x", "\x18"},
    {"C-w", "\x17"},
    {"C-y", "\x19"},
    {"DEL", "\x7f"},
    {"C-o", "\x0f"},
    {"Left", "\x1b[D"},
    {"Right", "\x1b[C"},
    {"Up", "\x1b[A"},
    {"Down", "\x1b[B"},
    {"Home", "\x1b[H"},
    {"End", "\x1b[F"},
    {"M-f", "\x1b"
            "f"},
    {"M-b", "\x1b"
            "b"},
};

const Keys kLineEnds = {
    {"Enter", "\r"}, {"Enter", "\r"}, {"Enter", "\r"}, {"C-j", "\n"}, {"C-o", "\x0f"}};

// Bound in the init file of both programs (after the editing mode, in vi mode: vi-insert's).
const char *const kInputrc = "set keyseq-timeout 0\n"
                             "\"\\C-xm\": \"echo one\\necho two\\n\"\n"
                             "\"\\C-xn\": \"ab\\nho \"\n"
                             "\"\\C-xp\": \"\\C-rho\\C-j\\C-e a\\n\"\n"
                             "\"\\eo\": \"hello\\C-b\\C-b\\C-t\"\n";

// The history both start with.
const char *const kHistory = "echo hist one\nhello ab\necho 'é' | echo two\nho ho ho\necho $A b\n";

// A key the lone ESC before it may meet: none that makes ESC ESC (completion), M-?, M-=,
// M-* (completion), M-TAB, M-C-j or M-C-m (vi mode).
bool safe_after_escape(const Key &key) {
    const unsigned char c = static_cast<unsigned char>(key.bytes[0]);
    return c != 0x1b && c != '\r' && c != '\n' && c != '\t' && c != '?' && c != '=' && c != '*';
}

bool valid(const Keys &keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].bytes == "\x1b" && (i + 1 == keys.size() || !safe_after_escape(keys[i + 1])))
            return false;
    }
    return !keys.empty() && keys.back().bytes == "\r";
}

std::string bytes_of(const Keys &keys) {
    std::string out;
    for (const Key &k : keys)
        out += k.bytes;
    return out;
}

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // The next cases are for vi mode: no C-n or C-p, which complete in its insert mode, and no
    // M-\, which is ESC and then vi's completion.
    void for_vi(bool vi) {
        vi_ = vi;
    }

    size_t pick(size_t n) {
        return static_cast<size_t>(rng_() % n);
    }
    const Key &from(const Keys &table) {
        for (;;) {
            const Key &k = table[pick(table.size())];
            if (!vi_ || (k.bytes != "\x0e" && k.bytes != "\x10" && k.bytes != "\x1b\\"))
                return k;
        }
    }

    // A case: a few lines of keys, the last one ended by Enter, small enough for the
    // terminal to take in at once (its buffers hold 4 KiB).
    Keys make() {
        for (;;) {
            Keys keys = make_any();
            if (bytes_of(keys).size() <= 1024)
                return keys;
        }
    }

    // The init file's lines that bind C-g and C-x C-g for the next case.
    std::string bindings() {
        static const std::vector<std::string> kTo = {
            "\"echo FED\\nleft\"",
            "kill-whole-line",
            "redraw-current-line",
            "abort",
        };
        const bool command = vi_ && pick(2) == 0;
        std::string text = command ? "set keymap vi-command\n" : "";
        if (pick(5) == 0)
            return text + "\"\\C-gq\": \"echo FED\\n\"\n\"\\C-x\\C-gq\": \"ab\\n\"\n";
        for (const char *key : {"\\C-g", "\\C-x\\C-g"}) {
            const size_t to = pick(kTo.size() + (command ? 1 : 0));
            text += std::string("\"") + key +
                    "\": " + (to < kTo.size() ? kTo[to] : "emacs-editing-mode") + "\n";
        }
        return text;
    }

private:
    Keys make_any() {
        Keys keys;
        const size_t lines = 1 + pick(5);
        for (size_t l = 0; l < lines; ++l) {
            const size_t n = 1 + pick(9);
            for (size_t i = 0; i < n; ++i)
                add_some(keys);
            keys.push_back(l + 1 == lines ? Key{"Enter", "\r"} : from(kLineEnds));
        }
        // A lone ESC meets a harmless key.
        for (size_t i = 0; i + 1 < keys.size(); ++i) {
            if (keys[i].bytes == "\x1b" && !safe_after_escape(keys[i + 1]))
                keys.insert(keys.begin() + static_cast<long>(i) + 1, Key{"C-e", "\x05"});
        }
        return keys;
    }

    void add_some(Keys &keys) {
        const size_t r = pick(100);
        if (r < 34) {
            keys.push_back(from(kText));
        } else if (r < 50) {
            keys.push_back(from(kEdit));
        } else if (r < 60) {
            keys.push_back(from(kMeta));
        } else if (r < 70) {
            keys.push_back(from(kMove));
        } else if (r < 74) {
            keys.push_back(from(kArgs));
        } else if (r < 82) {
            // An incremental search: a few characters, then whatever ends it.
            keys.push_back(pick(3) == 0 ? Key{"C-s", "\x13"} : Key{"C-r", "\x12"});
            for (size_t i = pick(4); i > 0; --i)
                keys.push_back(from(kText));
            const size_t end = pick(3);
            keys.push_back(end == 0   ? from(kSearchEnds)
                           : end == 1 ? from(pick(2) == 0 ? kMove : kMeta)
                                      : from(pick(2) == 0 ? kEdit : kSearchEnds));
        } else if (r < 88) {
            keys.push_back(from(kCtlX));
        } else if (r < 90) {
            keys.push_back({"C-v", "\x16"});
        } else if (r < 96) {
            keys.push_back(paste());
        } else {
            keys.push_back({"ESC", "\x1b"});
            keys.push_back(from(kText));
        }
    }

    // A bracketed paste of a line or a few, newlines as LF or CR, sometimes one at the end.
    Key paste() {
        std::string text;
        const size_t lines = 1 + pick(3);
        for (size_t l = 0; l < lines; ++l) {
            if (l > 0)
                text += pick(3) == 0 ? "\r" : "\n";
            for (size_t i = pick(4); i > 0; --i) {
                const Key &k = from(kText);
                if (k.name != "half-é")
                    text += k.bytes;
            }
        }
        if (pick(3) == 0)
            text += "\n";
        return {"paste(" + c_string(text) + ")", "\x1b[200~" + text + "\x1b[201~"};
    }

public:
    // Bytes as a C string literal's body: octal escapes never swallow a following digit.
    static std::string c_string(const std::string &bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            char buf[8];
            if (c == '\r')
                out += "\\r";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\\' || c == '"')
                out += std::string("\\") + static_cast<char>(c);
            else if (c >= 0x20 && c < 0x7f)
                out += static_cast<char>(c);
            else {
                snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            }
        }
        return out;
    }

private:
    std::mt19937 rng_;
    bool vi_ = false;
};

std::string names(const Keys &keys) {
    std::string out;
    for (const Key &k : keys)
        out += (out.empty() ? "" : " ") + k.name;
    return out;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Fixture {
    driver::TempDir home; // the working directory and HOME
    driver::TempDir path; // PATH: empty
    Fixture() {
        home.write("history", kHistory);
        home.write("lsan.supp", kReadlineLeaks);
    }
};

struct Outcome {
    bool differs = false;
    bool skipped = false; // readline() itself fails on the keys
    std::string why;      // a difference other than the lines, or a fault
    bool fault = false;   // a sanitizer report or a hang
    std::vector<std::string> shell;
    std::vector<std::string> reference;
};

// One program at a terminal, what it had read when it was last seen waiting, and why it did
// not come to wait (empty when it did).
struct Side {
    std::unique_ptr<driver::Pty> pty;
    long long base = -1;
    std::string trouble;
};

// Waits until each side waits for the terminal in raw mode having read `more` bytes past its
// base (the base is set when it is -1), or has ended ("ended"), or 20 s have passed ("still
// busy after 20 s"). True when every side came to wait.
bool settle(std::vector<Side *> sides, size_t more) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<bool> over(sides.size(), false);
    for (Side *s : sides)
        s->trouble.clear();
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < sides.size(); ++i) {
            Side *s = sides[i];
            if (over[i])
                continue;
            s->pty->drain(1);
            if (s->pty->wait_exit(0) != -1) {
                s->trouble = "ended";
                over[i] = true;
                continue;
            }
            const long long read = proc::bytes_read(s->pty->pid());
            if (!proc::waiting_for_key(s->pty->pid()) || !s->pty->wait_raw(0) ||
                (s->base >= 0 && read < s->base + static_cast<long long>(more))) {
                all = false;
                continue;
            }
            if (s->base < 0)
                s->base = read;
            over[i] = true;
        }
        if (all)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            for (size_t i = 0; i < sides.size(); ++i) {
                if (!over[i])
                    sides[i]->trouble = "still busy after 20 s";
            }
            break;
        }
    }
    for (Side *s : sides) {
        if (!s->trouble.empty())
            return false;
    }
    return true;
}

// The line that names a sanitizer's finding, or why the reference ended.
std::string first_report(const std::string &text) {
    for (const char *what : {"ERROR: ", "runtime error"}) {
        const size_t at = text.find(what);
        if (at != std::string::npos)
            return text.substr(at, text.find('\n', at) - at);
    }
    return "it ended";
}

// What a fault is, without its details: "sanitizer report", "the shell still busy after 20 s".
std::string kind_of(const std::string &why) {
    return why.substr(0, why.find(':'));
}

bool reported(const std::string &text) {
    return text.find("Sanitizer") != std::string::npos ||
           text.find("runtime error") != std::string::npos;
}

Outcome run_case(const Fixture &fx, const Keys &keys, const std::string &lang, bool vi,
                 const std::string &bindings) {
    Outcome out;
    driver::TempDir state;
    state.write("tindrevel/history", kHistory);
    // The case's init file: the common one, then its bindings.
    state.write("inputrc", (vi ? "set editing-mode vi\n" : "") + std::string(kInputrc) + bindings);
    const std::vector<std::string> env = {
        "PATH=" + fx.path.path(),           "HOME=" + fx.home.path(),
        "XDG_STATE_HOME=" + state.path(),   "TERM=xterm",
        "INPUTRC=" + state.file("inputrc"), "LANG=" + lang,
    };
    driver::Options opts;
    opts.cwd = fx.home.path();
    opts.rows = 24;
    opts.cols = 80;
    opts.flow_control = false; // Ctrl-S is a search
    opts.timeout_ms = 60000;
    driver::Options shell_opts = opts;
    shell_opts.env = env;
    shell_opts.env.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    shell_opts.env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                             fx.home.file("lsan.supp"));
    driver::Options ref_opts = opts;
    ref_opts.env = env;
    ref_opts.env.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    ref_opts.env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" +
                           fx.home.file("lsan.supp"));
    const char *ref = getenv("TINDREVEL_REF");
    ref_opts.binary = ref != nullptr ? ref : "";
    ref_opts.args = {driver::prompt_of(fx.home.path()), fx.home.file("history"),
                     state.file("record")};

    Side shell;
    Side reference;
    shell.pty = std::make_unique<driver::Pty>(shell_opts);
    reference.pty = std::make_unique<driver::Pty>(ref_opts);
    if (!settle({&shell, &reference}, 0)) {
        out.differs = out.fault = true;
        out.why = "a program did not start (shell: " + shell.trouble +
                  ", readline_ref: " + reference.trouble +
                  ")\nshell: " + Generator::c_string(shell.pty->transcript()) +
                  "\nreadline_ref: " + Generator::c_string(reference.pty->transcript());
        return out;
    }
    const std::string bytes = bytes_of(keys);
    shell.pty->send(bytes);
    reference.pty->send(bytes);
    const bool settled = settle({&shell, &reference}, bytes.size());
    // Keys on which readline() itself fails (Readline 8.2 frees an undo entry twice after some
    // C-o with an argument, found here, or leaks) say nothing of the shell: the case is left
    // out.
    auto readline_failed = [&]() {
        if (!reported(reference.pty->transcript()) && reference.trouble != "ended")
            return false;
        out.skipped = true;
        out.why =
            "readline() itself fails on these keys: " + first_report(reference.pty->transcript());
        return true;
    };
    if (readline_failed())
        return out;
    if (reported(shell.pty->transcript())) {
        out.differs = out.fault = true;
        out.why = "sanitizer report:\n" + shell.pty->transcript();
        return out;
    }
    if (!reference.trouble.empty()) {
        out.differs = out.fault = true;
        out.why = "readline_ref " + reference.trouble;
        return out;
    }
    if (!shell.trouble.empty()) {
        // A shell that ends where readline() goes on is a difference; one that hangs a fault.
        out.differs = true;
        out.why = "the shell " + shell.trouble;
        out.fault = shell.trouble != "ended";
    }
    const std::vector<std::string> all = lines_of(state.read("tindrevel/history"));
    const size_t preset = lines_of(kHistory).size();
    out.shell.assign(all.begin() + static_cast<long>(std::min(preset, all.size())), all.end());
    out.reference = lines_of(state.read("record"));
    if (out.shell != out.reference)
        out.differs = true;
    // Both end at an empty line after whatever state the keys left, so that a fault of the
    // shell's at its end, a leak among them, is reported; one that does not end is killed.
    if (settled) {
        for (Side *s : {&shell, &reference}) {
            s->pty->send("\x07\x07\x05\x15");
            s->base = -1;
        }
        settle({&shell, &reference}, 0);
        for (Side *s : {&shell, &reference}) {
            if (s->trouble.empty())
                s->pty->send("\x04");
        }
        shell.pty->wait_exit(10000);
        reference.pty->wait_exit(10000);
        if (readline_failed())
            return out;
        if (reported(shell.pty->transcript())) {
            out.differs = out.fault = true;
            out.why = "sanitizer report at the end:\n" + shell.pty->transcript();
        }
    }
    return out;
}

// Fewer keys that still show what the case showed: a difference, or a fault of the same
// kind. Runs of keys are left out, halving the run's length.
Keys reduce(const Fixture &fx, Keys keys, const std::string &lang, bool vi,
            const std::string &bindings, Outcome *last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const Outcome first = *last;
    auto same = [&](const Outcome &o) {
        if (o.skipped || o.fault != first.fault)
            return false;
        return first.fault ? kind_of(o.why) == kind_of(first.why) : o.differs;
    };
    for (size_t len = keys.size() / 2; len >= 1; len /= 2) {
        for (bool progress = true; progress;) {
            progress = false;
            for (size_t at = 0; at + len < keys.size();) {
                if (std::chrono::steady_clock::now() > deadline)
                    return keys;
                Keys fewer = keys;
                fewer.erase(fewer.begin() + static_cast<long>(at),
                            fewer.begin() + static_cast<long>(at + len));
                if (!valid(fewer)) {
                    ++at;
                    continue;
                }
                Outcome o = run_case(fx, fewer, lang, vi, bindings);
                if (same(o)) {
                    keys = fewer;
                    *last = o;
                    progress = true;
                } else {
                    ++at;
                }
            }
        }
        if (len == 1)
            break;
    }
    return keys;
}

// The bytes of a C string literal's body: \ooo, \xHH, \r, \n, \t, \e, \\ and \".
std::string from_c_string(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c >= '0' && c <= '7') {
            int v = 0;
            for (int n = 0; n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n)
                v = v * 8 + (text[i++] - '0');
            --i;
            out += static_cast<char>(v);
        } else if (c == 'x') {
            size_t used = 0;
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), &used, 16));
            i += used;
        } else {
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'e' ? '\x1b' : c;
        }
    }
    return out;
}

void print_lines(const char *who, const std::vector<std::string> &lines) {
    printf("  %s (%zu):\n", who, lines.size());
    for (const std::string &l : lines)
        printf("    \"%s\"\n", Generator::c_string(l).c_str());
}

} // namespace

int main(int argc, char **argv) {
    long cases = 0;
    long from = 0;
    long seconds = 0;
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    bool keep_going = false;
    std::string replay;
    std::string forced_lang;
    bool replay_vi = false;
    std::string replay_bindings;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--cases") == 0)
            cases = atol(argv[i + 1]);
        else if (strcmp(argv[i], "--from") == 0)
            from = atol(argv[i + 1]);
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atol(argv[i + 1]);
        else if (strcmp(argv[i], "--replay") == 0)
            replay = argv[i + 1];
        else if (strcmp(argv[i], "--bind") == 0)
            replay_bindings = argv[i + 1];
        else if (strcmp(argv[i], "--vi") == 0)
            replay_vi = atoi(argv[i + 1]) != 0;
        else if (strcmp(argv[i], "--lang") == 0)
            forced_lang = argv[i + 1];
        else if (strcmp(argv[i], "--keep-going") == 0)
            keep_going = atoi(argv[i + 1]) != 0;
        else if (strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(strtoul(argv[i + 1], nullptr, 10));
    }
    if (!replay.empty()) {
        Fixture fx;
        const Outcome o = run_case(fx, {{"keys", from_c_string(replay)}},
                                   forced_lang.empty() ? "C.UTF-8" : forced_lang, replay_vi,
                                   from_c_string(replay_bindings));
        if (!o.why.empty())
            printf("%s\n", o.why.c_str());
        print_lines("shell", o.shell);
        print_lines("readline()", o.reference);
        return o.differs || o.skipped ? 1 : 0;
    }
    if (cases == 0 && seconds == 0)
        cases = 100;
    if (cases > 0 && from > 0)
        printf("keys_diff: seed %u, cases %ld to %ld\n", seed, from + 1, cases);
    else if (cases > 0)
        printf("keys_diff: seed %u, %ld cases\n", seed, cases);
    else
        printf("keys_diff: seed %u, %ld s\n", seed, seconds);
    fflush(stdout);
    Generator gen(seed);
    Fixture fx;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long done = 0;
    long lines = 0;
    long differing = 0;
    long skipped = 0; // cases on which readline() itself fails
    for (; cases > 0 ? done < cases : std::chrono::steady_clock::now() < deadline; ++done) {
        const bool vi = gen.pick(4) == 0;
        gen.for_vi(vi);
        const Keys keys = gen.make();
        const std::string bindings = gen.bindings();
        std::string lang = gen.pick(4) == 0 ? "C" : "C.UTF-8";
        if (!forced_lang.empty())
            lang = forced_lang;
        if (cases > 0 && done < from)
            continue;
        Outcome o = run_case(fx, keys, lang, vi, bindings);
        const char *mode = vi ? ", vi mode" : "";
        if (o.skipped) {
            printf("keys_diff: case %ld (seed %u, LANG=%s%s) left out, %s\n  keys: %s\n  as C: "
                   "\"%s\"\n",
                   done + 1, seed, lang.c_str(), mode, o.why.c_str(), names(keys).c_str(),
                   Generator::c_string(bytes_of(keys)).c_str());
            fflush(stdout);
            ++skipped;
            continue;
        }
        lines += static_cast<long>(o.reference.size());
        if (!o.differs)
            continue;
        printf("keys_diff: case %ld (seed %u, LANG=%s%s): ", done + 1, seed, lang.c_str(), mode);
        if (o.fault)
            printf("%s: %s\n", kind_of(o.why).c_str(), first_report(o.why).c_str());
        else
            printf("the shell's lines differ from readline()'s%s%s\n", o.why.empty() ? "" : ": ",
                   o.why.c_str());
        printf("  keys (%zu): %s\n", keys.size(), names(keys).c_str());
        fflush(stdout);
        Outcome small = o;
        const Keys fewer = reduce(fx, keys, lang, vi, bindings, &small);
        printf("  reduced to %zu keys: %s\n", fewer.size(), names(fewer).c_str());
        printf("  as C: \"%s\"\n", Generator::c_string(bytes_of(fewer)).c_str());
        printf("  bindings (--bind): \"%s\"\n", Generator::c_string(bindings).c_str());
        if (!small.why.empty())
            printf("  %s\n", small.why.c_str());
        print_lines("shell", small.shell);
        print_lines("readline()", small.reference);
        fflush(stdout);
        ++differing;
        if (!keep_going)
            return 1;
    }
    const long ran = cases > 0 ? done - std::min(from, done) : done;
    if (differing > 0) {
        printf("keys_diff: %ld cases, %ld of them with a difference\n", ran, differing);
        return 1;
    }
    printf("keys_diff: %ld cases (%ld left out where readline() itself fails), %ld lines, no "
           "difference, no sanitizer report\n",
           ran, skipped, lines);
    return 0;
}
