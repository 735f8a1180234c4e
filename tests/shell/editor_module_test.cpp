// The line editor module: loaded at a terminal only, and a terminal session that goes on
// without it when it cannot be loaded (missing, its Readline not loadable, of another build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "run_in.h"

using driver::Options;
using driver::Pty;
using driver::TempDir;

namespace {

const std::string kCtrlC = "\x03";
const std::string kCtrlD = "\x04";
const std::string kCtrlBackslash = "\x1c";
const std::string kQuitBytes("\0\0 \0\0", 5);
const std::string kMessage = "tindrevel: line editor: ";

std::string env_or_empty(const char *name) {
    const char *value = getenv(name);
    return value != nullptr ? value : "";
}

bool editor_linked() {
    return env_or_empty("TINDREVEL_EDITOR_LINKED") == "ON";
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A copy of the binary in dir/NAME/bin, with nothing beside it unless a module is given.
std::string copy_binary(const TempDir &dir, const std::string &name, const std::string &module) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(dir.file(name)) / "bin";
    fs::create_directories(bin);
    fs::copy_file(driver::shell_path(), bin / "tindrevel");
    if (!module.empty()) {
        const fs::path lib = fs::path(dir.file(name)) / "lib" / "tindrevel";
        fs::create_directories(lib);
        fs::copy_file(module, lib / "editor.so");
    }
    return (bin / "tindrevel").string();
}

// One way for the module not to load: the binary run, its environment, and what the reason
// says.
struct Broken {
    const char *name;
    std::string binary;
    std::vector<std::string> env;
    std::string reason;
};

class EditorModule : public shelltest::TerminalTest {
protected:
    std::vector<Broken> broken() {
        dir.write("not-elf/libreadline.so.8", "not a library\n");
        return {
            {"the module moved away", copy_binary(dir, "moved", ""), {}, ""},
            {"a libreadline.so.8 that is not ELF",
             "",
             {"LD_LIBRARY_PATH=" + dir.file("not-elf")},
             "libreadline.so.8"},
            {"a libreadline.so.8 without Readline's names",
             "",
             {"LD_LIBRARY_PATH=" + env_or_empty("TINDREVEL_NO_READLINE")},
             "undefined symbol"},
            {"a module of another build",
             copy_binary(dir, "other", env_or_empty("TINDREVEL_OTHER_EDITOR")),
             {},
             "from another build of the shell"},
        };
    }

    Options with(const Broken &how) {
        Options o = opts;
        o.binary = how.binary;
        o.env = how.env;
        return o;
    }
};

// The lines the shell's programs see the shell's own maps through: which of Readline and the
// module it has loaded.
const char kMapsScript[] = "grep -o -e 'libreadline[^ ]*' -e 'editor[.]so' /proc/$PPID/maps"
                           " | sort -u | tr '\\n' ' '; echo\n";

TEST_F(EditorModule, LoadedAtATerminalOnly) {
    if (editor_linked())
        GTEST_SKIP() << "Readline is linked into the binary: there is no module";
    dir.write("maps.sh", kMapsScript);
    Options o = opts;
    o.args = {"-c", "sh maps.sh"};
    driver::Result c = driver::run("", o);
    EXPECT_EQ(c.out, "\n") << "-c loaded the editor";
    driver::Result piped = driver::run("sh maps.sh\n", opts);
    EXPECT_EQ(driver::strip_echo(piped.out, "sh maps.sh\n", prompt), "\n")
        << "a script on standard input loaded the editor";
    Pty sh(opts);
    ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
    std::string seen = line(sh, "sh maps.sh");
    EXPECT_NE(seen.find("editor.so"), std::string::npos) << seen;
    EXPECT_NE(seen.find("libreadline.so.8"), std::string::npos) << seen;
    sh.send(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(count_of(sh.transcript(), kMessage), 0u) << sh.transcript();
}

// The message once, then lines read at the terminal with the prompt shown: a command runs,
// Ctrl-C gives a fresh prompt (a command line's or a here-document's), Ctrl-\ writes its bytes,
// Ctrl-D on an empty line ends. No history is kept: no file is made.
TEST_F(EditorModule, ATerminalSessionGoesOnWithoutIt) {
    if (editor_linked())
        GTEST_SKIP() << "Readline is linked into the binary: there is no module";
    for (const Broken &how : broken()) {
        SCOPED_TRACE(how.name);
        Options o = with(how);
        o.env.push_back("XDG_STATE_HOME=" + dir.file("state"));
        Pty sh(o);
        ASSERT_TRUE(sh.expect(kMessage)) << sh.transcript();
        ASSERT_TRUE(sh.expect("\r\n" + prompt)) << sh.transcript();
        EXPECT_NE(sh.before().find(how.reason), std::string::npos) << sh.before();
        sh.send("echo ok\r");
        ASSERT_TRUE(sh.expect("echo ok\r\nok\r\n" + prompt)) << sh.transcript();
        // Each echo is waited for: the terminal drops the output not read yet at a Ctrl-C.
        sh.send("echo lost");
        ASSERT_TRUE(sh.expect("echo lost")) << sh.transcript();
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "^C\r\n");
        sh.send(kCtrlBackslash);
        ASSERT_TRUE(sh.expect(kQuitBytes)) << sh.transcript();
        sh.send("cat <<E\r");
        ASSERT_TRUE(sh.expect("> ")) << sh.transcript();
        sh.send("body");
        ASSERT_TRUE(sh.expect("body")) << sh.transcript();
        sh.send(kCtrlC);
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        EXPECT_EQ(sh.before(), "^C\r\n");
        sh.send("echo after\r");
        ASSERT_TRUE(sh.expect("echo after\r\nafter\r\n" + prompt)) << sh.transcript();
        EXPECT_EQ(sh.before().find("body"), std::string::npos);
        sh.send(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), 0) << sh.transcript();
        EXPECT_EQ(sh.drain(0), "\r\n") << "the session does not end on a fresh line";
        EXPECT_EQ(count_of(sh.transcript(), kMessage), 1u) << sh.transcript();
        EXPECT_FALSE(dir.exists("state/tindrevel/history"));
    }
}

