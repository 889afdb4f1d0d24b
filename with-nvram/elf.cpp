// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// What an executable is built for: the host's own ABIs, another machine that qemu-user runs (a
// row of the targets' table), or no ELF at all; and the loader that a dynamic build names.
#include "with_nvram.h"

#include "targets.h"

#include <elf.h>

#include <cstring>

namespace {

// The ELF machines whose processes this host runs and with-nvram answers.
#if defined(__x86_64__)
const std::uint16_t NATIVE_MACHINES[] = {EM_X86_64, EM_386};
#elif defined(__i386__)
const std::uint16_t NATIVE_MACHINES[] = {EM_386};
#elif defined(__aarch64__)
const std::uint16_t NATIVE_MACHINES[] = {EM_AARCH64};
#elif defined(__arm__)
const std::uint16_t NATIVE_MACHINES[] = {EM_ARM};
#else
#error "with-nvram knows no ELF machine for this host"
#endif

// readelf's word for a machine, as the targets' table names it.
struct machine_word {
    std::uint16_t machine;
    const char *word;
};
const machine_word MACHINE_WORDS[] = {
    {EM_ARM, "ARM"}, {EM_AARCH64, "AArch64"}, {EM_X86_64, "X86-64"}};

// An unsigned field of WIDTH bytes at AT, in the file's byte order; 0 past the end.
std::uint64_t field(const unsigned char *head, std::size_t size, std::uint64_t at, int width,
                    bool big)
{
    if (at > size || static_cast<std::uint64_t>(width) > size - at) {
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const unsigned char byte = head[at + static_cast<std::uint64_t>(big ? i : width - 1 - i)];
        value = (value << 8U) | byte;
    }
    return value;
}

bool native(std::uint16_t machine)
{
    for (const std::uint16_t m : NATIVE_MACHINES) {
        if (m == machine) {
            return true;
        }
    }
    return false;
}

const struct target_row *target_of(std::uint16_t machine, std::uint32_t flags)
{
    const char *word = nullptr;
    for (const machine_word &w : MACHINE_WORDS) {
        if (w.machine == machine) {
            word = w.word;
        }
    }
    if (word == nullptr) {
        return nullptr;
    }
    // 32-bit ARM's float ABI is in the flags; an EABI build with neither flag passes floats in
    // integer registers, as soft-float does.
    const char *flt = (flags & EF_ARM_ABI_FLOAT_HARD) != 0 ? "hard" : "soft";
    for (const struct target_row &row : WITH_NVRAM_TARGETS) {
        if (std::strcmp(row.elf, word) == 0 &&
            (std::strcmp(row.flt, "-") == 0 || std::strcmp(row.flt, flt) == 0)) {
            return &row;
        }
    }
    return nullptr;
}

// The loader that PT_INTERP names, where the header and it lie within HEAD.
void find_loader(const unsigned char *head, std::size_t size, bool wide, bool big,
                 struct elf_info *info)
{
    const std::uint64_t phoff = field(head, size, wide ? 32 : 28, wide ? 8 : 4, big);
    const std::uint64_t phentsize = field(head, size, wide ? 54 : 42, 2, big);
    const std::uint64_t phnum = field(head, size, wide ? 56 : 44, 2, big);
    for (std::uint64_t i = 0; i < phnum && phentsize != 0; ++i) {
        const std::uint64_t ph = phoff + i * phentsize;
        if (ph >= size || field(head, size, ph, 4, big) != PT_INTERP) {
            continue;
        }
        info->dynamic = true;
        const std::uint64_t offset = field(head, size, ph + (wide ? 8 : 4), wide ? 8 : 4, big);
        const std::uint64_t length = field(head, size, ph + (wide ? 32 : 16), wide ? 8 : 4, big);
        if (offset < size && length > 1 && length <= sizeof info->loader &&
            length <= size - offset) {
            std::memcpy(info->loader, head + offset, length - 1);
            info->loader[length - 1] = '\0';
        }
        return;
    }
}

} // namespace

void classify_elf(const unsigned char *head, std::size_t size, struct elf_info *info)
{
    *info = {};
    if (size < EI_NIDENT || std::memcmp(head, ELFMAG, SELFMAG) != 0) {
        info->kind = ELF_NOT;
        return;
    }
    const bool wide = head[EI_CLASS] == ELFCLASS64;
    const bool big = head[EI_DATA] == ELFDATA2MSB;
    info->machine = static_cast<std::uint16_t>(field(head, size, 18, 2, big));
    const auto flags = static_cast<std::uint32_t>(field(head, size, wide ? 48 : 36, 4, big));
    find_loader(head, size, wide, big, info);
    if (native(info->machine)) {
        info->kind = ELF_NATIVE;
        return;
    }
    info->kind = ELF_FOREIGN;
    info->target = target_of(info->machine, flags);
}
