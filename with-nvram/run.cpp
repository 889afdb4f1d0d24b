// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The three processes: with-nvram, which returns with the command's status; the supervisor
// under it, which answers the node and outlives it while anything it answers runs; and the
// command, which installs the filter and execs.
#include "kernel.h"
#include "with_nvram.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// What the supervisor reads in the command's memory, to know that it can.
const char MEMORY_PROBE[] = "with-nvram reads this";

// The signals that with-nvram passes on to the command.
const int FORWARDED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void line(const char *text)
{
    static_cast<void>(std::fprintf(stderr, "with-nvram: %s\n", text));
}

bool has_sys_admin(void)
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

// The command's stdio, as the options ask, before its filter and its exec.
void set_stdio(const struct options *o)
{
    if (o->stdin_closed) {
        close(0);
    }
    int fd = -1;
    if (o->out == STDOUT_FULL) {
        fd = open("/dev/full", O_WRONLY | O_NOCTTY);
    } else if (o->out == STDOUT_BROKEN) {
        int p[2];
        if (pipe(p) == 0) {
            close(p[0]);
            fd = p[1];
        }
    }
    if (o->out == STDOUT_CLOSED) {
        close(1);
    } else if (o->out != STDOUT_AS_GIVEN) {
        if (fd < 0) {
            line("cannot make the command's stdout");
            _exit(WITH_NVRAM_OWN_FAILURE);
        }
        if (fd != 1) {
            dup2(fd, 1);
            close(fd);
        }
    }
}

// Installs the filter and returns its listener, or ends the command's process with the cause.
int install_filter(void)
{
    struct sock_filter code[128];
    const std::size_t len = build_filter(code, sizeof code / sizeof code[0]);
    struct sock_fprog prog = {static_cast<unsigned short>(len), code};
    // The kernel takes a filter from a process without CAP_SYS_ADMIN only where it can gain no
    // privilege by exec; root keeps its setuid programs.
    if (!has_sys_admin() && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        line("cannot set no-new-privileges for the command");
        _exit(WITH_NVRAM_OWN_FAILURE);
    }
    // Once the supervisor has taken a call, only a kill ends its wait (Linux 5.19): a signal
    // with a handler does not make an open fail with EINTR as a device's never would.
    long fd =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, &prog);
    if (fd < 0 && errno == EINVAL) {
        fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
    }
    if (fd >= 0) {
        return static_cast<int>(fd);
    }
    if (errno == EBUSY) {
        line("cannot run here: a seccomp supervisor already answers this process (with-nvram "
             "under with-nvram?), and its filters cannot nest: run with-nvram outside it");
    } else if (errno == ENOSYS || errno == EINVAL) {
        line("cannot run here: seccomp(2) gives no user notification: the kernel lacks it (Linux "
             "5.14 with CONFIG_SECCOMP_FILTER is needed), or with-nvram runs under valgrind or "
             "qemu-user, which do not pass seccomp on: run those inside with-nvram instead");
    } else {
        char text[WITH_NVRAM_LINE_MAX];
        static_cast<void>(std::snprintf(text, sizeof text,
                                        "cannot run here: seccomp(2) is refused (%s), as a "
                                        "sandbox's profile may: allow seccomp filters",
                                        std::strerror(errno)));
        line(text);
    }
    _exit(WITH_NVRAM_CANNOT_RUN);
}

// One byte, and room for one descriptor beside it.
struct fd_message {
    char byte = 0;
    struct iovec iov = {};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
};

void prepare(struct fd_message *m)
{
    *m = {};
    m->iov = {&m->byte, 1};
    m->msg.msg_iov = &m->iov;
    m->msg.msg_iovlen = 1;
    m->msg.msg_control = m->control;
    m->msg.msg_controllen = sizeof m->control;
}

