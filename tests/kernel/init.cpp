// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The whole userspace of a scripts/boot-nvram guest: it loads the modules, sets up
// /dev/hal_nvram, runs the tool once, writes what the tool printed, its status and the driver's
// record to the results disk, and powers off.
//
// /case/config holds one directive a line:
//   module PATH [PARAMS]   load a module (in the order given)
//   image PATH             write PATH's bytes to the driver, through /dev/hal_nvram_ctl
//   char NAME              make /dev/hal_nvram the guest's own /dev/NAME
//   stdout full|closed|broken
//                          the tool's stdout is /dev/full, or closed, or a pipe whose reader has
//                          gone (else it is captured)
//   stdin closed           the tool's stdin is closed (else it is /dev/null)
//   sigpipe ignored        the tool starts with SIGPIPE ignored
//   user                   run the tool as uid 1000, with the node 0400 root
// /case/argv holds the tool's argv, each word ended by a zero byte.
//
// A batch has /cases/NAME/config and argv instead, one folder a case: they run in turn, in the
// order of their names, each with the driver loaded afresh, and each case's results follow the
// header on the disk as it ends, so that what ran before a crash is still there.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uid_t TOOL_USER = 1000;
// The results disk: virtio's on a virt machine, the SD card on a Raspberry Pi.
constexpr const char *RESULTS_DISKS[] = {"/dev/vda", "/dev/mmcblk0"};
constexpr const char *CONTROL_NODE = "/dev/hal_nvram_ctl";
constexpr const char *NODE = "/dev/hal_nvram";
constexpr std::size_t HEADER_SIZE = 512;

struct Case {
    std::vector<std::string> modules; // "PATH PARAMS"
    std::string image;
    std::string char_device;
    std::string out; // "", "full", "closed" or "broken"
    bool stdin_closed = false;
    bool sigpipe_ignored = false;
    bool user = false;
    std::vector<std::string> argv;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Case read_case(const std::string &dir)
{
    Case c;
    std::istringstream config(slurp(dir + "/config"));
    for (std::string line; std::getline(config, line);) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "module") {
            c.modules.push_back(value);
        } else if (key == "image") {
            c.image = value;
        } else if (key == "char") {
            c.char_device = value;
        } else if (key == "stdout") {
            c.out = value;
        } else if (key == "stdin") {
            c.stdin_closed = value == "closed";
        } else if (key == "sigpipe") {
            c.sigpipe_ignored = value == "ignored";
        } else if (key == "user") {
            c.user = true;
        }
    }
    const std::string argv = slurp(dir + "/argv");
    for (std::size_t at = 0; at < argv.size();) {
        const std::size_t end = argv.find('\0', at);
        c.argv.push_back(argv.substr(at, end - at));
        at = end == std::string::npos ? argv.size() : end + 1;
    }
    return c;
}

// An error is carried out in the header, so that the host can say what went wrong.
[[noreturn]] void finish(const std::string &header, const std::string &body = "");

