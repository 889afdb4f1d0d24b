# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Sets NVRAM_TARGET_<FIELD> from NAME's row of cmake/targets.txt, the one table of the targets'
# facts; a "-" there is an empty value here.
function(nvram_target_facts name)
    file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt lines REGEX "^[^#]")
    list(POP_FRONT lines header)
    string(REGEX REPLACE "[ \t]+" ";" header "${header}")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "[ \t]+" ";" row "${line}")
        list(GET row 0 row_name)
        if(NOT row_name STREQUAL name)
            continue()
        endif()
        foreach(field value IN ZIP_LISTS header row)
            string(TOUPPER "${field}" field)
            if(value STREQUAL "-")
                set(value "")
            endif()
            set(NVRAM_TARGET_${field} "${value}" PARENT_SCOPE)
        endforeach()
        return()
    endforeach()
    message(FATAL_ERROR "No target '${name}' in ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt")
endfunction()

# Libraries, headers and packages from ROOT alone; programs from the host.
macro(nvram_find_root root)
    set(CMAKE_FIND_ROOT_PATH ${root})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()
