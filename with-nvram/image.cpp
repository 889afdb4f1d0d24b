// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The image, opened once as the caller and read into a sealed memory file: what the caller could
// read at that moment is all that the command ever gets, whatever the name points to later.
#include "with_nvram.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A descriptor's path (/dev/fd/N, /proc/self/fd/N, /dev/stdin) names a descriptor of ours: read
// from it, as another user's pipe may not be opened again.
int descriptor_of(const char *path)
{
    if (std::strcmp(path, "/dev/stdin") == 0) {
        return 0;
    }
    const char *const prefixes[] = {"/dev/fd/", "/proc/self/fd/"};
    for (const char *prefix : prefixes) {
        const std::size_t n = std::strlen(prefix);
        if (std::strncmp(path, prefix, n) != 0 || path[n] < '0' || path[n] > '9') {
            continue;
        }
        char *end = nullptr;
        const long fd = std::strtol(path + n, &end, 10);
        if (*end == '\0' && fd <= 1024 && fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
            return static_cast<int>(fd);
        }
    }
    return -1;
}

int usage(char *message, std::size_t size, const char *what, const char *path)
{
    static_cast<void>(std::snprintf(message, size, "%s: %s", what, path));
    return WITH_NVRAM_USAGE;
}

int cannot_read(char *message, std::size_t size, const char *path, int error)
{
    static_cast<void>(
        std::snprintf(message, size, "cannot read the image %s: %s", path, std::strerror(error)));
    return WITH_NVRAM_USAGE;
}

int own(char *message, std::size_t size, const char *what)
{
    static_cast<void>(std::snprintf(message, size, "%s: %s", what, std::strerror(errno)));
    return WITH_NVRAM_OWN_FAILURE;
}

// Reads FD into MEMFD up to one byte past the limit: a regular file by offset from 0, a pipe
// as it comes. Sets *TOTAL; false on a read error.
bool copy(int fd, bool regular, int memfd, std::size_t *total)
{
    char buffer[65536];
    std::size_t got = 0;
    while (got <= WITH_NVRAM_IMAGE_LIMIT) {
        const ssize_t n = regular ? pread(fd, buffer, sizeof buffer, static_cast<off_t>(got))
                                  : read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(memfd, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                return false;
            }
            done += w;
        }
        got += static_cast<std::size_t>(n);
    }
    *total = got;
    return true;
}

// The image opened for reading: by its descriptor, or by name, looked at first without being
// opened (a device's open may do something, as a watchdog's does), then opened through that same
// look, which blocks on a FIFO until its writer comes, as cat does. -1 with MESSAGE set.
int open_image(const char *path, struct stat *st, int *status, char *message, std::size_t size)
{
    const int given = descriptor_of(path);
    if (given >= 0) {
        const int fd = fcntl(given, F_DUPFD_CLOEXEC, 3);
        if (fd >= 0 && fstat(fd, st) == 0 && (S_ISREG(st->st_mode) || S_ISFIFO(st->st_mode))) {
            return fd;
        }
        *status = usage(message, size, "not a regular file or a pipe", path);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    const int look = open(path, O_PATH | O_CLOEXEC);
    if (look < 0) {
        *status = errno == ENOENT ? usage(message, size, "no such image", path)
                                  : cannot_read(message, size, path, errno);
        return -1;
    }
    if (fstat(look, st) != 0 || (!S_ISREG(st->st_mode) && !S_ISFIFO(st->st_mode))) {
        close(look);
        *status = usage(message, size, "not a regular file or a pipe", path);
        return -1;
    }
    char self[64];
    static_cast<void>(std::snprintf(self, sizeof self, "/proc/self/fd/%d", look));
    const int fd = open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    close(look);
    if (fd < 0) {
        *status = cannot_read(message, size, path, error);
    }
    return fd;
}

} // namespace

int load_image(const char *path, int *memfd, char *message, std::size_t size)
{
    struct stat st = {};
    int status = 0;
    const int fd = open_image(path, &st, &status, message, size);
    if (fd < 0) {
        return status;
    }
    *memfd = memfd_create(WITH_NVRAM_NODE_NAME, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (*memfd < 0) {
        close(fd);
        return own(message, size, "cannot make the memory file for the image");
    }
    std::size_t total = 0;
    const bool read_whole = copy(fd, S_ISREG(st.st_mode), *memfd, &total);
    const int saved = errno;
    close(fd);
    if (!read_whole) {
        close(*memfd);
        return cannot_read(message, size, path, saved);
    }
    if (total > WITH_NVRAM_IMAGE_LIMIT) {
        close(*memfd);
        static_cast<void>(std::snprintf(message, size,
                                        "the image %s is over %d bytes: give one of at most 1 MiB",
                                        path, WITH_NVRAM_IMAGE_LIMIT));
        return WITH_NVRAM_USAGE;
    }
    if (fcntl(*memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(*memfd);
        return own(message, size, "cannot seal the memory file of the image");
    }
    return 0;
}
