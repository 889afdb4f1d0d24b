# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# with-nvram, the stand-in /dev/hal_nvram for users' scripts, as a package of its own for the
# host: with-nvram_VERSION_all.deb, from the tree's own scripts. Its files are a component that a
# plain install leaves out, so that a firmware build's install stays the tool's alone, and its
# own CPack config (CPackConfig-with-nvram.cmake, which the default package preset
# default-with-nvram runs), so that the device's package keeps its name, relations and overrides.
set(NVRAM_WITH_NVRAM_LIBEXEC ${CMAKE_INSTALL_LIBEXECDIR}/with-nvram)
set(nvram_scripts ${PROJECT_SOURCE_DIR}/scripts)
install(PROGRAMS ${nvram_scripts}/with-nvram
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT with-nvram EXCLUDE_FROM_ALL)
install(PROGRAMS ${nvram_scripts}/with-nvram-inside ${nvram_scripts}/usage ${nvram_scripts}/target
    DESTINATION ${NVRAM_WITH_NVRAM_LIBEXEC} COMPONENT with-nvram EXCLUDE_FROM_ALL)

# The targets' table as scripts/target reads it installed: the header line and the rows.
set(nvram_table ${PROJECT_SOURCE_DIR}/cmake/targets.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${nvram_table})
file(STRINGS ${nvram_table} nvram_rows REGEX "^[^#]")
list(JOIN nvram_rows "\n" nvram_text)
set(NVRAM_WITH_NVRAM_DIR ${PROJECT_BINARY_DIR}/with-nvram)
file(CONFIGURE OUTPUT ${NVRAM_WITH_NVRAM_DIR}/targets.txt CONTENT "${nvram_text}\n" @ONLY)
install(FILES ${nvram_scripts}/lib/stand-in-options ${NVRAM_WITH_NVRAM_DIR}/targets.txt
    DESTINATION ${NVRAM_WITH_NVRAM_LIBEXEC} COMPONENT with-nvram EXCLUDE_FROM_ALL)
# The device package's copyright file and changelog: one source, one history.
install(FILES ${NVRAM_DEB_DOC}/copyright ${NVRAM_DEB_DOC}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/with-nvram COMPONENT with-nvram EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides-with-nvram RENAME with-nvram
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT with-nvram EXCLUDE_FROM_ALL)

# Debian's names for what it runs beyond the Essential packages (bash, coreutils, util-linux's
# unshare and setpriv): mount, and readelf, which reads a command built for another machine; and
# what runs such a command, which the message of its status 126 names where it is missing.
set(NVRAM_WITH_NVRAM_DEPENDS "mount, binutils")
set(NVRAM_WITH_NVRAM_SUGGESTS "qemu-user, qemu-user-binfmt")
# A cross libc for each target that Debian cross-builds for (a gnu triple), by its deb column.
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/with-nvram-cpack.cmake.in
    ${PROJECT_BINARY_DIR}/CPackConfig-with-nvram.cmake @ONLY)
