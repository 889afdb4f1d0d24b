// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The supervisor's loop: each notified call of an answered process is read from its memory,
// and answered where it names the node; every other call goes on to the kernel as it was.
#include "kernel.h"
#include "kstat.h"
#include "with_nvram.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The kernel's notification and answer, in buffers as large as it says they are.
struct notification {
    alignas(struct seccomp_notif) unsigned char request[256];
    alignas(struct seccomp_notif_resp) unsigned char response[256];
};

// One call as the process made it.
struct call {
    struct seccomp_notif *req;
    enum call_kind kind;
    bool compat;
    int mem; // the process's memory, opened before its notification was checked again
};

std::uint64_t arg(const struct call &c, int i)
{
    const std::uint64_t value = c.req->data.args[i];
    return c.compat ? static_cast<std::uint32_t>(value) : value;
}

int arg_int(const struct call &c, int i)
{
    return static_cast<int>(static_cast<std::int32_t>(arg(c, i) & 0xffffffffU));
}

// Which argument holds the path, and which the directory it is relative to (-1: the cwd).
int path_arg(enum call_kind kind)
{
    switch (kind) {
    case CALL_OPEN:
    case CALL_CREAT:
    case CALL_STAT:
    case CALL_LSTAT:
    case CALL_ACCESS:
    case CALL_GETXATTR:
    case CALL_LISTXATTR:
        return 0;
    default:
        return 1;
    }
}

bool has_dirfd(enum call_kind kind)
{
    return path_arg(kind) == 1;
}

bool still_valid(int listener, const struct seccomp_notif *req)
{
    std::uint64_t id = req->id;
    return ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

void respond(int listener, const struct seccomp_notif *req, struct seccomp_notif_resp *resp,
             long long value, int error, bool go_on)
{
    std::memset(resp, 0, sizeof *resp);
    resp->id = req->id;
    resp->val = value;
    resp->error = error != 0 ? -error : 0;
    resp->flags = go_on ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
    // A process that has gone (ENOENT) needs no answer.
    static_cast<void>(ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp));
}

// Reads a zero-ended string at ADDR, page by page, as far as it is mapped.
bool read_string(int mem, std::uint64_t addr, char *out, std::size_t size)
{
    std::size_t got = 0;
    while (got + 1 < size) {
        const std::uint64_t at = addr + got;
        std::size_t want = 4096 - static_cast<std::size_t>(at % 4096);
        if (want > size - 1 - got) {
            want = size - 1 - got;
        }
        const ssize_t n = pread(mem, out + got, want, static_cast<off_t>(at));
        if (n <= 0) {
            return false;
        }
        if (std::memchr(out + got, '\0', static_cast<std::size_t>(n)) != nullptr) {
            return true;
        }
        got += static_cast<std::size_t>(n);
    }
    return false;
}

// Whether the process may write SIZE bytes at ADDR itself: /proc/PID/mem writes past a page's
// protection, where the kernel's own stat gives EFAULT.
bool writable(int maps, std::uint64_t addr, std::size_t size)
{
    char buffer[8192];
    std::size_t kept = 0;
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(maps, buffer + kept, sizeof buffer - 1 - kept, at);
        if (n <= 0) {
            return false;
        }
        at += n;
        kept += static_cast<std::size_t>(n);
        buffer[kept] = '\0';
        char *line = buffer;
        for (char *end = nullptr; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
            *end = '\0';
            char *rest = nullptr;
            const unsigned long long start = std::strtoull(line, &rest, 16);
            const unsigned long long stop = std::strtoull(rest + 1, &rest, 16);
            if (start <= addr && addr < stop) {
                return rest[1] == 'r' && rest[2] == 'w' && size <= stop - addr;
            }
        }
        // The part of a line that is not whole yet goes to the front.
        kept = std::strlen(line);
        std::memmove(buffer, line, kept);
        if (kept >= sizeof buffer - 1) {
            return false;
        }
    }
}

