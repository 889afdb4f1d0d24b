// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The entry point, with its allocation and the device faked: what each outcome does to the exit
// status and to stdout. Faults of the real stdout are covered end to end.
#include "fake_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

extern "C" int nvram_dump_main(int argc, char **argv);

namespace {

struct MainCase {
    const char *name = nullptr;
    bool malloc_fails = false;
    bool open_fails = false;
    bool read_fails = false;
    int exit_status = 0;
    std::string printed;
};

// Names the case in test output, instead of a dump of its bytes.
void PrintTo(const MainCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<MainCase> main_cases = {
    // A failed open prints its line, so an empty stdout here shows the device was never opened.
    {"AllocationFails", true, true, false, 255, ""},
    {"OpenFails", false, true, false, 255, "open /dev/hal_nvram\n"},
    {"ReadFails", false, false, true, 255, ""},
    {"Text", false, false, false, 0, "key=%s 100%\n"},
};

// All that can be read from fd until every writer has closed it.
std::string drain(int fd)
{
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            ADD_FAILURE() << "read of the child's stdout failed";
            break;
        }
        all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
}

class Main : public testing::TestWithParam<MainCase> {};

// The child's stdout is a pipe that this process reads once the child has ended: no file, so
// that any number of runs at once keep apart. Each case's output fits the pipe's buffer.
TEST_P(Main, ExitStatusAndOutput)
{
    const MainCase &c = GetParam();
    int out[2];
    ASSERT_EQ(pipe(out), 0);

    auto run = [&] {
        FakeSystem &fake = fake_system();
        fake = FakeSystem{};
        fake.content = "key=%s 100%\n";
        fake.malloc_fails = c.malloc_fails;
        fake.open_fails = c.open_fails;
        fake.read_fails = c.read_fails;
        if (std::fflush(stdout) != 0 || dup2(out[1], STDOUT_FILENO) < 0) {
            std::_Exit(99);
        }
        char name[] = "nvram-dump";
        char *argv[] = {name, nullptr};
        nvram_dump_main(1, argv);
        std::_Exit(98); // main must end the process itself
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(c.exit_status), "^$");
    EXPECT_EQ(close(out[1]), 0);
    EXPECT_EQ(drain(out[0]), c.printed);
    EXPECT_EQ(close(out[0]), 0);
}

INSTANTIATE_TEST_SUITE_P(Outcome, Main, testing::ValuesIn(main_cases),
                         [](const testing::TestParamInfo<MainCase> &test) {
                             return std::string(test.param.name);
                         });

} // namespace