// -c, a script FILE and a script on standard input never load the module, so they never say a
// word of it.
TEST_F(EditorModule, ScriptsNeverMentionIt) {
    dir.write("script", "echo ok\n");
    for (const Broken &how : broken()) {
        SCOPED_TRACE(how.name);
        const std::vector<std::vector<std::string>> runs = {{"-c", "echo ok"}, {"script"}, {}};
        for (const std::vector<std::string> &args : runs) {
            Options o = with(how);
            o.args = args;
            const driver::Result r = driver::run(args.empty() ? "echo ok\n" : "", o);
            EXPECT_EQ(r.err, "") << (args.empty() ? "stdin" : args[0]);
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.out.find("ok\n"), std::string::npos) << r.out;
        }
    }
}

// The folder compiled into a build (its generated header), found from the build's binary
// (BUILD/bin/tindrevel); "" when it cannot be read.
std::string compiled_folder(const std::string &binary) {
    namespace fs = std::filesystem;
    const fs::path header =
        fs::path(binary).parent_path().parent_path() / "generated" / "input" / "editor_build.h";
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    const std::string key = "#define TINDREVEL_EDITOR_DIR \"";
    const size_t at = text.str().find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    return text.str().substr(from, text.str().find('"', from) - from);
}

// Without /proc (an empty file system over it, in a mount namespace of its own) the module is
// looked for in the folder compiled in: there, through a bind mount of the build's module in
// that namespace, it is loaded; missing there, that folder's path is the reason. The release
// build is used: the sanitizers need /proc.
TEST_F(EditorModule, WithoutProcTheCompiledInFolderIsTried) {
    if (editor_linked())
        GTEST_SKIP() << "Readline is linked into the binary: there is no module";
    const std::string plain = env_or_empty("TINDREVEL_PLAIN_BIN");
    if (plain.empty())
        GTEST_SKIP() << "no release build known (TINDREVEL_PLAIN_BIN): the sanitizers need /proc";
    if (access("/usr/bin/unshare", X_OK) != 0 || access("/bin/bash", X_OK) != 0 ||
        system("/usr/bin/unshare -m /bin/true 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare -m needs CAP_SYS_ADMIN)";
    const std::string folder = compiled_folder(plain);
    ASSERT_FALSE(folder.empty()) << "no TINDREVEL_EDITOR_DIR beside " << plain;
    const std::string above = std::filesystem::path(folder).parent_path().string();
    if (access(above.c_str(), F_OK) != 0)
        GTEST_SKIP() << above << " is missing: nothing to mount over";
    const std::string module_dir =
        (std::filesystem::path(plain).parent_path() / ".." / "lib" / "tindrevel").string();
    struct Case {
        bool mounted;
        std::string message; // "" for none
    } const cases[] = {{true, ""}, {false, kMessage + folder + "/editor.so: "}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mounted ? "the module in the folder compiled in" : "none there");
        const std::string place = "mount -t tmpfs none \"$1\" && mkdir \"$2\"" +
                                  std::string(c.mounted ? " && mount --bind \"$3\" \"$2\"" : "") +
                                  " && mount -t tmpfs none /proc && exec \"$4\"";
        Options o = opts;
        o.binary = "/usr/bin/unshare";
        o.args = {"-m", "/bin/bash", "-c", place, "bash", above, folder, module_dir, plain};
        Pty sh(o);
        if (!c.message.empty()) {
            ASSERT_TRUE(sh.expect(c.message)) << sh.transcript();
        }
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        sh.send("echo ok\r");
        ASSERT_TRUE(sh.expect("ok\r\n")) << sh.transcript();
        ASSERT_TRUE(sh.expect(prompt)) << sh.transcript();
        sh.send(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), 0) << sh.transcript();
        EXPECT_EQ(count_of(sh.transcript(), kMessage), c.message.empty() ? 0u : 1u)
            << sh.transcript();
    }
}

} // namespace
