// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// with-nvram's own parts, each against a table: the arguments and their mistakes, the paths that
// name the node, what an executable is built for, which calls are answered, the binfmt handlers
// that run a file, the image and the command as it is found.
#include "with_nvram.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ParseCase {
    const char *name = nullptr;
    std::vector<std::string> args; // after "with-nvram"
    enum parse_result result = PARSE_RUN;
    const char *message = nullptr; // the mistake's line, or "" where there is none
};

// The arguments as main gets them.
struct Argv {
    explicit Argv(const std::vector<std::string> &args)
    {
        words.push_back("with-nvram");
        words.insert(words.end(), args.begin(), args.end());
        for (std::string &w : words) {
            pointers.push_back(w.data());
        }
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    std::vector<std::string> words;
    std::vector<char *> pointers;
};

// Names each case in test output, instead of a dump of its bytes.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case> &param)
{
    return param.param.name;
}

const char MODES[] = "--image FILE, --missing, --unreadable, --denied or --char NAME";

std::vector<ParseCase> parse_cases()
{
    const std::string no_mode = std::string("no mode: give ") + MODES;
    static const std::string no_mode_line = no_mode;
    static const std::string first = std::string("img: give a mode first (") + MODES + ")";
    // clang-format off
    return {
        {"Image",            {"--image", "img", "--", "true"},               PARSE_RUN, ""},
        {"OptionsFirst",     {"--stdout", "full", "--missing", "--", "true"}, PARSE_RUN, ""},
        {"Help",             {"--help"},                                     PARSE_HELP, ""},
        {"ShortHelp",        {"--missing", "-h"},                            PARSE_HELP, ""},
        {"NoArguments",      {},                                             PARSE_MISTAKE, no_mode_line.c_str()},
        {"NoMode",           {"--", "true"},                                 PARSE_MISTAKE, no_mode_line.c_str()},
        {"ImageWithoutFile", {"--image", "--", "true"},                      PARSE_MISTAKE, "--image wants FILE"},
        {"TwoModes",         {"--missing", "--unreadable", "--", "true"},    PARSE_MISTAKE, "one mode only: --missing, then --unreadable"},
        {"TwoImages",        {"--image", "a", "--image", "b", "--", "true"}, PARSE_MISTAKE, "--image given twice"},
        {"BadChar",          {"--char", "tty", "--", "true"},                PARSE_MISTAKE, "--char wants null, zero or full"},
        {"BadStdout",        {"--missing", "--stdout", "pipe", "--", "true"}, PARSE_MISTAKE, "--stdout wants full, closed or broken"},
        {"BadStdin",         {"--missing", "--stdin", "full", "--", "true"}, PARSE_MISTAKE, "--stdin wants closed"},
        {"BadSigpipe",       {"--missing", "--sigpipe", "default", "--", "true"}, PARSE_MISTAKE, "--sigpipe wants ignored"},
        {"StdoutTwice",      {"--missing", "--stdout", "full", "--stdout", "broken", "--", "true"}, PARSE_MISTAKE, "--stdout given twice"},
        {"StdinTwice",       {"--missing", "--stdin", "closed", "--stdin", "closed", "--", "true"}, PARSE_MISTAKE, "--stdin given twice"},
        {"SigpipeTwice",     {"--sigpipe", "ignored", "--missing", "--sigpipe", "ignored", "--", "true"}, PARSE_MISTAKE, "--sigpipe given twice"},
        {"NoDashes",         {"--missing", "true"},                          PARSE_MISTAKE, "put -- before the command: true"},
        {"NoDashesNoCommand", {"--missing"},                                 PARSE_MISTAKE, "no --: give -- and the command after the mode"},
        {"FileBeforeMode",   {"img", "--", "true"},                          PARSE_MISTAKE, first.c_str()},
        {"NoCommand",        {"--missing", "--"},                            PARSE_MISTAKE, "no command after --"},
        {"EmptyImageName", {"--image", "", "--", "true"}, PARSE_MISTAKE, "--image wants FILE"},
        {"ValueAfterEquals", {"--image=img", "--", "true"}, PARSE_MISTAKE,
         "unknown option --image=img: give its value after a space (see with-nvram --help)"},
        {"Unknown",          {"--bogus", "--missing", "--", "true"},         PARSE_MISTAKE, "unknown option --bogus (see with-nvram --help)"},
        // boot-nvram's options are no with-nvram's.
        {"Chunk",            {"--missing", "--chunk", "3", "--", "true"},    PARSE_MISTAKE, "unknown option --chunk (see with-nvram --help)"},
        {"Cases",            {"--cases", "dir", "--", "true"},               PARSE_MISTAKE, "unknown option --cases (see with-nvram --help)"},
        {"Refused",          {"--refused", "--", "true"},                    PARSE_MISTAKE, "unknown option --refused: a node whose open is refused is --denied (see with-nvram --help)"},
    };
    // clang-format on
}

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ResultAndLine)
{
    const ParseCase &c = GetParam();
    Argv argv(c.args);
    struct options o;
    char message[512] = "";
    EXPECT_EQ(parse_options(argv.argc(), argv.pointers.data(), &o, message, sizeof message),
              c.result);
    EXPECT_STREQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Options, Parse, testing::ValuesIn(parse_cases()), case_name<ParseCase>);

