# SPDX-License-Identifier: MIT
# Static musl build for x86_64 with Debian's g++ and musl-dev; it runs on the host as it is.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NVRAM_MUSL_TRIPLE x86_64-linux-musl)
set(NVRAM_MUSL_DEB_ARCH amd64)
set(NVRAM_GNU_TRIPLE "")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
nvram_musl_toolchain()
