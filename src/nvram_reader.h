// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// nvram-dump: the one reader of /dev/hal_nvram, and the constants that the tool shares.
#ifndef NVRAM_READER_H
#define NVRAM_READER_H

// C headers alone, in both sources: a musl toolchain with no C++ library builds the tool too.
#include <stddef.h>

// Bytes in the result buffer, in the reader's read buffer, and in the single read request.
inline constexpr size_t NVRAM_BUFFER_SIZE = 8192;
inline constexpr char NVRAM_DEVICE_PATH[] = "/dev/hal_nvram";

// Reader status.
inline constexpr int NVRAM_OK = 0;
inline constexpr int NVRAM_FAILED = 200;

// Process exit status; the parent sees NVRAM_EXIT_FAILURE as 255.
inline constexpr int NVRAM_EXIT_OK = 0;
inline constexpr int NVRAM_EXIT_FAILURE = -1;

// Reads the device once and stores its text, zero-terminated, in the NVRAM_BUFFER_SIZE bytes
// that *destination points to. Returns NVRAM_OK, or NVRAM_FAILED with that buffer untouched.
int read_nvram_text(char **destination);

#endif
