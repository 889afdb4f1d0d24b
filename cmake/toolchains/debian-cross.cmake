# SPDX-License-Identifier: MIT
# The parts that Debian's cross toolchains share. NVRAM_TARGET_TRIPLE and NVRAM_TARGET_SYSROOT are
# set by the toolchain file that includes this one.
macro(nvram_debian_cross qemu)
    # The tool is C++ alone; GoogleTest's build enables C as well.
    if(NOT CMAKE_CXX_COMPILER)
        set(CMAKE_CXX_COMPILER ${NVRAM_TARGET_TRIPLE}-g++)
    endif()
    if(NOT CMAKE_C_COMPILER)
        set(CMAKE_C_COMPILER ${NVRAM_TARGET_TRIPLE}-gcc)
    endif()

    set(CMAKE_FIND_ROOT_PATH ${NVRAM_TARGET_SYSROOT})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

    nvram_emulator(${qemu} -L ${NVRAM_TARGET_SYSROOT})
endmacro()

# qemu-user alone: a static executable needs no sysroot.
macro(nvram_bare_emulator qemu)
    nvram_emulator(${qemu})
endmacro()

# Without qemu-user the target's binaries cannot run here, and the tests default to off.
macro(nvram_emulator qemu)
    if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
        find_program(NVRAM_QEMU_${qemu} ${qemu})
        if(NVRAM_QEMU_${qemu})
            set(CMAKE_CROSSCOMPILING_EMULATOR ${NVRAM_QEMU_${qemu}} ${ARGN})
        endif()
    endif()
endmacro()
