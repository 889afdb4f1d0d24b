// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// with-nvram: runs a command whose opens of /dev/hal_nvram are answered by a supervisor, through
// seccomp's user notification, with an image, an error or a device of the caller's choosing.
#ifndef WITH_NVRAM_H
#define WITH_NVRAM_H

#include <cstddef>
#include <cstdint>

#include "kstat.h"

// The node's name in /dev, and the memory file's that holds the image, as strace -y shows it.
#define WITH_NVRAM_NODE_NAME "hal_nvram"
#define WITH_NVRAM_NODE "/dev/" WITH_NVRAM_NODE_NAME
// The most bytes an image may hold: well above one read of the tool's.
#define WITH_NVRAM_IMAGE_LIMIT 1048576 // 1 MiB
// A message is one line, and fits one atomic pipe write with its header.
#define WITH_NVRAM_LINE_MAX 512
// The longest path that a process can pass to the kernel, with its zero.
#define WITH_NVRAM_PATH_MAX 4096

// Statuses of with-nvram's own, before the command runs.
#define WITH_NVRAM_OWN_FAILURE 1
#define WITH_NVRAM_USAGE 2
#define WITH_NVRAM_NOT_EXECUTABLE 126
#define WITH_NVRAM_NOT_FOUND 127
#define WITH_NVRAM_CANNOT_RUN 77

enum node_mode : std::uint8_t {
    MODE_NONE,
    MODE_IMAGE,
    MODE_MISSING,
    MODE_UNREADABLE,
    MODE_DENIED,
    MODE_CHAR
};
enum stdout_mode : std::uint8_t { STDOUT_AS_GIVEN, STDOUT_FULL, STDOUT_CLOSED, STDOUT_BROKEN };

struct options {
    enum node_mode mode;
    const char *image;  // --image's FILE
    const char *device; // --char's null, zero or full
    enum stdout_mode out;
    bool stdin_closed;
    bool sigpipe_ignored;
    char **command; // the argv after --, ended by a null
};

enum parse_result : std::uint8_t { PARSE_RUN, PARSE_HELP, PARSE_MISTAKE };

// Takes the arguments; on a mistake, MESSAGE holds its line (no newline).
enum parse_result parse_options(int argc, char **argv, struct options *o, char *message,
                                std::size_t size);
extern const char WITH_NVRAM_USAGE_TEXT[];

// The image, read once into a sealed memory file. 0, or a usage status with MESSAGE set.
int load_image(const char *path, int *memfd, char *message, std::size_t size);

// A target that qemu-user runs, from cmake/targets.txt.
struct target_row {
    const char *name; // the project's name for it
    const char *elf;  // readelf's machine word: ARM, AArch64
    const char *flt;  // 32-bit ARM's float ABI: soft, hard, or "-"
    const char *gnu;  // the cross libc's prefix under /usr
    const char *deb;  // Debian's architecture, as libc6-DEB-cross names it
    const char *qemu; // qemu-user's command
};

enum elf_kind : std::uint8_t { ELF_NOT, ELF_NATIVE, ELF_FOREIGN };

struct elf_info {
    enum elf_kind kind;
    const struct target_row *target; // a foreign ELF that qemu-user runs, else null
    std::uint16_t machine;
    bool dynamic;                     // it names a loader
    char loader[WITH_NVRAM_PATH_MAX]; // PT_INTERP
};

// What the first bytes of a file (its ELF header, and enough to find PT_INTERP) say of it.
// FILE_SIZE bytes of HEAD are the file's from offset 0; an interpreter beyond them reads as none.
void classify_elf(const unsigned char *head, std::size_t file_size, struct elf_info *info);

// PATH made absolute against BASE (a process's cwd or a directory descriptor's path), with ".",
// ".." and repeated slashes taken out, into OUT. False when it does not fit.
bool absolute_path(const char *base, const char *path, char *out, std::size_t size);

