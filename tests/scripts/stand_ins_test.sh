#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# with-nvram as scripts meet it: its modes, as an ordinary user and, run as root, as root too;
# what the command leaves running, which is still answered after with-nvram has returned, and
# the supervisor that goes with it; with-nvram interrupted at any point, which leaves no process
# and no file behind; the signals that it passes on and the deaths that it gives back; an i386
# program's calls, answered on amd64; and the host's /dev as it was. scripts/boot-nvram's
# mistakes too, those found before a boot, when TARGET is given.
#   stand_ins_test.sh SOURCE_DIR TOOL WITH_NVRAM [TARGET]
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1 tool=$2 arch=${4-}
S="$src/scripts" boot="$src/scripts/boot-nvram"
printf 'x' >"$work/image"
[ ! -e /dev/hal_nvram ] || cannot_run "this machine has a /dev/hal_nvram of its own: the test checks that with-nvram makes none"
skipped=()

# with-nvram and the tool where any user may run them (the build may be in root's home).
cp "$3" "$work/with-nvram"
cp "$tool" "$work/nvram-dump"
with=$work/with-nvram
printf 'serial=1\nmac=2\n\0past the end' >"$work/good"
head -c 100000 /dev/zero | tr '\0' x >"$work/large"
printf '\0' >>"$work/large"
# The folder that the runs work in and the one they are given as TMPDIR, both empty throughout.
mkdir "$work/cwd" "$work/tmp"
chmod -R a+rX "$work"

# Runs a command, and says how it ended as its parent sees it: "exit N", or "signal N" (with
# " core" where it dumped one); "timed out" after SECONDS, when it is killed. With a SIGNAL, that
# is sent to it alone after DELAY microseconds (0: at once).
#   ended SECONDS SIGNAL DELAY COMMAND [ARG...]
ended() {
    perl -e '
        my ($limit, $signal, $delay) = (shift, shift, shift);
        my $pid = fork // die "fork: $!\n";
        if ($pid == 0) { exec { $ARGV[0] } @ARGV or exit 127 }
        $SIG{ALRM} = sub { kill KILL => $pid; waitpid $pid, 0; print "timed out\n"; exit 1 };
        alarm $limit;
        if ($signal ne "") { select undef, undef, undef, $delay / 1e6 if $delay; kill $signal => $pid }
        waitpid $pid, 0;
        my $s = $?;
        print $s & 127 ? "signal " . ($s & 127) . ($s & 128 ? " core" : "") : "exit " . ($s >> 8), "\n"' -- "$@"
}

# The processes of one run: those with its MARK in their environment, which with-nvram, its
# supervisor and the command's processes all inherit.
marked() {
    grep -lszxF -- "NVRAM_TEST_RUN=$1" /proc/[0-9]*/environ | sed 's|^/proc/||; s|/environ$||' || true
}
none_marked() { [ -z "$(marked "$1")" ]; }

# Whether COMMAND holds within SECONDS.
within() {
    local tries=$(($1 * 50))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.02
    done
}

# What the runs left in the folders they were given: nothing.
left_files() { find "$work/cwd" "$work/tmp" -mindepth 1 | head -n 5 | xargs; }

# The modes, as each user gets them.
if [ "$(id -u)" -eq 0 ]; then
    users=(root nobody)
else
    users=("$(id -un)")
fi
for user in "${users[@]}"; do
    as=()
    [ "$user" = "$(id -un)" ] || as=(setpriv --reuid="$user" --regid="$(id -gn "$user")" --clear-groups)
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
            flunk "$user: $name: status $status (want $want), stdout: ${got:0:200}, stderr: $(head -c 300 "$work/err")"
        fi
    done <<'ROWS'
