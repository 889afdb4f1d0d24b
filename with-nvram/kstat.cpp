// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The node's status as the kernel's stat calls write it: the kernel's own layouts, which are not
// the C library's, and so in a file of their own.
#include "kstat.h"

#include <asm/stat.h>
#include <linux/stat.h>

#include <cstring>

namespace {

// The misc device that the node stands in for, and what it answers as.
constexpr unsigned NODE_MAJOR = 10;
constexpr unsigned NODE_MINOR = 144;

unsigned node_mode_bits(const struct node_status &n)
{
    return 0020000U | n.permissions; // S_IFCHR
}

} // namespace

std::size_t kernel_stat(const struct node_status &n, unsigned char *out, std::size_t size)
{
    struct stat st;
    if (size < sizeof st) {
        return 0;
    }
    std::memset(&st, 0, sizeof st);
    st.st_dev = n.dev;
    st.st_ino = n.ino;
    st.st_mode = node_mode_bits(n);
    st.st_nlink = 1;
    st.st_rdev = (NODE_MAJOR << 8U) | NODE_MINOR;
    st.st_blksize = 4096;
    st.st_atime = n.time;
    st.st_mtime = n.time;
    st.st_ctime = n.time;
    std::memcpy(out, &st, sizeof st);
    return sizeof st;
}

std::size_t kernel_statx(const struct node_status &n, unsigned char *out, std::size_t size)
{
    struct statx stx;
    if (size < sizeof stx) {
        return 0;
    }
    std::memset(&stx, 0, sizeof stx);
    stx.stx_mask = STATX_BASIC_STATS;
    stx.stx_blksize = 4096;
    stx.stx_nlink = 1;
    stx.stx_mode = static_cast<__u16>(node_mode_bits(n));
    stx.stx_ino = n.ino;
    stx.stx_atime.tv_sec = n.time;
    stx.stx_btime.tv_sec = n.time;
    stx.stx_ctime.tv_sec = n.time;
    stx.stx_mtime.tv_sec = n.time;
    stx.stx_rdev_major = NODE_MAJOR;
    stx.stx_rdev_minor = NODE_MINOR;
    stx.stx_dev_major = static_cast<__u32>(((n.dev >> 8U) & 0xfffU) | ((n.dev >> 32U) & ~0xfffU));
    stx.stx_dev_minor = static_cast<__u32>((n.dev & 0xffU) | ((n.dev >> 12U) & ~0xffU));
    std::memcpy(out, &stx, sizeof stx);
    return sizeof stx;
}
