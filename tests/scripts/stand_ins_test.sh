#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The stand-ins' own mistakes and failures, each one line on stderr with its status, never a
# status that could pass for the tool's: usage errors 2, a command that cannot be run 126 or
# 127, a stand-in that cannot be had 77. scripts/with-nvram always; scripts/boot-nvram's too,
# those found before a boot, when TARGET is given.
#   stand_ins_test.sh SOURCE_DIR TOOL [TARGET]
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1 tool=$2 arch=${3-}
S="$src/scripts" with="$src/scripts/with-nvram" boot="$src/scripts/boot-nvram"
printf 'x' >"$work/image"

printf '#!/bin/sh\necho "mount: refused" >&2\nexit 32\n' >"$work/mount"
chmod +x "$work/mount"
W="with-nvram"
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
    check "$W: no user namespace" 77 "^$W: this kernel allows no user namespace here" "$with" --missing -- true
fi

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
fi
finish "the stand-ins' mistakes${arch:+, and boot-nvram on $arch}"
