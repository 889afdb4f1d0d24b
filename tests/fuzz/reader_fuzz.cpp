// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// Fuzzes the reader behind the fake device: the input chooses what open, read and close do, the
// count that read reports, and the device's bytes. Every run checks the reader's contract.
//
// Input: byte 0 holds the outcome bits below; when FORCE_COUNT is set, the next 8 bytes are the
// count that read reports (little-endian, taken modulo the range of ssize_t). The rest is the
// device's content.
#include "contract.h"
#include "fake_system.h"
#include "nvram_reader.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr std::uint8_t OPEN_FAILS = 1;
constexpr std::uint8_t READ_FAILS = 2;
constexpr std::uint8_t CLOSE_FAILS = 4;
constexpr std::uint8_t FORCE_COUNT = 8;
constexpr unsigned char CANARY = 0x5A;

[[noreturn]] void broken(const char *what)
{
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s\n", what));
    std::abort();
}

void check(bool holds, const char *what)
{
    if (!holds) {
        broken(what);
    }
}

long long take_count(const std::uint8_t *data)
{
    std::uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) {
        raw = raw << 8 | data[i];
    }
    return static_cast<long long>(static_cast<ssize_t>(raw));
}

// The content that one read really delivered, as the kernel would have filled the buffer.
std::string delivered(const FakeSystem &fake)
{
    std::size_t n = std::min(CONTRACT_READ_SIZE, fake.content.size());
    if (fake.count_forced) {
        n = std::min(n, static_cast<std::size_t>(std::max(0LL, fake.forced_count)));
    }
    return fake.content.substr(0, n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The reader's open message is expected on a failed open; keep it out of the fuzzer's log.
    return std::freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint8_t bits = data[0];
    FakeSystem fake;
    fake.open_fails = (bits & OPEN_FAILS) != 0;
    fake.read_fails = (bits & READ_FAILS) != 0;
    fake.close_fails = (bits & CLOSE_FAILS) != 0;
    std::size_t at = 1;
    if ((bits & FORCE_COUNT) != 0) {
        if (size < at + 8) {
            return 0;
        }
        fake.count_forced = true;
        fake.forced_count = take_count(data + at);
        at += 8;
    }
    fake.content.assign(reinterpret_cast<const char *>(data + at), size - at);
    // A count in range is backed by that many bytes, as a real read's would be.
    if (fake.count_forced && fake.forced_count >= 0 &&
        fake.forced_count <= static_cast<long long>(CONTRACT_READ_SIZE) &&
        fake.content.size() < static_cast<std::size_t>(fake.forced_count)) {
        fake.content.resize(static_cast<std::size_t>(fake.forced_count), 'p');
    }
    fake_system() = fake;

    // Exactly CONTRACT_READ_SIZE on the heap, so that ASan sees any byte past its end.
    char *result = static_cast<char *>(std::malloc(CONTRACT_READ_SIZE));
    if (result == nullptr) {
        broken("allocation");
    }
    std::memset(result, CANARY, CONTRACT_READ_SIZE);
    char *destination = result;
    const int status = read_nvram_text(&destination);

    const FakeSystem &after = fake_system();
    const bool opened = !fake.open_fails;
    const std::string bytes = delivered(fake);
    const long long count =
        fake.count_forced ? fake.forced_count : static_cast<long long>(bytes.size());
    const std::size_t zero = bytes.find('\0');
    const bool in_range =
        !fake.read_fails && count >= 0 && count <= static_cast<long long>(CONTRACT_READ_SIZE);
    const bool whole = zero != std::string::npos || bytes.size() < CONTRACT_READ_SIZE;
    const bool expect_ok = opened && in_range && whole;

    check(status == (expect_ok ? NVRAM_OK : NVRAM_FAILED), "status");
    check(destination == result, "the caller's pointer is unchanged");
    check(after.opens == 1 && after.reads == (opened ? 1 : 0), "one open, one read");
    check(!opened || after.read_request == CONTRACT_READ_SIZE,
          "the read asks for the whole buffer");
    check(after.closes == (opened ? 1 : 0), "closed exactly when opened");
    check(!opened || after.closed_fd == fake.fd, "the device's descriptor is the one closed");

    std::size_t written = 0;
    if (status == NVRAM_OK) {
        const std::string text = bytes.substr(0, zero);
        check(std::memcmp(result, text.data(), text.size()) == 0, "the text as stored");
        check(result[text.size()] == '\0', "one terminator");
        written = text.size() + 1;
    }
    for (std::size_t i = written; i < CONTRACT_READ_SIZE; ++i) {
        check(static_cast<unsigned char>(result[i]) == CANARY, "nothing else written");
    }
    std::free(result);
    return 0;
}
