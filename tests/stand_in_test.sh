#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The stand-ins' own failures, each one line on stderr with its status, never a status that
# could pass for the tool's: usage errors 2, a command that cannot be run 126 or 127, a stand-in
# that cannot be had 77. scripts/with-nvram always; scripts/boot-nvram too when TARGET is given.
# And every script's --help, which prints its usage and does nothing else, and a mistake in the
# arguments of each, which is one line and 2.
#   stand_in_test.sh SOURCE_DIR TOOL [TARGET]
set -euo pipefail
# Interrupted, it stops and removes its folder.
# shellcheck source=scripts/supervise
. "$(dirname "$0")/../scripts/supervise"
src=$1 tool=$2 arch=${3-}
with="$src/scripts/with-nvram" boot="$src/scripts/boot-nvram"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0
printf 'x' >"$work/image"

# A path as it stands in a pattern: a checkout's or TMPDIR's may hold any character.
literal() { sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$1"; }
w=$(literal "$work")

# name | expected status | stderr must match | command
check() {
    local name=$1 want=$2 pattern=$3 status=0 err
    shift 3
    err=$("$@" 2>&1 >/dev/null) || status=$?
    if [ "$status" -ne "$want" ] || ! grep -Eq "$pattern" <<<"$err" || [ "$(wc -l <<<"$err")" -ne 1 ]; then
        echo "FAIL: $name: status $status (want $want), stderr: $err" >&2
        failed=1
    fi
}

# script | its usage line: --help prints it on stdout, with nothing on stderr, status 0, and
# runs none of the programs that the script's work would.
mkdir "$work/bin"
for program in cmake apt-get dpkg-query hyperfine qemu-system-arm qemu-system-aarch64 unshare mmdebstrap bwrap; do
    printf '#!/bin/sh\necho %s >>"%s"\n' "$program" "$work/ran" >"$work/bin/$program"
    chmod +x "$work/bin/$program"
done
check_help() {
    local script=$1 usage=$2 option status out err
    for option in -h --help; do
        status=0
        out=$(PATH="$work/bin:$PATH" "$src/$script" "$option" 2>"$work/err") || status=$?
        err=$(cat "$work/err")
        if [ "$status" -ne 0 ] || ! grep -Fq -- "$usage" <<<"$out" || [ -n "$err" ] || [ -e "$work/ran" ]; then
            echo "FAIL: $script $option: status $status, stderr: $err, ran: $(cat "$work/ran" 2>/dev/null)" >&2
            failed=1
            rm -f "$work/ran"
        fi
    done
}
check_help scripts/test "scripts/test"
check_help scripts/try "scripts/try [ARG...]"
check_help bench/run "bench/run --quick"
check_help scripts/install-packages "scripts/install-packages"
check_help scripts/musl-sysroot "scripts/musl-sysroot TARGET"
check_help scripts/guest-kernel "scripts/guest-kernel [--suite SUITE] TARGET [DIR]"
check_help scripts/fetch-debs "scripts/fetch-debs --arch ARCH [--suite SUITE] --into DIR"
check_help scripts/suite "scripts/suite --names"
check_help scripts/left-out "scripts/left-out"
check_help scripts/debian-root "scripts/debian-root [--bind DIR]... SUITE [-- COMMAND [ARG...]]"
check_help scripts/target "scripts/target NAME FIELD..."
check_help scripts/with-nvram "scripts/with-nvram MODE [OPTION]... -- COMMAND"
check_help scripts/boot-nvram "scripts/boot-nvram --arch TARGET MODE [OPTION]... -- TOOL"
check_help scripts/release "scripts/release"
check_help scripts/usage "scripts/usage SCRIPT"
check_help scripts/failed-tests "scripts/failed-tests LOG"
check_help bench/measure "bench/measure LABEL RUNS CSV NAME COMMAND"
check_help .ci/run ".ci/run"
check_help scripts/with-nvram-inside "run scripts/with-nvram instead"

S="$src/scripts"
check "test: no such step" 2 "^test: no step --bogus: give one of format " "$S/test" --bogus
check "bench/run: unknown argument" 2 "^bench/run: unknown argument --bogus: give --quick or nothing" "$src/bench/run" --bogus
check "install-packages: an argument" 2 "^install-packages: takes no argument, not --bogus " "$S/install-packages" --bogus
check "musl-sysroot: unknown option" 2 "^musl-sysroot: unknown option --bogus " "$S/musl-sysroot" --bogus
# The lists that the scripts name in their messages, from the tables that hold them.
targets=$("$S/target" --names | tr '\n' ' ')
kernels=$("$S/target" --names flavour | tr '\n' ' ')
suites=$("$S/suite" --names | tr '\n' ' ')
suite=${suites%% *}
hosts=$("$S/suite" --names host | tr '\n' ' ')
kernels_only=$("$S/suite" --names kernels | head -n 1)
[ -n "$targets" ] && [ -n "$kernels" ] && [ -n "$suite" ] && [ -n "$hosts" ] && [ -n "$kernels_only" ] ||
    { echo "FAIL: no targets, kernels, suites, hosts or kernels-only suites in the tables" >&2; exit 1; }
check "musl-sysroot: Debian's name" 2 "^musl-sysroot: no target arm64: give one of ${targets% }\$" "$S/musl-sysroot" arm64
check "guest-kernel: unknown option" 2 "^guest-kernel: unknown option --bogus " "$S/guest-kernel" --bogus
check "guest-kernel: no kernel" 2 "^guest-kernel: no target x86_64 with a kernel: give one of ${kernels% }\$" "$S/guest-kernel" x86_64 "$work/guest"
check "guest-kernel: a DIR with --can" 2 "^guest-kernel: give a TARGET, and the DIR to copy the guest into, or --can TARGET " "$S/guest-kernel" --can armhf "$work/guest"
check "guest-kernel: no such suite" 2 "^suite: no suite sid: give one of ${suites% }\$" "$S/guest-kernel" --suite sid armhf
check "guest-kernel: no suite" 2 "^guest-kernel: --suite wants a SUITE: one of ${suites% }" "$S/guest-kernel" --suite
check "fetch-debs: no such suite" 2 "^suite: no suite sid: give one of ${suites% }\$" "$S/fetch-debs" --arch armhf --suite sid --show musl Version
check "test: a kernels-only suite" 2 "^test: $kernels_only serves its kernels alone: boot them with scripts/boot-nvram --suite $kernels_only, or give one of ${hosts% }\$" "$S/test" --suite "$kernels_only"
# A kernels-only release's driver builds in its root, which a run inside another root cannot make:
# with nothing cached, it names the command that readies it, with the caller's cache folder.
mkdir "$work/no cache"
for served in $kernels; do
    ! "$S/suite" --serves "$served" "$kernels_only" 2>/dev/null || break
done
check "guest-kernel: --can, inside a root" 77 "^guest-kernel: the $kernels_only kernels' test driver builds in the $kernels_only root, which takes root: ready it with sudo NVRAM_CACHE_DIR=$(literal "$(printf '%q' "$work/no cache")") scripts/guest-kernel --suite $kernels_only\$" \
    env NVRAM_DEBIAN_ROOT="${hosts%% *}" NVRAM_CACHE_DIR="$work/no cache" "$S/guest-kernel" --suite "$kernels_only" --can "$served"
check "suite: no such role" 2 "^suite: no role builds: give host or kernels\$" "$S/suite" --names builds
check "debian-root: --bind no folder" 2 "^debian-root: --bind wants a folder of the host, not $w/none\$" "$S/debian-root" --bind "$work/none" "$suite"
check "test: no such suite" 2 "^suite: no suite sid: give one of ${suites% }\$" "$S/test" --suite sid
check "debian-root: no suite" 2 "^debian-root: give a SUITE: one of ${suites% } " "$S/debian-root"
check "debian-root: no --" 2 "^debian-root: give the command after --, as in: debian-root $suite -- scripts/test\$" "$S/debian-root" "$suite" true
check "suite: unknown option" 2 "^suite: unknown option --bogus " "$S/suite" --bogus
check "fetch-debs: unknown option" 2 "^fetch-debs: unknown option --bogus " "$S/fetch-debs" --bogus
check "fetch-debs: no --into" 2 "^fetch-debs: give --into DIR\$" "$S/fetch-debs" --arch armhf musl
check "target: unknown option" 2 "^target: unknown option --bogus " "$S/target" --bogus
check "target: Debian's name" 2 "^target: no target arm64: give one of ${targets% }\$" "$S/target" arm64 deb
check "release: an argument" 2 "^release: takes no argument, not --bogus " "$S/release" --bogus
check "left-out: an argument" 2 "^left-out: takes no argument, not --bogus " "$S/left-out" --bogus
check "suite: --serves with no target" 2 "^suite: give --serves TARGET \[NAME\] " "$S/suite" --serves
check "usage: no script" 2 "^usage: give the SCRIPT whose usage to print " "$S/usage"
check "failed-tests: no log" 2 "^failed-tests: give the LOG to read " "$S/failed-tests"
check "measure: too few arguments" 2 "^measure: give LABEL RUNS CSV and NAME COMMAND pairs " "$src/bench/measure" x
check "usage: no such script" 2 "^usage: no such script: $w/none\$" "$S/usage" "$work/none"
check "target: not ELF" 1 "^target: not an ELF file: $w/image\$" "$S/target" --of "$work/image"

# The failed tests that scripts/test names, from ctest's list as CMake 3.25 writes it and as
# 3.31 does, with the test's labels after its status.
printf '%s\n' "The following tests FAILED:" "	  3 - release (Failed)" \
    "	 49 - kernel:Device/EndToEnd.StdoutAndStatus/Text  # GetParam() = Text (Failed) kernel" \
    "	 50 - linkage (Timeout)" "Errors while running CTest" >"$work/ctest.log"
named=$("$S/failed-tests" "$work/ctest.log")
if [ "$named" != $'release\nkernel:Device/EndToEnd.StdoutAndStatus/Text\nlinkage' ]; then
    echo "FAIL: failed-tests names: $named" >&2
    failed=1
fi

# The kernel versions that fetch-debs lists, newest first, from apt-cache madison's output as it
# pads it: a version shorter than the column comes with spaces before it. The apt state is made
# as fetched already, so that neither the host's sources nor the network come into it.
mkdir -p "$work/apt" "$work/apt-cache/apt-$suite-armhf"
: >"$work/apt-cache/apt-$suite-armhf/updated"
cat >"$work/apt/apt-cache" <<'MADISON'
#!/bin/sh
cat <<'OUT'
linux-image-armmp | 6.12.100-1~bpo12+1 | http://mirror.invalid/debian bookworm-backports/main armhf Packages
linux-image-armmp |  6.1.195-1 | http://mirror.invalid/debian bookworm/main armhf Packages
linux-image-armmp |  6.1.195-1 | http://mirror.invalid/debian-security bookworm-security/main armhf Packages
OUT
MADISON
chmod +x "$work/apt/apt-cache"
listed=$(PATH="$work/apt:$PATH" NVRAM_CACHE_DIR="$work/apt-cache" "$S/fetch-debs" --arch armhf --suite "$suite" --versions linux-image-armmp 2>&1) || true
if [ "$listed" != $'6.12.100-1~bpo12+1\n6.1.195-1' ]; then
    echo "FAIL: fetch-debs --versions lists: $listed" >&2
    failed=1
fi

# A suite's sources are the host's mirrors of its archive, updates and security, with the suite
# in place of the host's codename; the host's backports would change the kernel that it boots.
host=$(. /etc/os-release && echo "$VERSION_CODENAME")
mkdir "$work/indextargets"
printf '#!/bin/sh\nprintf "%%s\\n" "http://mirror.invalid/debian/ %s main" "http://mirror.invalid/debian/ %s-backports main" "http://mirror.invalid/debian/ %s-updates main" "http://mirror.invalid/debian-security/ %s-security main"\n' \
    "$host" "$host" "$host" "$host" >"$work/indextargets/apt-get"
chmod +x "$work/indextargets/apt-get"
sources=$(PATH="$work/indextargets:$PATH" "$S/suite" --sources "$suite" 2>&1) || true
want="deb http://mirror.invalid/debian-security/ $suite-security main
deb http://mirror.invalid/debian/ $suite main
deb http://mirror.invalid/debian/ $suite-updates main"
if [ "$sources" != "$want" ]; then
    echo "FAIL: suite --sources $suite gives: $sources" >&2
    failed=1
fi

# An index that the mirror does not serve: an updates or security one is passed over and named,
# and the rest fetched; the archive itself gone names the suite's line to drop. The fake apt-get
# lists the host's mirrors as above and answers an update 404 for each dist in $GONE that the
# sources still name. Each case: its name, the dists gone, the status, its lines (a ; between
# two), the dists that the sources keep.
cat >"$work/indextargets/apt-get.update" <<'UPDATE'
#!/bin/sh
[ "$1" = indextargets ] && exec "$(dirname "$0")/apt-get.list"
for word; do case $word in Dir::Etc::SourceList=*) list=${word#*=} ;; esac; done
status=0
for dist in $GONE; do
    if grep -q " $dist " "$list"; then
        echo "E: Failed to fetch http://mirror.invalid/debian/dists/$dist/main/binary-armhf/Packages  404  Not Found"
        status=100
    fi
done
exit $status
UPDATE
mv "$work/indextargets/apt-get" "$work/indextargets/apt-get.list"
mv "$work/indextargets/apt-get.update" "$work/indextargets/apt-get"
chmod +x "$work/indextargets/apt-get"
while IFS='|' read -r name gone status line left; do
    rm -rf "$work/unserved" && mkdir "$work/unserved"
    got=0
    out=$(PATH="$work/indextargets:$work/apt:$PATH" GONE="${gone//SUITE/$suite}" NVRAM_CACHE_DIR="$work/unserved" \
        "$S/fetch-debs" --arch armhf --suite "$suite" --versions linux-image-armmp 2>&1 >/dev/null) || got=$?
    kept=$(cut -d ' ' -f 3 "$work/unserved/apt-$suite-armhf/sources.list" | tr '\n' ' ')
    line=${line//;/$'\n'}
    if [ "$got" != "$status" ] || [ "$out" != "${line//SUITE/$suite}" ] || [ "$kept" != "${left//SUITE/$suite}" ]; then
        echo "FAIL: $name: status $got, kept $kept, said: $out" >&2
        failed=1
    fi
done <<'CASES'
all served||0||SUITE-security SUITE SUITE-updates 
security gone|SUITE-security|0|fetch-debs: the mirror serves no SUITE-security index for armhf: passed over|SUITE SUITE-updates 
updates and security gone|SUITE-updates SUITE-security|0|fetch-debs: the mirror serves no SUITE-security index for armhf: passed over;fetch-debs: the mirror serves no SUITE-updates index for armhf: passed over|SUITE 
archive gone|SUITE|1|fetch-debs: the mirror serves no SUITE for armhf any more: drop its line from scripts/suites.txt|SUITE-security SUITE SUITE-updates 
CASES

printf '#!/bin/sh\necho "mount: refused" >&2\nexit 32\n' >"$work/mount"
chmod +x "$work/mount"
W="with-nvram"
w=$w
check "$W: no arguments" 2 "^$W: no mode: give --image FILE" "$with"
check "$W: no mode" 2 "^$W: no mode" "$with" -- true
check "$W: no such image" 2 "^$W: no such image: $w/none\$" "$with" --image "$work/none" -- true
check "$W: --image with no file" 2 "^$W: --image wants FILE\$" "$with" --image -- true
check "$W: two modes" 2 "^$W: one mode only: --missing, then --unreadable\$" "$with" --missing --unreadable -- true
check "$W: bad --char" 2 "^$W: --char wants null, zero or full\$" "$with" --char tty -- true
check "$W: bad --stdout" 2 "^$W: --stdout wants full, closed or broken\$" "$with" --missing --stdout pipe -- true
check "$W: bad --sigpipe" 2 "^$W: --sigpipe wants ignored\$" "$with" --missing --sigpipe default -- true
check "$W: bad --stdin" 2 "^$W: --stdin wants closed\$" "$with" --missing --stdin full -- true
check "$W: no --" 2 "^$W: put -- before the command: true\$" "$with" --missing true
check "$W: a file before the mode" 2 "^$W: $w/image: give a mode first \(--image FILE, --missing, --unreadable or --char NAME\)\$" \
    "$with" "$work/image" -- true
check "$W: image a folder" 2 "^$W: not a regular file: $w\$" "$with" --image "$work" -- true
check "$W: no command" 2 "^$W: no command after --\$" "$with" --missing --
check "$W: unknown option" 2 "^$W: unknown option --bogus" "$with" --bogus --missing -- true
check "$W: a driver's option" 2 "^$W: --chunk needs a real driver: use scripts/boot-nvram\$" "$with" --missing --chunk 3 -- true
check "$W: a batch" 2 "^$W: --cases needs a real driver: use scripts/boot-nvram\$" "$with" --cases "$work" -- true
check "$W: command not found" 127 "^$W: cannot run no-such-command: not found in PATH\$" "$with" --missing -- no-such-command
check "$W: no such command file" 127 "^$W: cannot run $w/none: no such file\$" "$with" --missing -- "$work/none"
check "$W: command not executable" 126 "^$W: cannot run $w/image: not executable\$" "$with" --missing -- "$work/image"
check "$W: command a directory" 126 "^$W: cannot run $w: a directory\$" "$with" --missing -- "$work"
check "$W-inside: wrong arguments" 2 "^$W-inside: takes MODE SOURCE STDOUT STDIN SIGPIPE -- COMMAND; " "$S/with-nvram-inside" missing
# Where the kernel gives no user namespace (a chroot), the set-up is never reached.
if unshare --user --map-root-user --mount true 2>/dev/null; then
    check "$W: set-up fails" 77 "^$W: cannot set up the stand-in /dev: tmpfs on /dev\$" \
        env PATH="$work:$PATH" "$with" --missing -- true
else
    echo "skipped: $W: set-up fails, as there is no user namespace here"
    check "$W: no user namespace" 77 "^$W: this kernel allows no user namespace here" "$with" --missing -- true
fi

if [ -n "$arch" ]; then
    B="boot-nvram"
    tool_re=$(literal "$tool")
    check "$B: no arguments" 2 "^$B: no mode" "$boot"
    check "$B: no arch" 2 "^$B: give --arch TARGET: one of " "$boot" --missing -- "$tool"
    check "$B: unknown arch" 2 "^$B: --arch wants one of .*, not mips\$" "$boot" --arch mips --missing -- "$tool"
    check "$B: unknown suite" 2 "^suite: no suite sid: give one of ${suites% }\$" "$boot" --arch "$arch" --suite sid --missing -- "$tool"
    check "$B: bad chunk" 2 "^$B: --chunk wants a number from 1\$" "$boot" --arch "$arch" --image "$tool" --chunk 0 -- "$tool"
    check "$B: no folder of cases" 2 "^$B: no such folder of cases: $w/none\$" "$boot" --arch "$arch" --cases "$work/none" -- "$tool"
    mkdir "$work/cases"
    check "$B: no case in the folder" 2 "^$B: no case in " "$boot" --arch "$arch" --cases "$work/cases" -- "$tool"
    check "$B: spill without chunk" 2 "^$B: --spill needs --chunk N" "$boot" --arch "$arch" --image "$tool" --spill -- "$tool"
    check "$B: bad stdout" 2 "^$B: --stdout wants full, closed or broken\$" "$boot" --arch "$arch" --missing --stdout pipe -- "$tool"
    check "$B: no --" 2 "^$B: put -- before the command: $tool_re\$" "$boot" --arch "$arch" --missing "$tool"
    check "$B: no such tool" 2 "^$B: no such tool: /nonexistent\$" "$boot" --arch "$arch" --missing -- /nonexistent
    check "$B: host executable" 2 "^$B: /bin/sh is not an $arch executable: it is x86_64\$" "$boot" --arch "$arch" --missing -- /bin/sh
    check "$B: not an executable" 2 "^$B: not an ELF executable: $w/image\$" "$boot" --arch "$arch" --missing -- "$work/image"
    # Another target with a kernel, of the same machine where there is one: armel and armhf
    # differ only in their float ABI, and a hard-float tool on an ARMv6 dies of SIGILL.
    other=''
    for t in $("$S/target" --names qemu_system); do
        [ "$t" != "$arch" ] || continue
        [ -n "$other" ] || other=$t
        if [ "$("$S/target" "$t" elf)" = "$("$S/target" "$arch" elf)" ]; then
            other=$t
            break
        fi
    done
    [ -n "$other" ] || { echo "FAIL: no target but $arch has a kernel" >&2; failed=1; }
    check "$B: tool for another target" 2 "^$B: $tool_re is not an $other executable: it is $arch\$" \
        "$boot" --arch "$other" --missing -- "$tool"
    check "$B: trace cannot be written" 2 "^$B: cannot write the trace to $w/none/trace\$" \
        "$boot" --arch "$arch" --missing --trace "$work/none/trace" -- "$tool"
    check "$B: console cannot be written" 2 "^$B: cannot write the console to $w/none/console\$" \
        "$boot" --arch "$arch" --missing --console "$work/none/console" -- "$tool"
    # Package lists that cannot be fetched, into an empty cache; the host's apt sources still read.
    printf '#!/bin/sh\n[ "$1" != indextargets ] || exec %s "$@"\necho "E: no network" >&2\nexit 100\n' "$(command -v apt-get)" >"$work/apt-get"
    chmod +x "$work/apt-get"
    check "$B: no kernel to be had" 77 "^$B: no kernel for $arch: fetch-debs: apt-get update for " \
        env PATH="$work:$PATH" NVRAM_CACHE_DIR="$work/cache" "$boot" --arch "$arch" --missing -- "$tool"

    # The one-tool run that users make, which the kernel table (a batch) does not: the image's
    # text on stdout, status 0, and the driver's record of one open, one read and one release.
    status=0
    out=$("$boot" --arch "$arch" --image "$work/image" --trace "$work/trace" -- "$tool" 2>"$work/err") || status=$?
    record=$(sed 's/ largefile=[01]//' "$work/trace" 2>/dev/null || true)
    if [ "$status" -eq 77 ] && [ "${CI:-}" != true ]; then
        echo "skipped: $B runs no guest here: $(cat "$work/err")"
    elif [ "$status" -ne 0 ] || [ "$out" != x ] || [ -s "$work/err" ] ||
        [ "$record" != $'open flags=0\nread count=8192\nrelease' ]; then
        echo "FAIL: $B: one tool: status $status, stdout '$out', stderr: $(cat "$work/err"), record: $record" >&2
        failed=1
    fi
    if [ "$status" -ne 77 ]; then
        # Once the boot has started, a qemu that crashes is a failure, never "cannot run here";
        # it still answers what it can boot.
        qemu=$("$S/target" "$arch" qemu_system)
        mkdir "$work/crash"
        printf '#!/bin/sh\ncase "$*" in *help*) exec %s "$@" ;; esac\nkill -SEGV $$\n' "$(command -v "$qemu")" >"$work/crash/$qemu"
        chmod +x "$work/crash/$qemu"
        check "$B: qemu crashes" 1 "^$B: $qemu failed \(139\): .*; its console ended: " \
            env PATH="$work/crash:$PATH" "$boot" --arch "$arch" --image "$work/image" -- "$tool"
        # Clones that share a cache each boot their own driver: one that does not build fails,
        # though the good one that the run above left in the cache is newer than its sources.
        clone="$work/another clone"
        mkdir -p "$clone/tests/kernel"
        cp -r "$src/scripts" "$src/cmake" "$clone/"
        cp -r "$src/tests/kernel/driver" "$src/tests/kernel/init.cpp" "$clone/tests/kernel/"
        echo '#error a broken driver' >>"$clone/tests/kernel/driver/hal_nvram.c"
        touch -d '2001-02-03 04:05:06' "$clone/tests/kernel/driver/"*
        check "guest-kernel: another clone's driver" 1 "^guest-kernel: the test driver does not build for " \
            env NVRAM_CACHE_DIR="$("$S/fetch-debs" --cache-dir)" "$clone/scripts/guest-kernel" "$arch" "$work/guest"
    fi
fi
[ "$failed" -eq 0 ] || exit 1
echo "ok: the stand-ins' failures ${arch:+(and boot-nvram on $arch)}"
