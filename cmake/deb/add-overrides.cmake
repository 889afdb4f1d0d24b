# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Run by cpack on the staged package: adds the lintian overrides, where the build has any.
if(NVRAM_DEB_OVERRIDES)
    set(nvram_dir "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
    file(MAKE_DIRECTORY "${nvram_dir}")
    file(COPY_FILE "${NVRAM_DEB_OVERRIDES}" "${nvram_dir}/${CPACK_PACKAGE_NAME}")
endif()
