// Makes the k-th allocation of the shell's own code fail, for every k from 1 until a run
// completes without reaching the failure, over representative scripts and over start-up.
// Under AddressSanitizer: no crash, no leak, no hang, for any k; once the failure is no longer
// reached, the output equals that of the ordinary shell. A failure is either got over without
// a trace (the run is the ordinary one) or said as "tindrevel: malloc failed", never as some
// other failure, and then the line in which it was said leaves exit code 1: the script cut
// after that line ends with 1 (unless that line is its final exit). A failure that changes
// what the script does and says nothing, or whose line passes for a success, fails the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver.h"

namespace {

struct Script {
    const char *name;
    std::string input;
    int files = 0; // the shell's limit of open descriptors; 0: none set
    int exit = 0;  // the status of the script's final exit, which stands if that line ran
};

const Script kScripts[] = {
    {"startup", ""},
    {"simple_command", "echo hello world\n/bin/echo a b\n"},
    {"pipeline", "echo one | cat | wc -c\nnosuch | cat\n"},
    {"input_redirection", "cat < in.txt\ncat < missing\ncat < in.txt < in.txt -e\n"},
    {"output_redirection", "echo hi > out.txt\necho more >> out.txt\necho x > sub\necho y >\n"},
    {"heredoc", "cat << EOF\nline $HOME\n'$HOME'\nEOF\ncat << A << B\na\nA\nb\nB\n"},
    {"expansion", "echo $HOME$USER \"$HOME\" '$HOME' $? $$ $ $NOPE/x\n"},
    {"export_unset", "export A=1 A+=2 B C= 1bad\nexport | wc -l\nunset A B 1bad\nenv | wc -l\n"},
    {"builtins", "pwd\ncd sub\npwd\ncd ..\ncd nowhere\necho -n x | cat\nexit 3\n", 0, 3},
    {"syntax_errors", "echo \"open\n| ls\nls >>> f\n   \n"},
    {"failed_steps", "./sub\n.\ncat < missing << EOF\nbody\nEOF\ncat << EOF |\nbody\nEOF\n"
                     "nosuch | cat\n$NOPE x\necho after\n"},
    // With the two descriptors of the piped input's peek pipe, no descriptor is left for a
    // second pipe or a memory file: the built-in's output waits in the shell's memory as always,
    // and a here-document after a file cannot be handed over.
    {"descriptor_limit",
     "export V=" + std::string(70000, 'v') +
         "\nexport | wc -l\necho a | cat | cat\ncat < in.txt << E\nx\nE\necho after\n",
     7},
};

// The shell's program and words, under the script's descriptor limit if it has one.
void limit_files(driver::Options *opts, const Script &script, const std::string &binary) {
    if (script.files == 0) {
        opts->binary = binary;
        return;
    }
    opts->binary = "/usr/bin/prlimit";
    opts->args = {"--nofile=" + std::to_string(script.files), binary};
}

std::string allocfail_binary() {
    const char *bin = getenv("TINDREVEL_ALLOCFAIL_BIN");
    return bin != nullptr ? bin : "";
}

bool sanitizer_report(const std::string &err) {
    return err.find("Sanitizer") != std::string::npos ||
           err.find("runtime error") != std::string::npos;
}

struct Outcome {
    driver::Result result;
    bool hit = false;
    int line_status = 0; // when the failure was said: the exit code its line left
};

Outcome run_with_failure(const driver::TempDir &dir, const Script &script, unsigned long k,
                         const std::string &input) {
    std::string report = dir.file("report-" + std::to_string(k));
    driver::Options opts;
    opts.cwd = dir.path();
    limit_files(&opts, script, allocfail_binary());
    opts.timeout_ms = 30000;
    opts.env = {"TINDREVEL_FAIL_ALLOC=" + std::to_string(k), "TINDREVEL_FAIL_REPORT=" + report,
                "USER=ann", "ASAN_OPTIONS=exitcode=86:detect_leaks=1"};
    Outcome outcome;
    outcome.result = driver::run(input, opts);
    outcome.hit = dir.read("report-" + std::to_string(k)) == "hit\n";
    return outcome;
}

const char kSaid[] = "tindrevel: malloc failed\n";

// The status the shell ends with when its input ends right after the line in which the k-th
// allocation fails: the shortest beginning of the script, cut after a newline, that reaches
// the failure. That is the exit code the line left.
int status_after_failing_line(const driver::TempDir &dir, const Script &script, unsigned long k) {
    size_t cut = 0;
    for (;;) {
        Outcome o = run_with_failure(dir, script, k, script.input.substr(0, cut));
        if (o.hit || cut == script.input.size())
            return o.result.status;
        const size_t nl = script.input.find('\n', cut);
        cut = nl == std::string::npos ? script.input.size() : nl + 1;
    }
}

// A failure that was reached: said as memory, never as something else, or got over
// without a trace. The line in which it was said leaves the exit code 1 (unless that line is
// the script's final exit, whose status stands).
void expect_said_or_absorbed(const Script &script, const driver::Result &expected,
                             const driver::Result &r, int line_status, unsigned long k) {
    const std::string said = kSaid;
    if (r.err.find(said) == std::string::npos) {
        EXPECT_TRUE(r.out == expected.out && r.err == expected.err && r.status == expected.status)
            << script.name << ": failure at " << k << " changed the run and said nothing\n"
            << r.err;
        return;
    }
    EXPECT_TRUE(line_status == 1 || (script.exit != 0 && line_status == script.exit))
        << script.name << ": the line of failure " << k << " left " << line_status;
    if (expected.err.find("write error") == std::string::npos) {
        EXPECT_EQ(r.err.find("write error"), std::string::npos)
            << script.name << ": failure at " << k << "\n"
            << r.err;
    }
}

class AllocSweep : public testing::TestWithParam<Script> {};

TEST_P(AllocSweep, EveryFailurePointIsSurvivedWithoutLeak) {
    ASSERT_FALSE(allocfail_binary().empty()) << "TINDREVEL_ALLOCFAIL_BIN is not set";
    const Script &script = GetParam();
    driver::TempDir dir;
    dir.write("in.txt", "alpha\nbeta\n");
    ASSERT_EQ(0, system(("mkdir " + dir.file("sub")).c_str()));

    driver::Options plain;
    plain.cwd = dir.path();
    if (script.files != 0 && access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/prlimit (package util-linux)";
    limit_files(&plain, script, driver::shell_path());
    // The same variables as the failing runs, so that listings of the store agree.
    plain.env = {"TINDREVEL_FAIL_ALLOC=0", "TINDREVEL_FAIL_REPORT=" + dir.file("unused"),
                 "USER=ann", "ASAN_OPTIONS=exitcode=86:detect_leaks=1"};
    driver::Result expected = driver::run(script.input, plain);
    ASSERT_FALSE(expected.timed_out);

    const unsigned long batch = std::max(4u, std::thread::hardware_concurrency());
    const unsigned long limit = 20000;
    unsigned long first = 1;
    bool done = false;
    unsigned long swept = 0;
    while (!done && first < limit) {
        std::vector<Outcome> outcomes(batch);
        std::vector<std::thread> workers;
        for (unsigned long i = 0; i < batch; ++i)
            workers.emplace_back([&, i] {
                const unsigned long k = first + i;
                outcomes[i] = run_with_failure(dir, script, k, script.input);
                const driver::Result &r = outcomes[i].result;
                if (outcomes[i].hit && r.err.find(kSaid) != std::string::npos)
                    outcomes[i].line_status = status_after_failing_line(dir, script, k);
            });
        for (std::thread &t : workers)
            t.join();
        for (unsigned long i = 0; i < batch; ++i) {
            const unsigned long k = first + i;
            const driver::Result &r = outcomes[i].result;
            ASSERT_FALSE(r.timed_out) << script.name << ": hang with failure at " << k;
            ASSERT_FALSE(sanitizer_report(r.err))
                << script.name << ": failure at allocation " << k << "\n"
                << r.err;
            ASSERT_NE(86, r.status) << script.name << ": failure at " << k << "\n" << r.err;
            ASSERT_LT(r.status, 128) << script.name << ": killed with failure at " << k;
            if (outcomes[i].hit)
                expect_said_or_absorbed(script, expected, r, outcomes[i].line_status, k);
            if (!outcomes[i].hit) {
                EXPECT_EQ(expected.out, r.out) << script.name;
                EXPECT_EQ(expected.status, r.status) << script.name;
                done = true;
                swept = k - 1;
                break;
            }
        }
        first += batch;
    }
    EXPECT_TRUE(done) << script.name << ": still failing allocations after " << limit;
    RecordProperty("allocation_points", std::to_string(swept));
    std::printf("%s: %lu allocation failure points swept\n", script.name, swept);
}

INSTANTIATE_TEST_SUITE_P(Scripts, AllocSweep, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<Script> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