// Writes where the process could write itself. Its map, like its memory, is opened before the
// notification is checked again.
bool write_memory(int listener, const struct call &c, std::uint64_t addr, const void *data,
                  std::size_t size)
{
    char path[64];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/maps", c.req->pid));
    const int maps = open(path, O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        return false;
    }
    const bool written =
        still_valid(listener, c.req) && writable(maps, addr, size) &&
        pwrite(c.mem, data, size, static_cast<off_t>(addr)) == static_cast<ssize_t>(size);
    close(maps);
    return written;
}

// The link's target of /proc/PID/WHAT, such as cwd or fd/3.
bool read_link(int pid, const char *what, char *out, std::size_t size)
{
    char link[64];
    static_cast<void>(std::snprintf(link, sizeof link, "/proc/%d/%s", pid, what));
    const ssize_t n = readlink(link, out, size - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= size || out[0] != '/') {
        return false;
    }
    out[n] = '\0';
    return true;
}

// What a call's path names: the node, a path under the node (which the kernel refuses with
// ENOTDIR, the node being no directory), or anything else.
enum named : std::uint8_t { NAMES_OTHER, NAMES_NODE, NAMES_UNDER_NODE };

// The call's path, read through the process's memory and made absolute against its cwd or
// dirfd. Only a path that holds hal_nvram is resolved: every other one is passed on unread.
enum named names_node(const struct call &c)
{
    char path[WITH_NVRAM_PATH_MAX];
    if (!read_string(c.mem, arg(c, path_arg(c.kind)), path, sizeof path) ||
        std::strstr(path, WITH_NVRAM_NODE_NAME) == nullptr) {
        return NAMES_OTHER;
    }
    char base[WITH_NVRAM_PATH_MAX] = "/";
    const int dirfd = has_dirfd(c.kind) ? arg_int(c, 0) : AT_FDCWD;
    if (path[0] != '/') {
        char what[32];
        if (dirfd == AT_FDCWD) {
            std::strcpy(what, "cwd");
        } else {
            static_cast<void>(std::snprintf(what, sizeof what, "fd/%d", dirfd));
        }
        if (!read_link(static_cast<int>(c.req->pid), what, base, sizeof base)) {
            return NAMES_OTHER;
        }
    }
    char resolved[WITH_NVRAM_PATH_MAX];
    if (!absolute_path(base, path, resolved, sizeof resolved)) {
        return NAMES_OTHER;
    }
    if (std::strncmp(resolved, WITH_NVRAM_NODE "/", sizeof WITH_NVRAM_NODE) == 0) {
        return NAMES_UNDER_NODE;
    }
    if (std::strcmp(resolved, WITH_NVRAM_NODE) != 0) {
        return NAMES_OTHER;
    }
    // "hal_nvram/" or "hal_nvram/." take the node for a directory: its name must end the path.
    const char *last = std::strrchr(path, '/');
    return std::strcmp(last != nullptr ? last + 1 : path, WITH_NVRAM_NODE_NAME) == 0
               ? NAMES_NODE
               : NAMES_UNDER_NODE;
}

// The open's flags: openat2 keeps them in its struct open_how.
bool open_flags(const struct call &c, std::uint64_t *flags)
{
    if (c.kind == CALL_OPEN) {
        *flags = arg(c, 1);
        return true;
    }
    if (c.kind == CALL_CREAT) {
        *flags = O_CREAT | O_WRONLY | O_TRUNC;
        return true;
    }
    if (c.kind == CALL_OPENAT) {
        *flags = arg(c, 2);
        return true;
    }
    struct open_how how = {};
    if (arg(c, 3) < sizeof how.flags ||
        pread(c.mem, &how, sizeof how.flags, static_cast<off_t>(arg(c, 2))) !=
            static_cast<ssize_t>(sizeof how.flags)) {
        return false;
    }
    *flags = how.flags;
    return true;
}

