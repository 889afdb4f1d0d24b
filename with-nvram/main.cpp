// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// with-nvram's entry: the arguments, the image and the command are checked, each mistake one
// line, before anything runs.
#include "with_nvram.h"

#include <cstdio>

int main(int argc, char **argv)
{
    struct options o;
    char message[WITH_NVRAM_LINE_MAX];
    const enum parse_result parsed = parse_options(argc, argv, &o, message, sizeof message);
    if (parsed == PARSE_HELP) {
        return std::fputs(WITH_NVRAM_USAGE_TEXT, stdout) < 0 || std::fflush(stdout) != 0 ||
                       std::ferror(stdout) != 0
                   ? WITH_NVRAM_OWN_FAILURE
                   : 0;
    }
    if (parsed == PARSE_MISTAKE) {
        static_cast<void>(std::fprintf(stderr, "with-nvram: %s\n", message));
        return WITH_NVRAM_USAGE;
    }
    const char *no_proc = proc_missing();
    if (no_proc != nullptr) {
        static_cast<void>(std::fprintf(stderr, "with-nvram: %s\n", no_proc));
        return WITH_NVRAM_CANNOT_RUN;
    }
    int memfd = -1;
    struct launch l;
    int status = o.mode == MODE_IMAGE ? load_image(o.image, &memfd, message, sizeof message) : 0;
    if (status == 0) {
        status = plan_launch(o.command, &l, message, sizeof message);
    }
    if (status != 0) {
        static_cast<void>(std::fprintf(stderr, "with-nvram: %s\n", message));
        return status;
    }
    return run_supervised(&o, &l, memfd);
}
