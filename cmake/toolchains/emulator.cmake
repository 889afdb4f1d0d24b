# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# qemu-user for the target, on the oldest CPU that its build claims (the first of its cpus),
# with ARGN after; NVRAM_TARGET_EMULATOR_BARE is the same without ARGN, for a static executable.
# Without qemu-user the target's binaries cannot run here, and the tests default to off.
macro(nvram_emulator)
    string(REPLACE "," ";" NVRAM_TARGET_CPUS "${NVRAM_TARGET_CPUS}")
    list(GET NVRAM_TARGET_CPUS 0 nvram_floor)
    find_program(NVRAM_QEMU_USER ${NVRAM_TARGET_QEMU_USER})
    if(NVRAM_QEMU_USER)
        set(NVRAM_TARGET_EMULATOR_BARE ${NVRAM_QEMU_USER} -cpu ${nvram_floor})
        if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
            set(CMAKE_CROSSCOMPILING_EMULATOR ${NVRAM_TARGET_EMULATOR_BARE} ${ARGN})
        endif()
    endif()
endmacro()