// Why an open of the node with FLAGS fails, or 0.
int open_error(enum node_mode mode, std::uint64_t flags)
{
    const bool create = (flags & O_CREAT) != 0;
    if (mode == MODE_MISSING) {
        return create ? EACCES : ENOENT;
    }
    if (mode == MODE_DENIED) {
        return EACCES;
    }
    if (create && (flags & O_EXCL) != 0) {
        return EEXIST;
    }
    if ((flags & O_DIRECTORY) != 0) {
        return ENOTDIR;
    }
    // The image is read-only to all; a device takes what the host's takes.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    return writes && mode != MODE_CHAR ? EACCES : 0;
}

// The descriptor that answers an open of the node; -1 with errno set where there is none.
int open_node(const struct supervisor *s, std::uint64_t flags, unsigned pid)
{
    char path[64];
    int how = O_RDONLY;
    if (s->answer.mode == MODE_CHAR) {
        static_cast<void>(std::snprintf(path, sizeof path, "/dev/%s", s->answer.device));
        how = static_cast<int>(flags & O_ACCMODE) | O_NOCTTY;
    } else if (s->answer.mode == MODE_UNREADABLE) {
        // A directory opens for reading, and each read of it fails with EISDIR: the process's
        // own root, so that the descriptor reaches nothing that it could not.
        static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/root", pid));
        how = O_RDONLY | O_DIRECTORY;
    } else {
        // Opened afresh through /proc, so that each open has an offset of its own.
        static_cast<void>(std::snprintf(path, sizeof path, "/proc/self/fd/%d", s->answer.memfd));
    }
    return open(path, how | O_CLOEXEC);
}

void answer_open(const struct supervisor *s, const struct call &c, struct seccomp_notif_resp *resp)
{
    std::uint64_t flags = 0;
    if (!open_flags(c, &flags)) {
        respond(s->listener, c.req, resp, 0, EFAULT, false);
        return;
    }
    const int error = open_error(s->answer.mode, flags);
    const int fd = error == 0 ? open_node(s, flags, c.req->pid) : -1;
    if (fd < 0) {
        respond(s->listener, c.req, resp, 0, error != 0 ? error : errno, false);
        return;
    }
    // A root opened by pid is that process's only while its call still waits.
    if (s->answer.mode == MODE_UNREADABLE && !still_valid(s->listener, c.req)) {
        close(fd);
        return;
    }
    struct seccomp_notif_addfd addfd = {};
    addfd.id = c.req->id;
    addfd.flags = SECCOMP_ADDFD_FLAG_SEND;
    addfd.srcfd = static_cast<std::uint32_t>(fd);
    addfd.newfd_flags = static_cast<std::uint32_t>(flags & O_CLOEXEC);
    if (ioctl(s->listener, SECCOMP_IOCTL_NOTIF_ADDFD, &addfd) < 0 && errno != ENOENT) {
        // Its descriptor table is full, or it is going: the open fails as it would.
        respond(s->listener, c.req, resp, 0, errno == EMFILE ? EMFILE : ENOMEM, false);
    }
    close(fd);
}

int access_error(enum node_mode mode, int wanted)
{
    if (mode == MODE_MISSING) {
        return ENOENT;
    }
    if (wanted == F_OK) {
        return 0;
    }
    if (mode == MODE_DENIED || (wanted & X_OK) != 0) {
        return EACCES;
    }
    return mode == MODE_CHAR || (wanted & W_OK) == 0 ? 0 : EACCES;
}

struct node_status status_of(const struct supervisor *s)
{
    struct node_status n = s->status;
    n.permissions = s->answer.mode == MODE_DENIED ? 0U
                    : s->answer.mode == MODE_CHAR ? 0666U
                                                  : 0444U;
    return n;
}

