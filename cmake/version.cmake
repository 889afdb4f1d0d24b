# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The version of this tree, from NEWS.md's newest heading, the one place that states it, so that
# a clone, a shallow one and a tarball all see the same: "## X.Y.Z (YYYY-MM-DD)" is the release
# X.Y.Z; an undated "## X.Y.Z" is X.Y.Z under way, whose builds are X.Y.Z~dev, which Debian sorts
# after every release before it and before X.Y.Z itself.
#   include(cmake/version.cmake): sets NVRAM_VERSION_NUMBER (X.Y.Z), NVRAM_VERSION_DATE (the
#     release's date, empty while under way) and NVRAM_VERSION (X.Y.Z or X.Y.Z~dev); all empty
#     when the heading is neither form.
#   cmake -P cmake/version.cmake: prints "X.Y.Z YYYY-MM-DD", "X.Y.Z" or nothing.
# A -P script sets its own policies (see deb/changelog.cmake); included, it has the project's.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()
set(NVRAM_NEWS ${CMAKE_CURRENT_LIST_DIR}/../NEWS.md)
file(STRINGS ${NVRAM_NEWS} nvram_heading REGEX "^## " LIMIT_COUNT 1)
set(NVRAM_VERSION_NUMBER "")
set(NVRAM_VERSION_DATE "")
set(NVRAM_VERSION "")
if(nvram_heading MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+)( \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\))?$")
    set(NVRAM_VERSION_NUMBER ${CMAKE_MATCH_1})
    set(NVRAM_VERSION_DATE "${CMAKE_MATCH_3}")
    set(NVRAM_VERSION ${NVRAM_VERSION_NUMBER})
    if(NVRAM_VERSION_DATE STREQUAL "")
        set(NVRAM_VERSION ${NVRAM_VERSION_NUMBER}~dev)
    endif()
endif()
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    string(STRIP "${NVRAM_VERSION_NUMBER} ${NVRAM_VERSION_DATE}" nvram_line)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${nvram_line}")
endif()