an image|0|serial=1\nmac=2|--image good|
a large image, whole|0|100001|--image large|wc -c </dev/hal_nvram
a character device, readable by all|0|cr--r--r--|--image good|exec stat -c %A /dev/hal_nvram
no node|255|open /dev/hal_nvram|--missing|
no node to test|0|none|--missing|test -e /dev/hal_nvram || echo none
an unreadable node|255||--unreadable|
whose reads fail with EISDIR|1|cat: /dev/hal_nvram: Is a directory|--unreadable|exec cat /dev/hal_nvram 2>&1
a node refused by permission|255|open /dev/hal_nvram|--denied|
refused with EACCES|1|cat: /dev/hal_nvram: Permission denied|--denied|exec cat /dev/hal_nvram 2>&1
refused, of mode 0000|0|c---------|--denied|exec stat -c %A /dev/hal_nvram
a device|0||--char null|
the command's status|42||--missing|exit 42
ROWS
    # An image from a pipe, as a test keeps its text, read once.
    status=0
    # shellcheck disable=SC2016 # expanded by the user's shell, whose pipe it is
    got=$("${as[@]}" bash -c '"$0" --image <(printf "serial=piped\0") -- "$1"' "$with" "$work/nvram-dump" 2>"$work/err") || status=$?
    if [ "$status" -ne 0 ] || [ "$got" != serial=piped ] || [ -s "$work/err" ]; then
        flunk "$user: a pipe's image: status $status, stdout: $got, stderr: $(cat "$work/err")"
    fi
    # The command gets the caller's descriptors, the pipe's too, and none of with-nvram's.
    # shellcheck disable=SC2016 # as above
    got=$("${as[@]}" bash -c '"$0" --image <(head -c 1048576 /dev/zero) -- sh -c "wc -c </dev/hal_nvram; ls /proc/self/fd | xargs"' "$with" 2>&1) || true
    # shellcheck disable=SC2016 # as above
    fds=$("${as[@]}" bash -c 'sh -c "ls /proc/self/fd | xargs" - <(:)')
    [ "$got" = "$(printf '1048576\n%s' "$fds")" ] || flunk "$user: a pipe of 1 MiB, or the descriptors the command gets: $got (want 1048576, then $fds)"
    # The image from stdin, which the command still gets, drained.
    # shellcheck disable=SC2016 # as above
    got=$("${as[@]}" bash -c 'printf "serial=1\0" | "$0" --image /dev/fd/0 -- sh -c "wc -c </dev/hal_nvram && test -e /proc/self/fd/0 && echo open"' "$with" 2>&1) || true
    [ "$got" = "$(printf '9\nopen')" ] || flunk "$user: the image from stdin, or stdin after it: $got"
done

# As PID 1, a container's entry point.
pid_ns=(unshare --pid --fork --mount --mount-proc)
[ "$(id -u)" -eq 0 ] || pid_ns=(unshare --user --map-root-user --pid --fork --mount --mount-proc)
if said=$("${pid_ns[@]}" true 2>&1); then
    status=0
    got=$("${pid_ns[@]}" "$with" --image "$work/good" -- sh -c 'wc -c </dev/hal_nvram; exit 3' 2>&1) || status=$?
    if [ "$status" -ne 3 ] || [ "$got" != 28 ]; then
        flunk "as PID 1: status $status (want 3), output: $got"
    fi
else
    echo "note: no PID namespace here, and the row as PID 1 is not tried: $said"
fi

# What the command leaves running reads the node after with-nvram has returned with the
# command's status, and the supervisor, with-nvram's own process, stays until it has ended.
with_file=$(readlink -f "$with")
status=0
# shellcheck disable=SC2016 # expanded by the command
(cd "$work/cwd" && exec env NVRAM_TEST_RUN="$work: left" "$with" --image "$work/good" -- \
    sh -c '(sleep 2; cat /dev/hal_nvram >"$0") </dev/null >/dev/null 2>&1 & exit 7' "$work/left") || status=$?
[ ! -e "$work/left" ] || flunk "with-nvram returned only once what its command left running had read the node"
supervisors=0
for pid in $(marked "$work: left"); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$with_file" ] || supervisors=$((supervisors + 1))
done
[ "$status" -eq 7 ] || flunk "a command that leaves a process running: status $status (want 7)"
[ "$supervisors" -eq 1 ] || flunk "with-nvram has returned, and $supervisors supervisors run (want 1) for what its command left running"
within 10 none_marked "$work: left" || flunk "processes of with-nvram's left after what its command left running ended: $(marked "$work: left" | xargs)"
cmp -s "$work/left" "$work/good" || flunk "what the command left running read the node as: $(od -c "$work/left" 2>&1 | head -n 3)"
# The supervisor keeps none of the caller's descriptors: a command substitution ends with the
# command, whatever it leaves running.
start=${EPOCHREALTIME/[.,]/}
status=0
got=$(env NVRAM_TEST_RUN="$work: substitution" "$with" --missing -- sh -c 'sleep 3 >/dev/null 2>&1 &') || status=$?
took=$(((${EPOCHREALTIME/[.,]/} - start) / 1000))
if [ "$status" -ne 0 ] || [ -n "$got" ] || [ "$took" -ge 2000 ]; then
    flunk "\$(with-nvram ...) of a command that leaves a process running: status $status, output: $got, in $took ms (want 0, none, at once)"
