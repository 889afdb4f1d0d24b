// The real nvram-dump against a stand-in /dev/hal_nvram (scripts/with-nvram): stdout byte for
// byte, the exit status, and an empty stderr.
#include "nvram_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// with-nvram's own status when the kernel allows no user namespace.
constexpr int NO_NAMESPACE = 77;

enum class Stdout { Captured, DevFull, Closed };

struct Node {
    std::string mode; // a with-nvram mode
    std::string arg;  // its argument: the bytes to serve for --image, a device for --char
};

struct E2eCase {
    const char *name;
    Node node;
    std::vector<std::string> args;
    Stdout out;
    std::string expected;
    int status;
};

// Names the case in test output, instead of a dump of its bytes.
void PrintTo(const E2eCase &c, std::ostream *os)
{
    *os << c.name;
}

Node image(std::string bytes)
{
    return {"--image", std::move(bytes)};
}
const Node missing{"--missing", ""};
const Node unreadable{"--unreadable", ""};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> split(const std::string &words)
{
    std::vector<std::string> out;
    std::istringstream in(words);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// The command that the tool runs under: NVRAM_TEST_LAUNCHER if set, else the build's emulator.
std::vector<std::string> launcher()
{
    const char *env = std::getenv("NVRAM_TEST_LAUNCHER");
    return split(env != nullptr ? env : NVRAM_TEST_EMULATOR);
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs argv with stdout and stderr in files; stdin is /dev/null.
Outcome run(const std::vector<std::string> &argv, const std::string &dir)
{
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    std::vector<char *> cargv;
    for (const std::string &a : argv) {
        cargv.push_back(const_cast<char *>(a.c_str()));
    }
    cargv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
            _exit(127);
        }
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) {
        return {-1, "", "fork or wait failed"};
    }
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return {status, slurp(out), slurp(err)};
}

std::string sample_text()
{
    const std::string bytes = slurp(NVRAM_TEST_SAMPLE);
    return bytes.substr(0, bytes.find('\0'));
}

const std::string percent = "fmt=%s%d%n%x%%\\n %999999s %*.*s %p\n100% done\n";

const std::vector<E2eCase> e2e_cases = {
    {"Text",
     image("serial=A1\nmac=00:11:22:33:44:55\n"),
     {},
     Stdout::Captured,
     "serial=A1\nmac=00:11:22:33:44:55\n",
     0},
    {"PercentSigns", image(percent), {}, Stdout::Captured, percent, 0},
    {"NoTrailingNewline", image("serial=A1"), {}, Stdout::Captured, "serial=A1", 0},
    {"EmptyText", image(""), {}, Stdout::Captured, "", 0},
    {"ZeroInsideText", image("abc\0def\n"s), {}, Stdout::Captured, "abc", 0},
    {"BytesKeptAsStored",
     image("\x01\xff\xfe\r\n\t\x7f"),
     {},
     Stdout::Captured,
     "\x01\xff\xfe\r\n\t\x7f",
     0},
    {"AlmostFullNoZero",
     image(std::string(NVRAM_BUFFER_SIZE - 1, 'q')),
     {},
     Stdout::Captured,
     std::string(NVRAM_BUFFER_SIZE - 1, 'q'),
     0},
    {"FullReadNoZero", image(std::string(NVRAM_BUFFER_SIZE, 'q')), {}, Stdout::Captured, "", 255},
    {"LargerThanOneRead",
     image("k=v\n\0"s + std::string(20000, 'j')),
     {},
     Stdout::Captured,
     "k=v\n",
     0},
    {"MissingNode", missing, {}, Stdout::Captured, "open /dev/hal_nvram\n", 255},
    {"ReadFails", unreadable, {}, Stdout::Captured, "", 255},
    {"CharNull", {"--char", "null"}, {}, Stdout::Captured, "", 0},
    {"CharZero", {"--char", "zero"}, {}, Stdout::Captured, "", 0},
    {"ExtraArguments",
     image("serial=A1\n"),
     {"--help", "-x", "%s", ""},
     Stdout::Captured,
     "serial=A1\n",
     0},
    {"ExtraArgumentsMissingNode",
     missing,
     {"/dev/zero"},
     Stdout::Captured,
     "open /dev/hal_nvram\n",
     255},
    {"StdoutFull", image("serial=A1\n"), {}, Stdout::DevFull, "", 255},
    {"StdoutFullMissingNode", missing, {}, Stdout::DevFull, "", 255},
    {"SampleImage", image(slurp(NVRAM_TEST_SAMPLE)), {}, Stdout::Captured, sample_text(), 0},
    {"StdoutClosed", image("serial=A1\n"), {}, Stdout::Closed, "", 255},
};

class EndToEnd : public testing::TestWithParam<E2eCase> {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/nvram-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        for (const char *f : {"/stdout", "/stderr", "/image"}) {
            std::remove((dir_ + f).c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_P(EndToEnd, StdoutAndStatus)
{
    const E2eCase &c = GetParam();
    std::vector<std::string> argv = {NVRAM_TEST_WITH_NVRAM, c.node.mode};
    if (c.node.mode == "--image") {
        spit(dir_ + "/image", c.node.arg);
        argv.push_back(dir_ + "/image");
    } else if (!c.node.arg.empty()) {
        argv.push_back(c.node.arg);
    }
    argv.push_back("--");
    // Redirect inside the stand-in, right in front of the tool, so that its /dev/full is used.
    if (c.out == Stdout::DevFull) {
        argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"});
    } else if (c.out == Stdout::Closed) {
        argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$@\" >&-", "sh"});
    }
    for (const std::string &word : launcher()) {
        argv.push_back(word);
    }
    argv.push_back(NVRAM_TEST_TOOL);
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    const Outcome r = run(argv, dir_);
    if (r.status == NO_NAMESPACE) {
        const char *ci = std::getenv("CI");
        if (ci != nullptr && std::strcmp(ci, "true") == 0) {
            FAIL() << "CI needs the stand-in device, but: " << r.err;
        }
        GTEST_SKIP() << r.err;
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Device, EndToEnd, testing::ValuesIn(e2e_cases),
                         [](const testing::TestParamInfo<E2eCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
