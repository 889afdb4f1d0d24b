// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// Finding the command, and how it runs: as it is where the host runs it (itself, or through a
// binfmt handler that will run it), else through qemu-user with qemu's default CPU.
#include "with_nvram.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int cannot(char *message, std::size_t size, int status, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

int cannot(char *message, std::size_t size, int status, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // clang-tidy 14's analyzer takes the va_list for uninitialised, whatever va_start did.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    static_cast<void>(std::vsnprintf(message, size, format, ap));
    va_end(ap);
    return status;
}

bool is_executable_file(const char *path)
{
    struct stat st = {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool exists(const char *path)
{
    return access(path, F_OK) == 0;
}

// NAME's executable file on PATH, as execvp would find it, into OUT.
bool on_path(const char *name, char *out, std::size_t size)
{
    const char *path = std::getenv("PATH");
    if (path == nullptr) {
        path = "/usr/local/bin:/usr/bin:/bin";
    }
    for (const char *dir = path;;) {
        const char *end = strchrnul(dir, ':');
        const int len = static_cast<int>(end - dir);
        // An empty entry is the current folder.
        const int n = len == 0 ? std::snprintf(out, size, "./%s", name)
                               : std::snprintf(out, size, "%.*s/%s", len, dir, name);
        if (n > 0 && static_cast<std::size_t>(n) < size && is_executable_file(out)) {
            return true;
        }
        if (*end == '\0') {
            return false;
        }
        dir = end + 1;
    }
}

// Two hex digits to a byte; false where they are none.
bool hex_byte(const char *p, unsigned char *out)
{
    unsigned value = 0;
    for (int i = 0; i < 2; ++i) {
        const char c = p[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    *out = static_cast<unsigned char>(value);
    return true;
}

// The value of a "KEY VALUE" line of an entry, or null.
const char *entry_value(const char *text, const char *key)
{
    const std::size_t n = std::strlen(key);
    for (const char *line = text; line != nullptr && *line != '\0';) {
        if (std::strncmp(line, key, n) == 0) {
            return line + n;
        }
        line = std::strchr(line, '\n');
        if (line != nullptr) {
            ++line;
        }
    }
    return nullptr;
}

} // namespace

bool binfmt_entry_runs(const char *text, const unsigned char *head, std::size_t size)
{
    const char *magic = entry_value(text, "magic ");
    if (std::strncmp(text, "enabled\n", 8) != 0 || magic == nullptr) {
        return false;
    }
    const char *mask = entry_value(text, "mask ");
    const char *offset_text = entry_value(text, "offset ");
    const std::size_t offset = offset_text != nullptr ? std::strtoul(offset_text, nullptr, 10) : 0;
    for (std::size_t i = 0; magic[2 * i] != '\n' && magic[2 * i] != '\0'; ++i) {
        unsigned char want = 0;
        unsigned char bits = 0xff;
        if (!hex_byte(magic + 2 * i, &want) ||
            (mask != nullptr && !hex_byte(mask + 2 * i, &bits))) {
            return false;
        }
        if (offset + i >= size || (head[offset + i] & bits) != (want & bits)) {
            return false;
        }
    }
    // Its interpreter must be there, unless the kernel opened it when it was registered (F).
    const char *flags = entry_value(text, "flags: ");
    const char *interpreter = entry_value(text, "interpreter ");
    if (flags != nullptr && std::strchr(flags, 'F') != nullptr &&
        std::strchr(flags, 'F') < std::strchr(flags, '\n')) {
        return true;
    }
    char file[WITH_NVRAM_PATH_MAX];
    if (interpreter == nullptr) {
        return false;
    }
    const std::size_t len = std::strcspn(interpreter, "\n");
    if (len >= sizeof file) {
        return false;
    }
    std::memcpy(file, interpreter, len);
    file[len] = '\0';
    return is_executable_file(file);
}

namespace {

bool read_small(const char *path, char *out, std::size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n < 0) {
        return false;
    }
    out[n] = '\0';
    return true;
}

// The libc prefix that holds a dynamic foreign build's loader, as qemu-user looks for it:
// QEMU_LD_PREFIX, Debian's /etc/qemu-binfmt/ARCH, the host's root, then the cross libc's
// /usr/TRIPLE, which is set for the command.
int check_loader(const struct elf_info &elf, struct launch *l, char *message, std::size_t size)
{
    if (!elf.dynamic || elf.target == nullptr) {
        return 0;
    }
    char file[2 * WITH_NVRAM_PATH_MAX];
    const char *prefix = std::getenv("QEMU_LD_PREFIX");
    if (prefix != nullptr && prefix[0] != '\0') {
        static_cast<void>(std::snprintf(file, sizeof file, "%s%s", prefix, elf.loader));
        if (exists(file)) {
            return 0;
        }
    }
    const char *arch =
        std::strncmp(elf.target->qemu, "qemu-", 5) == 0 ? elf.target->qemu + 5 : elf.target->qemu;
    static_cast<void>(std::snprintf(file, sizeof file, "/etc/qemu-binfmt/%s%s", arch, elf.loader));
    if (exists(file) || exists(elf.loader)) {
        return 0;
    }
    static_cast<void>(std::snprintf(file, sizeof file, "/usr/%s%s", elf.target->gnu, elf.loader));
    if (exists(file)) {
        static_cast<void>(
            std::snprintf(l->ld_prefix, sizeof l->ld_prefix, "/usr/%s", elf.target->gnu));
        return 0;
    }
    return cannot(message, size, WITH_NVRAM_NOT_EXECUTABLE,
                  "cannot run %s: a dynamic %s build, whose loader %s is in no libc prefix here: "
                  "install libc6-%s-cross",
                  l->args[0], elf.target->name, elf.loader, elf.target->deb);
}

// A foreign build runs as the kernel runs it where a handler will; else through qemu-user.
int plan_foreign(const struct elf_info &elf, const unsigned char *head, std::size_t got,
                 struct launch *l, char *message, std::size_t size)
{
    if (!binfmt_runs(head, got)) {
        if (elf.target == nullptr) {
            return cannot(message, size, WITH_NVRAM_NOT_EXECUTABLE,
                          "cannot run %s: an executable for another machine (ELF machine %u), "
                          "which no binfmt handler here runs",
                          l->args[0], elf.machine);
        }
        if (!on_path(elf.target->qemu, l->qemu, sizeof l->qemu)) {
            return cannot(message, size, WITH_NVRAM_NOT_EXECUTABLE,
                          "cannot run %s: an %s executable, and neither a binfmt handler for it "
                          "nor %s is here: install qemu-user",
                          l->args[0], elf.target->name, elf.target->qemu);
        }
    }
    return check_loader(elf, l, message, size);
}

} // namespace

bool binfmt_runs(const unsigned char *head, std::size_t size)
{
    const char *dir = "/proc/sys/fs/binfmt_misc";
    char text[4096];
    char path[512];
    static_cast<void>(std::snprintf(path, sizeof path, "%s/status", dir));
    if (!read_small(path, text, sizeof text) || std::strncmp(text, "enabled", 7) != 0) {
        return false;
    }
    DIR *d = opendir(dir);
    if (d == nullptr) {
        return false;
    }
    bool runs = false;
    for (const struct dirent *e = readdir(d); e != nullptr && !runs; e = readdir(d)) {
        if (e->d_name[0] == '.' || std::strcmp(e->d_name, "status") == 0 ||
            std::strcmp(e->d_name, "register") == 0) {
            continue;
        }
        static_cast<void>(std::snprintf(path, sizeof path, "%s/%s", dir, e->d_name));
        runs = read_small(path, text, sizeof text) && binfmt_entry_runs(text, head, size);
    }
    closedir(d);
    return runs;
}

int plan_launch(char **command, struct launch *l, char *message, std::size_t size)
{
    *l = {};
    l->args = command;
    const char *name = command[0];
    if (std::strchr(name, '/') == nullptr) {
        if (!on_path(name, l->path, sizeof l->path)) {
            return cannot(message, size, WITH_NVRAM_NOT_FOUND, "cannot run %s: not found in PATH",
                          name);
        }
    } else if (std::snprintf(l->path, sizeof l->path, "%s", name) >=
               static_cast<int>(sizeof l->path)) {
        return cannot(message, size, WITH_NVRAM_NOT_FOUND, "cannot run %s: its name is too long",
                      name);
    }
    struct stat st = {};
    if (stat(l->path, &st) != 0) {
        return cannot(message, size, WITH_NVRAM_NOT_FOUND, "cannot run %s: no such file", name);
    }
    if (S_ISDIR(st.st_mode)) {
        return cannot(message, size, WITH_NVRAM_NOT_EXECUTABLE, "cannot run %s: a directory", name);
    }
    if (!S_ISREG(st.st_mode) || access(l->path, X_OK) != 0) {
        return cannot(message, size, WITH_NVRAM_NOT_EXECUTABLE, "cannot run %s: not executable",
                      name);
    }
    unsigned char head[8192];
    std::size_t got = 0;
    const int fd = open(l->path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        const ssize_t n = pread(fd, head, sizeof head, 0);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        close(fd);
    }
    // A file that may be run but not read is the kernel's to judge.
    struct elf_info elf;
    classify_elf(head, got, &elf);
    l->script = fd >= 0 && elf.kind == ELF_NOT;
    return elf.kind == ELF_FOREIGN ? plan_foreign(elf, head, got, l, message, size) : 0;
}
