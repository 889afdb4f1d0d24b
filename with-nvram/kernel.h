// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The kernel's interfaces that are newer than the oldest kernel headers we build with (Debian
// 12's, Linux 6.1), each defined once, here.
#ifndef WITH_NVRAM_KERNEL_H
#define WITH_NVRAM_KERNEL_H

#include <linux/seccomp.h>

// Linux 6.6: the supervisor's answer wakes the caller on the supervisor's CPU.
#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif

#endif
