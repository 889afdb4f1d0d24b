# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Cross build for armhf with Debian's g++-arm-linux-gnueabihf; the tests run under qemu-arm.
set(NVRAM_TARGET armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