void answer_stat(const struct supervisor *s, const struct call &c, struct seccomp_notif_resp *resp)
{
    if (s->answer.mode == MODE_MISSING) {
        respond(s->listener, c.req, resp, 0, ENOENT, false);
        return;
    }
    unsigned char buffer[512];
    std::uint64_t addr = 0;
    std::size_t size = 0;
    const struct node_status n = status_of(s);
    if (c.kind == CALL_STATX) {
        addr = arg(c, 4);
        size = kernel_statx(n, buffer, sizeof buffer);
    } else {
        addr = arg(c, c.kind == CALL_FSTATAT ? 2 : 1);
        size = kernel_stat(n, buffer, sizeof buffer);
    }
    const bool written = size != 0 && write_memory(s->listener, c, addr, buffer, size);
    respond(s->listener, c.req, resp, 0, written ? 0 : EFAULT, false);
}

void answer_node(const struct supervisor *s, const struct call &c, struct seccomp_notif_resp *resp)
{
    switch (c.kind) {
    case CALL_OPEN:
    case CALL_CREAT:
    case CALL_OPENAT:
    case CALL_OPENAT2:
        answer_open(s, c, resp);
        return;
    case CALL_STAT:
    case CALL_LSTAT:
    case CALL_FSTATAT:
    case CALL_STATX:
        answer_stat(s, c, resp);
        return;
    case CALL_ACCESS:
    case CALL_FACCESSAT:
        respond(s->listener, c.req, resp, 0,
                access_error(s->answer.mode, arg_int(c, c.kind == CALL_ACCESS ? 1 : 2)), false);
        return;
    case CALL_GETXATTR:
        respond(s->listener, c.req, resp, 0, s->answer.mode == MODE_MISSING ? ENOENT : ENODATA,
                false);
        return;
    case CALL_LISTXATTR:
        respond(s->listener, c.req, resp, 0, s->answer.mode == MODE_MISSING ? ENOENT : 0, false);
        return;
    case CALL_OTHER:
        break;
    }
    respond(s->listener, c.req, resp, 0, 0, true);
}

// The thread group of a thread, as /proc/TID/status gives it; the thread itself where it cannot.
int thread_group(int tid, char *comm, std::size_t size)
{
    char path[64];
    char status[1024];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%d/status", tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? read(fd, status, sizeof status - 1) : -1;
    if (fd >= 0) {
        close(fd);
    }
    status[n > 0 ? n : 0] = '\0';
    static_cast<void>(std::snprintf(comm, size, "%s", "?"));
    if (std::strncmp(status, "Name:\t", 6) == 0) {
        static_cast<void>(std::snprintf(
            comm, size, "%.*s", static_cast<int>(std::strcspn(status + 6, "\n")), status + 6));
    }
    const char *tgid = std::strstr(status, "\nTgid:\t");
    return tgid != nullptr ? static_cast<int>(std::strtol(tgid + 7, nullptr, 10)) : tid;
}

// A process whose memory cannot be read: its calls go to the kernel as they were, and
// with-nvram says so, once for each process.
void cannot_read(struct supervisor *s, int tid, int error)
{
    char comm[64];
    const int pid = thread_group(tid, comm, sizeof comm);
    for (const int warned : s->warned) {
        if (warned == pid) {
            return;
        }
    }
    s->warned[s->next_warned] = pid;
    s->next_warned = (s->next_warned + 1) % (sizeof s->warned / sizeof s->warned[0]);
    char line[WITH_NVRAM_LINE_MAX];
    // EACCES: another user's process, or one that is not dumpable.
    static_cast<void>(std::snprintf(line, sizeof line,
                                    "cannot read the memory of process %d (%s): %s: its calls, on "
                                    "the node too, go to the kernel",
                                    pid, comm, std::strerror(error)));
    send_report(s->report, REPORT_LINE, 0, line);
}

