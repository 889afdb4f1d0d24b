// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
#include "nvram_reader.h"

#include <stdio.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

int read_nvram_text(char **destination)
{
    if (destination == nullptr) {
        return NVRAM_FAILED;
    }

    const int fd = open(NVRAM_DEVICE_PATH, O_RDONLY);
    if (fd < 0) {
        // Callers read stdout alone; this line is their only sign that the node is not there.
        printf("open %s\n", NVRAM_DEVICE_PATH);
        return NVRAM_FAILED;
    }

    // The driver hands over its whole content in one read from the start; a short count is all
    // there is, so there is no loop.
    char buffer[NVRAM_BUFFER_SIZE];
    const ssize_t count = read(fd, buffer, NVRAM_BUFFER_SIZE);
    if (count < 0 || count > static_cast<ssize_t>(NVRAM_BUFFER_SIZE)) {
        close(fd);
        return NVRAM_FAILED;
    }

    // The stored text ends at its first zero; what follows is not part of it.
    const size_t length = static_cast<size_t>(count);
    const char *zero = static_cast<const char *>(memchr(buffer, '\0', length));
    const size_t text_length = zero != nullptr ? static_cast<size_t>(zero - buffer) : length;

    // A full read with no zero may have been cut short; a cut text is never passed off as whole.
    if (text_length == NVRAM_BUFFER_SIZE) {
        close(fd);
        return NVRAM_FAILED;
    }

    memcpy(*destination, buffer, text_length);
    (*destination)[text_length] = '\0';
    close(fd);
    return NVRAM_OK;
}
