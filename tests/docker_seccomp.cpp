// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// docker_seccomp COMMAND [ARG...]: runs COMMAND as Docker's default seccomp profile runs a
// container without CAP_SYS_ADMIN, as far as namespaces and mounts go: unshare, setns, mount,
// umount2, the new mount calls and a clone with a CLONE_NEW* flag fail with EPERM, and clone3
// with ENOSYS (its flags are out of a filter's reach, so that the C library falls back to clone).
// Everything else is allowed. No-new-privileges is set, as the kernel asks of a filter that an
// unprivileged process installs.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_X86_64;
// x32 calls x86-64's numbers with this bit set, in x86-64's arch.
constexpr std::uint32_t X32_BIT = 0x40000000;
#elif defined(__aarch64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t X32_BIT = 0;
#elif defined(__arm__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_ARM;
constexpr std::uint32_t X32_BIT = 0;
#elif defined(__i386__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_I386;
constexpr std::uint32_t X32_BIT = 0;
#else
#error "docker_seccomp knows no seccomp arch for this host"
#endif

// CLONE_NEWNS, NEWCGROUP, NEWUTS, NEWIPC, NEWUSER, NEWPID and NEWNET: Docker's mask for clone.
constexpr std::uint32_t CLONE_NEW_FLAGS = 0x7E020000;

// One ABI's numbers: the calls refused with EPERM (0 ends the list), clone and clone3.
struct abi {
    std::uint32_t arch;
    std::uint32_t refused[16];
    std::uint32_t clone;
    std::uint32_t clone3;
};

const struct abi NATIVE = {
    NATIVE_ARCH,
    {
        SYS_unshare,
        SYS_setns,
        SYS_mount,
        SYS_umount2,
#ifdef SYS_open_tree
        SYS_open_tree,
        SYS_move_mount,
        SYS_fsopen,
        SYS_fsconfig,
        SYS_fsmount,
        SYS_fspick,
#endif
#ifdef SYS_mount_setattr
        SYS_mount_setattr,
#endif
        0,
    },
    SYS_clone,
    435, // clone3, in every ABI
};

#if defined(__x86_64__)
// i386's numbers (arch/x86/entry/syscalls/syscall_32.tbl).
const struct abi COMPAT = {
    AUDIT_ARCH_I386,
    {310, 346, 21, 52, 428, 429, 430, 431, 432, 433, 442, 0},
    120,
    435,
};
#endif

struct program {
    struct sock_filter code[128] = {};
    std::size_t len = 0;
};

void emit(struct program &p, struct sock_filter insn)
{
    if (p.len < sizeof p.code / sizeof p.code[0]) {
        p.code[p.len] = insn;
    }
    ++p.len;
}

std::uint32_t refuse(int error)
{
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}

std::size_t refused_count(const struct abi &a)
{
    std::size_t n = 0;
    while (a.refused[n] != 0) {
        ++n;
    }
    return n;
}

// The low word of clone's first argument, its flags.
constexpr std::uint32_t CLONE_FLAGS_AT =
    offsetof(struct seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);

// In ABI's arch: the refused calls, clone3, clone with a namespace flag; else allowed. Another
// arch jumps over the block.
void block(struct program &p, const struct abi &a, std::uint32_t x32_bit)
{
    const std::size_t refused = refused_count(a);
    const std::size_t length = 1 + (x32_bit != 0 ? 1 : 0) + 2 * refused + 2 + 4 + 1;
    emit(p, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, a.arch, 0, static_cast<std::uint8_t>(length)));
    emit(p, BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    if (x32_bit != 0) {
        emit(p, BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~x32_bit));
    }
    for (std::size_t i = 0; i < refused; ++i) {
        emit(p, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, a.refused[i], 0, 1));
        emit(p, BPF_STMT(BPF_RET | BPF_K, refuse(EPERM)));
    }
    emit(p, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, a.clone3, 0, 1));
    emit(p, BPF_STMT(BPF_RET | BPF_K, refuse(ENOSYS)));
    emit(p, BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, a.clone, 0, 3));
    emit(p, BPF_STMT(BPF_LD | BPF_W | BPF_ABS, CLONE_FLAGS_AT));
    emit(p, BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEW_FLAGS, 0, 1));
    emit(p, BPF_STMT(BPF_RET | BPF_K, refuse(EPERM)));
    emit(p, BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

const char USAGE[] =
    "Usage: docker_seccomp COMMAND [ARG...]\n"
    "Runs COMMAND under a seccomp filter that refuses namespaces and mounts as Docker's default\n"
    "profile does for a container without CAP_SYS_ADMIN (EPERM; clone3 ENOSYS).\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        return std::fputs(USAGE, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    }
    if (argc < 2) {
        static_cast<void>(std::fputs(
            "docker_seccomp: no command: give the command to run under the filter\n", stderr));
        return 2;
    }
    struct program p = {};
    emit(p, BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    block(p, NATIVE, X32_BIT);
#if defined(__x86_64__)
    block(p, COMPAT, 0);
#endif
    // An ABI that no block names is refused whole, as Docker refuses an arch its profile lacks.
    emit(p, BPF_STMT(BPF_RET | BPF_K, refuse(EPERM)));
    if (p.len > sizeof p.code / sizeof p.code[0]) {
        static_cast<void>(std::fputs("docker_seccomp: the filter does not fit\n", stderr));
        return 1;
    }
    struct sock_fprog prog = {static_cast<unsigned short>(p.len), p.code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        static_cast<void>(std::fprintf(stderr, "docker_seccomp: cannot install the filter: %s\n",
                                       std::strerror(errno)));
        return 1;
    }
    execvp(argv[1], argv + 1);
    const int error = errno;
    static_cast<void>(
        std::fprintf(stderr, "docker_seccomp: cannot run %s: %s\n", argv[1], std::strerror(error)));
    return error == ENOENT ? 127 : 126;
}
