#include "nvram_reader.h"

#include <cstdio>
#include <cstdlib>

int main(int /*argc*/, char ** /*argv*/)
{
    // main never returns, so this buffer outlives every use of stdout.
    char output[NVRAM_STDOUT_BUFFER_SIZE];
    // NOLINTNEXTLINE(cert-err33-c): should it fail, stdio keeps its own buffer: slower, not wrong.
    std::setvbuf(stdout, output, _IOFBF, sizeof output);

    char *text = static_cast<char *>(std::malloc(NVRAM_BUFFER_SIZE));
    if (text == nullptr) {
        std::exit(NVRAM_EXIT_FAILURE);
    }

    if (read_nvram_text(&text) != NVRAM_OK) {
        std::free(text);
        std::exit(NVRAM_EXIT_FAILURE);
    }

    // The text is data, never a format: a stored "%s" must come out as "%s".
    std::printf("%s", text);
    std::free(text);

    // printf may only have filled the buffer; the write that can fail happens here. There is one
    // thread, so the unlocked test is enough, and glibc inlines it: one symbol less to bind.
    if (std::fflush(stdout) != 0 || ferror_unlocked(stdout) != 0) {
        std::exit(NVRAM_EXIT_FAILURE);
    }
    std::exit(NVRAM_EXIT_OK);
}
