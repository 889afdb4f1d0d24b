#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The stand-ins' own mistakes and failures, each one line on stderr with its status, never a
# status that could pass for the tool's: usage errors 2, a command that cannot be run 126 or
# 127, a stand-in that the machine refuses 77, a step of its own that fails 1. Then with-nvram's modes, its /dev and its images from
# a pipe, through the tree's copy and an installed one, as an ordinary user and, run as root,
# as root too. scripts/boot-nvram's mistakes too, those found before a boot, when TARGET is given.
#   stand_ins_test.sh SOURCE_DIR TOOL [TARGET]
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1 tool=$2 arch=${3-}
S="$src/scripts" with="$src/scripts/with-nvram" boot="$src/scripts/boot-nvram"
printf 'x' >"$work/image"

# Stand-ins that refuse the mounts whose words match a pattern, and unshare.
mkdir "$work/refusing-tmpfs" "$work/refusing-bind" "$work/refusing-unshare"
real_mount=$(type -P mount)
for refused in tmpfs:'*tmpfs*' bind:'*--bind*'; do
    printf '#!/bin/sh\ncase "$*" in %s) echo "mount: refused" >&2; exit 32 ;; esac\nexec %s "$@"\n' \
        "${refused#*:}" "$real_mount" >"$work/refusing-${refused%%:*}/mount"