TEST(Options, WhatARunTakes)
{
    Argv argv({"--sigpipe", "ignored", "--char", "zero", "--stdin", "closed", "--stdout", "broken",
               "--", "cmd", "--image", "x"});
    struct options o;
    char message[512] = "";
    ASSERT_EQ(parse_options(argv.argc(), argv.pointers.data(), &o, message, sizeof message),
              PARSE_RUN);
    EXPECT_EQ(o.mode, MODE_CHAR);
    EXPECT_STREQ(o.device, "zero");
    EXPECT_TRUE(o.sigpipe_ignored);
    EXPECT_TRUE(o.stdin_closed);
    EXPECT_EQ(o.out, STDOUT_BROKEN);
    // What follows -- is the command's, options and all.
    ASSERT_NE(o.command, nullptr);
    EXPECT_STREQ(o.command[0], "cmd");
    EXPECT_STREQ(o.command[1], "--image");
    EXPECT_EQ(o.command[3], nullptr);
}

struct PathCase {
    const char *base = nullptr;
    const char *path = nullptr;
    const char *resolved = nullptr;
};

class Paths : public testing::TestWithParam<PathCase> {};

TEST_P(Paths, MadeAbsolute)
{
    const PathCase &c = GetParam();
    char out[4096];
    ASSERT_TRUE(absolute_path(c.base, c.path, out, sizeof out));
    EXPECT_STREQ(out, c.resolved) << c.base << " + " << c.path;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Node, Paths, testing::Values(
    PathCase{"/",          "/dev/hal_nvram",          "/dev/hal_nvram"},
    PathCase{"/home/a",    "/dev/./hal_nvram",        "/dev/hal_nvram"},
    PathCase{"/",          "//dev//hal_nvram",        "/dev/hal_nvram"},
    PathCase{"/",          "/dev/x/../hal_nvram",     "/dev/hal_nvram"},
    PathCase{"/",          "/../../dev/hal_nvram",    "/dev/hal_nvram"},
    PathCase{"/dev",       "hal_nvram",               "/dev/hal_nvram"},
    PathCase{"/dev",       "./hal_nvram",             "/dev/hal_nvram"},
    PathCase{"/usr/lib",   "../../dev/hal_nvram",     "/dev/hal_nvram"},
    PathCase{"/dev/shm",   "../hal_nvram",            "/dev/hal_nvram"},
    PathCase{"/tmp",       "hal_nvram",               "/tmp/hal_nvram"},
    PathCase{"/dev/shm",   "hal_nvram",               "/dev/shm/hal_nvram"},
    PathCase{"/",          "/dev/hal_nvram.bak",      "/dev/hal_nvram.bak"},
    PathCase{"/",          "/ dev/hal_nvram",         "/ dev/hal_nvram"},
    PathCase{"/",          "..",                      "/"}));
