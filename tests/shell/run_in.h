// The whole-shell tests' common run: the shell in a fixture directory, with what the commands
// wrote separated from the prompts and line echoes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "driver.h"

namespace shelltest {

struct Ran {
    driver::Result result;
    std::string out; // what the commands and the shell wrote, prompts and echoes removed
};

// Runs the shell in dir with input on its standard input. The prompts are taken off as the
// prompt of dir, which holds as long as no command changes the working directory. A run that
// timed out fails the calling test.
inline Ran run_in(const driver::TempDir &dir, const std::string &input, driver::Options opts = {}) {
    opts.cwd = dir.path();
    Ran r;
    r.result = driver::run(input, opts);
    r.out = driver::strip_echo(r.result.out, input, driver::prompt_of(dir.path()));
    EXPECT_FALSE(r.result.timed_out) << input.substr(0, 80);
    return r;
}

// A test of the shell at a pseudo-terminal, in a fresh fixture directory: opts starts it
// there, and prompt is the prompt it shows.
class TerminalTest : public ::testing::Test {
protected:
    driver::TempDir dir;
    driver::Options opts;
    std::string prompt;

    void SetUp() override {
        opts.cwd = dir.path();
        prompt = driver::prompt_of(dir.path());
    }
    // Types a line and waits for the next prompt; what the terminal showed in between.
    std::string line(driver::Pty &sh, const std::string &text) {
        EXPECT_TRUE(sh.wait_raw());
        sh.send(text + "\r");
        EXPECT_TRUE(sh.expect(prompt)) << sh.transcript();
        return sh.before();
    }
};

} // namespace shelltest
