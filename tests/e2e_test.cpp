// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The real nvram-dump against a stand-in /dev/hal_nvram: stdout byte for byte, the exit status,
// and an empty stderr. Every setting is a flag:
//
//   nvram_e2e_tests [GTEST FLAGS] --tool=PATH --sample=FILE --stand-in=WORD... [--launcher=WORD...]
//                   [--driver] [--trace] [--results=DIR]
//   nvram_e2e_tests --write-cases=DIR --sample=FILE [--driver]
//
// Each --stand-in gives one word of the stand-in's command, in order: the built with-nvram or
// another of its shape (scripts/boot-nvram, then --arch, then TARGET); each --launcher one word
// of what goes in front of the tool (qemu-user, valgrind). A word is taken whole, spaces and
// all, as a checkout's path may hold them. --driver says that a real driver
// serves the node, so that the Kernel cases run; with --trace the stand-in also keeps the
// driver's record, which must show one read-only open, one read of the whole buffer and one
// release.
//
// A kernel runs the whole table in one boot: --write-cases writes every case into DIR, as
// scripts/boot-nvram --cases takes them (the kernel's own cases too, with --driver), and runs
// nothing; --results then checks each case against what that boot left in DIR, in place of
// running the stand-in.
#include "contract.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A stand-in's own status when it cannot run here: what with-nvram(1) names, no qemu-system or
// kernel.
constexpr int CANNOT_RUN = 77;

enum class Stdout : std::uint8_t { Captured, DevFull, Closed, Broken }; // Broken: no reader
enum class Stdin : std::uint8_t { Null, Closed };
enum class Sigpipe : std::uint8_t { Default, Ignored };

struct Node {
    std::string mode; // a stand-in mode
    std::string arg;  // its argument: the bytes to serve for --image, a device for --char
    // Further stand-in options, for the cases that only a kernel shows.
    std::vector<std::string> options;
};

// The whole environment that the stand-in and the tool run with, NAME=VALUE each; where a case
// sets none, the runner's own.
using Environment = std::optional<std::vector<std::string>>;

struct E2eCase {
    const char *name = nullptr;
    Node node;
    std::vector<std::string> args;
    Stdout out = Stdout::Captured;
    std::string expected;
    int status = 0;
    Stdin in = Stdin::Null; // closed, a device's open is given descriptor 0
    Sigpipe sigpipe = Sigpipe::Default;
    Environment env = std::nullopt; // a kernel's batch runs every case with the guest's own
};

struct Harness {
    std::vector<std::string> stand_in;
    std::vector<std::string> launcher;
    std::string tool;
    std::string sample;
    bool driver = false;
    bool trace = false;
    std::string write_cases; // write the cases into this folder, and run none
    std::string results;     // the folder of a batch's results, in place of the stand-in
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
const Node missing{"--missing", "", {}};
const Node unreadable{"--unreadable", "", {}};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The SIGINT or SIGTERM that asked the run to stop. A signal handler can only leave a mark; the
// case's child is stopped, its folder removed, and then the runner ends by that signal.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop(int sig)
{
    stop_signal = sig;
    // Whoever reads this runner's output (ctest) may be gone already: what it still writes on
    // the way out must not end it before its folder is removed.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

void catch_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the wait for the case's child must see the signal
    for (const int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &sa, nullptr);
    }
}

void end_if_stopped()
{
    const int sig = stop_signal;
    if (sig != 0) {
        static_cast<void>(std::signal(sig, SIG_DFL));
        static_cast<void>(std::raise(sig));
    }
}

// A folder of the case's own, under TMPDIR as the caller sets it.
std::string make_case_dir()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/nvram-e2e.XXXXXX";
    return mkdtemp(templ.data()) != nullptr ? templ : "";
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
    int status = 0;
    std::string out;
    std::string err;
};

// The words as execve takes them, ended by a null.
std::vector<char *> c_words(const std::vector<std::string> &words)
{
    std::vector<char *> c;
    c.reserve(words.size() + 1);
    for (const std::string &w : words) {
        c.push_back(const_cast<char *>(w.c_str()));
    }
    c.push_back(nullptr);
    return c;
}