fi

# Interrupted at any point, from its first millisecond on, with-nvram dies of the signal, and
# leaves no process of its own or of the command's, and no file: SIGINT and SIGTERM go on to the
# command, and after a SIGKILL the supervisor ends the command.
signals=(INT TERM KILL)
declare -A number=([INT]=2 [TERM]=15 [KILL]=9)
for ((round = 0; round < 30; round++)); do
    signal=${signals[round % 3]}
    delay=0
    [ "$round" -lt 6 ] || delay=$((RANDOM % 8000))
    mark="$work: round $round"
    # shellcheck disable=SC2016 # expanded by the command
    command=(sh -c 'cat /dev/hal_nvram >/dev/null; exec sleep 20')
    run=(ended 3 "$signal" "$delay" env NVRAM_TEST_RUN="$mark" TMPDIR="$work/tmp" "$with")
    if [ $((round / 3 % 2)) -eq 0 ]; then
        from=a\ file
        (cd "$work/cwd" && "${run[@]}" --image "$work/good" -- "${command[@]}" >"$work/ended" 2>"$work/err") || true
    else
        from=a\ pipe
        (cd "$work/cwd" && "${run[@]}" --image <(printf 'serial=piped\0') -- "${command[@]}" >"$work/ended" 2>"$work/err") || true
    fi
    got=$(cat "$work/ended")
    at="round $round: SIG$signal after $delay us, the image from $from"
    [ "$got" = "signal ${number[$signal]}" ] || flunk "$at: with-nvram ended as: $got (want signal ${number[$signal]})"
    said=$(grep "^with-nvram:" "$work/err" || true)
    [ -z "$said" ] || flunk "$at: with-nvram said: $said"
    if ! within 3 none_marked "$mark"; then
        flunk "$at: processes left: $(marked "$mark" | xargs)"
        marked "$mark" | xargs -r kill -KILL 2>/dev/null || true
    fi
    [ -z "$(left_files)" ] || flunk "$at: files left: $(left_files)"
done

# Signals that reach with-nvram alone go on to the command (its parent is the supervisor, whose
# parent is with-nvram); a command's death is with-nvram's own, with no core where the caller
# would have one.
cores=yes core_limit=$(ulimit -c)
ulimit -c unlimited 2>/dev/null || cores="a core file's size cannot be raised here"
case $(cat /proc/sys/kernel/core_pattern) in
    '|'* | */*) cores="cores go elsewhere (kernel.core_pattern $(cat /proc/sys/kernel/core_pattern))" ;;
esac
[ "$cores" = yes ] || echo "note: $cores, and that a death leaves none is not tried"
# shellcheck disable=SC2016 # expanded by the command
find_with='with_nvram=$(sed -n "s/^PPid:[[:space:]]*//p" "/proc/$PPID/status"); '
# shellcheck disable=SC2016 # as above
wait_a_while='n=0; while [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done; exit 1'
# name | how it ends | the command
while IFS='|' read -r name want run; do
    got=$(cd "$work/cwd" && ended 20 '' 0 "$with" --missing -- sh -c "$find_with${run//WAIT/$wait_a_while}" 2>"$work/err")
    if [ "$got" != "$want" ] || [ -s "$work/err" ]; then
        flunk "$name: with-nvram ended as: $got (want $want), stderr: $(head -c 300 "$work/err")"
    fi
    [ "$cores" != yes ] || [ -z "$(left_files)" ] || flunk "$name: files left: $(left_files)"
    rm -rf "${work:?}/cwd/"*
done <<'ROWS'
the command's status|exit 7|exit 7
SIGTERM passed on|exit 115|trap 'exit 115' TERM; kill -TERM "$with_nvram"; WAIT
SIGINT passed on|exit 102|trap 'exit 102' INT; kill -INT "$with_nvram"; WAIT
SIGHUP passed on|exit 101|trap 'exit 101' HUP; kill -HUP "$with_nvram"; WAIT
SIGQUIT passed on|exit 103|trap 'exit 103' QUIT; kill -QUIT "$with_nvram"; WAIT
killed by the SIGTERM passed on|signal 15|kill -TERM "$with_nvram"; exec sleep 5
killed by SIGQUIT, with no core|signal 3|ulimit -c 0; kill -QUIT $$
killed by SIGSEGV, with no core|signal 11|ulimit -c 0; kill -SEGV $$
ROWS
# The command's SIGPIPE is at its default, whatever the caller's, unless --sigpipe ignored.
# name | how it ends | with-nvram's options
while IFS='|' read -r name want options; do
    # shellcheck disable=SC2086 # the options' words are arguments
    got=$(trap '' PIPE && cd "$work/cwd" && ended 20 '' 0 "$with" --image "$work/good" $options -- "$work/nvram-dump" 2>/dev/null)
    [ "$got" = "$want" ] || flunk "$name: with-nvram ended as: $got (want $want)"
