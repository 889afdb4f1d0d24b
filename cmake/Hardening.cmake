# SPDX-License-Identifier: MIT
# The hardening that Debian's dpkg-buildflags gives for hardening=+all, for the tool's own targets:
# fortified libc calls, stack protector and stack clash protection, control-flow protection where
# the target has it, format-security errors, full RELRO with immediate binding, and PIE unless the
# tool is static. A packager that passes its own flags leaves it off; the presets turn it on.
option(NVRAM_DUMP_HARDENING "Build the tool with the flags of dpkg-buildflags' hardening=+all" OFF)

add_library(nvram_hardening INTERFACE)
if(NVRAM_DUMP_HARDENING)
    include(CheckCXXCompilerFlag)
    target_compile_options(nvram_hardening INTERFACE
        -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror=format-security)
    foreach(flag -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "NVRAM_HAS${flag}" have)
        check_cxx_compiler_flag(${flag} ${have})
        if(${have})
            target_compile_options(nvram_hardening INTERFACE ${flag})
        endif()
    endforeach()
    target_link_options(nvram_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
    if(NOT NVRAM_DUMP_STATIC)
        target_compile_options(nvram_hardening INTERFACE -fPIE)
        target_link_options(nvram_hardening INTERFACE -pie)
    endif()
endif()
