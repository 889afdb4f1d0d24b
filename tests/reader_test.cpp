// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The reader against a fake device: every outcome of open, read and close that a driver can give.
#include "contract.h"
#include "fake_system.h"
#include "nvram_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The result buffer is filled with this byte before the call, so a byte that still holds it
// afterwards counts as untouched. No device content in the cases contains it, so text copied too
// far would show.
constexpr unsigned char CANARY = 0xA5;

// One row of the table: device replaces the shared fake before the call, and the other fields are
// what the reader must then give. Rows are filled by position, so the order of the fields matters.
struct ReaderCase {
    const char *name = nullptr;
    FakeSystem device;
    int status = 0;
    std::string text;    // on NVRAM_OK, the text that must stand before the terminator
    std::string printed; // what the reader must print on stdout
};

// Names the case in test output, instead of a dump of its bytes.
void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

FakeSystem holding(std::string content)
{
    FakeSystem fake;
    fake.content = std::move(content);
    return fake;
}

// The count that read returns is set apart from the content, as a driver might misreport it. With
// "abcdef" and 3 the text must be "abc"; a negative count, or one above CONTRACT_READ_SIZE, must
// fail.
FakeSystem reporting(std::string content, long long count)
{
    FakeSystem fake = holding(std::move(content));
    fake.count_forced = true;
    fake.forced_count = count;
    return fake;
}

// Fills the whole buffer and leaves no place for a terminator, so the read must fail.
const std::string full_no_zero(CONTRACT_READ_SIZE, 'x');
// One byte shorter, so the terminator lands exactly on the buffer's last byte.
const std::string almost_full(CONTRACT_READ_SIZE - 1, 'y');
// The zero at index 100 ends the text within the first read; the 9000 bytes behind it must not
// matter.
const std::string larger_with_zero = std::string(100, 'a') + '\0' + std::string(9000, 'b');
// The zero is at index 9000, so it stays out of the first read only while CONTRACT_READ_SIZE is at
// most 9000.
const std::string larger_zero_late = std::string(9000, 'a') + '\0';

// Zero is a valid descriptor: a reader that took it for a failed open would not return the text or
// close it.
FakeSystem opening_as_fd0(FakeSystem f)
{
    f.fd = 0;
    return f;
}

// The text is already complete when close fails, so the case still expects NVRAM_OK.
FakeSystem close_failing(FakeSystem f)
{
    f.close_fails = true;
    return f;
}

FakeSystem open_failing(FakeSystem f)
{
    f.open_fails = true;
    return f;
}

FakeSystem read_failing(FakeSystem f)
{
    f.read_fails = true;
    return f;
}

// clang-format off
const std::vector<ReaderCase> reader_cases = {
    {"Text",                          holding("serial=A1\nmac=00:11\n"),          NVRAM_OK,     "serial=A1\nmac=00:11\n", ""},
    {"EmptyRead",                     holding(""),                                 NVRAM_OK,     "",               ""},
    {"ZeroAfterThreeBytes",           holding("abc\0def\0ghi"s),                   NVRAM_OK,     "abc",            ""},
    {"FiveBytesNoZero",               holding("hello"),                            NVRAM_OK,     "hello",          ""},
    {"ZeroFirst",                     holding("\0abc"s),                           NVRAM_OK,     "",               ""},
    {"AlmostFullNoZero",              holding(almost_full),                        NVRAM_OK,     almost_full,      ""},
    {"FullWithZeroLast",              holding(almost_full + '\0'),                 NVRAM_OK,     almost_full,      ""},
    {"LargerDeviceReadOnce",          holding(larger_with_zero),                   NVRAM_OK,     std::string(100, 'a'), ""},
    {"ShortCountIsWholeContent",      reporting("abcdef", 3),                      NVRAM_OK,     "abc",            ""},
    {"OpenGivesDescriptorZero",       opening_as_fd0(holding("ok")),               NVRAM_OK,     "ok",             ""},
    {"CloseFailsAfterGoodRead",       close_failing(holding("ok")),                NVRAM_OK,     "ok",             ""},
    {"FullReadNoZero",                holding(full_no_zero),                       NVRAM_FAILED, "",               ""},
    {"LargerDeviceNoZeroInFirstRead", holding(larger_zero_late),                   NVRAM_FAILED, "",               ""},
    {"OpenFails",                     open_failing(holding("x")),                  NVRAM_FAILED, "",               "open /dev/hal_nvram\n"},
    {"ReadFails",                     read_failing(holding("x")),                  NVRAM_FAILED, "",               ""},
    {"CountMinusOne",                 reporting("abc", -1),                        NVRAM_FAILED, "",               ""},
    {"CountMinusLarge",               reporting("abc", -4096),                     NVRAM_FAILED, "",               ""},
    {"CountOneOverBuffer",            reporting(std::string(CONTRACT_READ_SIZE, '\0'), CONTRACT_READ_SIZE + 1), NVRAM_FAILED, "", ""},
    {"CountLargest",                  reporting("abc", std::numeric_limits<ssize_t>::max()), NVRAM_FAILED, "", ""},
};
// clang-format on

