// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The system calls that with-nvram answers, in each ABI that the host runs, and the filter that
// hands them to it. A call that one ABI lacks (arm64's open and stat) is left out.
#include "with_nvram.h"

#include <asm/unistd.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <cstddef>

namespace {

const struct abi_call NATIVE_CALLS[] = {
#ifdef SYS_open
    {SYS_open, CALL_OPEN},
#endif
#ifdef SYS_creat
    {SYS_creat, CALL_CREAT},
#endif
    {SYS_openat, CALL_OPENAT},       {SYS_openat2, CALL_OPENAT2},
#ifdef SYS_stat
    {SYS_stat, CALL_STAT},
#endif
#ifdef SYS_lstat
    {SYS_lstat, CALL_LSTAT},
#endif
#ifdef SYS_newfstatat
    {SYS_newfstatat, CALL_FSTATAT},
#endif
    {SYS_statx, CALL_STATX},
#ifdef SYS_access
    {SYS_access, CALL_ACCESS},
#endif
    {SYS_faccessat, CALL_FACCESSAT}, {SYS_faccessat2, CALL_FACCESSAT},
    {SYS_getxattr, CALL_GETXATTR},   {SYS_lgetxattr, CALL_GETXATTR},
    {SYS_listxattr, CALL_LISTXATTR}, {SYS_llistxattr, CALL_LISTXATTR},
};

const std::size_t NATIVE_COUNT = sizeof NATIVE_CALLS / sizeof NATIVE_CALLS[0];

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#define COMPAT_ARCH AUDIT_ARCH_I386
// x32 calls the x86-64 numbers with this bit set, in x86-64's arch.
#define X32_BIT __X32_SYSCALL_BIT
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__)
#define NATIVE_ARCH AUDIT_ARCH_ARM
#elif defined(__i386__)
#define NATIVE_ARCH AUDIT_ARCH_I386
#else
#error "with-nvram knows no seccomp arch for this host"
#endif

enum call_kind find(const struct abi_call *calls, std::size_t count, int nr)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (calls[i].nr == nr) {
            return calls[i].kind;
        }
    }
    return CALL_OTHER;
}

struct program {
    struct sock_filter *at;
    std::size_t len;
    std::size_t max;
};

void emit(struct program &p, struct sock_filter insn)
{
    if (p.len < p.max) {
        p.at[p.len] = insn;
    }
    ++p.len;
}

void stmt(struct program &p, std::uint16_t code, std::uint32_t k)
{
    emit(p, BPF_STMT(code, k));
}

void notify_if(struct program &p, std::uint32_t nr)
{
    emit(p, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    stmt(p, BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
}

// In the block's arch, each call of CALLS is notified (with BIT set too, where it is not 0) and
// anything else allowed; another arch jumps over the block.
void block(struct program &p, std::uint32_t arch, const struct abi_call *calls, std::size_t count,
           std::uint32_t bit)
{
    const std::size_t numbers = bit != 0 ? 2 * count : count;
    const std::size_t body = 1 + 2 * numbers + 1;
    if (body > 255) {
        p.len = p.max + 1; // a jump cannot go so far: no filter
        return;
    }
    emit(p, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, static_cast<std::uint8_t>(body)));
    stmt(p, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    for (std::size_t i = 0; i < count; ++i) {
        notify_if(p, static_cast<std::uint32_t>(calls[i].nr));
        if (bit != 0) {
            notify_if(p, static_cast<std::uint32_t>(calls[i].nr) | bit);
        }
    }
    stmt(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
}

} // namespace

bool compat_arch(std::uint32_t arch)
{
#ifdef COMPAT_ARCH
    return arch == COMPAT_ARCH;
#else
    static_cast<void>(arch);
    return false;
#endif
}

enum call_kind call_of(std::uint32_t arch, int nr)
{
    if (arch == NATIVE_ARCH) {
#ifdef X32_BIT
        nr = static_cast<int>(static_cast<unsigned>(nr) & ~static_cast<unsigned>(X32_BIT));
#endif
        return find(NATIVE_CALLS, NATIVE_COUNT, nr);
    }
#ifdef COMPAT_ARCH
    if (arch == COMPAT_ARCH) {
        std::size_t count = 0;
        const struct abi_call *calls = i386_calls(&count);
        return find(calls, count, nr);
    }
#endif
    return CALL_OTHER;
}

std::size_t build_filter(void *prog, std::size_t max)
{
    struct program p = {static_cast<struct sock_filter *>(prog), 0, max};
    stmt(p, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
#ifdef X32_BIT
    block(p, NATIVE_ARCH, NATIVE_CALLS, NATIVE_COUNT, X32_BIT);
#else
    block(p, NATIVE_ARCH, NATIVE_CALLS, NATIVE_COUNT, 0);
#endif
#ifdef COMPAT_ARCH
    std::size_t count = 0;
    const struct abi_call *calls = i386_calls(&count);
    block(p, COMPAT_ARCH, calls, count, 0);
#endif
    stmt(p, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return p.len <= max ? p.len : 0;
}