// clang-format on

TEST(Paths, TooLong)
{
    char out[16];
    EXPECT_FALSE(absolute_path("/a/very/long/base", "hal_nvram", out, sizeof out));
    EXPECT_TRUE(absolute_path("/", "/dev/hal_nvram", out, sizeof out));
}

template <typename T> void append(std::vector<unsigned char> &f, const T &value)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
    f.insert(f.end(), bytes, bytes + sizeof value);
}

// An ELF header of one class (its header and program header types), with a PT_INTERP where
// LOADER is set.
template <typename Ehdr, typename Phdr>
std::vector<unsigned char> elf_of(unsigned char cls, std::uint16_t machine, std::uint32_t flags,
                                  const char *loader)
{
    Ehdr eh = {};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = cls;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = machine;
    eh.e_flags = flags;
    eh.e_phoff = sizeof eh;
    eh.e_phentsize = sizeof(Phdr);
    eh.e_phnum = loader != nullptr ? 1 : 0;
    std::vector<unsigned char> f;
    append(f, eh);
    if (loader != nullptr) {
        Phdr ph = {};
        ph.p_type = PT_INTERP;
        ph.p_offset = static_cast<decltype(ph.p_offset)>(sizeof eh + sizeof ph);
        ph.p_filesz = static_cast<decltype(ph.p_filesz)>(std::strlen(loader) + 1);
        append(f, ph);
        f.insert(f.end(), loader, loader + std::strlen(loader) + 1);
    }
    return f;
}

std::vector<unsigned char> elf(int cls, std::uint16_t machine, std::uint32_t flags,
                               const char *loader)
{
    return cls == ELFCLASS64 ? elf_of<Elf64_Ehdr, Elf64_Phdr>(ELFCLASS64, machine, flags, loader)
                             : elf_of<Elf32_Ehdr, Elf32_Phdr>(ELFCLASS32, machine, flags, loader);
}

struct ElfCase {
    const char *name = nullptr;
    std::vector<unsigned char> file;
    enum elf_kind kind = ELF_NOT;
    const char *target = nullptr; // the targets' table's name, or null
    const char *loader = nullptr; // "" for a static build
};

std::vector<ElfCase> elf_cases()
{
    const std::vector<unsigned char> script = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
    std::vector<unsigned char> cut =
        elf(ELFCLASS32, EM_ARM, 0x05000400, "/lib/ld-linux-armhf.so.3");
    cut.resize(cut.size() - 4); // the loader's name runs past what was read
    // clang-format off
    return {
        {"Script",        script,                                                    ELF_NOT,     nullptr,   ""},
        {"Short",         {0x7f, 'E', 'L'},                                          ELF_NOT,     nullptr,   ""},
        {"Amd64",         elf(ELFCLASS64, EM_X86_64, 0, "/lib64/ld-linux-x86-64.so.2"), ELF_NATIVE, nullptr, "/lib64/ld-linux-x86-64.so.2"},
        {"X32",           elf(ELFCLASS32, EM_X86_64, 0, nullptr),                    ELF_NATIVE,  nullptr,   ""},
        {"I386",          elf(ELFCLASS32, EM_386, 0, nullptr),                       ELF_NATIVE,  nullptr,   ""},
        {"Arm64",         elf(ELFCLASS64, EM_AARCH64, 0, "/lib/ld-linux-aarch64.so.1"), ELF_FOREIGN, "aarch64", "/lib/ld-linux-aarch64.so.1"},
        {"Arm64Static",   elf(ELFCLASS64, EM_AARCH64, 0, nullptr),                   ELF_FOREIGN, "aarch64", ""},
        {"ArmHardFloat",  elf(ELFCLASS32, EM_ARM, 0x05000400, "/lib/ld-linux-armhf.so.3"), ELF_FOREIGN, "armhf", "/lib/ld-linux-armhf.so.3"},
        {"ArmSoftFloat",  elf(ELFCLASS32, EM_ARM, 0x05000200, "/lib/ld-linux.so.3"), ELF_FOREIGN, "armel",   "/lib/ld-linux.so.3"},
        // softfp passes floats the soft-float way, as armel's libc does.
        {"ArmSoftfpV7",   elf(ELFCLASS32, EM_ARM, 0x05000000, nullptr),              ELF_FOREIGN, "armel",   ""},
        {"Mips",          elf(ELFCLASS32, EM_MIPS, 0, nullptr),                      ELF_FOREIGN, nullptr,   ""},
        {"LoaderCut",     cut,                                                       ELF_FOREIGN, "armhf",   ""},
    };
    // clang-format on
}

