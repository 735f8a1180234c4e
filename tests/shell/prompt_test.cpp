// The prompt, the end of input, the two signal keys, the history and the loss of the
// working directory, seen from outside: the real shell under a terminal or through pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"

using driver::Options;
using driver::Pty;
using driver::TempDir;

namespace {

const std::string kUp = "\x1b[A";
const std::string kCtrlC = "\x03";
const std::string kCtrlD = "\x04";
const std::string kCtrlBackslash = "\x1c";

// A shell started in a fresh directory, with the prompt that belongs to it.
class PromptTest : public ::testing::Test {
protected:
    TempDir dir;
    Options opts;
    std::string prompt;

    void SetUp() override {
        in_dir(dir.path());
    }
    void in_dir(const std::string &cwd) {
        opts.cwd = cwd;
        prompt = driver::prompt_of(cwd);
    }
    // Types a line and waits for the next prompt; what the terminal showed in between.
    std::string line(Pty &sh, const std::string &text) {
        sh.send(text + "\r");
        EXPECT_TRUE(sh.expect(prompt)) << sh.transcript();
        return sh.before();
    }
};

TEST_F(PromptTest, ShowsTheStartingDirectoryAndEndsSilentlyOnCtrlD) {
    ASSERT_EQ(mkdir(dir.file("with space").c_str(), 0755), 0);
    in_dir(dir.file("with space"));
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.transcript(), prompt); // no escape sequence, no message, no newline
}

TEST_F(PromptTest, CtrlCDiscardsTheLineAndKeepsTheExitCode) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    line(sh, ""); // exit code 2
    sh.send("echo gone");
    ASSERT_TRUE(sh.expect("echo gone")) << sh.transcript();
    sh.send(kCtrlC);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(sh.before(), "^C\r\n"); // Readline's echo of the key, then one new line
    ASSERT_TRUE(sh.wait_raw());
    EXPECT_EQ(line(sh, "echo ok"), "echo ok\r\nok\r\n");
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 2);
}

// The bytes go where the cursor stands; then the line is drawn again from the start of the
// screen line, where it stands, and it is still the line that runs.
TEST_F(PromptTest, CtrlBackslashWritesItsBytesAndTheLineStays) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_TRUE(sh.wait_raw());
    sh.send("echo kept");
    ASSERT_TRUE(sh.expect("echo kept")) << sh.transcript();
    sh.send(kCtrlBackslash);
    EXPECT_TRUE(sh.expect(std::string("\0\0 \0\0", 5) + "\r" + prompt + "echo kept"))
        << sh.transcript();
    EXPECT_EQ(sh.before(), "");
    EXPECT_EQ(line(sh, ""), "\r\nkept\r\n");
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0);
}

// Up then Enter runs whatever the history holds last: the empty line must not be there, the
// line of spaces must.
TEST_F(PromptTest, HistoryTakesEveryNonEmptyLineAndOnlyThose) {
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    EXPECT_EQ(line(sh, "echo one"), "echo one\r\none\r\n");
    EXPECT_EQ(line(sh, ""), "\r\n");
    EXPECT_EQ(line(sh, kUp), "echo one\r\none\r\n");
    EXPECT_EQ(line(sh, "echo two"), "echo two\r\ntwo\r\n");
    EXPECT_EQ(line(sh, "   "), "   \r\n");
    sh.send(kUp + kUp);
    EXPECT_TRUE(sh.expect("echo two")) << sh.transcript();
    EXPECT_EQ(line(sh, ""), "\r\ntwo\r\n");
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 2);
}

TEST_F(PromptTest, RemovedWorkingDirectoryEndsTheShellAtTheNextPrompt) {
    ASSERT_EQ(mkdir(dir.file("doomed").c_str(), 0755), 0);
    in_dir(dir.file("doomed"));
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    ASSERT_EQ(rmdir(dir.file("doomed").c_str()), 0);
    sh.send("\r"); // exit code 2, then the prompt cannot be built
    EXPECT_TRUE(sh.expect("\r\nError getcwd\r\n")) << sh.transcript();
    EXPECT_EQ(sh.wait_exit(), 2);
    EXPECT_EQ(sh.drain(50), "");
}

// Through pipes the message is seen to be on standard error; no prompt follows it, and the
// line after it is never read. The program that removes the directory sets the exit code.
TEST_F(PromptTest, RemovedWorkingDirectoryThroughPipes) {
    ASSERT_EQ(mkdir(dir.file("doomed").c_str(), 0755), 0);
    dir.write("remove", "#!/bin/sh\nrmdir \"$1\" && exit 3\n", 0755);
    in_dir(dir.file("doomed"));
    const std::string input = dir.file("remove") + " " + dir.file("doomed") + "\necho late\n";
    driver::Result r = driver::run(input, opts);
    EXPECT_EQ(r.err, "Error getcwd\n");
    EXPECT_EQ(driver::strip_echo(r.out, input, prompt), "");
    EXPECT_EQ(r.out.find("late"), std::string::npos);
    EXPECT_EQ(r.status, 3);
}

TEST_F(PromptTest, EndOfPipedInputEndsWithTheLastExitCode) {
    struct Case {
        const char *input;
        int status;
    } cases[] = {
        {"", 0},
        {"\n", 2},
        {"   \n", 2},
        {"\n/bin/true\n", 0},
    };
    for (const Case &c : cases) {
        driver::Result r = driver::run(c.input, opts);
        EXPECT_EQ(r.status, c.status) << '"' << c.input << '"';
        EXPECT_EQ(r.err, "") << '"' << c.input << '"';
        EXPECT_EQ(driver::strip_echo(r.out, c.input, prompt), "") << r.out;
        EXPECT_TRUE(r.out.ends_with(prompt)) << r.out;
    }
}

} // namespace