bool send_fd(int sock, int fd)
{
    struct fd_message m;
    prepare(&m);
    struct cmsghdr *cmsg = CMSG_FIRSTHDR(&m.msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
    return sendmsg(sock, &m.msg, MSG_NOSIGNAL) == 1;
}

// The descriptor sent on SOCK; -1 where the sender ended first, -2 where it came without one.
int receive_fd(int sock)
{
    struct fd_message m;
    prepare(&m);
    if (recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC) != 1) {
        return -1;
    }
    const struct cmsghdr *cmsg = CMSG_FIRSTHDR(&m.msg);
    if (cmsg == nullptr || cmsg->cmsg_type != SCM_RIGHTS) {
        return -2; // no room for it here (RLIMIT_NOFILE)
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
    return fd;
}

// The argv of the command through PROGRAM (qemu-user, or /bin/sh for a script with no #!).
char **through(const char *program, const struct launch *l)
{
    std::size_t n = 0;
    while (l->args[n] != nullptr) {
        ++n;
    }
    auto **argv = static_cast<char **>(std::calloc(n + 2, sizeof(char *)));
    if (argv == nullptr) {
        return nullptr;
    }
    argv[0] = const_cast<char *>(program);
    argv[1] = const_cast<char *>(l->path);
    for (std::size_t i = 1; i < n; ++i) {
        argv[i + 1] = l->args[i];
    }
    return argv;
}

[[noreturn]] void exec_command(const struct launch *l)
{
    if (l->ld_prefix[0] != '\0' && setenv("QEMU_LD_PREFIX", l->ld_prefix, 1) != 0) {
        line("cannot set QEMU_LD_PREFIX for the command");
        _exit(WITH_NVRAM_OWN_FAILURE);
    }
    if (l->qemu[0] != '\0') {
        char **argv = through(l->qemu, l);
        if (argv != nullptr) {
            execve(l->qemu, argv, environ);
        }
    } else {
        execve(l->path, l->args, environ);
        // As execvp does: a file of commands with no #! line is the shell's.
        char **argv = errno == ENOEXEC && l->script ? through("/bin/sh", l) : nullptr;
        if (argv != nullptr) {
            execve("/bin/sh", argv, environ);
        }
    }
    const int error = errno;
    char text[WITH_NVRAM_LINE_MAX];
    // The file was found: what the kernel did not find is what runs it.
    static_cast<void>(std::snprintf(text, sizeof text, "cannot run %s: %s", l->args[0],
                                    error == ENOENT ? "the interpreter of its #! line, or its "
                                                      "loader, is not here"
                                                    : std::strerror(error)));
    line(text);
    _exit(WITH_NVRAM_NOT_EXECUTABLE);
}

[[noreturn]] void command_half(const struct options *o, const struct launch *l, int sock,
                               const sigset_t *mask, const struct sigaction *child)
{
    set_stdio(o);
    sigaction(SIGCHLD, child, nullptr);
    struct sigaction pipe_action = {};
    pipe_action.sa_handler = o->sigpipe_ignored ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &pipe_action, nullptr);
    const int listener = install_filter();
    char go = 0;
    if (!send_fd(sock, listener) || read(sock, &go, 1) != 1) {
        _exit(WITH_NVRAM_OWN_FAILURE); // the supervisor has said why
    }
    close(listener);
    close(sock);
    sigprocmask(SIG_SETMASK, mask, nullptr);
    exec_command(l);
}

// Closes every descriptor but the supervisor's own: the caller's stay with the command alone.
void keep_only(int a, int b, int c)
{
    int keep[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (keep[j] < keep[i]) {
                const int t = keep[i];
                keep[i] = keep[j];
                keep[j] = t;
            }
        }
    }
    unsigned from = 0;
    for (const int fd : keep) {
        if (fd >= 0 && static_cast<unsigned>(fd) > from) {
            close_range(from, static_cast<unsigned>(fd) - 1, 0);
        }
        if (fd >= 0) {
            from = static_cast<unsigned>(fd) + 1;
        }
    }
    close_range(from, ~0U, 0);
    // Nothing of its own lands on 0, 1 or 2, where a stray write would go.
    int fd = 0;
    while ((fd = open("/dev/null", O_RDWR | O_CLOEXEC)) >= 0 && fd < 3) {
    }
    if (fd >= 3) {
        close(fd);
    }
}

int cannot_run(int report, const char *text)
{
    send_report(report, REPORT_LINE, 0, text);
    send_report(report, REPORT_CANNOT, WITH_NVRAM_CANNOT_RUN, "");
    return WITH_NVRAM_CANNOT_RUN;
}

