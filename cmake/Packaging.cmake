# SPDX-License-Identifier: MIT
# One .deb for the target that this tree builds for.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nvram-dump)
set(CPACK_PACKAGE_VENDOR "nvram-dump developers")
set(CPACK_PACKAGE_CONTACT "nvram-dump developers <nvram-dump@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "nvram-dump reads /dev/hal_nvram once and prints the text that it holds on standard output.\nIts exit status is 0 when the text was read and printed, and 255 when it was not.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# CPack would name the host's architecture; the package is for the target.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

# dpkg-shlibdeps knows only the host's libraries, so a cross build names its libc by hand.
set(NVRAM_DEB_CROSS_LIBC "libc6 (>= 2.34)" CACHE STRING "Depends of a dynamically linked cross-built package")
if(NVRAM_DUMP_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
elseif(CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${NVRAM_DEB_CROSS_LIBC}")
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
