// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The nvram-dump developers
// The whole userspace of a scripts/boot-nvram guest: it loads the modules, sets up
// /dev/hal_nvram, runs the tool once, writes what the tool printed, its status and the driver's
// record to the results disk, and powers off.
//
// The results disk holds a ustar archive, which the host unpacks with tar: "stdout", "stderr",
// "trace" (the driver's record) and, last, "status", the tool's status and a newline; or
// "error", one line, when the guest could not run the case.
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
// order of their names, each with the driver loaded afresh. Each case's results go on the disk
// as it ends, in cases/NAME/, so that what ran before a crash is still there; a case is whole
// once its status is there. Then "batch" says how many cases ran, and on which kernel: the count,
// a space and the kernel's release.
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
#include <cstdlib>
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
constexpr std::size_t BLOCK = 512;
constexpr std::size_t PREFIX_SIZE = 155; // a ustar header's room for a member's folder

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

// Adds MEMBERS to the results disk's archive and powers off.
[[noreturn]] void finish(const std::string &members);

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

// A number in a ustar header's field of WIDTH bytes: octal digits, zero-padded, then a NUL.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a field's place, its width, a number
void put_octal(std::string &header, std::size_t at, std::size_t width, std::size_t value)
{
    header[at + width - 1] = '\0';
    for (std::size_t digit = width - 1; digit-- > 0; value /= 8) {
        header[at + digit] = static_cast<char>('0' + value % 8);
    }
}

// Bytes that fill whole blocks.
std::size_t whole_blocks(std::size_t size)
{
    return (size + BLOCK - 1) / BLOCK * BLOCK;
}

// A ustar member: a regular file DIR/FILE (DIR in the header's prefix), 0644 and root's, then
// BYTES padded to a whole number of blocks.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a member's folder, name and bytes
std::string tar_member(const std::string &dir, const std::string &file, const std::string &bytes)
{
    std::string header(BLOCK, '\0');
    file.copy(&header[0], 100);               // name
    put_octal(header, 100, 8, 0644);          // mode
    put_octal(header, 108, 8, 0);             // uid
    put_octal(header, 116, 8, 0);             // gid
    put_octal(header, 124, 12, bytes.size()); // size
    put_octal(header, 136, 12, 0);            // mtime
    header.replace(148, 8, 8, ' ');           // the checksum, as spaces while it is summed
    header[156] = '0';                        // typeflag: a regular file
    header.replace(257, 5, "ustar");          // magic, its NUL already there
    header.replace(263, 2, "00");             // version
    dir.copy(&header[345], PREFIX_SIZE);      // prefix
    std::size_t sum = 0;
    for (const char byte : header) {
        sum += static_cast<unsigned char>(byte);
    }
    put_octal(header, 148, 7, sum);
    std::string data = bytes;
    data.resize(whole_blocks(bytes.size()), '\0');
    return header + data;
}

[[noreturn]] void stop(const std::string &error)
{
    finish(tar_member("", "error", error + "\n"));
}

[[noreturn]] void fail(const std::string &what)
{
    stop(what + ": " + std::strerror(errno));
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
                fd = open(disk, O_RDWR | O_CLOEXEC);
            }
        }
        if (fd < 0) {
            usleep(50000);
        }
    }
    return fd;
}

// Where the archive on DISK ends: at its first zero block, as the disk starts zero-filled.
off_t archive_end(int disk)
{
    const std::string end(BLOCK, '\0');
    std::string header = end;
    off_t at = 0;
    while (pread(disk, &header[0], BLOCK, at) == static_cast<ssize_t>(BLOCK) && header != end) {
        const auto size =
            static_cast<std::size_t>(std::strtoull(header.substr(124, 12).c_str(), nullptr, 8));
        at += static_cast<off_t>(BLOCK + whole_blocks(size));
    }
    return at;
}

// Adds MEMBERS at the end of the disk's archive; true once they are on the disk for good.
bool append(const std::string &members)
{
    const int disk = open_results_disk();
    if (disk < 0) {
        return false;
    }
    const bool written = lseek(disk, archive_end(disk), SEEK_SET) >= 0 &&
                         write_all(disk, members) && fsync(disk) == 0;
    close(disk);
    return written;
}

void finish(const std::string &members)
{
    // An error before the disk is there has no way out but the missing results, which the host
    // reports too.
    append(members);
    sync();
    reboot(RB_POWER_OFF);
    _exit(1);
}

// Runs the case in DIR; its results are members of DIR's folder in the archive (without the
// leading slash), the status last.
std::string run_case(const std::string &dir)
{
    const std::string into = dir.substr(1);
    if (into.size() > PREFIX_SIZE) {
        stop("a case's folder longer than a ustar header holds: " + dir);
    }
    const Case c = read_case(dir);
    if (c.argv.empty()) {
        stop("no command in " + dir);
    }
    for (const std::string &m : c.modules) {
        load_module(m);
    }
    set_up_node(c);
    const int status = run_tool(c);
    return tar_member(into, "stdout", slurp("/out/stdout")) +
           tar_member(into, "stderr", slurp("/out/stderr")) +
           tar_member(into, "trace", slurp(CONTROL_NODE)) +
           tar_member(into, "status", std::to_string(status) + "\n");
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

// Each case's results go on the disk as the case ends; "batch", last, says how many ran, and on
// which kernel.
[[noreturn]] void run_batch(const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        // On a virt machine the disk comes with the first case's virtio modules.
        if (!append(run_case("/cases/" + name))) {
            fail("write the results of " + name);
        }
        tear_down_node();
    }
    struct utsname kernel = {};
    if (uname(&kernel) != 0) {
        fail("uname");
    }
    finish(tar_member("", "batch", std::to_string(names.size()) + " " + kernel.release + "\n"));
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
    finish(run_case("/case"));
}
