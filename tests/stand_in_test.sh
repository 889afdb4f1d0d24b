#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The stand-ins' own failures, each one line on stderr with its status, never a status that
# could pass for the tool's: usage errors 2, a command that cannot be run 126 or 127, a stand-in
# that cannot be had 77. scripts/with-nvram always; scripts/boot-nvram too when TARGET is given.
#   stand_in_test.sh SOURCE_DIR TOOL [TARGET]
set -euo pipefail
src=$1 tool=$2 arch=${3-}
with="$src/scripts/with-nvram" boot="$src/scripts/boot-nvram"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0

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

printf '#!/bin/sh\necho "mount: refused" >&2\nexit 32\n' >"$work/mount"
chmod +x "$work/mount"
printf 'x' >"$work/image"
W="with-nvram"
check "$W: no arguments" 2 "^$W: no mode: give --image FILE" "$with"
check "$W: no mode" 2 "^$W: no mode" "$with" -- true
check "$W: no such image" 2 "^$W: no such image: $work/none\$" "$with" --image "$work/none" -- true
check "$W: --image with no file" 2 "^$W: --image wants FILE\$" "$with" --image -- true
check "$W: two modes" 2 "^$W: one mode only: --missing, then --unreadable\$" "$with" --missing --unreadable -- true
check "$W: bad --char" 2 "^$W: --char wants null, zero or full\$" "$with" --char tty -- true
check "$W: bad --stdout" 2 "^$W: --stdout wants full or closed\$" "$with" --missing --stdout pipe -- true
check "$W: bad --stdin" 2 "^$W: --stdin wants closed\$" "$with" --missing --stdin full -- true
check "$W: no --" 2 "^$W: put -- before the command: true\$" "$with" --missing true
check "$W: no command" 2 "^$W: no command after --\$" "$with" --missing --
check "$W: unknown option" 2 "^$W: unknown option --bogus" "$with" --bogus --missing -- true
check "$W: a driver's option" 2 "^$W: --chunk needs a real driver: use scripts/boot-nvram\$" "$with" --missing --chunk 3 -- true
check "$W: command not found" 127 "^$W: cannot run no-such-command: not found in PATH\$" "$with" --missing -- no-such-command
check "$W: no such command file" 127 "^$W: cannot run $work/none: no such file\$" "$with" --missing -- "$work/none"
check "$W: command not executable" 126 "^$W: cannot run $work/image: not executable\$" "$with" --missing -- "$work/image"
check "$W: command a directory" 126 "^$W: cannot run $work: a directory\$" "$with" --missing -- "$work"
check "$W: set-up fails" 77 "^$W: cannot set up the stand-in /dev: bind of /dev\$" \
    env PATH="$work:$PATH" "$with" --missing -- true

if [ -n "$arch" ]; then
    B="boot-nvram"
    check "$B: no arguments" 2 "^$B: no mode" "$boot"
    check "$B: no arch" 2 "^$B: give --arch TARGET: one of " "$boot" --missing -- "$tool"
    check "$B: unknown arch" 2 "^$B: --arch wants one of .*, not mips\$" "$boot" --arch mips --missing -- "$tool"
    check "$B: bad chunk" 2 "^$B: --chunk wants a number from 1\$" "$boot" --arch "$arch" --image "$tool" --chunk 0 -- "$tool"
    check "$B: bad stdout" 2 "^$B: --stdout wants full or closed\$" "$boot" --arch "$arch" --missing --stdout pipe -- "$tool"
    check "$B: no --" 2 "^$B: put -- before the command: $tool\$" "$boot" --arch "$arch" --missing "$tool"
    check "$B: no such tool" 2 "^$B: no such tool: /nonexistent\$" "$boot" --arch "$arch" --missing -- /nonexistent
    check "$B: host executable" 2 "^$B: /bin/sh is not an $arch executable\$" "$boot" --arch "$arch" --missing -- /bin/sh
    check "$B: trace cannot be written" 2 "^$B: cannot write the trace to $work/none/trace\$" \
        "$boot" --arch "$arch" --missing --trace "$work/none/trace" -- "$tool"
    check "$B: no kernel to be had" 77 "^$B: no kernel for $arch" \
        env NVRAM_CACHE_DIR=/proc/nvram-cache "$boot" --arch "$arch" --missing -- "$tool"
fi
[ "$failed" -eq 0 ] || exit 1
echo "ok: the stand-ins' failures ${arch:+(and boot-nvram on $arch)}"
