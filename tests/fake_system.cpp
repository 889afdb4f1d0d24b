// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
#include "fake_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

FakeSystem &fake_system()
{
    // Lives for the whole process, so settings and counters carry over until a caller assigns a
    // fresh FakeSystem.
    static FakeSystem fake;
    return fake;
}

static int fake_open(const char *path, int flags)
{
    FakeSystem &fake = fake_system();
    // Counted before the outcome is chosen, so a refused open is recorded too.
    ++fake.opens;
    fake.open_path = path;
    fake.open_flags = flags;
    if (fake.open_fails) {
        errno = ENOENT;
        return -1;
    }
    return fake.fd;
}

static ssize_t fake_read(int fd, void *buffer, std::size_t request)
{
    FakeSystem &fake = fake_system();
    ++fake.reads;
    fake.read_request = request;
    if (fd != fake.fd) {
        errno = EBADF;
        return -1;
    }
    if (fake.read_fails) {
        errno = EIO;
        return -1;
    }
    // Never write past the request, whatever count a faulty driver claims.
    std::size_t copied = std::min(request, fake.content.size());
    // A forced count can shrink the copy but not grow it: with 10 bytes of content, 3 copies 3 and
    // 9000 copies 10. Negatives become 0 before the cast, which would otherwise turn -1 into a
    // huge size.
    if (fake.count_forced) {
        const long long claimed = std::max(0LL, fake.forced_count);
        copied = std::min(copied, static_cast<std::size_t>(claimed));
    }
    std::memcpy(buffer, fake.content.data(), copied);
    auto *bytes = static_cast<unsigned char *>(buffer);
    // With copied = 3, bytes 3 to 9 get the fill and byte 10 the zero, then the pattern repeats.
    for (std::size_t i = copied; i < request; ++i) {
        bytes[i] =
            (i - copied) % (FAKE_READ_FILL_RUN + 1) == FAKE_READ_FILL_RUN ? 0 : FAKE_READ_FILL;
    }
    // The forced count is reported as given, even when negative or above the request.
    return fake.count_forced ? static_cast<ssize_t>(fake.forced_count)
                             : static_cast<ssize_t>(copied);
}

extern "C" {

int nvram_fake_open(const char *path, int flags, ...)
{
    return fake_open(path, flags);
}
int nvram_fake_open64(const char *path, int flags, ...)
{
    return fake_open(path, flags);
}
int nvram_fake_open_2(const char *path, int flags)
{
    return fake_open(path, flags);
}
int nvram_fake_open64_2(const char *path, int flags)
{
    return fake_open(path, flags);
}

ssize_t nvram_fake_read(int fd, void *buffer, std::size_t request)
{
    return fake_read(fd, buffer, request);
}

ssize_t nvram_fake_read_chk(int fd, void *buffer, std::size_t request, std::size_t buffer_size)
{
    // Aborts before the fake is touched, so no read is counted.
    if (request > buffer_size) {
        std::abort();
    }
    return fake_read(fd, buffer, request);
}

int nvram_fake_close(int fd)
{
    FakeSystem &fake = fake_system();
    ++fake.closes;
    fake.closed_fd = fd;
    // The close is already recorded here, so a failing one still counts.
    if (fake.close_fails) {
        errno = EIO;
        return -1;
    }
    return 0;
}

void *nvram_fake_malloc(std::size_t size)
{
    // Success returns real heap memory, which the ordinary free releases.
    return fake_system().malloc_fails ? nullptr : std::malloc(size);
}
}
