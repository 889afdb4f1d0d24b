# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# A cross build with Debian's gcc for the target that NVRAM_TARGET names (a row of
# cmake/targets.txt), against its sysroot /usr/TRIPLE; the tests run under qemu-user, on the
# oldest CPU that the build claims.
include(${CMAKE_CURRENT_LIST_DIR}/../Targets.cmake)
nvram_target_facts(${NVRAM_TARGET})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${NVRAM_TARGET_PROCESSOR})
set(NVRAM_TARGET_SYSROOT /usr/${NVRAM_TARGET_GNU})

# The tool is C++ alone; GoogleTest's build enables C as well.
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${NVRAM_TARGET_GNU}-g++)
endif()
if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER ${NVRAM_TARGET_GNU}-gcc)
endif()

nvram_find_root(${NVRAM_TARGET_SYSROOT})

include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
nvram_emulator(-L ${NVRAM_TARGET_SYSROOT})