// Runs argv with stdout and stderr in files, and with ENV where the case sets one; stdin is
// /dev/null.
Outcome run(const std::vector<std::string> &argv, const Environment &env, const std::string &dir)
{
    const std::string out = dir + "/stdout";
    const std::string err = dir + "/stderr";
    std::vector<char *> cargv = c_words(argv);
    const std::vector<std::string> env_words = env.value_or(std::vector<std::string>{});
    std::vector<char *> cenv = c_words(env_words);

    const pid_t pid = fork();
    if (pid == 0) {
        // Whatever this runner's parent ignored, the cases choose SIGPIPE's disposition.
        static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
            _exit(127);
        }
        if (env) {
            execve(cargv[0], cargv.data(), cenv.data());
        } else {
            execv(cargv[0], cargv.data());
        }
        _exit(127);
    }
    if (pid < 0) {
        return {-1, "", "fork failed"};
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) != pid) {
        if (errno != EINTR) {
            return {-1, "", "wait failed"};
        }
        if (stop_signal != 0) {
            // The stand-in stops its own children (a guest, a download) on SIGTERM.
            static_cast<void>(kill(pid, SIGTERM));
        }
    }
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return {status, slurp(out), slurp(err)};
}

const std::string percent = "fmt=%s%d%n%x%%\\n %999999s %*.*s %p\n100% done\n";

// The table, made once the flags have named the sample image.
std::vector<E2eCase> e2e_cases()
{
    const std::string sample = slurp(harness().sample);
    const std::string sample_text = sample.substr(0, sample.find('\0'));
    const std::string almost_full(CONTRACT_READ_SIZE - 1, 'q');
    const std::string full(CONTRACT_READ_SIZE, 'q');
    const std::string text = "serial=A1\n";
    const Node char_null{"--char", "null", {}};
    const Node char_zero{"--char", "zero", {}};
    const Environment empty = std::vector<std::string>{};
    const Environment perturbed = std::vector<std::string>{"LANG=C.UTF-8", "MALLOC_PERTURB_=165"};
    // clang-format off
    return {
        {"Text",                      image("serial=A1\nmac=00:11:22:33:44:55\n"), {}, Stdout::Captured, "serial=A1\nmac=00:11:22:33:44:55\n", 0},
        {"PercentSigns",              image(percent),                {},           Stdout::Captured, percent,       0},
        {"NoTrailingNewline",         image("serial=A1"),            {},           Stdout::Captured, "serial=A1",   0},
        {"EmptyText",                 image(""),                     {},           Stdout::Captured, "",            0},
        {"ZeroInsideText",            image("abc\0def\n"s),          {},           Stdout::Captured, "abc",         0},
        {"BytesKeptAsStored",         image("\x01\xff\xfe\r\n\t\x7f"), {},         Stdout::Captured, "\x01\xff\xfe\r\n\t\x7f", 0},
        {"AlmostFullNoZero",          image(almost_full),            {},           Stdout::Captured, almost_full,   0},
        {"FullReadNoZero",            image(full),                   {},           Stdout::Captured, "",            255},
        {"LargerThanOneRead",         image("k=v\n\0"s + std::string(20000, 'j')), {}, Stdout::Captured, "k=v\n",   0},
        {"MissingNode",               missing,                       {},           Stdout::Captured, "open /dev/hal_nvram\n", 255},
        {"ReadFails",                 unreadable,                    {},           Stdout::Captured, "",            255},
        {"CharNull",                  char_null,                     {},           Stdout::Captured, "",            0},
        {"CharZero",                  char_zero,                     {},           Stdout::Captured, "",            0},
        {"ExtraArguments",            image(text), {"--help", "-x", "%s", ""},     Stdout::Captured, text,          0},
        {"ExtraArgumentsMissingNode", missing,                       {"/dev/zero"}, Stdout::Captured, "open /dev/hal_nvram\n", 255},
        // A whole text to a full stdout: the write fails, and so does the run.
        {"StdoutFull",                image(sample),                 {},           Stdout::DevFull,  "",            255},
        {"StdoutFullMissingNode",     missing,                       {},           Stdout::DevFull,  "",            255},
        // Longer than any C library's stdout buffer: the write fails inside printf, and the flush
        // that follows may find nothing left to write; only the stream's error says so.
        {"StdoutFullLongText",        image(almost_full + '\0'),     {},           Stdout::DevFull,  "",            255},
        {"SampleImage",               image(sample),                 {},           Stdout::Captured, sample_text,   0},
        {"StdoutClosed",              image(text),                   {},           Stdout::Closed,   "",            255},
        {"StdinClosed",               image(text),                   {},           Stdout::Captured, text,          0, Stdin::Closed},
        // A reader that went away ends the tool by SIGPIPE, as it ends every filter; where
        // SIGPIPE is ignored (a systemd service), the failed write gives 255. 141 is 128 + 13.
        {"ReaderGone",                image(text),                   {},           Stdout::Broken,   "",            141},
        {"ReaderGoneSigpipeIgnored",  image(text),                   {},           Stdout::Broken,   "",            255, Stdin::Null, Sigpipe::Ignored},
        // What the caller's environment holds changes nothing: none at all (no PATH, no locale),
        // or a UTF-8 locale with glibc's malloc filling each block with a byte pattern.
        {"EmptyEnvironment",          image(sample),                 {},           Stdout::Captured, sample_text,   0, Stdin::Null, Sigpipe::Default, empty},
        {"LocaleAndMallocPerturb",    image(sample),                 {},           Stdout::Captured, sample_text,   0, Stdin::Null, Sigpipe::Default, perturbed},
        {"LocaleAndMallocPerturbMissingNode", missing,               {},           Stdout::Captured, "open /dev/hal_nvram\n", 255, Stdin::Null, Sigpipe::Default, perturbed},
    };
    // clang-format on
}