done <<'ROWS'
SIGPIPE at its default, where the caller ignores it|signal 13|--stdout broken
SIGPIPE ignored, as asked|exit 255|--stdout broken --sigpipe ignored
ROWS
ulimit -c "$core_limit"

# The i386 ABI on amd64: a program that makes its calls through int $0x80, of the test's own.
if [ "$(uname -m)" != x86_64 ]; then
    skipped+=("the i386 ABI (this machine is $(uname -m), not amd64)")
elif ! type -P as ld >/dev/null; then
    skipped+=("the i386 ABI (no as and ld to build its program: install binutils)")
elif ! { as --32 -o "$work/i386_open.o" "$src/tests/i386_open.s" && ld -m elf_i386 -o "$work/i386_open" "$work/i386_open.o"; } 2>"$work/err"; then
    fail "the i386 program does not build: $(cat "$work/err")"
else
    status=0
    timeout 10 "$work/i386_open" >/dev/null 2>&1 || status=$?
    if [ "$status" -eq 126 ]; then
        skipped+=("the i386 ABI (this kernel runs no i386 program: ia32_emulation)")
    elif [ "$status" -ne 2 ]; then
        flunk "the i386 program, on the host's /dev: status $status (want 2, ENOENT)"
    else
        # name | the mode | status: the open's errno, or 100 and the read's | stdout: that image
        while IFS='|' read -r name mode want image; do
            status=0
            # shellcheck disable=SC2086 # the mode's words are arguments
            (cd "$work" && timeout 10 "$with" $mode -- "$work/i386_open" >"$work/out" 2>"$work/err") || status=$?
            if [ "$status" -ne "$want" ] || [ -s "$work/err" ] ||
                { [ -n "$image" ] && ! cmp -s "$work/out" "$work/$image"; } || { [ -z "$image" ] && [ -s "$work/out" ]; }; then
                flunk "i386: $name: status $status (want $want), stdout: $(head -c 100 "$work/out" | od -c | head -n 2), stderr: $(cat "$work/err")"
            fi
        done <<'ROWS'
an image|--image good|0|good
no node: ENOENT|--missing|2|
refused: EACCES|--denied|13|
unreadable: the read's EISDIR|--unreadable|121|
ROWS
    fi
fi

check "boot-nvram: with-nvram's mode" 2 "^boot-nvram: --denied is with-nvram's: give --user, and the tool runs as a user that the node refuses\$" \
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

# The supervisor of the command substitution above has ended with what its command left.
within 5 none_marked "$work: substitution" || flunk "processes of with-nvram's left after what a command substitution's command left running ended: $(marked "$work: substitution" | xargs)"

# The host as it was: no node in its /dev, and a call on the node's name that with-nvram does
# not answer (chmod, as root) reaches the host's /dev, where there is none, not the device.
if [ "$(id -u)" -eq 0 ]; then
    mode=$(stat -c %a /dev/zero)
    status=0
    "$with" --char zero -- sh -c 'chmod 600 /dev/hal_nvram' 2>/dev/null || status=$?
    if [ "$(stat -c %a /dev/zero)" != "$mode" ]; then
        chmod "$mode" /dev/zero
        flunk "chmod of the node under --char zero changed the host's /dev/zero (now mode $mode again)"
    fi
    [ "$status" -eq 1 ] || flunk "chmod of the node under --char zero: status $status (want 1: the host has no node)"
fi
[ ! -e /dev/hal_nvram ] || flunk "the host's /dev has a hal_nvram"
[ "$failed" -ne 0 ] || [ ${#skipped[@]} -eq 0 ] || cannot_run "not tried here: $(printf '%s; ' "${skipped[@]}")"
finish "with-nvram's modes as ${users[*]}, what its command leaves running, its interruptions, signals and deaths, the i386 ABI and the host's /dev${arch:+, and boot-nvram on $arch}"
