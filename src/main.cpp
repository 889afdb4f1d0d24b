// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
#include "nvram_reader.h"

#include <stdio.h>
#include <stdlib.h>

int main(int /*argc*/, char ** /*argv*/)
{
    char *text = static_cast<char *>(malloc(NVRAM_BUFFER_SIZE));
    if (text == nullptr) {
        exit(NVRAM_EXIT_FAILURE);
    }

    if (read_nvram_text(&text) != NVRAM_OK) {
        free(text);
        exit(NVRAM_EXIT_FAILURE);
    }

    // The text is data, never a format: a stored "%s" must come out as "%s".
    printf("%s", text);
    free(text);

    // A text that never reached stdout in full is a failure, not a success.
    if (fflush(stdout) != 0 || ferror(stdout) != 0) {
        exit(NVRAM_EXIT_FAILURE);
    }
    exit(NVRAM_EXIT_OK);
}