class Reader : public testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, ReadsOnceAndClosesWhatItOpened)
{
    const ReaderCase &c = GetParam();
    // Replaces the whole fake, so the counters of an earlier test do not carry over.
    fake_system() = c.device;
    std::vector<unsigned char> result(CONTRACT_READ_SIZE, CANARY);
    char *destination = reinterpret_cast<char *>(result.data());

    testing::internal::CaptureStdout();
    const int status = read_nvram_text(&destination);
    // Text still buffered in stdio could not be compared, so a failed flush ends the test here.
    ASSERT_EQ(std::fflush(stdout), 0);
    const std::string printed = testing::internal::GetCapturedStdout();

    const FakeSystem &fake = fake_system();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(destination, reinterpret_cast<char *>(result.data())) << "the caller's pointer moved";

    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.open_path, NVRAM_DEVICE_PATH);
    EXPECT_EQ(fake.open_flags, O_RDONLY);
    // A failed open still counts as one open, but nothing may be read or closed after it. Once
    // open succeeds, one close is due even if the read fails.
    const bool opened = !c.device.open_fails;
    EXPECT_EQ(fake.reads, opened ? 1 : 0);
    if (opened) {
        EXPECT_EQ(fake.read_request, CONTRACT_READ_SIZE);
        EXPECT_EQ(fake.closes, 1);
        EXPECT_EQ(fake.closed_fd, c.device.fd);
    } else {
        EXPECT_EQ(fake.closes, 0);
    }

    // On success: the text, one zero, and nothing written behind it. On failure: nothing at all.
    const std::size_t written = status == NVRAM_OK ? c.text.size() + 1 : 0;
    if (status == NVRAM_OK) {
        // Built with an explicit length, so a zero too early in the result shows as a difference
        // instead of cutting the comparison short.
        EXPECT_EQ(std::string(destination, c.text.size()), c.text);
        EXPECT_EQ(result[c.text.size()], '\0');
    }
    // For "abc", written is 4 and the check starts at index 4; after a failure it starts at 0. The
    // assertion stops at the first changed byte rather than reporting thousands.
    for (std::size_t i = written; i < result.size(); ++i) {
        ASSERT_EQ(result[i], CANARY) << "result buffer written at " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Device, Reader, testing::ValuesIn(reader_cases),
                         [](const testing::TestParamInfo<ReaderCase> &test) {
                             // GoogleTest makes this part of the test's name, so each row needs a
                             // unique name of letters and digits.
                             return std::string(test.param.name);
                         });

TEST(Contract, HeaderNamesTheContractsSizeAndNode)
{
    // The other tests size their buffers by the contract's constant, so the header's own must
    // agree with it.
    EXPECT_EQ(NVRAM_BUFFER_SIZE, CONTRACT_READ_SIZE);
    EXPECT_STREQ(NVRAM_DEVICE_PATH, "/dev/hal_nvram");
}

// A null destination must be refused before the device is opened, hence no open and no output.
TEST(ReaderArguments, NullDestinationTouchesNothing)
{
    fake_system() = holding("text");
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_nvram_text(nullptr), NVRAM_FAILED);
    ASSERT_EQ(std::fflush(stdout), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fake_system().opens, 0);
}

} // namespace
