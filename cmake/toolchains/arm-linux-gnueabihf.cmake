# SPDX-License-Identifier: MIT
# Cross build for arm-linux-gnueabihf with Debian's g++-arm-linux-gnueabihf; the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(NVRAM_TARGET_TRIPLE arm-linux-gnueabihf)
set(NVRAM_TARGET_SYSROOT /usr/${NVRAM_TARGET_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
nvram_debian_cross(qemu-arm)
