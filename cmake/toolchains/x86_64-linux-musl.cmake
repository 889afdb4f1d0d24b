# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Static musl build for x86_64 with Debian's g++ and musl-dev; it runs on the host as it is.
set(NVRAM_TARGET x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