void handle(struct supervisor *s, struct notification *n)
{
    auto *req = reinterpret_cast<struct seccomp_notif *>(n->request);
    auto *resp = reinterpret_cast<struct seccomp_notif_resp *>(n->response);
    std::memset(n->request, 0, sizeof n->request);
    if (ioctl(s->listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
        return; // the process went before its call could be read
    }
    struct call c = {req, call_of(req->data.arch, req->data.nr), compat_arch(req->data.arch), -1};
    char path[64];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/mem", req->pid));
    c.mem = open(path, O_RDWR | O_CLOEXEC);
    const int mem_error = errno;
    // From here, the memory is the caller's own: a pid used again cannot have this notification.
    if (still_valid(s->listener, req)) {
        if (c.mem < 0) {
            cannot_read(s, static_cast<int>(req->pid), mem_error);
        }
        const enum named named = c.mem >= 0 && c.kind != CALL_OTHER ? names_node(c) : NAMES_OTHER;
        // The cwd or descriptor read above is the caller's only while its call is still waiting.
        if (named == NAMES_OTHER || !still_valid(s->listener, req)) {
            respond(s->listener, req, resp, 0, 0, true);
        } else if (named == NAMES_UNDER_NODE) {
            respond(s->listener, req, resp, 0, s->answer.mode == MODE_MISSING ? ENOENT : ENOTDIR,
                    false);
        } else {
            answer_node(s, c, resp);
        }
    }
    if (c.mem >= 0) {
        close(c.mem);
    }
}

// Kills everything under the supervisor: each child, then whatever each left to it.
void kill_all(void)
{
    const pid_t self = getpid();
    for (;;) {
        kill_children(self);
        if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) {
            return;
        }
        // Each scan of /proc kills all there is; reap what has died before the next.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

// Reaps what has ended (with WAIT 0, everything, as it ends), and tells with-nvram the command's
// status. True once nothing is left under the supervisor.
bool reap(struct supervisor *s, int wait)
{
    struct signalfd_siginfo info;
    while (read(s->signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    int status = 0;
    int command_status = 0;
    bool command_ended = false;
    pid_t pid = 0;
    while ((pid = waitpid(-1, &status, wait)) > 0) {
        if (pid == s->command) {
            command_status = status;
            command_ended = true;
            s->command = 0;
        }
    }
    const bool none_left = pid < 0 && errno == ECHILD;
    if (command_ended) {
        // With nothing left, the supervisor ends now, and with-nvram waits for it.
        send_report(s->report, none_left ? REPORT_LAST_STATUS : REPORT_STATUS, command_status, "");
    }
    return none_left;
}

// A signal that with-nvram was sent, for the command: the supervisor, which reaps the command,
// knows that its pid is still the command's. False once with-nvram has gone.
bool pass_on(struct supervisor *s)
{
    int sig = 0;
    const ssize_t n = recv(s->report, &sig, sizeof sig, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof sig) && s->command != 0) {
        kill(s->command, sig);
    }
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

} // namespace

void send_report(int fd, enum report_kind kind, int value, const char *text)
{
    if (fd < 0) {
        return; // with-nvram has returned: nothing is printed any more
    }
    struct report r = {};
    r.kind = kind;
    r.value = value;
    static_cast<void>(std::snprintf(r.text, sizeof r.text, "%s", text));
    // A line is dropped where with-nvram is stopped and its socket full, so that no answer
    // waits on it; a status waits, as with-nvram does.
    const int flags = MSG_NOSIGNAL | (kind == REPORT_LINE ? MSG_DONTWAIT : 0);
    if (send(fd, &r, sizeof r, flags) != static_cast<ssize_t>(sizeof r)) {
        return; // with-nvram has gone: the supervisor goes on
    }
}

int supervise(struct supervisor *s)
{
    struct notification n;
    for (;;) {
        struct pollfd fds[3] = {
            {s->listener, POLLIN, 0}, {s->signals, POLLIN, 0}, {s->report, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WITH_NVRAM_OWN_FAILURE;
        }
        if ((fds[1].revents & POLLIN) != 0 && reap(s, WNOHANG) && s->command == 0) {
            return 0;
        }
        if ((fds[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !pass_on(s)) {
            // with-nvram is gone: if the command is still running, it was killed.
            close(s->report);
            s->report = -1;
            if (s->command != 0) {
                kill_all();
                s->command = 0;
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            handle(s, &n);
        } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            // No process holds the filter any more: what is left is ending.
            reap(s, 0);
            return 0;
        }
    }
}
