// SPDX-License-Identifier: MIT
// The real nvram-dump against a stand-in /dev/hal_nvram: stdout byte for byte, the exit status,
// and an empty stderr. The stand-in is scripts/with-nvram unless --stand-in names another of the
// same shape (scripts/boot-nvram --arch ARCH); with --trace, it also keeps the driver's record,
// which must show one read-only open, one read of the whole buffer and one release.
//
//   nvram_e2e_tests [GTEST FLAGS] [--stand-in=WORDS] [--launcher=WORDS] [--tool=PATH] [--trace]
//
// --launcher goes in front of the tool (NVRAM_TEST_LAUNCHER too; else the build's emulator), and
// --tool replaces the tool that this runner was built with.
#include "contract.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A stand-in's own status when it cannot run here: no user namespace, no qemu-system or kernel.
constexpr int CANNOT_RUN = 77;

enum class Stdout { Captured, DevFull, Closed };
enum class Stdin { Null, Closed };

struct Node {
    std::string mode; // a stand-in mode
    std::string arg;  // its argument: the bytes to serve for --image, a device for --char
    // Further stand-in options, for the cases that only a kernel shows.
    std::vector<std::string> options;
};

struct E2eCase {
    const char *name;
    Node node;
    std::vector<std::string> args;
    Stdout out;
    std::string expected;
    int status;
    Stdin in = Stdin::Null; // closed, a device's open is given descriptor 0
};

struct Harness {
    std::vector<std::string> stand_in;
    std::vector<std::string> launcher;
    std::string tool = NVRAM_TEST_TOOL;
    bool trace = false;
};

Harness &harness()
{
    static Harness s;
    return s;
}

// Names the case in test output, instead of a dump of its bytes.
void PrintTo(const E2eCase &c, std::ostream *os)
{
    *os << c.name;
}

Node image(std::string bytes, std::vector<std::string> options = {})
{
    return {"--image", std::move(bytes), std::move(options)};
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

// What the driver must have seen of the case: nothing when the open never reached it, else one
// read-only open and, unless it refused that open, one read of the whole buffer and a release.
std::string expected_record(const Node &node)
{
    const bool as_user =
        std::find(node.options.begin(), node.options.end(), "--user") != node.options.end();
    if (as_user ||
        (node.mode != "--image" && node.mode != "--unreadable" && node.mode != "--refused")) {
        return "";
    }
    const std::string open = "open flags=0\n";
    return node.mode == "--refused"
               ? open
               : open + "read count=" + std::to_string(CONTRACT_READ_SIZE) + "\nrelease\n";
}

// A 64-bit kernel adds O_LARGEFILE to every open and the 32-bit build asks for it, so the driver
// reports that one bit apart; every other flag stays in flags=.
std::string without_largefile(std::string record)
{
    for (const std::string bit : {" largefile=0", " largefile=1"}) {
        for (std::size_t at; (at = record.find(bit)) != std::string::npos;) {
            record.erase(at, bit.size());
        }
    }
    return record;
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
     image(std::string(CONTRACT_READ_SIZE - 1, 'q')),
     {},
     Stdout::Captured,
     std::string(CONTRACT_READ_SIZE - 1, 'q'),
     0},
    {"FullReadNoZero", image(std::string(CONTRACT_READ_SIZE, 'q')), {}, Stdout::Captured, "", 255},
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
    // Longer than stdout's buffer, so that printf itself writes, and fails.
    {"StdoutFull", image(slurp(NVRAM_TEST_SAMPLE)), {}, Stdout::DevFull, "", 255},
    {"StdoutFullMissingNode", missing, {}, Stdout::DevFull, "", 255},
    {"SampleImage", image(slurp(NVRAM_TEST_SAMPLE)), {}, Stdout::Captured, sample_text(), 0},
    {"StdoutClosed", image("serial=A1\n"), {}, Stdout::Closed, "", 255},
    {"StdinClosed", image("serial=A1\n"), {}, Stdout::Captured, "serial=A1\n", 0, Stdin::Closed},
};

