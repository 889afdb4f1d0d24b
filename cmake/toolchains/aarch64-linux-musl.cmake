# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Static musl build for aarch64 with Debian's g++-aarch64-linux-gnu and musl-dev for arm64.
set(NVRAM_TARGET aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
