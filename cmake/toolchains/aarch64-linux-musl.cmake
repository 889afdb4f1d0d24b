# SPDX-License-Identifier: MIT
# Static musl build for aarch64 with Debian's g++-aarch64-linux-gnu and musl-dev for arm64; the
# tests run it under the bare qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NVRAM_MUSL_TRIPLE aarch64-linux-musl)
set(NVRAM_MUSL_DEB_ARCH arm64)
set(NVRAM_GNU_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
nvram_musl_toolchain()
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
nvram_bare_emulator(qemu-aarch64)
