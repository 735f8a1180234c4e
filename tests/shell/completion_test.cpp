// Tab completion at the prompt, typed through a pseudo-terminal: built-in and program names
// for the first word of a command, variable names after `$`, file names elsewhere, and a
// literal tab on piped input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "driver.h"

namespace {

// Prints its name and arguments, so that a test sees which program ran with which words.
constexpr const char *k_show_script = "#!/bin/sh\necho \"ran-${0##*/} $*\"\n";
// Prints the first line of its input.
constexpr const char *k_read_script = "#!/bin/sh\nread l\necho \"read-$l\"\n";

class CompletionTest : public ::testing::Test {
protected:
    // The working directory holds the files to complete and, in bin/, the programs.
    void SetUp() override {
        ASSERT_EQ(mkdir(work_.file("bin").c_str(), 0755), 0);
        for (const char *name : {"zzuniqprog", "zzshow", "zzambone", "zzambtwo"})
            work_.write(std::string("bin/") + name, k_show_script, 0755);
        work_.write("bin/zzread", k_read_script, 0755);
        // Share the prefix of zzuniqprog but are no programs: they must not be offered.
        work_.write("bin/zzuniqprog.txt", "not a program\n", 0644);
        ASSERT_EQ(mkdir(work_.file("bin/zzuniqprogdir").c_str(), 0755), 0);

        work_.write("zzuniqdoc.txt", "doc-content\n");
        work_.write("out_target.txt", "");
        work_.write("zzlocal", k_show_script, 0755);
    }

    // The default environment with PATH replaced (or removed when `path` is empty).
    driver::Options options(const std::string &path) const {
        driver::Options opts;
        opts.cwd = work_.path();
        opts.inherit_default_env = false;
        for (const std::string &entry : driver::default_env())
            if (entry.rfind("PATH=", 0) != 0)
                opts.env.push_back(entry);
        if (!path.empty())
            opts.env.push_back("PATH=" + path);
        return opts;
    }

    std::string prompt() const {
        char resolved[PATH_MAX];
        if (realpath(work_.path().c_str(), resolved) == nullptr)
            return work_.path() + "$ ";
        return std::string(resolved) + "$ ";
    }

    std::string bin() const {
        return work_.file("bin");
    }

    // One line typed with a Tab in it: the line as Tab leaves it, and what running it prints.
    struct TypedCase {
        const char *what;
        const char *keys;   // typed at the prompt
        const char *shown;  // the line as it then stands
        const char *output; // what running the line prints, or nullptr
    };

    // Each case in a fresh shell, after the lines of `setup` (each ending in \r) have run.
    template <size_t N> void check_typed(const TypedCase (&cases)[N], const std::string &setup);