// What the supervisor needs of the kernel and of /proc, tried on the command before its exec.
int check_machine(int listener, int report, int memfd, pid_t command)
{
    struct seccomp_notif_sizes sizes = {};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0 ||
        sizes.seccomp_notif > 256 || sizes.seccomp_notif_resp > 256) {
        return cannot_run(report, "cannot run here: the kernel's seccomp notifications are not of "
                                  "a size that with-nvram knows");
    }
    // On a notification that does not exist, a kernel that knows the flag says ENOENT.
    struct seccomp_notif_addfd probe = {};
    probe.id = ~0ULL;
    probe.flags = SECCOMP_ADDFD_FLAG_SEND;
    probe.srcfd = static_cast<std::uint32_t>(memfd >= 0 ? memfd : listener);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &probe) == 0 || errno != ENOENT) {
        return cannot_run(report,
                          "cannot run here: the kernel is older than Linux 5.14, which "
                          "answers a seccomp notification with a descriptor: run a newer kernel");
    }
    // Linux 6.6: answers wake the caller on this CPU. Only faster; older kernels go without.
    std::uint64_t sync = SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP;
    static_cast<void>(ioctl(listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, &sync));

    char path[64];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%d/mem", command));
    char seen[sizeof MEMORY_PROBE] = "";
    const int mem = open(path, O_RDWR | O_CLOEXEC);
    if (mem < 0 && errno == EMFILE) {
        send_report(report, REPORT_LINE, 0,
                    "cannot start the supervisor: too many open files (ulimit -n)");
        send_report(report, REPORT_CANNOT, WITH_NVRAM_OWN_FAILURE, "");
        return WITH_NVRAM_OWN_FAILURE;
    }
    const bool read_it =
        mem >= 0 && pread(mem, seen, sizeof seen,
                          static_cast<off_t>(reinterpret_cast<std::uintptr_t>(MEMORY_PROBE))) ==
                        static_cast<ssize_t>(sizeof seen);
    if (mem >= 0) {
        close(mem);
    }
    if (!read_it || std::memcmp(seen, MEMORY_PROBE, sizeof seen) != 0) {
        return cannot_run(report, "cannot run here: the memory of a process of its own cannot be "
                                  "read (Yama's kernel.yama.ptrace_scope 3, or 2 without "
                                  "CAP_SYS_PTRACE, or a sandbox that "
                                  "refuses /proc/PID/mem): set ptrace_scope to 0 or 1");
    }
    return 0;
}

struct node_status node_status_now(void)
{
    struct node_status n = {};
    struct stat dev = {};
    if (stat("/dev", &dev) == 0) {
        n.dev = dev.st_dev;
    }
    n.ino = 0x4e56; // no inode of /dev's, as no file is there
    n.time = static_cast<std::int64_t>(std::time(nullptr));
    return n;
}

// The supervisor takes no signal but SIGKILL: a signal to the whole group (timeout's, a
// script's kill 0) must not leave the command's calls unanswered. SIGCHLD is read from its
// signalfd.
void ignore_signals(void)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGCHLD) {
            static_cast<void>(sigaction(sig, &ignore, nullptr)); // SIGKILL and SIGSTOP refuse
        }
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_SETMASK, &child, nullptr);
}

[[noreturn]] void fail_start(int report, const char *text)
{
    send_report(report, REPORT_LINE, 0, text);
    send_report(report, REPORT_CANNOT, WITH_NVRAM_OWN_FAILURE, "");
    _exit(WITH_NVRAM_OWN_FAILURE);
}

// Ends the command, which has not run yet, and the supervisor.
[[noreturn]] void abandon(pid_t command, int status)
{
    kill(command, SIGKILL);
    waitpid(command, nullptr, 0);
    _exit(status);
}

[[noreturn]] void supervisor_half(const struct options *o, const struct launch *l, int memfd,
                                  int report, const sigset_t *mask)
{
    int socks[2];
    // The supervisor reaps the command, whatever the caller does with SIGCHLD; the command gets
    // the caller's disposition back.
    struct sigaction deflt = {};
    struct sigaction child = {};
    deflt.sa_handler = SIG_DFL;
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 || sigaction(SIGCHLD, &deflt, &child) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, socks) != 0) {
        fail_start(report, "cannot start the supervisor");
    }
    const pid_t command = fork();
    if (command == 0) {
        close(socks[0]);
        close(report);
        command_half(o, l, socks[1], mask, &child);
    }
    if (command < 0) {
        fail_start(report, "cannot start the command: fork failed");
    }
    close(socks[1]);
    keep_only(report, socks[0], memfd);
    ignore_signals();
    // It may outlive the caller: it holds no folder of the caller's, and it needs descriptors
    // that the caller's limit may not leave.
    if (chdir("/") != 0) {
        send_report(report, REPORT_LINE, 0, "cannot leave the caller's folder for /");
    }
    struct rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        static_cast<void>(setrlimit(RLIMIT_NOFILE, &files));
    }
    struct supervisor s = {};
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    s.signals = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    s.report = report;
    s.command = command;
    s.answer = {o->mode, memfd, o->device};
    s.status = node_status_now();
    s.listener = receive_fd(socks[0]);
    if (s.listener == -1) {
        // The command's half ended before its filter: it has said why.
        int status = 0;
        close(socks[0]);
        waitpid(command, &status, 0);
        send_report(report, REPORT_LAST_STATUS, status, "");
        _exit(0);
    }
    if (s.listener < 0 || s.signals < 0) {
        send_report(report, REPORT_LINE, 0,
                    s.signals < 0
                        ? "cannot start the supervisor: signalfd failed"
                        : "cannot take the command's filter: too many open files (ulimit -n)");
        send_report(report, REPORT_CANNOT, WITH_NVRAM_OWN_FAILURE, "");
        abandon(command, WITH_NVRAM_OWN_FAILURE);
    }
    if (check_machine(s.listener, report, memfd, command) != 0) {
        abandon(command, WITH_NVRAM_CANNOT_RUN);
    }
    const char go = 'g';
    if (write(socks[0], &go, 1) != 1) {
        kill(command, SIGKILL);
    }
    close(socks[0]);
    _exit(supervise(&s));
}