// What a notified system call is, by its ABI and number.
enum call_kind : std::uint8_t {
    CALL_OTHER,
    CALL_OPEN,      // open(path, flags)
    CALL_OPENAT,    // openat(dirfd, path, flags)
    CALL_OPENAT2,   // openat2(dirfd, path, how, size)
    CALL_CREAT,     // creat(path, mode)
    CALL_STAT,      // stat(path, buf): the kernel's struct stat
    CALL_LSTAT,     // lstat(path, buf)
    CALL_FSTATAT,   // newfstatat(dirfd, path, buf, flags)
    CALL_STATX,     // statx(dirfd, path, flags, mask, buf)
    CALL_ACCESS,    // access(path, mode)
    CALL_FACCESSAT, // faccessat(dirfd, path, mode), faccessat2(dirfd, path, mode, flags)
    CALL_GETXATTR,  // getxattr(path, name, value, size), lgetxattr
    CALL_LISTXATTR, // listxattr(path, list, size), llistxattr
};

// A call of one ABI: its number, and what it is.
struct abi_call {
    int nr;
    enum call_kind kind;
};
// i386's calls on an amd64 host, by its own numbers.
const struct abi_call *i386_calls(std::size_t *count);

// What a notified call is, by the arch and number that the kernel reports (x32 is x86-64's arch
// with a bit set in the number).
enum call_kind call_of(std::uint32_t arch, int nr);
// Whether a process of ARCH passes 32-bit arguments (i386 on amd64).
bool compat_arch(std::uint32_t arch);
// Writes the filter that notifies every call of call_of into PROG (up to MAX instructions).
// Returns its length, or 0 when it does not fit.
std::size_t build_filter(void *prog, std::size_t max);

// How the command runs.
struct launch {
    char path[WITH_NVRAM_PATH_MAX];      // the command's file
    char qemu[WITH_NVRAM_PATH_MAX];      // qemu-user, where it runs the command; else ""
    char ld_prefix[WITH_NVRAM_PATH_MAX]; // QEMU_LD_PREFIX for a dynamic build; else ""
    char **args;                         // the command's argv, as given
    bool script;                         // no ELF: /bin/sh runs it where the kernel will not
};

// What the supervisor answers for the node.
struct node_answer {
    enum node_mode mode;
    int memfd;          // MODE_IMAGE
    const char *device; // MODE_CHAR
};

// Finds COMMAND[0] and how to run it; a status and a line where it cannot be run.
int plan_launch(char **command, struct launch *l, char *message, std::size_t size);

// Why /proc cannot serve the supervisor (none, or another PID namespace's), or null. The
// image is read through it too, so it is asked first.
const char *proc_missing(void);

// Runs the command under the supervisor and returns as with-nvram returns: the command's status,
// or its death re-raised.
int run_supervised(const struct options *o, const struct launch *l, int memfd);

// Whether an enabled binfmt_misc handler will run a file that starts with HEAD (SIZE bytes).
bool binfmt_runs(const unsigned char *head, std::size_t size);
// Whether one handler, as its file under /proc/sys/fs/binfmt_misc reads, runs it.
bool binfmt_entry_runs(const char *text, const unsigned char *head, std::size_t size);

// The supervisor's loop: answers the listener's notifications until no process holds the
// filter. Lines for with-nvram go to its pipe while it is there.
struct supervisor {
    int listener;
    int report;  // the socket to with-nvram, -1 once it has gone: lines and the status out,
                 // the signals that it passes on in
    int signals; // a signalfd of SIGCHLD
    int command; // the command's pid, 0 once reaped
    struct node_answer answer;
    struct node_status status;
    int warned[16]; // the last processes named as unreadable
    std::size_t next_warned;
};
int supervise(struct supervisor *s);
// Sends SIGKILL to each process whose parent is PARENT.
void kill_children(int parent);

// A record on the socket from the supervisor to with-nvram (a signal number goes the other way).
// LAST_STATUS: the command's status, and the supervisor ends now, with nothing left to answer.
enum report_kind : std::uint8_t { REPORT_LINE, REPORT_STATUS, REPORT_LAST_STATUS, REPORT_CANNOT };
struct report {
    std::int32_t kind;
    std::int32_t value;
    char text[WITH_NVRAM_LINE_MAX];
};
void send_report(int fd, enum report_kind kind, int value, const char *text);

#endif