// What only a real kernel and driver can show. A failing read there is EIO: ReadFails above.
const std::vector<E2eCase> kernel_cases = {
    {"ShortRead", image("abcdef", {"--chunk", "3"}), {}, Stdout::Captured, "abc", 0},
    {"ShortReadThenZero", image("ab\0cdef"s, {"--chunk", "4"}), {}, Stdout::Captured, "ab", 0},
    {"AccessRefused",
     image("serial=A1\n", {"--user"}),
     {},
     Stdout::Captured,
     "open /dev/hal_nvram\n",
     255},
    {"DriverRefusesOpen", {"--refused", ""}, {}, Stdout::Captured, "open /dev/hal_nvram\n", 255},
};

bool needs_kernel(const E2eCase &c)
{
    return std::any_of(kernel_cases.begin(), kernel_cases.end(),
                       [&c](const E2eCase &k) { return std::strcmp(k.name, c.name) == 0; });
}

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
        for (const char *f : {"/stdout", "/stderr", "/image", "/trace"}) {
            std::remove((dir_ + f).c_str());
        }
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_P(EndToEnd, StdoutAndStatus)
{
    const E2eCase &c = GetParam();
    const Harness &run_with = harness();
    if (needs_kernel(c) && !run_with.trace) {
        GTEST_SKIP() << "needs a stand-in with a real driver (--trace)";
    }
    std::vector<std::string> argv = run_with.stand_in;
    argv.push_back(c.node.mode);
    if (c.node.mode == "--image") {
        spit(dir_ + "/image", c.node.arg);
        argv.push_back(dir_ + "/image");
    } else if (!c.node.arg.empty()) {
        argv.push_back(c.node.arg);
    }
    argv.insert(argv.end(), c.node.options.begin(), c.node.options.end());
    if (c.out != Stdout::Captured) {
        argv.insert(argv.end(), {"--stdout", c.out == Stdout::DevFull ? "full" : "closed"});
    }
    if (c.in == Stdin::Closed) {
        argv.insert(argv.end(), {"--stdin", "closed"});
    }
    if (run_with.trace) {
        argv.insert(argv.end(), {"--trace", dir_ + "/trace"});
    }
    argv.push_back("--");
    argv.insert(argv.end(), run_with.launcher.begin(), run_with.launcher.end());
    argv.push_back(run_with.tool);
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    const Outcome r = run(argv, dir_);
    if (r.status == CANNOT_RUN) {
        const char *ci = std::getenv("CI");
        if (ci != nullptr && std::strcmp(ci, "true") == 0) {
            FAIL() << "CI needs the stand-in device, but: " << r.err;
        }
        GTEST_SKIP() << r.err;
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
    if (run_with.trace) {
        EXPECT_EQ(without_largefile(slurp(dir_ + "/trace")), expected_record(c.node));
    }
}

std::string case_name(const testing::TestParamInfo<E2eCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Device, EndToEnd, testing::ValuesIn(e2e_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Kernel, EndToEnd, testing::ValuesIn(kernel_cases), case_name);

// Takes this runner's own flags, after GoogleTest has taken its.
bool parse_flags(int argc, char **argv)
{
    Harness &s = harness();
    const char *env = std::getenv("NVRAM_TEST_LAUNCHER");
    s.launcher = split(env != nullptr ? env : NVRAM_TEST_EMULATOR);
    s.stand_in = {NVRAM_TEST_WITH_NVRAM};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string flag = arg.substr(0, eq),
                          value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (flag == "--stand-in") {
            s.stand_in = split(value);
        } else if (flag == "--launcher") {
            s.launcher = split(value);
        } else if (flag == "--tool") {
            s.tool = value;
        } else if (arg == "--trace") {
            s.trace = true;
        } else {
            std::fprintf(stderr, "nvram_e2e_tests: unknown flag %s\n", argv[i]);
            return false;
        }
    }
    return !s.stand_in.empty();
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!parse_flags(argc, argv)) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
