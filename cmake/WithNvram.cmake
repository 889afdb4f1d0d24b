# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# with-nvram, the stand-in /dev/hal_nvram for users' scripts, as a package of its own for the
# host: with-nvram_VERSION_ARCH.deb. Its files are a component that a plain install leaves out
# (with-nvram/ installs the program, man/ its page), so that a firmware build's install stays
# the tool's alone, and its own CPack config (CPackConfig-with-nvram.cmake, which the default
# package preset default-with-nvram runs), so that the device's package keeps its name,
# relations and overrides.
# The device package's copyright file and changelog: one source, one history.
install(FILES ${NVRAM_DEB_DOC}/copyright ${NVRAM_DEB_DOC}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/with-nvram COMPONENT with-nvram EXCLUDE_FROM_ALL)

# Depends is what dpkg-shlibdeps finds. Suggests: what runs a command built for an ARM device,
# which the message of its status 126 names where it is missing, and a cross libc for each
# target that Debian cross-builds for (a gnu triple), by its deb column.
set(NVRAM_WITH_NVRAM_SUGGESTS "qemu-user, qemu-user-binfmt")
set(nvram_table ${PROJECT_SOURCE_DIR}/cmake/targets.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${nvram_table})
file(STRINGS ${nvram_table} nvram_rows REGEX "^[^#]")
list(POP_FRONT nvram_rows nvram_header)
string(REGEX REPLACE "[ \t]+" ";" nvram_header "${nvram_header}")
list(FIND nvram_header gnu nvram_gnu)
list(FIND nvram_header deb nvram_deb)
foreach(row IN LISTS nvram_rows)
    string(REGEX REPLACE "[ \t]+" ";" row "${row}")
    list(GET row ${nvram_gnu} gnu)
    list(GET row ${nvram_deb} deb)
    if(NOT gnu STREQUAL "-")
        string(APPEND NVRAM_WITH_NVRAM_SUGGESTS ", libc6-${deb}-cross")
    endif()
endforeach()
# Packaged for amd64 alone: under qemu-user, seccomp(2) gives ENOSYS, so no other build of it
# can be tested here.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/with-nvram-cpack.cmake.in
        ${PROJECT_BINARY_DIR}/CPackConfig-with-nvram.cmake @ONLY)
else()
    message(STATUS "No with-nvram package: it is packaged for amd64 alone")
endif()
