// SPDX-License-Identifier: MIT
#include "nvram_reader.h"

#include <stdio.h>
#include <stdlib.h>

int main(int /*argc*/, char ** /*argv*/)
{
    // main never returns, so this buffer outlives every use of stdout.
    char output[NVRAM_STDOUT_BUFFER_SIZE];
    // NOLINTNEXTLINE(cert-err33-c): should it fail, stdio keeps its own buffer: slower, not wrong.
    setvbuf(stdout, output, _IOFBF, sizeof output);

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

    // printf may only have filled the buffer; the write that can fail happens here. There is one
    // thread, so the unlocked test is enough, and glibc inlines it: one symbol less to bind.
    if (fflush(stdout) != 0 || ferror_unlocked(stdout) != 0) {
        exit(NVRAM_EXIT_FAILURE);
    }
    exit(NVRAM_EXIT_OK);
}
