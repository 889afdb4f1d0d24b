# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Cross build for armel (ARMv5TE, soft-float) with Debian's g++-arm-linux-gnueabi; the tests run under qemu-arm.
set(NVRAM_TARGET armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
