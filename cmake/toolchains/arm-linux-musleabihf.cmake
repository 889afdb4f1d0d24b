# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Static musl build for armhf with Debian's g++-arm-linux-gnueabihf and musl-dev for armhf.
set(NVRAM_TARGET armhf)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
