# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Writes the man page PAGE to OUT dated (.Dd) as NEWS's newest release, "## VERSION (YYYY-MM-DD)",
# and with the project and VERSION, the build's, as its system (.Os, which the header and footer
# show), so that the installed page carries the release that it comes with.
#   cmake -DPAGE=FILE -DNEWS=NEWS.md -DVERSION=X.Y.Z -DOUT=FILE -P man-date.cmake
# A -P script sets its own policies (see deb/changelog.cmake).
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${NEWS}" releases REGEX "^## [0-9][0-9.]* \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$")
if(NOT releases)
    message(FATAL_ERROR "${NEWS} has no released entry (## VERSION (YYYY-MM-DD)) to date the man page by")
endif()
list(GET releases 0 newest)
string(REGEX MATCH "\\(([0-9]+)-([0-9]+)-([0-9]+)\\)" date "${newest}")
set(year ${CMAKE_MATCH_1})
set(month ${CMAKE_MATCH_2})
set(day ${CMAKE_MATCH_3})
string(REGEX REPLACE "^0" "" month "${month}")
string(REGEX REPLACE "^0" "" day "${day}")
math(EXPR month "${month} - 1")
set(months January February March April May June July August September October November December)
list(GET months ${month} month)
file(READ "${PAGE}" page)
string(REGEX REPLACE "\n\\.Dd [^\n]*\n" "\n.Dd ${month} ${day}, ${year}\n" dated "${page}")
if(dated STREQUAL page)
    message(FATAL_ERROR "${PAGE} has no .Dd line to date")
endif()
if(VERSION STREQUAL "")
    message(FATAL_ERROR "man-date.cmake needs -DVERSION, the version that ${PAGE} comes with")
endif()
string(REGEX REPLACE "\n\\.Os[^\n]*\n" "\n.Os nvram-dump ${VERSION}\n" named "${dated}")
if(named STREQUAL dated)
    message(FATAL_ERROR "${PAGE} has no .Os line to name the project's version in")
endif()
file(WRITE "${OUT}" "${named}")
