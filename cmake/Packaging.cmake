# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# One .deb for the target that this tree builds for, named for its variant (nvram-dump, or
# nvram-dump-musl), each able to replace the other, with the files that Debian's policy asks
# for (a machine-readable copyright file and a changelog), the same bytes from every build of
# one commit.
set(NVRAM_DEB_MAINTAINER "The nvram-dump developers <devel@nvram-dump.invalid>"
    CACHE STRING "Maintainer of the .deb, as \"Name <address>\"")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NVRAM_PACKAGE})
set(CPACK_PACKAGE_VERSION ${NVRAM_VERSION})
# Any variant of cmake/variants.txt installs over any other and takes its place (Debian policy
# 7.6.2), a gone one's too; the static one stands in for nvram-dump.
set(nvram_others ${NVRAM_PACKAGES})
list(REMOVE_ITEM nvram_others ${NVRAM_PACKAGE})
list(JOIN nvram_others ", " nvram_others)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "${nvram_others}")
set(CPACK_DEBIAN_PACKAGE_REPLACES "${nvram_others}")
if(NOT NVRAM_PACKAGE STREQUAL nvram-dump)
    set(CPACK_DEBIAN_PACKAGE_PROVIDES nvram-dump)
endif()
set(CPACK_PACKAGE_VENDOR "The nvram-dump developers")
set(CPACK_PACKAGE_CONTACT "${NVRAM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NVRAM_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "nvram-dump reads /dev/hal_nvram once and prints the text that it holds on\nstandard output. Its exit status is 0 when the text was read and printed,\nand 255 when it was not.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# CPack would name the host's architecture; the package is for the target, by its ABI as the
# compiler defines it, whatever a firmware build's toolchain calls the processor (armv5l, say).
separate_arguments(nvram_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${nvram_flags} -dM -E -x c++ /dev/null
    OUTPUT_VARIABLE nvram_macros ERROR_QUIET)
if(nvram_macros MATCHES "#define __aarch64__ ")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(nvram_macros MATCHES "#define __arm__ " AND nvram_macros MATCHES "#define __ARM_PCS_VFP ")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(nvram_macros MATCHES "#define __arm__ ")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)
elseif(nvram_macros MATCHES "#define __x86_64__ ")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(nvram_macros MATCHES "#define __i386__ ")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
    message(FATAL_ERROR "No Debian architecture for ${CMAKE_CXX_COMPILER}'s ABI: it defines none of "
        "__aarch64__, __arm__, __x86_64__ or __i386__; add its case to ${CMAKE_CURRENT_LIST_FILE}")
endif()

# dpkg-shlibdeps knows only the host's libraries, so a cross build names its libc by hand.
set(NVRAM_DEB_CROSS_LIBC "libc6 (>= 2.34)" CACHE STRING "Depends of a dynamically linked cross-built package")
if(NVRAM_LIBC STREQUAL musl)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
elseif(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${NVRAM_DEB_CROSS_LIBC}")
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The doc files, in every install: a static build carries its libc's code, and says whose it is.
set(NVRAM_DEB_STATIC_NOTE "")
if(NVRAM_LIBC STREQUAL musl)
    set(NVRAM_DEB_STATIC_NOTE "Comment: usr/bin/nvram-dump is linked statically with musl, Copyright 2005-2020\n Rich Felker and many other contributors, under the MIT license below.\n")
endif()
# The licence's text from LICENSE itself, as the copyright format takes it: from the permission
# notice on, each line indented by one space, an empty one written " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE nvram_license)
string(FIND "${nvram_license}" "Permission is hereby granted" nvram_notice)
if(nvram_notice LESS 0)
    message(FATAL_ERROR "LICENSE holds no MIT permission notice, which the package's copyright file quotes")
endif()
string(SUBSTRING "${nvram_license}" ${nvram_notice} -1 nvram_license)
string(STRIP "${nvram_license}" nvram_license)
string(REPLACE "\n" "\n " nvram_license " ${nvram_license}")
string(REGEX REPLACE "\n \n" "\n .\n" NVRAM_DEB_LICENSE_TEXT "${nvram_license}")
set(NVRAM_DEB_DOC ${PROJECT_BINARY_DIR}/deb)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/copyright.in ${NVRAM_DEB_DOC}/copyright @ONLY)
# Every build of one commit packs the same bytes: file times come from SOURCE_DATE_EPOCH, else
# from the last commit's time where the sources are a git checkout of their own, else from the
# newest of the sources' own times (a release tarball gives every file the commit's time).
set(NVRAM_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
# A checkout whose git log fails would silently pack other bytes, so it stops the configure.
if(NVRAM_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    # Root may build a clone that another user owns: this call trusts that one tree.
    get_filename_component(nvram_git_tree ${PROJECT_SOURCE_DIR} REALPATH)
    execute_process(COMMAND git -c safe.directory=${nvram_git_tree} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE NVRAM_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_VARIABLE nvram_git_error ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE nvram_git_status)
    if(NOT nvram_git_status EQUAL 0 OR NOT NVRAM_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        message(FATAL_ERROR "git log, for the package's file times, failed in ${PROJECT_SOURCE_DIR} "
            "(${nvram_git_status}: ${nvram_git_error}): mend or install git, or set SOURCE_DATE_EPOCH")
    endif()
endif()
if(NVRAM_SOURCE_DATE_EPOCH STREQUAL "")
    file(GLOB_RECURSE nvram_sources LIST_DIRECTORIES false
        ${PROJECT_SOURCE_DIR}/src/* ${PROJECT_SOURCE_DIR}/man/* ${PROJECT_SOURCE_DIR}/cmake/*)
    set(NVRAM_SOURCE_DATE_EPOCH 0)
    foreach(source IN LISTS nvram_sources ITEMS ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
        file(TIMESTAMP ${source} time "%s" UTC)
        if(time GREATER NVRAM_SOURCE_DATE_EPOCH)
            set(NVRAM_SOURCE_DATE_EPOCH ${time})
        endif()
    endforeach()
endif()
# The changelog is NEWS.md's entries; one under way is dated as the sources are.
add_custom_command(
    OUTPUT ${NVRAM_DEB_DOC}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md -DOUT=${NVRAM_DEB_DOC}/changelog
        -DMAINTAINER=${NVRAM_DEB_MAINTAINER} -DVERSION=${NVRAM_VERSION} -DEPOCH=${NVRAM_SOURCE_DATE_EPOCH}
        -P ${CMAKE_CURRENT_LIST_DIR}/deb/changelog.cmake
    COMMAND gzip -9nf ${NVRAM_DEB_DOC}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${CMAKE_CURRENT_LIST_DIR}/deb/changelog.cmake
    VERBATIM)
add_custom_target(nvram-dump-changelog ALL DEPENDS ${NVRAM_DEB_DOC}/changelog.gz)
install(FILES ${NVRAM_DEB_DOC}/copyright ${NVRAM_DEB_DOC}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The lintian override goes into the .deb alone, not into a firmware build's staged install.
if(NVRAM_LIBC STREQUAL musl)
    set(NVRAM_DEB_OVERRIDES ${NVRAM_DEB_DOC}/lintian-overrides)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides-static.in ${NVRAM_DEB_OVERRIDES} @ONLY)
else()
    set(NVRAM_DEB_OVERRIDES "")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/cpack-project.cmake.in ${NVRAM_DEB_DOC}/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${NVRAM_DEB_DOC}/cpack-project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/add-overrides.cmake)

include(CPack)