// Ends with-nvram as the command ended: its status, or its death by the same signal.
int finish(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (!WIFSIGNALED(status)) {
        return WITH_NVRAM_OWN_FAILURE;
    }
    const int sig = WTERMSIG(status);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    sigaction(sig, &deflt, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    static_cast<void>(raise(sig));
    // Only a signal whose default is not death gets here: the shell's way of saying it.
    return 128 + sig;
}

// with-nvram's half: prints the supervisor's lines, passes signals on through it, and returns
// the status.
int caller_half(int report, int signals, pid_t supervisor)
{
    for (;;) {
        struct pollfd fds[2] = {{report, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue; // EINTR: a stop and its SIGCONT; every other signal is blocked
        }
        struct signalfd_siginfo info;
        // The terminal's signal went to the whole group, the command too.
        if ((fds[1].revents & POLLIN) != 0 &&
            read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
            info.ssi_code != SI_KERNEL) {
            const auto sig = static_cast<int>(info.ssi_signo);
            static_cast<void>(send(report, &sig, sizeof sig, MSG_NOSIGNAL));
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        struct report r;
        const ssize_t n = recv(report, &r, sizeof r, 0);
        if (n != static_cast<ssize_t>(sizeof r)) {
            line("its supervisor ended before the command did");
            return WITH_NVRAM_OWN_FAILURE;
        }
        r.text[sizeof r.text - 1] = '\0';
        if (r.kind == REPORT_LINE) {
            line(r.text);
        } else if (r.kind == REPORT_STATUS) {
            return finish(r.value);
        } else {
            // The supervisor ends at once: its time is the caller's, as the command's is.
            waitpid(supervisor, nullptr, 0);
            return r.kind == REPORT_CANNOT ? r.value : finish(r.value);
        }
    }
}

} // namespace

const char *proc_missing(void)
{
    char self[32] = "";
    char want[32];
    static_cast<void>(std::snprintf(want, sizeof want, "%d", getpid()));
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) {
        return "cannot run here: no /proc, which the supervisor reads processes through: mount "
               "one (mount -t proc proc /proc)";
    }
    self[n] = '\0';
    if (std::strcmp(self, want) != 0) {
        return "cannot run here: /proc is another PID namespace's: mount this one's (unshare "
               "--pid --fork --mount-proc)";
    }
    return nullptr;
}

void kill_children(int parent)
{
    DIR *d = opendir("/proc");
    if (d == nullptr) {
        return;
    }
    for (const struct dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
        char path[300];
        char stat_line[512];
        if (e->d_name[0] < '1' || e->d_name[0] > '9') {
            continue;
        }
        static_cast<void>(std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name));
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const ssize_t n = read(fd, stat_line, sizeof stat_line - 1);
        close(fd);
        stat_line[n > 0 ? n : 0] = '\0';
        // PID (COMM) STATE PPID: the name may hold anything, so read past its last ')'.
        const char *after = std::strrchr(stat_line, ')');
        if (after == nullptr || std::strlen(after) < 4) {
            continue;
        }
        char *end = nullptr;
        const long ppid = std::strtol(after + 4, &end, 10);
        if (end != after + 4 && ppid == parent) {
            kill(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)), SIGKILL);
        }
    }
    closedir(d);
}

int run_supervised(const struct options *o, const struct launch *l, int memfd)
{
    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    for (const int sig : FORWARDED) {
        sigaddset(&blocked, sig);
    }
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, &mask);
    int report[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, report) != 0) {
        line("cannot make the supervisor's socket");
        return WITH_NVRAM_OWN_FAILURE;
    }
    const pid_t supervisor = fork();
    if (supervisor == 0) {
        close(report[0]);
        supervisor_half(o, l, memfd, report[1], &mask);
    }
    close(report[1]);
    if (supervisor < 0) {
        line("cannot start the supervisor: fork failed");
        return WITH_NVRAM_OWN_FAILURE;
    }
    if (memfd >= 0) {
        close(memfd);
    }
    // A caller that has gone makes the line unwritable, never with-nvram's death.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (const int sig : FORWARDED) {
        sigaddset(&forwarded, sig);
    }
    const int signals = signalfd(-1, &forwarded, SFD_CLOEXEC);
    if (signals < 0) {
        line("cannot take its signals: signalfd failed");
        return WITH_NVRAM_OWN_FAILURE;
    }
    return caller_half(report[0], signals, supervisor);
}
