# SPDX-License-Identifier: MIT
# Cross build for aarch64-linux-gnu with Debian's g++-aarch64-linux-gnu; the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(NVRAM_TARGET_TRIPLE aarch64-linux-gnu)
set(NVRAM_TARGET_SYSROOT /usr/${NVRAM_TARGET_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
nvram_debian_cross(qemu-aarch64)
