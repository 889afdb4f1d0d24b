# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The hardening that Debian 13's dpkg-buildflags gives for hardening=+all, and what the distributions
# that harden most add, for the tool's own targets: fortified libc calls (level 3 where the
# compiler and C library have it, else 2), stack protector and stack clash protection,
# control-flow protection where the target has it (-fcf-protection on x86, PAC and BTI on
# aarch64), format-security errors, full RELRO with immediate binding, and PIE unless the tool is
# static. A packager that passes its own flags leaves it off; the presets turn it on.
option(NVRAM_DUMP_HARDENING "Build the tool with dpkg-buildflags' hardening=+all flags, and fortify level 3 and branch protection where they are to be had" OFF)

add_library(nvram_hardening INTERFACE)
if(NVRAM_DUMP_HARDENING)
    include(CheckCXXCompilerFlag)
    include(CheckCXXSourceCompiles)
    # glibc 2.34 with gcc 12 knows level 3; anything else would quietly take it as 2, or as nothing.
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    check_cxx_source_compiles([[
#include <stdio.h>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error no fortify level 3
#endif
int main() { return 0; }]] NVRAM_HAS_FORTIFY_3)
    unset(CMAKE_REQUIRED_FLAGS)
    set(NVRAM_FORTIFY_LEVEL 2)
    if(NVRAM_HAS_FORTIFY_3)
        set(NVRAM_FORTIFY_LEVEL 3)
    endif()
    target_compile_options(nvram_hardening INTERFACE
        -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${NVRAM_FORTIFY_LEVEL} -fstack-protector-strong
        -Werror=format-security)
    foreach(flag -fstack-clash-protection -fcf-protection -mbranch-protection=standard)
        string(MAKE_C_IDENTIFIER "NVRAM_HAS${flag}" have)
        check_cxx_compiler_flag(${flag} ${have})
        if(${have})
            target_compile_options(nvram_hardening INTERFACE ${flag})
        endif()
    endforeach()
    target_link_options(nvram_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
    if(NOT NVRAM_LIBC STREQUAL musl)
        target_compile_options(nvram_hardening INTERFACE -fPIE)
        target_link_options(nvram_hardening INTERFACE -pie)
    endif()
endif()