void PrintTo(const ElfCase &c, std::ostream *os)
{
    *os << c.name;
}

class Elf : public testing::TestWithParam<ElfCase> {};

TEST_P(Elf, Classified)
{
    const ElfCase &c = GetParam();
    struct elf_info info;
    classify_elf(c.file.data(), c.file.size(), &info);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_STREQ(info.target != nullptr ? info.target->name : nullptr, c.target);
    EXPECT_STREQ(info.loader, c.loader);
}

INSTANTIATE_TEST_SUITE_P(Executables, Elf, testing::ValuesIn(elf_cases()), case_name<ElfCase>);

TEST(Elf, QemuAndCrossLibcOfEachTarget)
{
    struct elf_info info;
    const std::vector<unsigned char> arm64 = elf(ELFCLASS64, EM_AARCH64, 0, nullptr);
    classify_elf(arm64.data(), arm64.size(), &info);
    ASSERT_NE(info.target, nullptr);
    EXPECT_STREQ(info.target->qemu, "qemu-aarch64");
    EXPECT_STREQ(info.target->gnu, "aarch64-linux-gnu");
    EXPECT_STREQ(info.target->deb, "arm64");
    const std::vector<unsigned char> armel = elf(ELFCLASS32, EM_ARM, 0x05000200, nullptr);
    classify_elf(armel.data(), armel.size(), &info);
    ASSERT_NE(info.target, nullptr);
    EXPECT_STREQ(info.target->qemu, "qemu-arm");
    EXPECT_STREQ(info.target->gnu, "arm-linux-gnueabi");
    EXPECT_STREQ(info.target->deb, "armel");
}

struct CallCase {
    const char *name = nullptr;
    std::uint32_t arch = 0;
    int nr = 0;
    enum call_kind kind = CALL_OTHER;
    bool compat = false;
};

void PrintTo(const CallCase &c, std::ostream *os)
{
    *os << c.name;
}

class Calls : public testing::TestWithParam<CallCase> {};

TEST_P(Calls, Answered)
{
    const CallCase &c = GetParam();
    EXPECT_EQ(call_of(c.arch, c.nr), c.kind);
    EXPECT_EQ(compat_arch(c.arch), c.compat);
}

