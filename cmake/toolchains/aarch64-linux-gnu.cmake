# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Cross build for aarch64 with Debian's g++-aarch64-linux-gnu; the tests run under qemu-aarch64.
set(NVRAM_TARGET aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
