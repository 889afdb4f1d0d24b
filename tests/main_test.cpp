// SPDX-License-Identifier: MIT
// The entry point, with its allocation and the device faked: what each outcome does to the exit
// status and to stdout. Faults of the real stdout are covered end to end.
#include "fake_system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

extern "C" int nvram_dump_main(int argc, char **argv);

namespace {

struct MainCase {
    const char *name;
    bool malloc_fails;
    bool open_fails;
    bool read_fails;
    int exit_status;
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

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Main : public testing::TestWithParam<MainCase> {};

TEST_P(Main, ExitStatusAndOutput)
{
    const MainCase &c = GetParam();
    const std::string out = testing::TempDir() + "nvram_main_" + c.name + ".out";
    static_cast<void>(std::remove(out.c_str())); // left by an earlier run, if at all

    auto run = [&] {
        FakeSystem &fake = fake_system();
        fake = FakeSystem{};
        fake.content = "key=%s 100%\n";
        fake.malloc_fails = c.malloc_fails;
        fake.open_fails = c.open_fails;
        fake.read_fails = c.read_fails;
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) {
            std::_Exit(99);
        }
        char name[] = "nvram-dump";
        char *argv[] = {name, nullptr};
        nvram_dump_main(1, argv);
        std::_Exit(98); // main must end the process itself
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(c.exit_status), "^$");
    EXPECT_EQ(slurp(out), c.printed);
    EXPECT_EQ(std::remove(out.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Outcome, Main, testing::ValuesIn(main_cases),
                         [](const testing::TestParamInfo<MainCase> &test) {
                             return std::string(test.param.name);
                         });

} // namespace