#if defined(__x86_64__)
// The kernel's numbers for each ABI, as its syscall tables give them.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Amd64, Calls, testing::Values(
    CallCase{"Open",          AUDIT_ARCH_X86_64, 2,   CALL_OPEN,      false},
    CallCase{"Creat",         AUDIT_ARCH_X86_64, 85,  CALL_CREAT,     false},
    CallCase{"Openat",        AUDIT_ARCH_X86_64, 257, CALL_OPENAT,    false},
    CallCase{"Openat2",       AUDIT_ARCH_X86_64, 437, CALL_OPENAT2,   false},
    CallCase{"Stat",          AUDIT_ARCH_X86_64, 4,   CALL_STAT,      false},
    CallCase{"Lstat",         AUDIT_ARCH_X86_64, 6,   CALL_LSTAT,     false},
    CallCase{"Newfstatat",    AUDIT_ARCH_X86_64, 262, CALL_FSTATAT,   false},
    CallCase{"Statx",         AUDIT_ARCH_X86_64, 332, CALL_STATX,     false},
    CallCase{"Access",        AUDIT_ARCH_X86_64, 21,  CALL_ACCESS,    false},
    CallCase{"Faccessat",     AUDIT_ARCH_X86_64, 269, CALL_FACCESSAT, false},
    CallCase{"Faccessat2",    AUDIT_ARCH_X86_64, 439, CALL_FACCESSAT, false},
    CallCase{"Getxattr",      AUDIT_ARCH_X86_64, 191, CALL_GETXATTR,  false},
    CallCase{"Llistxattr",    AUDIT_ARCH_X86_64, 195, CALL_LISTXATTR, false},
    CallCase{"Read",          AUDIT_ARCH_X86_64, 0,   CALL_OTHER,     false},
    CallCase{"Fstat",         AUDIT_ARCH_X86_64, 5,   CALL_OTHER,     false},
    CallCase{"X32Openat",     AUDIT_ARCH_X86_64, 0x40000000 | 257, CALL_OPENAT, false},
    CallCase{"X32Statx",      AUDIT_ARCH_X86_64, 0x40000000 | 332, CALL_STATX,  false},
    CallCase{"I386Open",      AUDIT_ARCH_I386,   5,   CALL_OPEN,      true},
    CallCase{"I386Creat",     AUDIT_ARCH_I386,   8,   CALL_CREAT,     true},
    CallCase{"I386Openat",    AUDIT_ARCH_I386,   295, CALL_OPENAT,    true},
    CallCase{"I386Statx",     AUDIT_ARCH_I386,   383, CALL_STATX,     true},
    CallCase{"I386Access",    AUDIT_ARCH_I386,   33,  CALL_ACCESS,    true},
    CallCase{"I386Faccessat2", AUDIT_ARCH_I386,  439, CALL_FACCESSAT, true},
    CallCase{"I386Read",      AUDIT_ARCH_I386,   3,   CALL_OTHER,     true},
    // i386's own stat layout is not answered: its stat64 goes to the kernel.
    CallCase{"I386Stat64",    AUDIT_ARCH_I386,   195, CALL_OTHER,     true},
    CallCase{"OtherArch",     AUDIT_ARCH_AARCH64, 56, CALL_OTHER,     false}),
    case_name<CallCase>);
// clang-format on
#endif

// The filter run as the kernel runs it, on one call: what it returns.
std::uint32_t run_filter(const struct sock_filter *prog, std::size_t len, std::uint32_t arch,
                         int nr)
{
    struct seccomp_data data = {};
    data.arch = arch;
    data.nr = nr;
    std::uint32_t a = 0;
    for (std::size_t pc = 0; pc < len; ++pc) {
        const struct sock_filter &insn = prog[pc];
        if (insn.code == (BPF_LD | BPF_W | BPF_ABS)) {
            std::memcpy(&a, reinterpret_cast<const unsigned char *>(&data) + insn.k, sizeof a);
        } else if (insn.code == (BPF_JMP | BPF_JEQ | BPF_K)) {
            pc += a == insn.k ? insn.jt : insn.jf;
        } else if (insn.code == (BPF_RET | BPF_K)) {
            return insn.k;
        } else {
            ADD_FAILURE() << "an instruction the filter should not hold: " << insn.code;
            return 0;
        }
    }
    ADD_FAILURE() << "the filter ran off its end";
    return 0;
}