// What only a real kernel and driver can show. A failing read there is EIO: ReadFails above.
std::vector<E2eCase> kernel_cases()
{
    const Node refused{"--refused", "", {}};
    // clang-format off
    return {
        {"ShortRead",         image("abcdef", {"--chunk", "3"}),    {}, Stdout::Captured, "abc", 0},
        {"ShortReadThenZero", image("ab\0cdef"s, {"--chunk", "4"}), {}, Stdout::Captured, "ab",  0},
        // The text ends at the count, even where the buffer holds a zero further on.
        {"ShortReadMoreCopied", image("abcdefgh\0"s, {"--chunk", "3", "--spill"}), {}, Stdout::Captured, "abc", 0},
        {"AccessRefused",     image("serial=A1\n", {"--user"}),     {}, Stdout::Captured, "open /dev/hal_nvram\n", 255},
        {"DriverRefusesOpen", refused,                              {}, Stdout::Captured, "open /dev/hal_nvram\n", 255},
    };
    // clang-format on
}

class EndToEnd : public testing::TestWithParam<E2eCase> {
protected:
    void SetUp() override
    {
        dir_ = make_case_dir();
        ASSERT_FALSE(dir_.empty()) << "cannot make a folder under TMPDIR";
    }
    void TearDown() override
    {
        if (!dir_.empty()) {
            for (const char *f : {"/stdout", "/stderr", "/image", "/trace"}) {
                // A case leaves only some of them.
                static_cast<void>(std::remove((dir_ + f).c_str()));
            }
            EXPECT_EQ(rmdir(dir_.c_str()), 0) << dir_ << " holds more than the case wrote";
        }
        end_if_stopped();
    }
    // Runs the case through the stand-in, and checks what came out.
    void check(const E2eCase &c);
    std::string dir_;
};

// The cases that only a real driver can serve.
class KernelEndToEnd : public EndToEnd {};

// The stand-in's mode and options for the case, its image written into DIR.
std::vector<std::string> case_options(const E2eCase &c, const std::string &dir)
{
    std::vector<std::string> argv;
    argv.push_back(c.node.mode);
    if (c.node.mode == "--image") {
        spit(dir + "/image", c.node.arg);
        argv.push_back(dir + "/image");
    } else if (!c.node.arg.empty()) {
        argv.push_back(c.node.arg);
    }
    argv.insert(argv.end(), c.node.options.begin(), c.node.options.end());
    if (c.out != Stdout::Captured) {
        const char *mode = c.out == Stdout::DevFull  ? "full"
                           : c.out == Stdout::Closed ? "closed"
                                                     : "broken";
        argv.insert(argv.end(), {"--stdout", mode});
    }
    if (c.sigpipe == Sigpipe::Ignored) {
        argv.insert(argv.end(), {"--sigpipe", "ignored"});
    }
    if (c.in == Stdin::Closed) {
        argv.insert(argv.end(), {"--stdin", "closed"});
    }
    return argv;
}