bool write_all(int fd, const std::string &bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void fail(const std::string &what)
{
    finish("nvram-boot error=" + what + ": " + std::strerror(errno) + "\n");
}

void load_module(const std::string &directive)
{
    const std::size_t space = directive.find(' ');
    const std::string path = directive.substr(0, space);
    const std::string params = space == std::string::npos ? "" : directive.substr(space + 1);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // In a batch, the virtio modules stay from the first case on.
    if (fd < 0 || (syscall(SYS_finit_module, fd, params.c_str(), 0) != 0 && errno != EEXIST)) {
        fail("load " + path);
    }
    close(fd);
}

// After a batch's case: the driver goes, with its node, and so does a node made by hand.
void tear_down_node()
{
    if (access(CONTROL_NODE, F_OK) == 0 &&
        syscall(SYS_delete_module, "hal_nvram", O_NONBLOCK) != 0) {
        fail("unload hal_nvram");
    }
    if (unlink(NODE) != 0 && errno != ENOENT) {
        fail("remove the node");
    }
}

void set_up_node(const Case &c)
{
    if (!c.image.empty()) {
        const int fd = open(CONTROL_NODE, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !write_all(fd, slurp(c.image)) || close(fd) != 0) {
            fail("write the image");
        }
    }
    if (!c.char_device.empty()) {
        struct stat st = {};
        if (stat(("/dev/" + c.char_device).c_str(), &st) != 0 ||
            mknod(NODE, S_IFCHR | 0666, st.st_rdev) != 0) {
            fail("make the node from /dev/" + c.char_device);
        }
    }
    if (c.user && access(NODE, F_OK) == 0 && (chown(NODE, 0, 0) != 0 || chmod(NODE, 0400) != 0)) {
        fail("make the node root's alone");
    }
}

// In the child: stdin, stdout and stderr as the case asks, then the tool.
[[noreturn]] void exec_tool(const Case &c)
{
    const int in = open("/dev/null", O_RDONLY);
    const int err = open("/out/stderr", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int out = -1;
    if (c.out == "full") {
        out = open("/dev/full", O_WRONLY);
    } else if (c.out == "broken") {
        int ends[2];
        if (pipe(ends) == 0) {
            close(ends[0]);
            out = ends[1];
        }
    } else if (c.out != "closed") {
        out = open("/out/stdout", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
    if (in < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) {
        _exit(126);
    }
    if (c.out == "closed") {
        close(1);
    } else if (out < 0 || dup2(out, 1) < 0) {
        _exit(126);
    }
    for (const int fd : {in, err, out}) {
        if (fd > 2) {
            close(fd);
        }
    }
    if (c.stdin_closed) {
        close(0);
    }
    // An ignored signal stays ignored across exec; a handled one would not.
    if (c.sigpipe_ignored && signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        _exit(126);
    }
    if (c.user &&
        (setgroups(0, nullptr) != 0 || setgid(TOOL_USER) != 0 || setuid(TOOL_USER) != 0)) {
        _exit(126);
    }
    std::vector<char *> argv;
    argv.reserve(c.argv.size() + 1);
    for (const std::string &word : c.argv) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    char path[] = "PATH=/bin";
    char *envp[] = {path, nullptr};
    execve(argv[0], argv.data(), envp);
    _exit(127);
}

int run_tool(const Case &c)
{
    if (mkdir("/out", 0777) != 0 && errno != EEXIST) {
        fail("mkdir /out");
    }
    chmod("/out", 0777);
    for (const char *file : {"/out/stdout", "/out/stderr"}) {
        if (unlink(file) != 0 && errno != ENOENT) {
            fail("remove the last case's output");
        }
    }
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        exec_tool(c);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// The results disk, once it is there: once virtio_blk is loaded, or a moment after boot for an
// SD card; -1 if it never comes.
int open_results_disk()
{
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        for (const char *disk : RESULTS_DISKS) {
            if (fd < 0) {
                fd = open(disk, O_WRONLY | O_CLOEXEC);
            }
        }
        if (fd < 0) {
            usleep(50000);
        }
    }
    return fd;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a header line and the bytes it sizes
void finish(const std::string &header, const std::string &body)
{
    // An error before the disk is there has no way out but the missing header, which the host
    // reports too.
    const int fd = open_results_disk();
    if (fd >= 0) {
        std::string block = header;
        block.resize(HEADER_SIZE, '\n');
        if (write_all(fd, block + body)) {
            fsync(fd);
        }
        close(fd);
    }
    sync();
    reboot(RB_POWER_OFF);
    _exit(1);
}

// Runs the case in DIR: its header line's fields, a newline, then its stdout, stderr and record.
std::string run_case(const std::string &dir)
{
    const Case c = read_case(dir);
    if (c.argv.empty()) {
        finish("nvram-boot error=no command in " + dir + "\n");
    }
    for (const std::string &m : c.modules) {
        load_module(m);
    }
    set_up_node(c);
    const int status = run_tool(c);
    const std::string out = slurp("/out/stdout");
    const std::string err = slurp("/out/stderr");
    const std::string record = slurp(CONTROL_NODE);
    return "status=" + std::to_string(status) + " stdout=" + std::to_string(out.size()) +
           " stderr=" + std::to_string(err.size()) + " trace=" + std::to_string(record.size()) +
           "\n" + out + err + record;
}

// The batch's cases, by name; none when this boot runs one case.
std::vector<std::string> case_names()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/cases");
    if (dir == nullptr) {
        return names;
    }
    for (const dirent *entry; (entry = readdir(dir)) != nullptr;) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Each case's results follow the header as the case ends; the header, last, says how many ran,
// and on which kernel.
[[noreturn]] void run_batch(const std::vector<std::string> &names)
{
    int disk = -1;
    off_t at = HEADER_SIZE;
    for (const std::string &name : names) {
        const std::string results = "nvram-case " + name + " " + run_case("/cases/" + name);
        // On a virt machine the disk comes with the first case's virtio modules.
        if (disk < 0) {
            disk = open_results_disk();
        }
        if (disk < 0) {
            fail("open the results disk");
        }
        if (pwrite(disk, results.data(), results.size(), at) !=
                static_cast<ssize_t>(results.size()) ||
            fsync(disk) != 0) {
            fail("write the results of " + name);
        }
        at += static_cast<off_t>(results.size());
        tear_down_node();
    }
    close(disk);
    struct utsname kernel = {};
    if (uname(&kernel) != 0) {
        fail("uname");
    }
    finish("nvram-boot batch=" + std::to_string(names.size()) + " kernel=" + kernel.release + "\n");
}

// A kernel may start init with 0 to 2 closed: held on /dev/null, they are never handed out by
// the opens below, where a dup2 onto 0 to 2 would overwrite them.
void claim_standard_descriptors()
{
    int fd = 0;
    while (fd <= 2) {
        fd = open("/dev/null", O_RDWR);
        if (fd < 0) {
            fail("open /dev/null");
        }
    }
    close(fd);
}

} // namespace

int main()
{
    if (mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr) != 0 && errno != EBUSY) {
        fail("mount /dev");
    }
    claim_standard_descriptors();
    const std::vector<std::string> batch = case_names();
    if (!batch.empty()) {
        run_batch(batch);
    }
    const std::string results = run_case("/case");
    finish("nvram-boot " + results.substr(0, results.find('\n') + 1),
           results.substr(results.find('\n') + 1));
}