// Every call of the table is notified, by the filter itself, exactly where it is answered.
TEST_P(Calls, NotifiedByTheFilter)
{
    const CallCase &c = GetParam();
    struct sock_filter prog[128];
    const std::size_t len = build_filter(prog, 128);
    ASSERT_GT(len, 0U);
    EXPECT_EQ(run_filter(prog, len, c.arch, c.nr),
              c.kind == CALL_OTHER ? SECCOMP_RET_ALLOW : SECCOMP_RET_USER_NOTIF);
}

TEST(Filter, TooLongIsNone)
{
    struct sock_filter prog[3];
    EXPECT_EQ(build_filter(prog, 3), 0U);
}

struct BinfmtCase {
    const char *name = nullptr;
    std::string entry;
    bool runs = false;
};

std::vector<BinfmtCase> binfmt_cases()
{
    // The aarch64 ELF magic and mask, as qemu-user-binfmt registers them.
    const std::string magic = "magic 7f454c460201010000000000000000000200b700\n"
                              "mask ffffffffffffff00fffffffffffffffffeffffff\n";
    // clang-format off
    return {
        {"Runs",               "enabled\ninterpreter /bin/sh\nflags: P\noffset 0\n" + magic,            true},
        {"InterpreterMissing", "enabled\ninterpreter /nonexistent/qemu\nflags: P\noffset 0\n" + magic,   false},
        {"MissingButFixed",    "enabled\ninterpreter /nonexistent/qemu\nflags: PF\noffset 0\n" + magic, true},
        {"Disabled",           "disabled\ninterpreter /bin/sh\nflags: \noffset 0\n" + magic,            false},
        {"OtherMachine",       "enabled\ninterpreter /bin/sh\nflags: \noffset 0\n"
                               "magic 7f454c460101010000000000000000000200280000\n",                    false},
        {"ByExtension",        "enabled\ninterpreter /bin/sh\nflags: \nextension .exe\n",              false},
    };
    // clang-format on
}

void PrintTo(const BinfmtCase &c, std::ostream *os)
{
    *os << c.name;
}

class Binfmt : public testing::TestWithParam<BinfmtCase> {};

TEST_P(Binfmt, RunsAnArm64Build)
{
    const std::vector<unsigned char> arm64 = elf(ELFCLASS64, EM_AARCH64, 0, nullptr);
    EXPECT_EQ(binfmt_entry_runs(GetParam().entry.c_str(), arm64.data(), arm64.size()),
              GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(Handlers, Binfmt, testing::ValuesIn(binfmt_cases()),
                         case_name<BinfmtCase>);

// A folder of the test's own, removed after it.
class Scratch : public testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
               "/with-nvram-unit.XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override
    {
        for (const std::string &path : made_) {
            EXPECT_EQ(unlink(path.c_str()), 0) << path;
        }
        EXPECT_EQ(rmdir(dir_.c_str()), 0) << dir_ << " holds more than the test made";
    }
    std::string file(const std::string &name, const std::string &bytes, mode_t mode = 0644)
    {
        std::string path = dir_ + "/" + name;
        made_.push_back(path);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        return path;
    }
    std::string dir_;
    std::vector<std::string> made_;
};

std::string contents(int fd)
{
    std::string bytes;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

using Image = Scratch;

TEST_F(Image, RegularFileFromItsStartWhateverTheOffset)
{
    const std::string path = file("img", "serial=A1\n");
    // The caller's own descriptor, read halfway: the image is still the whole file.
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char skip[4];
    ASSERT_EQ(read(fd, skip, sizeof skip), 4);
    const std::string by_fd = "/dev/fd/" + std::to_string(fd);
    int memfd = -1;
    char message[512] = "";
    ASSERT_EQ(load_image(by_fd.c_str(), &memfd, message, sizeof message), 0) << message;
    EXPECT_EQ(contents(memfd), "serial=A1\n");
    // Sealed: nothing can change what the command reads.
    EXPECT_LT(write(memfd, "x", 1), 0);
    close(memfd);
    close(fd);
}

TEST_F(Image, Pipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "piped\0", 6), 6);
    close(p[1]);
    const std::string by_fd = "/proc/self/fd/" + std::to_string(p[0]);
    int memfd = -1;
    char message[512] = "";
    ASSERT_EQ(load_image(by_fd.c_str(), &memfd, message, sizeof message), 0) << message;
    EXPECT_EQ(contents(memfd), std::string("piped\0", 6));
    // The caller's descriptor stays open, drained.
    EXPECT_GE(fcntl(p[0], F_GETFD), 0);
    close(memfd);
    close(p[0]);
}

