// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The node's status in the kernel's layouts: struct stat of <asm/stat.h>, and statx.
#ifndef WITH_NVRAM_KSTAT_H
#define WITH_NVRAM_KSTAT_H

#include <cstddef>
#include <cstdint>

struct node_status {
    unsigned permissions; // 0444 for an image, 0666 for a device, 0 where the node is refused
    std::uint64_t dev;    // /dev's device, as the C library's st_dev
    std::uint64_t ino;
    std::int64_t time;
};

// Each writes the status into OUT and returns its size, or 0 where OUT is too small.
std::size_t kernel_stat(const struct node_status &n, unsigned char *out, std::size_t size);
std::size_t kernel_statx(const struct node_status &n, unsigned char *out, std::size_t size);

#endif