    driver::TempDir work_;
};

// Waits until `text` shows on the terminal after the transcript offset `from`, leaving out the
// bell that Readline rings when a completion is ambiguous or finds nothing.
bool shows_after(driver::Pty &pty, size_t from, const std::string &text, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const std::string &all = pty.transcript();
        std::string seen = all.substr(std::min(from, all.size()));
        seen.erase(std::remove(seen.begin(), seen.end(), '\a'), seen.end());
        if (seen.find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Reading on without consuming, so that later expects still see this text.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Types `keys` at a fresh prompt and checks what the edited line shows.
void type_and_check(driver::Pty &pty, const std::string &keys, const std::string &shown) {
    size_t from = pty.transcript().size();
    pty.send(keys);
    EXPECT_TRUE(shows_after(pty, from, shown)) << "typed: " << keys << "\nterminal:\n"
                                               << pty.transcript().substr(from);
}

template <size_t N>
void CompletionTest::check_typed(const TypedCase (&cases)[N], const std::string &setup) {
    for (const TypedCase &c : cases) {
        SCOPED_TRACE(c.what);
        driver::Pty pty(options(bin()));
        ASSERT_TRUE(pty.expect(prompt()));
        if (!setup.empty())
            pty.send(setup);
        for (char ch : setup) {
            if (ch == '\r') {
                ASSERT_TRUE(pty.expect(prompt())) << pty.transcript();
            }
        }
        type_and_check(pty, c.keys, c.shown);
        // Consumes the edited line, so that the output is looked for after it. A Tab that finds
        // nothing rings the bell inside the line: the keys after the last Tab are looked for.
        std::string keys(c.keys);
        std::string after_tab = keys.substr(keys.rfind('\t') + 1);
        EXPECT_TRUE(pty.expect(after_tab.empty() ? c.shown : after_tab)) << pty.transcript();
        pty.send("\r");
        if (c.output != nullptr) {
            EXPECT_TRUE(pty.expect(c.output)) << pty.transcript();
        }
        EXPECT_TRUE(pty.expect(prompt())) << pty.transcript();
    }
}

TEST_F(CompletionTest, OneCandidateCompletesInPlace) {
    const TypedCase cases[] = {
        {"built-in name", "unse\t", "unset ", nullptr},
        {"built-in after a pipe sign", "zzshow a | ech\tdone", "| echo done", "done"},
        {"program of PATH, files and directories of the same prefix left out", "zzuniq\tX",
         "zzuniqprog X", "ran-zzuniqprog X"},
        {"program after a pipe sign without spaces", "echo a|zzuniq\tX", "|zzuniqprog X",
         "ran-zzuniqprog X"},
        {"later word completes a file, not a program", "zzshow zzuniq\t", "zzshow zzuniqdoc.txt ",
         "ran-zzshow zzuniqdoc.txt"},
        {"file after <", "zzread < zzuniq\t", "zzread < zzuniqdoc.txt ", "read-doc-content"},
        {"file after < written against the word", "zzread <zzuniq\t", "zzread <zzuniqdoc.txt ",
         "read-doc-content"},
        {"first word starting with . completes a file", "./zzloc\tX", "./zzlocal X",
         "ran-zzlocal X"},
        {"a quoted pipe sign starts no command", "echo \"|zzuniq\t\"", "\"|zzuniqdoc.txt \"",
         "\"|zzuniqdoc.txt \""},
    };
    check_typed(cases, "");
}

TEST_F(CompletionTest, FileAfterOutputRedirection) {
    const char *const keys[] = {"echo hi > out_t\t", "echo hi >out_t\t", "echo hi >> out_t\t"};
    for (const char *typed : keys) {
        SCOPED_TRACE(typed);
        work_.write("out_target.txt", "");
        driver::Pty pty(options(bin()));
        ASSERT_TRUE(pty.expect(prompt()));
        type_and_check(pty, typed, "out_target.txt ");
        pty.send("\r");
        EXPECT_TRUE(pty.expect(prompt()));
        EXPECT_EQ(work_.read("out_target.txt"), "hi\n");
    }
}

TEST_F(CompletionTest, AmbiguousPrefixListsOnSecondTab) {
    struct Case {
        const char *keys;
        std::vector<std::string> listed;
        const char *finish; // typed after the listing to make the word unique
        const char *output;
    };
    const Case cases[] = {
        {"zzamb\t\t", {"zzambone", "zzambtwo"}, "o\tX\r", "ran-zzambone X"},
        {"ex\t\t", {"exit", "export"}, "p\t\r", "declare -x"},
        // echo -n leaves the next prompt, an absolute path, right after its text.
        {"e\t\t", {"echo", "env", "exit", "export"}, "c\t-n zzA\r", "zzA/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        driver::Pty pty(options(bin()));
        ASSERT_TRUE(pty.expect(prompt()));
        size_t from = pty.transcript().size();
        pty.send(c.keys);
        for (const std::string &name : c.listed)
            EXPECT_TRUE(shows_after(pty, from, name)) << pty.transcript().substr(from);
        pty.send(c.finish);
        EXPECT_TRUE(pty.expect(c.output)) << pty.transcript().substr(from);
    }
}

TEST_F(CompletionTest, ProgramsFollowThePathOfTheMoment) {
    driver::Pty pty(options("/nonexistent-zz-dir"));
    ASSERT_TRUE(pty.expect(prompt()));

    // Nothing to offer: the typed text stays as it is.
    pty.send("zzuniq\tX\r");
    EXPECT_TRUE(pty.expect("zzuniqX: command not found")) << pty.transcript();
    ASSERT_TRUE(pty.expect(prompt()));

    // A missing directory, a plain file and an empty field before the real one are passed
    // over; relative entries are taken from the working directory.
    pty.send("export PATH=nosuch:zzuniqdoc.txt::bin\r");
    ASSERT_TRUE(pty.expect(prompt()));
    pty.send("zzuniq\tX\r");
    EXPECT_TRUE(pty.expect("ran-zzuniqprog X")) << pty.transcript();
    ASSERT_TRUE(pty.expect(prompt()));

    pty.send("unset PATH\r");
    ASSERT_TRUE(pty.expect(prompt()));
    pty.send("zzuniq\tX\r");
    EXPECT_TRUE(pty.expect("zzuniqX: command not found")) << pty.transcript();
    ASSERT_TRUE(pty.expect(prompt()));
    // The built-in names do not depend on PATH.
    size_t from = pty.transcript().size();
    pty.send("ech\tstill\r");
    EXPECT_TRUE(shows_after(pty, from, "echo still")) << pty.transcript().substr(from);
}

// Variable names come from the shell's own store, as export changes it, wherever a word ends
// in `$` and a partial name: not after a `/` (file names then, in the folder the variable
// holds) nor inside single quotes.
TEST_F(CompletionTest, DollarCompletesVariableNames) {
    ASSERT_EQ(mkdir(work_.file("x").c_str(), 0755), 0);
    work_.write("x/zzfile.txt", "");
    const TypedCase cases[] = {
        {"a name of the inherited environment", "echo $PA\t", "echo $PATH ", nullptr},
        {"a name export made", "echo $ZZVA\t", "echo $ZZVAR_ONE ", "zz-one"},
        {"a name export made without a value", "echo $ZZNO\t", "echo $ZZNOVALUE ", nullptr},
        {"after text and another name in the same word", "echo a$ZZVAR_ONE$ZZVA\t",
         "echo a$ZZVAR_ONE$ZZVAR_ONE ", "azz-onezz-one"},
        {"inside double quotes, without a space after it", "echo \"$ZZVA\t\"",
         "echo \"$ZZVAR_ONE\"", "\"zz-one\""},
        {"as the first word", "$ZZVA\t", "$ZZVAR_ONE ", "zz-one: command not found"},
        {"a name that no longer exists is not offered", "echo $ZZGON\tX", "echo $ZZGONX", nullptr},
        {"inside single quotes nothing is completed as a name", "echo '$ZZVA\tX'", "echo '$ZZVAX'",
         "'$ZZVAX'"},
        // The word is drawn anew (over the typed `$ZZDIR`), so only its new text is looked for.
        {"after a / the word completes file names, in the folder spelled out", "echo $ZZDIR/zzf\t",
         "x/zzfile.txt ", "x/zzfile.txt"},
    };
    check_typed(cases, "export ZZVAR_ONE=zz-one ZZNOVALUE ZZGONE=x ZZDIR=x\runset ZZGONE\r");
}

// The language has no `~` and reads `$HOME/zzco` as the name `HOME/zzco`: such a word is
// completed with the folder spelled out, so that the line then means what was completed, and a
// word whose `$` cannot be spelled out so completes nothing (a folder named like the word
// does not count). HOME is the store's, as export changed it.
TEST_F(CompletionTest, HomeAndVariableFoldersAreSpelledOut) {
    const std::string home = work_.file("home");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.file("home/zzcomp").c_str(), 0755), 0);
    work_.write("home/zzcomp/zzinside.txt", "");
    for (const char *literal : {"~", "$HOME", "a$HOME", "$ZZNONE"}) {
        ASSERT_EQ(mkdir(work_.file(literal).c_str(), 0755), 0);
        ASSERT_EQ(mkdir(work_.file(std::string(literal) + "/zzcomp").c_str(), 0755), 0);
    }
    const std::string comp = home + "/zzcomp/";
    // The word is drawn anew over the typed one: its new text is what shows.
    const std::string shown[] = {comp, comp, comp, home + "/", comp + "zzinside.txt "};
    const std::string printed[] = {comp, comp, "ran-zzshow " + comp, home + "/"};
    const TypedCase cases[] = {
        {"~/ is the home folder", "echo ~/zzco\t", shown[0].c_str(), printed[0].c_str()},
        {"$HOME/ is the home folder", "echo $HOME/zzco\t", shown[1].c_str(), printed[1].c_str()},
        {"an argument of a program", "zzshow ~/zzc\t", shown[2].c_str(), printed[2].c_str()},
        {"~ alone", "echo ~\t", shown[3].c_str(), printed[3].c_str()},
        {"a first word", "$HOME/zzcomp/zzin\t", shown[4].c_str(), nullptr},
        {"a $ inside the word completes nothing", "echo a$HOME/zzco\tX", "echo a$HOME/zzcoX",
         nullptr},
        {"an unset variable completes nothing", "echo $ZZNONE/zzco\tX", "echo $ZZNONE/zzcoX",
         nullptr},
        {"inside single quotes the word is taken as written", "echo 'a $HOME/zzco\t'",
         "echo 'a $HOME/zzcomp/'", "'a $HOME/zzcomp/'"},
    };
    check_typed(cases, "export HOME=" + home + "\r");
}

// With several names sharing the text, a second Tab lists them all.
TEST_F(CompletionTest, DollarListsNamesOnSecondTab) {
    driver::Pty pty(options(bin()));
    ASSERT_TRUE(pty.expect(prompt()));
    pty.send("export ZZAMB_ONE=1 ZZAMB_TWO=2\r");
    ASSERT_TRUE(pty.expect(prompt()));
    size_t from = pty.transcript().size();
    pty.send("echo $ZZAMB_\t\t");
    EXPECT_TRUE(shows_after(pty, from, "$ZZAMB_ONE")) << pty.transcript().substr(from);
    EXPECT_TRUE(shows_after(pty, from, "$ZZAMB_TWO")) << pty.transcript().substr(from);
    pty.send("T\t\r");
    EXPECT_TRUE(pty.expect("\r\n2\r\n")) << pty.transcript().substr(from);
}

TEST_F(CompletionTest, TabOnPipedInputIsAnOrdinaryCharacter) {
    driver::Result r = driver::run("echo a\tb\nech\tx\n", options(bin()));
    EXPECT_EQ(r.status, 127) << r.err; // ech<tab>x is not found
    // echo prints its words as they came; the display of the echoed line shows spaces.
    EXPECT_NE(r.out.find("a\tb\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("ech\tx: command not found"), std::string::npos) << r.err;
}

} // namespace