done
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/refusing-unshare/unshare"
chmod +x "$work"/refusing-*/*
W="with-nvram"
# name | status | stderr's one line | arguments of with-nvram
while IFS='|' read -r name want pattern args; do
    # The row's words as a shell reads them, the folder's path quoted.
    eval "set -- ${args//WORK/\"\$work\"}"
    check "$W: $name" "$want" "^$W: ${pattern//WORK/$w}\$" "$with" "$@"
done <<'ROWS'
no arguments|2|no mode: give --image FILE, --missing, --unreadable, --denied or --char NAME|
no mode|2|no mode: give --image FILE, --missing, --unreadable, --denied or --char NAME|-- true
no such image|2|no such image: WORK/none|--image WORK/none -- true
--image with no file|2|--image wants FILE|--image -- true
two modes|2|one mode only: --missing, then --unreadable|--missing --unreadable -- true
two modes, one new|2|one mode only: --denied, then --missing|--denied --missing -- true
bad --char|2|--char wants null, zero or full|--char tty -- true
bad --stdout|2|--stdout wants full, closed or broken|--missing --stdout pipe -- true
bad --sigpipe|2|--sigpipe wants ignored|--missing --sigpipe default -- true
bad --stdin|2|--stdin wants closed|--missing --stdin full -- true
--stdout twice|2|--stdout given twice|--missing --stdout full --stdout broken -- true
--stdin twice|2|--stdin given twice|--missing --stdin closed --stdin closed -- true
--sigpipe twice|2|--sigpipe given twice|--sigpipe ignored --missing --sigpipe ignored -- true
no --|2|put -- before the command: true|--missing true
a file before the mode|2|WORK/image: give a mode first \(--image FILE, --missing, --unreadable, --denied or --char NAME\)|WORK/image -- true
image a folder|2|not a regular file or a pipe: WORK|--image WORK -- true
image a device|2|not a regular file or a pipe: /dev/null|--image /dev/null -- true
no command|2|no command after --|--missing --
unknown option|2|unknown option --bogus \(see with-nvram --help\)|--bogus --missing -- true
boot-nvram's refusal|2|--refused needs a real driver, which with-nvram has not: its node is a file|--refused -- true
a driver's option|2|--chunk needs a real driver, which with-nvram has not: its node is a file|--missing --chunk 3 -- true
a batch|2|--cases needs a real driver, which with-nvram has not: its node is a file|--cases WORK -- true
command not found|127|cannot run no-such-command: not found in PATH|--missing -- no-such-command
no such command file|127|cannot run WORK/none: no such file|--missing -- WORK/none
command not executable|126|cannot run WORK/image: not executable|--missing -- WORK/image
command a directory|126|cannot run WORK: a directory|--missing -- WORK
ROWS
check "$W: a pipe over 1 MiB" 2 "^$W: the image from /dev/fd/[0-9]+ is over 1048576 bytes: give a file\$" \
    "$with" --image <(head -c 1048577 /dev/zero) -- true
check "$W: no file in TMPDIR for a pipe" 2 "^$W: cannot keep the image from /dev/fd/[0-9]+: no file can be made in TMPDIR \($w/none\): set TMPDIR to a folder that you may write\$" \
    env TMPDIR="$work/none" "$with" --image <(printf 'serial=1\0') -- true
check "$W-inside: wrong arguments" 2 "^$W-inside: takes MODE SOURCE STDOUT STDIN SIGPIPE -- COMMAND; run with-nvram instead " \
    "$S/with-nvram-inside" missing
check "boot-nvram: with-nvram's mode" 2 "^boot-nvram: --denied is the namespace stand-in's: give --user, and the tool runs as a user that the node refuses\$" \
    "$boot" --denied -- true
# name | boot-nvram's arguments: each option once; checked before anything else.
while IFS='|' read -r option args; do
    # shellcheck disable=SC2086 # the row's words are the arguments
    check "boot-nvram: $option twice" 2 "^boot-nvram: $option given twice\$" "$boot" $args -- true
done <<'ROWS'
--arch|--arch aarch64 --missing --arch armhf
--chunk|--chunk 1 --missing --chunk 2
--trace|--trace a --missing --trace b
--console|--console a --console a --missing
--user|--user --missing --user
--spill|--chunk 1 --spill --spill --missing
ROWS

# The scripts as a user has them, where any user may read them (the checkout may be root's own):
# a copy of the tree's, and one laid out as the package installs it, reached through a link.
mkdir -p "$work/tree/scripts/lib" "$work/tree/cmake" "$work/usr/bin" "$work/usr/libexec/with-nvram" "$work/bin"
cp "$S/with-nvram" "$S/with-nvram-inside" "$S/usage" "$S/target" "$work/tree/scripts/"
cp "$S/lib/stand-in-options" "$work/tree/scripts/lib/"
cp "$src/cmake/targets.txt" "$work/tree/cmake/"
cp "$S/with-nvram" "$work/usr/bin/"
cp "$S/with-nvram-inside" "$S/usage" "$S/target" "$S/lib/stand-in-options" "$work/usr/libexec/with-nvram/"
grep -v '^#' "$src/cmake/targets.txt" >"$work/usr/libexec/with-nvram/targets.txt"
ln -s "$work/usr/bin/with-nvram" "$work/bin/with-nvram"
cp "$tool" "$work/nvram-dump"
chmod -R a+rX "$work"
# An image that the user may not read, named before anything runs.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
: >"$work/unreadable"
chmod 000 "$work/unreadable"
check "$W: an image it may not read" 2 "^$W: cannot read the image: $w/unreadable\$" \
    "${as_user[@]}" "$work/tree/scripts/with-nvram" --image "$work/unreadable" -- true

# Installed, through the link on PATH: --help is with-nvram's, and no message names the tree.
help=$(PATH="$work/bin:$PATH" with-nvram --help 2>&1) || true
[[ $help == *"  with-nvram MODE [OPTION]... -- COMMAND"* ]] || flunk "installed --help: $help"
for args in "" "--bogus -- true" "--chunk 3 -- true" "--missing -- no-such-command" "--image $work/none -- true"; do
    # shellcheck disable=SC2086 # the words are the arguments
    err=$(PATH="$work/bin:$PATH" with-nvram $args 2>&1 >/dev/null) || true
    if [ -z "$err" ] || grep -Eq 'scripts/|cmake/' <<<"$err"; then
        flunk "installed, with-nvram $args names the tree, or nothing: $err"
    fi
done

# A copy of the one file, without its helpers, says so.
cp "$S/with-nvram" "$work/alone"
check "$W: without its helpers" 1 "^$W: its helpers are not beside $w/alone: install the with-nvram package, or run it from nvram-dump's source tree\$" \
    "$work/alone" --missing -- true

# Where no namespace can be had, one line names the cause: a refused unshare, with and without
# CAP_SYS_ADMIN (root in a container); and as a user, where user namespaces are off by sysctl.
check "$W: mount denied with CAP_SYS_ADMIN" 77 "^$W: mount is denied here despite CAP_SYS_ADMIN \(a container's security profile" \
    unshare --user --map-root-user env PATH="$work/refusing-unshare:$PATH" "$with" --missing -- true
check "$W: root without CAP_SYS_ADMIN" 77 "^$W: no CAP_SYS_ADMIN and no user namespace here \(a container's default\): give the container CAP_SYS_ADMIN" \
    unshare --user --map-root-user env PATH="$work/refusing-unshare:$PATH" \
    setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin "$with" --missing -- true
# As root: a user namespace of uids 0 and 1, whose count of user namespaces is 0; uid 1 runs it.
# Its maps are written from outside once it is made, which it waits for.
off_by_sysctl() {
    local pid mapped=yes status=0
    rm -f "$work/made" "$work/mapped"
    mkfifo "$work/made" "$work/mapped"
    # Mapped only after its exec, the shell has no capabilities in the namespace: its uid 0 gets
    # them by an exec once it is mapped.
    # shellcheck disable=SC2016 # expanded by the shells in the namespace
    unshare --user sh -c 'echo >"$0" && read -r _ <"$1" && s=$2 && shift 2 && exec sh -c "$s" - "$@"' "$work/made" "$work/mapped" \
        'echo 0 >/proc/sys/user/max_user_namespaces && exec setpriv --reuid=1 --regid=1 --clear-groups "$@"' "$@" &
    pid=$!
    read -r _ <"$work/made"
    echo "0 0 2" >"/proc/$pid/uid_map" || mapped=no
    echo "0 0 2" >"/proc/$pid/gid_map" || mapped=no
    echo >"$work/mapped"
    wait "$pid" || status=$?
    [ "$mapped" = yes ] || return 1
    return "$status"
}
# A Debian root (bubblewrap) gives a read-only /proc/sys, where no count can be set: the host's
# run tries the row.
if [ "$(id -u)" -eq 0 ] && ! off_by_sysctl true 2>/dev/null; then
    echo "note: /proc/sys cannot be written in a user namespace here: the sysctl row is not tried"
elif [ "$(id -u)" -eq 0 ]; then
    check "$W: user namespaces off by sysctl" 77 "^$W: user namespaces are off here \(sysctl user.max_user_namespaces = 0\): raise it, or run as root\$" \
        off_by_sysctl "$work/tree/scripts/with-nvram" --missing -- true
fi

# The stand-in /dev that the command sees, in each mode. Run as root, as root and as nobody; the
# kind of namespace as each gets it: root a plain one, where its uid 0 is the host's, a user a
# user namespace (uid 0 in it is the caller's uid outside).
if [ "$(id -u)" -eq 0 ]; then
    users=(root nobody)
else
    users=("$(id -un)")
fi
host_log=''
[ ! -e /dev/log ] || host_log=log
# What the command lists of /dev, besides the node.
devs=$(printf '%s\n' fd full null random stderr stdin stdout tty urandom zero $host_log | LC_ALL=C sort | xargs)
printf 'serial=1\nmac=2\n\0past the end' >"$work/good"
head -c 100000 /dev/zero | tr '\0' x >"$work/large"
printf '\0' >>"$work/large"
# A pipe's image is kept in TMPDIR, which each user may write here.
mkdir -m 1777 "$work/tmp"
for user in "${users[@]}"; do
    as=(env TMPDIR="$work/tmp")
    [ "$user" = "$(id -un)" ] || as=(setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups "${as[@]}")
    if [ "$user" = root ]; then
        uid_map="0 0 4294967295"
    else
        uid_map="0 $(id -u "$user") 1"
    fi
    # The namespace as with-nvram asks for it, which the machine may refuse: after that, a 77
    # is a fault of the stand-in's.
    namespace=(--mount)
    [ "$user" = root ] || namespace=(--user --map-root-user --mount)
    said=$("${as[@]}" unshare "${namespace[@]}" true 2>&1) || cannot_run "no namespace here as $user: $said"
    for with in "$work/tree/scripts/with-nvram" "$work/bin/with-nvram"; do
        at="$user, ${with#"$work/"}"
        # name | status | stdout | the mode | the shell command it runs, or else the tool
        while IFS='|' read -r name want out mode run; do
            status=0
            # The tool is the command itself, so that one built for another machine runs through
            # with-nvram's own launcher.
            command=("$work/nvram-dump")
            [ -z "$run" ] || command=(sh -c "$run")
            # shellcheck disable=SC2086 # the mode's words are arguments, one a word
            got=$(cd "$work" && "${as[@]}" "$with" $mode -- "${command[@]}" 2>"$work/err") || status=$?
            if [ "$status" -ne "$want" ] || [ "$got" != "$(printf '%b' "$out")" ] || [ -s "$work/err" ]; then
                flunk "$at: $name: status $status (want $want), stdout: ${got:0:200}, stderr: $(head -c 300 "$work/err")"
            fi
        done <<ROWS
an image|0|serial=1\nmac=2|--image good|
a large image, whole|0|100001|--image large|wc -c </dev/hal_nvram
no node|255|open /dev/hal_nvram|--missing|
an unreadable node|255||--unreadable|
a node refused by permission|255|open /dev/hal_nvram|--denied|
refused with EACCES|1|cat: /dev/hal_nvram: Permission denied|--denied|exec cat /dev/hal_nvram 2>&1
a device|0||--char null|
a regular file, readable by all|0|-r--r--r--|--image good|exec stat -c %A /dev/hal_nvram
its /dev|0|$devs|--missing|echo \$(LC_ALL=C ls -A /dev)
its devices|0||--missing|exec test -c /dev/null -a -c /dev/zero -a -c /dev/full -a -c /dev/random -a -c /dev/urandom -a -c /dev/tty
its fd links|0|ok|--missing|echo ok | cat /dev/stdin
whose uid|0|$uid_map|--missing|read -r inside outside count </proc/self/uid_map; echo \$inside \$outside \$count
the command's status|42||--missing|exit 42
ROWS
        # An image from a pipe, as a test keeps its text, read once.
        status=0
        # shellcheck disable=SC2016 # expanded by the user's shell, whose pipe it is
        got=$("${as[@]}" bash -c '"$0" --image <(printf "serial=piped\0") -- "$1"' "$with" "$work/nvram-dump" 2>"$work/err") || status=$?
        if [ "$status" -ne 0 ] || [ "$got" != serial=piped ] || [ -s "$work/err" ]; then
            flunk "$at: a pipe's image: status $status, stdout: $got, stderr: $(cat "$work/err")"
        fi
        # shellcheck disable=SC2016 # as above
        got=$("${as[@]}" bash -c '"$0" --image <(head -c 1048576 /dev/zero) -- sh -c "wc -c </dev/hal_nvram; ls /proc/self/fd | wc -l"' "$with" 2>&1) || true
        [ "$got" = "$(printf '1048576\n%s' "$(sh -c 'ls /proc/self/fd | wc -l')")" ] || flunk "$at: a pipe of 1 MiB, or the descriptors the command gets: $got"
        # The image from stdin, which the command still gets, drained.
        # shellcheck disable=SC2016 # as above
        got=$("${as[@]}" bash -c 'printf "serial=1\0" | "$0" --image /dev/fd/0 -- sh -c "wc -c </dev/hal_nvram && test -e /proc/self/fd/0 && echo open"' "$with" 2>&1) || true
        [ "$got" = "$(printf '9\nopen')" ] || flunk "$at: the image from stdin, or stdin after it: $got"
    done
done
[ ! -e /dev/hal_nvram ] || flunk "the host's /dev has a hal_nvram"

# The host's /dev/log where it is a link, as systemd makes it: in a /dev of the test's own, which
# holds the devices that the stand-in binds.
# shellcheck disable=SC2016 # expanded by the shell in the namespace
got=$(unshare --user --map-root-user --mount sh -c 'exec 3</dev && mount -t tmpfs -o mode=755 none /dev &&
    for name in null zero full random urandom tty; do
        : >"/dev/$name" && mount --no-canonicalize --bind "/proc/self/fd/3/$name" "/dev/$name" || exit 1
    done && ln -s /run/the-journal /dev/log && exec "$@" 3<&-' - \
    "$work/tree/scripts/with-nvram" --missing -- readlink /dev/log 2>&1) || true
[ "$got" = /run/the-journal ] || flunk "the host's /dev/log link is not the stand-in's: $got"

# As PID 1, a container's entry point.
pid_ns=(unshare --pid --fork --mount --mount-proc)
[ "$(id -u)" -eq 0 ] || pid_ns=(unshare --user --map-root-user --pid --fork --mount --mount-proc)
status=0
got=$("${pid_ns[@]}" "$work/tree/scripts/with-nvram" --image "$work/good" -- sh -c 'wc -c </dev/hal_nvram; exit 3' 2>&1) || status=$?
if [ "$status" -ne 3 ] || [ "$got" != 28 ]; then
    flunk "as PID 1: status $status (want 3), output: $got"
fi

# The inside half run in a namespace whose mounts are shared with a sandbox of the test's own:
# the sandbox's /dev is as it was.
# shellcheck disable=SC2016 # expanded by the shell in the sandbox
got=$(unshare --user --map-root-user --mount --propagation unchanged sh -c 'mount --make-rshared / &&
    unshare --mount --propagation shared "$0" image "$1" "" "" "" -- true || exit
    grep -c " - tmpfs nvram-dev " /proc/self/mountinfo; test -e /dev/hal_nvram && echo "a node"; exit 0' \
    "$work/tree/scripts/with-nvram-inside" "$work/good" 2>&1) || true
[ "$got" = 0 ] || flunk "the stand-in's mounts reach a namespace that shares them: $got"

# Where a namespace can be had: mounts that the machine refuses are its lack, 77; a later step
# that fails is the stand-in's own, 1; each named.
check "$W: tmpfs refused" 77 "^$W: cannot set up the stand-in /dev: tmpfs on /dev: mount: refused\$" \
    env PATH="$work/refusing-tmpfs:$PATH" "$with" --missing -- true
check "$W: a bind that fails" 1 "^$W: cannot set up the stand-in /dev: bind of /dev/null\$" \
    env PATH="$work/refusing-bind:$PATH" "$with" --missing -- true

if [ -n "$arch" ]; then
    B="boot-nvram"
    tool_re=$(literal "$tool")
    check "$B: no arguments" 2 "^$B: no mode" "$boot"
    check "$B: no arch" 2 "^$B: give --arch TARGET: one of " "$boot" --missing -- "$tool"
    check "$B: unknown arch" 2 "^$B: --arch wants one of .*, not mips\$" "$boot" --arch mips --missing -- "$tool"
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
    [ -n "$other" ] || flunk "no target but $arch has a kernel"
    check "$B: tool for another target" 2 "^$B: $tool_re is not an $other executable: it is $arch\$" \
        "$boot" --arch "$other" --missing -- "$tool"
    check "$B: trace cannot be written" 2 "^$B: cannot write the trace to $w/none/trace\$" \
        "$boot" --arch "$arch" --missing --trace "$work/none/trace" -- "$tool"
    check "$B: console cannot be written" 2 "^$B: cannot write the console to $w/none/console\$" \
        "$boot" --arch "$arch" --missing --console "$work/none/console" -- "$tool"
    # Package lists that cannot be fetched, into an empty cache; the host's apt sources still read.
    # shellcheck disable=SC2016 # the stand-in's own words
    printf '#!/bin/sh\n[ "$1" != indextargets ] || exec %s "$@"\necho "E: no network" >&2\nexit 100\n' "$(command -v apt-get)" >"$work/apt-get"
    chmod +x "$work/apt-get"
    check "$B: no kernel to be had" 77 "^$B: no kernel for $arch: fetch-debs: apt-get update for " \
        env PATH="$work:$PATH" NVRAM_CACHE_DIR="$work/cache" "$boot" --arch "$arch" --missing -- "$tool"
fi
finish "the stand-ins' mistakes, with-nvram's modes and /dev as ${users[*]}${arch:+, and boot-nvram on $arch}"
