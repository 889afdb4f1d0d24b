# SPDX-License-Identifier: MIT
# Static musl build for armhf with Debian's g++-arm-linux-gnueabihf and musl-dev for armhf; the
# tests run it under the bare qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NVRAM_MUSL_TRIPLE arm-linux-musleabihf)
set(NVRAM_MUSL_DEB_ARCH armhf)
set(NVRAM_GNU_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
nvram_musl_toolchain()
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
nvram_bare_emulator(qemu-arm)
