// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// A path as a process passed it, made absolute and plain, so that every spelling of the node
// is seen: /dev/./hal_nvram, //dev/hal_nvram, hal_nvram in /dev.
#include "with_nvram.h"

#include <cstring>

namespace {

// Appends the components of PATH to OUT (LEN bytes so far, "" or "/a/b"), taking "." and ".."
// as they come. False when OUT would overflow.
bool append_components(const char *path, char *out, std::size_t &len, std::size_t size)
{
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/') {
            ++p;
        }
        const char *end = p;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        const auto n = static_cast<std::size_t>(end - p);
        if (n == 0 || (n == 1 && p[0] == '.')) {
            // nothing: a trailing slash, or "."
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (len > 0 && out[len - 1] != '/') {
                --len;
            }
            if (len > 0) {
                --len; // the slash before the dropped component
            }
        } else {
            if (len + 1 + n + 1 > size) {
                return false;
            }
            out[len++] = '/';
            std::memcpy(out + len, p, n);
            len += n;
        }
        p = end;
    }
    return true;
}

} // namespace

bool absolute_path(const char *base, const char *path, char *out, std::size_t size)
{
    if (size < 2) {
        return false;
    }
    std::size_t len = 0;
    if (path[0] != '/' && !append_components(base, out, len, size)) {
        return false;
    }
    if (!append_components(path, out, len, size)) {
        return false;
    }
    if (len == 0) {
        out[len++] = '/';
    }
    out[len] = '\0';
    return true;
}
