// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// i386's calls that with-nvram answers on an amd64 host, by i386's own numbers: a file of its own,
// since its header names them as the host's names its own. Its stat calls take a layout of
// their own, which no header here gives: statx alone is answered, whose layout is every ABI's.
#include "with_nvram.h"

#if defined(__x86_64__)
#include <asm/unistd_32.h>

namespace {

const struct abi_call I386_CALLS[] = {
    {__NR_open, CALL_OPEN},           {__NR_creat, CALL_CREAT},
    {__NR_openat, CALL_OPENAT},       {__NR_openat2, CALL_OPENAT2},
    {__NR_statx, CALL_STATX},         {__NR_access, CALL_ACCESS},
    {__NR_faccessat, CALL_FACCESSAT}, {__NR_faccessat2, CALL_FACCESSAT},
    {__NR_getxattr, CALL_GETXATTR},   {__NR_lgetxattr, CALL_GETXATTR},
    {__NR_listxattr, CALL_LISTXATTR}, {__NR_llistxattr, CALL_LISTXATTR},
};

} // namespace

const struct abi_call *i386_calls(std::size_t *count)
{
    *count = sizeof I386_CALLS / sizeof I386_CALLS[0];
    return I386_CALLS;
}
#endif
