# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Static musl build for armel with Debian's g++-arm-linux-gnueabi and musl-dev for armel.
set(NVRAM_TARGET armel)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