std::vector<std::string> stand_in_argv(const E2eCase &c, const std::string &dir)
{
    const Harness &h = harness();
    std::vector<std::string> argv = h.stand_in;
    const std::vector<std::string> options = case_options(c, dir);
    argv.insert(argv.end(), options.begin(), options.end());
    if (h.trace) {
        argv.insert(argv.end(), {"--trace", dir + "/trace"});
    }
    argv.push_back("--");
    argv.insert(argv.end(), h.launcher.begin(), h.launcher.end());
    argv.push_back(h.tool);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    return argv;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The case's outcome in the batch's results, and the driver's record in TRACE.
Outcome batch_outcome(const E2eCase &c, std::string &trace)
{
    const std::string &results = harness().results;
    if (exists(results + "/cannot-run")) {
        return {CANNOT_RUN, "", slurp(results + "/cannot-run")};
    }
    const std::string dir = results + "/" + c.name;
    if (exists(dir + "/error")) {
        return {-1, "", "the batch's boot gave no results for this case: " + slurp(dir + "/error")};
    }
    if (!exists(dir + "/status")) {
        return {-1, "", "no results in " + dir + ": the batch was not booted"};
    }
    trace = slurp(dir + "/trace");
    const std::string status = slurp(dir + "/status");
    char *end = nullptr;
    const long value = std::strtol(status.c_str(), &end, 10);
    if (end == status.c_str() || *end != '\n') {
        return {-1, "", "a status that is no number in " + dir + ": " + status};
    }
    return {static_cast<int>(value), slurp(dir + "/stdout"), slurp(dir + "/stderr")};
}

void EndToEnd::check(const E2eCase &c)
{
    const Harness &h = harness();
    ASSERT_FALSE(h.tool.empty() || h.sample.empty() || (h.stand_in.empty() && h.results.empty()))
        << "the runner needs --tool=PATH, --sample=FILE and --stand-in=WORDS or --results=DIR";
    std::string trace;
    const Outcome r =
        h.results.empty() ? run(stand_in_argv(c, dir_), c.env, dir_) : batch_outcome(c, trace);
    if (h.results.empty() && h.trace) {
        trace = slurp(dir_ + "/trace");
    }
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
    if (h.trace) {
        EXPECT_EQ(without_largefile(trace), expected_record(c.node));
    }
}

TEST_P(EndToEnd, StdoutAndStatus)
{
    check(GetParam());
}

TEST_P(KernelEndToEnd, StdoutAndStatus)
{
    if (!harness().driver) {
        GTEST_SKIP() << "needs a stand-in with a real driver (--driver)";
    }
    check(GetParam());
}

std::string case_name(const testing::TestParamInfo<E2eCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Device, EndToEnd, testing::ValuesIn(e2e_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Kernel, KernelEndToEnd, testing::ValuesIn(kernel_cases()), case_name);

// Takes this runner's own flags, and leaves GoogleTest's to it.
bool parse_flags(int &argc, char **argv)
{
    Harness &s = harness();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string flag = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (flag == "--stand-in") {
            s.stand_in.push_back(value);
        } else if (flag == "--launcher") {
            s.launcher.push_back(value);
        } else if (flag == "--tool") {
            s.tool = value;
        } else if (flag == "--sample") {
            s.sample = value;
        } else if (arg == "--driver") {
            s.driver = true;
        } else if (arg == "--trace") {
            s.trace = true;
        } else if (flag == "--write-cases") {
            s.write_cases = value;
        } else if (flag == "--results") {
            s.results = value;
        } else if (arg.rfind("--gtest_", 0) == 0) {
            argv[kept++] = argv[i];
        } else {
            static_cast<void>(std::fprintf(stderr, "nvram_e2e_tests: unknown flag %s\n", argv[i]));
            return false;
        }
    }
    argc = kept;
    return true;
}

// Each case in a folder of its own under DIR, named for it: "args", its stand-in mode and options
// a line each, "argv", the tool's arguments a line each, and its image. Status 0, or 1 with a
// line on stderr.
int write_cases(const std::string &dir)
{
    std::vector<E2eCase> cases = e2e_cases();
    if (harness().driver) {
        const std::vector<E2eCase> kernel = kernel_cases();
        cases.insert(cases.end(), kernel.begin(), kernel.end());
    }
    // A fresh folder: no case of an earlier table may stay.
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if (error || mkdir(dir.c_str(), 0755) != 0) {
        static_cast<void>(
            std::fprintf(stderr, "nvram_e2e_tests: cannot make %s afresh\n", dir.c_str()));
        return 1;
    }
    for (const E2eCase &c : cases) {
        const std::string at = dir + "/" + c.name;
        if (mkdir(at.c_str(), 0755) != 0) {
            static_cast<void>(
                std::fprintf(stderr, "nvram_e2e_tests: cannot make %s\n", at.c_str()));
            return 1;
        }
        std::string args;
        for (const std::string &word : case_options(c, at)) {
            args += word + "\n";
        }
        std::string argv;
        for (const std::string &word : c.args) {
            argv += word + "\n";
        }
        spit(at + "/args", args);
        spit(at + "/argv", argv);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // First, so that the tables are made with the sample image that the flags name.
    if (!parse_flags(argc, argv)) {
        return 2;
    }
    if (!harness().write_cases.empty()) {
        return write_cases(harness().write_cases);
    }
    catch_stop_signals();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
