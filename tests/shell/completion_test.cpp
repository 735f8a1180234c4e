// Tab completion at the prompt, typed through a pseudo-terminal: built-in and program names
// for the first word of a command, file names elsewhere, and a literal tab on piped input.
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

TEST_F(CompletionTest, OneCandidateCompletesInPlace) {
    struct Case {
        const char *what;
        const char *keys;   // typed at the prompt
        const char *shown;  // the line as it then stands
        const char *output; // what running the line prints, or nullptr
    };
    const Case cases[] = {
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        driver::Pty pty(options(bin()));
        ASSERT_TRUE(pty.expect(prompt()));
        type_and_check(pty, c.keys, c.shown);
        pty.expect(c.shown);
        pty.send("\r");
        if (c.output != nullptr) {
            EXPECT_TRUE(pty.expect(c.output)) << pty.transcript();
        }
        EXPECT_TRUE(pty.expect(prompt())) << pty.transcript();
    }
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

TEST_F(CompletionTest, TabOnPipedInputIsAnOrdinaryCharacter) {
    driver::Result r = driver::run("echo a\tb\nech\tx\n", options(bin()));
    EXPECT_EQ(r.status, 127) << r.err; // ech<tab>x is not found
    // echo prints its words as they came; the display of the echoed line shows spaces.
    EXPECT_NE(r.out.find("a\tb\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("ech\tx: command not found"), std::string::npos) << r.err;
}

} // namespace
