// The shell under load: very long pipelines, thousands of redirections on one line, a long
// script of mixed built-ins and programs, and descriptors seen deep inside a pipeline.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver.h"

namespace {

std::string prompt_of(const driver::TempDir &dir) {
    return dir.path() + "$ ";
}

driver::Result run_in(const driver::TempDir &dir, const std::string &input,
                      int timeout_ms = 120000) {
    driver::Options opts;
    opts.cwd = dir.path();
    opts.timeout_ms = timeout_ms;
    return driver::run(input, opts);
}

TEST(Load, FiveHundredStagePipelineOfCat) {
    driver::TempDir dir;
    std::string line = "echo through";
    for (int i = 0; i < 500; ++i)
        line += " | cat";
    line += "\n";
    driver::Result r = run_in(dir, line + "echo after\n");
    ASSERT_FALSE(r.timed_out);
    std::string out = driver::strip_echo(r.out, line + "echo after\n", prompt_of(dir));
    // Either every stage ran, or a system limit was reported; the shell goes on either way.
    if (r.err.empty())
        EXPECT_EQ("through\nafter\n", out);
    else
        EXPECT_NE(std::string::npos, out.find("after\n")) << r.err;
    EXPECT_EQ(0, r.status);
}

TEST(Load, TenThousandRedirectionsToOneFile) {
    driver::TempDir dir;
    std::string line = "echo last";
    for (int i = 0; i < 10000; ++i)
        line += i % 2 ? " > f" : " >> f";
    line += " > f\n";
    driver::Result r = run_in(dir, line + "cat f\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("last\n", dir.read("f"));
}

TEST(Load, ProgramsDeepInAPipelineSeeOnlyTheStandardDescriptors) {
    driver::TempDir dir;
    dir.write("in.txt", "x\n");
    // 50 stages with redirections on several of them; the middle stage lists its descriptors.
    std::string line = "cat < in.txt";
    for (int i = 1; i < 50; ++i) {
        if (i == 25)
            line += " | ls /proc/self/fd > fds";
        else if (i % 10 == 0)
            line += " | cat > o" + std::to_string(i) + " < in.txt";
        else
            line += " | cat";
    }
    line += " > result\n";
    driver::Result r = run_in(dir, line);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ("", r.err);
    // ls opens one descriptor of its own for the directory it lists: the fourth entry.
    EXPECT_EQ("0\n1\n2\n3\n", dir.read("fds"));
}

// A script of `lines` lines mixing built-ins and programs, and what it must print.
void mixed_script(const driver::TempDir &dir, int lines, std::string &script,
                  std::string &expected) {
    for (int i = 0; i < lines; ++i) {
        switch (i % 100) {
        case 0:
            script += "/bin/echo p" + std::to_string(i) + "\n";
            expected += "p" + std::to_string(i) + "\n";
            break;
        case 1:
            script += "export V" + std::to_string(i % 1000) + "=v\n";
            break;
        case 2:
            script += "unset V" + std::to_string((i + 500) % 1000) + "\n";
            break;
        case 3:
            script += "pwd\n";
            expected += dir.path() + "\n";
            break;
        default:
            script += "echo l" + std::to_string(i) + "\n";
            expected += "l" + std::to_string(i) + "\n";
        }
    }
}

TEST(Load, LongMixedScriptRunsToItsEnd) {
    driver::TempDir dir;
    std::string script;
    std::string expected;
    mixed_script(dir, 100000, script, expected);
    driver::Result r = run_in(dir, script, 600000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.status);
    std::string out = driver::strip_echo(r.out, script, prompt_of(dir));
    EXPECT_EQ(expected.size(), out.size());
    EXPECT_TRUE(expected == out);
}

// The peak resident memory of the shell since it started, as a program it runs sees it.
long peak_kb(const std::string &out) {
    size_t at = out.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 6, nullptr, 10);
}

// The sanitizers hold freed memory back on purpose, so memory is measured on the plain build.
TEST(Load, MemoryStaysFlatOverALongScript) {
    const char *plain = getenv("TINDREVEL_PLAIN_BIN");
    if (plain == nullptr || *plain == '\0')
        GTEST_SKIP() << "TINDREVEL_PLAIN_BIN is not set";
    driver::TempDir dir;
    dir.write("peak.sh", "#!/bin/sh\ngrep VmHWM /proc/$PPID/status\n", 0755);
    long peak[2] = {0, 0};
    const int sizes[2] = {10000, 100000};
    for (int i = 0; i < 2; ++i) {
        std::string script;
        std::string expected;
        mixed_script(dir, sizes[i], script, expected);
        driver::Options opts;
        opts.cwd = dir.path();
        opts.binary = plain;
        opts.timeout_ms = 600000;
        driver::Result r = driver::run(script + "./peak.sh\n", opts);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(0, r.status);
        peak[i] = peak_kb(r.out);
        ASSERT_GT(peak[i], 0) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    }
    std::printf("peak memory: %ld KiB after 10^4 lines, %ld KiB after 10^5 lines\n", peak[0],
                peak[1]);
    EXPECT_LT(peak[1], peak[0] + 512) << "memory grew with the length of the script";
}

} // namespace