TEST_F(Image, Mistakes)
{
    const std::string at_limit = file("limit", std::string(1048576, 'x'));
    const std::string over = file("over", std::string(1048577, 'x'));
    const std::string secret = file("secret", "x", 0);
    struct Row {
        std::string path;
        int status = 0;
        std::string message;
    };
    const std::vector<Row> rows = {
        {at_limit, 0, ""},
        {over, 2, "the image " + over + " is over 1048576 bytes: give one of at most 1 MiB"},
        {dir_ + "/none", 2, "no such image: " + dir_ + "/none"},
        {dir_, 2, "not a regular file or a pipe: " + dir_},
        {"/dev/zero", 2, "not a regular file or a pipe: /dev/zero"},
        // Root reads any file; the row is for a user.
        {secret, geteuid() == 0 ? 0 : 2,
         geteuid() == 0 ? "" : "cannot read the image " + secret + ": Permission denied"},
    };
    for (const Row &row : rows) {
        int memfd = -1;
        char message[512] = "";
        EXPECT_EQ(load_image(row.path.c_str(), &memfd, message, sizeof message), row.status)
            << row.path;
        EXPECT_EQ(std::string(row.status == 0 ? "" : message), row.message);
        if (row.status == 0) {
            close(memfd);
        }
    }
}

using Command = Scratch;

TEST_F(Command, FoundOrNamed)
{
    const std::string script = file("script", "#!/bin/sh\n", 0755);
    const std::string plain = file("plain", "x", 0644);
    const std::vector<unsigned char> header =
        elf(ELFCLASS64, EM_AARCH64, 0, "/nonexistent/ld-linux-aarch64.so.1");
    const std::string arm64 = file("arm64", std::string(header.begin(), header.end()), 0755);
    // A qemu-aarch64 of the test's own first on PATH: the loader is looked for whatever the
    // machine has installed.
    file("qemu-aarch64", "#!/bin/sh\n", 0755);
    const char *path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    ASSERT_EQ(setenv("PATH", (dir_ + ":" + saved).c_str(), 1), 0);
    struct Row {
        std::string command;
        int status = 0;
        std::string message;
    };
    const std::vector<Row> rows = {
        {script, 0, ""},
        {"sh", 0, ""},
        {"no-such-command", 127, "cannot run no-such-command: not found in PATH"},
        {dir_ + "/none", 127, "cannot run " + dir_ + "/none: no such file"},
        {plain, 126, "cannot run " + plain + ": not executable"},
        {dir_, 126, "cannot run " + dir_ + ": a directory"},
        // Its loader is nowhere, whoever runs it and however: the cross libc is named.
        {arm64, 126,
         "cannot run " + arm64 +
             ": a dynamic aarch64 build, whose loader "
             "/nonexistent/ld-linux-aarch64.so.1 is in no libc prefix here: install "
             "libc6-arm64-cross"},
    };
    for (const Row &row : rows) {
        std::string word = row.command;
        char *command[] = {word.data(), nullptr};
        struct launch l;
        char message[512] = "";
        const int status = plan_launch(command, &l, message, sizeof message);
        EXPECT_EQ(status, row.status) << row.command;
        EXPECT_EQ(std::string(status == 0 ? "" : message), row.message);
    }
    EXPECT_EQ(setenv("PATH", saved.c_str(), 1), 0);
}

} // namespace
