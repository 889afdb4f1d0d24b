// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// A 32-bit ARM program for a CPU above the project's floor, which copies /dev/hal_nvram to
// stdout: built with VFPv4 it fuses a multiply and an add (vfma, Cortex-A7 on), else it loads a
// constant that only VFPv3 (ARMv7) encodes. Status: 0; 3 where the arithmetic is wrong, 2 where
// the open fails, 4 where a read or a write does.
#include <fcntl.h>
#include <unistd.h>

int main(void)
{
    double x = 2.0;
#if defined(__ARM_FEATURE_FMA)
    __asm__ volatile("vfma.f64 %P0, %P1, %P1" : "+w"(x) : "w"(x));
#else
    __asm__ volatile("vmov.f64 %P0, #6.0" : "=w"(x));
#endif
    if (x != 6.0) {
        return 3;
    }
    const int fd = open("/dev/hal_nvram", O_RDONLY);
    if (fd < 0) {
        return 2;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        if (write(1, buffer, (size_t)n) != n) {
            return 4;
        }
    }
    return n == 0 ? 0 : 4;
}
