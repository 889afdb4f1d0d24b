# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# A static musl build for the target that NVRAM_TARGET names (a row of cmake/targets.txt):
# Debian's gcc for the target, compiling against musl's headers and linking musl's start files
# and libc.a alone, so the executable is static and carries no glibc, libstdc++ or libgcc_s.
#
# musl for the host's architecture is Debian's musl-dev, installed; for another one it is the same
# package unpacked by scripts/musl-sysroot. NVRAM_MUSL_ROOT names the folder that holds usr/.
include(${CMAKE_CURRENT_LIST_DIR}/../Targets.cmake)
nvram_target_facts(${NVRAM_TARGET})

set(CMAKE_SYSTEM_PROCESSOR ${NVRAM_TARGET_PROCESSOR})
set(nvram_musl_prefix "")
if(NVRAM_TARGET_GNU)
    set(CMAKE_SYSTEM_NAME Linux)
    set(nvram_musl_prefix ${NVRAM_TARGET_GNU}-)
endif()
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER ${nvram_musl_prefix}g++)
endif()
if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER ${nvram_musl_prefix}gcc)
endif()

if(NOT DEFINED NVRAM_MUSL_ROOT)
    if(DEFINED ENV{NVRAM_MUSL_ROOT})
        set(NVRAM_MUSL_ROOT $ENV{NVRAM_MUSL_ROOT})
    elseif(EXISTS /usr/lib/${NVRAM_TARGET_MUSL}/libc.a)
        set(NVRAM_MUSL_ROOT /)
    else()
        execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/fetch-debs --cache-dir
            OUTPUT_VARIABLE nvram_cache OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        set(NVRAM_MUSL_ROOT ${nvram_cache}/musl-${NVRAM_TARGET})
    endif()
endif()
set(nvram_musl_lib ${NVRAM_MUSL_ROOT}/usr/lib/${NVRAM_TARGET_MUSL})
set(nvram_musl_include ${NVRAM_MUSL_ROOT}/usr/include/${NVRAM_TARGET_MUSL})
if(NOT EXISTS ${nvram_musl_lib}/libc.a)
    message(FATAL_ERROR "No musl for ${NVRAM_TARGET_MUSL} in ${NVRAM_MUSL_ROOT}: run "
        "scripts/musl-sysroot ${NVRAM_TARGET} (or install musl-dev, or set NVRAM_MUSL_ROOT)")
endif()

# The compiler's own parts: its intrinsic headers, crtbeginT/crtend and libgcc.a.
foreach(part include crtbeginT.o crtend.o libgcc.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${part}
        OUTPUT_VARIABLE nvram_musl_gcc_${part} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()

# PATH as the rules below take it: quoted for the shell that runs them, since the cache's path
# may hold spaces, and each $ doubled, which ninja and make both read as one.
function(nvram_rule_path out path)
    string(REPLACE "$" "$$" path "${path}")
    set(${out} "'${path}'" PARENT_SCOPE)
endfunction()
nvram_rule_path(nvram_rule_include "${nvram_musl_include}")
foreach(file crt1.o crti.o libc.a crtn.o)
    nvram_rule_path(nvram_rule_${file} "${nvram_musl_lib}/${file}")
endforeach()
foreach(part include crtbeginT.o crtend.o libgcc.a)
    nvram_rule_path(nvram_rule_gcc_${part} "${nvram_musl_gcc_${part}}")
endforeach()

# In the rules, not in CMAKE_CXX_FLAGS, so that the flags a preset or packager passes add to
# these instead of replacing them. No C++ library: the sources include C headers alone.
set(nvram_musl_compile "-nostdinc -nostdinc++ -isystem ${nvram_rule_include} -isystem ${nvram_rule_gcc_include}")
set(CMAKE_CXX_COMPILE_OBJECT
    "<CMAKE_CXX_COMPILER> ${nvram_musl_compile} <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT> -c <SOURCE>")
# musl's static start-up never write-protects the RELRO segment (the page stays rw-p), so it
# protects nothing, and on aarch64 its 64 KiB alignment would pad the file by some 24 KiB.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -static -nostdlib -Wl,--gc-sections -Wl,-z,norelro"
    " ${nvram_rule_crt1.o} ${nvram_rule_crti.o} ${nvram_rule_gcc_crtbeginT.o} <OBJECTS>"
    " -o <TARGET> <LINK_LIBRARIES> ${nvram_rule_libc.a} ${nvram_rule_gcc_libgcc.a}"
    " ${nvram_rule_libc.a} ${nvram_rule_gcc_crtend.o} ${nvram_rule_crtn.o}")
string(REPLACE ";" "" CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")

nvram_find_root(${NVRAM_MUSL_ROOT})

set(NVRAM_LIBC musl)

# GoogleTest needs a C++ library, which this toolchain has not: the end-to-end table runs
# from a runner built with the host's compiler instead.
set(NVRAM_HOST_TEST_RUNNER ON CACHE BOOL "Run the end-to-end table from a runner built with the host's compiler")

# Static: qemu-user needs no sysroot.
if(NVRAM_TARGET_QEMU_USER)
    include(${CMAKE_CURRENT_LIST_DIR}/emulator.cmake)
    nvram_emulator()
endif()
