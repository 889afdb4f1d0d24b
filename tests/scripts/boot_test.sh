#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# scripts/boot-nvram's one-tool run, which users make and the kernel table (a batch) does not:
# the image's text on stdout, status 0, and the driver's record of one open, one read and one
# release. As root, a guest that root readied boots for an ordinary user too. Then the failures
# after a boot starts: a qemu that crashes is 1, never "cannot run here", and a clone whose
# driver does not build fails, though a cache that it shares holds a good driver newer than its
# sources. Status 77 where no guest boots here.
#   boot_test.sh SOURCE_DIR TOOL TARGET
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=scripts/lib/cache
. "$(dirname "$0")/../../scripts/lib/cache"
src=$1 tool=$2 arch=$3
S="$src/scripts" boot="$src/scripts/boot-nvram" B=boot-nvram
printf 'x' >"$work/image"
read_size=$(sed -n 's/^inline constexpr std::size_t CONTRACT_READ_SIZE = \([0-9]*\);$/\1/p' "$src/tests/contract.h")
[ -n "$read_size" ] || fail "tests/contract.h states no CONTRACT_READ_SIZE"

status=0
out=$("$boot" --arch "$arch" --image "$work/image" --trace "$work/trace" -- "$tool" 2>"$work/err") || status=$?
[ "$status" -ne 77 ] || cannot_run "$(cat "$work/err")"
record=$(sed 's/ largefile=[01]//' "$work/trace" 2>/dev/null || true)
if [ "$status" -ne 0 ] || [ "$out" != x ] || [ -s "$work/err" ] ||
    [ "$record" != $'open flags=0\nread count='"$read_size"$'\nrelease' ]; then
    flunk "$B: one tool: status $status, stdout '$out', stderr: $(cat "$work/err"), record: $record"
fi

# It still answers what it can boot.
qemu=$("$S/target" "$arch" qemu_system)
mkdir "$work/crash"
printf '#!/bin/sh\ncase "$*" in *help*) exec %s "$@" ;; esac\nkill -SEGV $$\n' "$(command -v "$qemu")" >"$work/crash/$qemu"
chmod +x "$work/crash/$qemu"
check "$B: qemu crashes" 1 "^$B: $qemu failed \(139\): .*; its console ended: " \
    env PATH="$work/crash:$PATH" "$boot" --arch "$arch" --image "$work/image" -- "$tool"

# The clone builds into a copy of the guest that the boot above readied, good driver and all, so
# that the shared cache is only read.
guest="guest-$("$S/suite")-$arch"
mkdir "$work/cache"
cp -a "$(cache_dir)/$guest" "$work/cache/"

# A guest that root readied boots for an ordinary user with the same cache, which that user may
# read and not write: its lock too. The tree and the tool are copied where that user can read.
if [ "$(id -u)" -eq 0 ]; then
    shared="$work/shared"
    mkdir -p "$shared/tree/tests/kernel" "$shared/tmp"
    cp -r "$src/scripts" "$src/cmake" "$shared/tree/"
    cp -r "$src/tests/kernel/driver" "$src/tests/kernel/init.cpp" "$shared/tree/tests/kernel/"
    cp "$tool" "$shared/tool"
    cp -a "$work/cache" "$shared/cache"
    : >"$shared/cache/$guest.lock"
    chmod -R a+rX,go-w "$shared"
    chmod 1777 "$shared/tmp"
    chmod a+rx "$work"
    status=0
    out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent TMPDIR="$shared/tmp" \
        NVRAM_CACHE_DIR="$shared/cache" "$shared/tree/scripts/boot-nvram" --arch "$arch" --image "$work/image" -- "$shared/tool" 2>"$work/err") ||
        status=$?
    if [ "$status" -ne 0 ] || [ "$out" != x ]; then
        flunk "$B: a guest that root readied, booted by nobody: status $status, stdout '$out', stderr: $(cat "$work/err")"
    fi
fi
clone="$work/another clone"
mkdir -p "$clone/tests/kernel"
cp -r "$src/scripts" "$src/cmake" "$clone/"
cp -r "$src/tests/kernel/driver" "$src/tests/kernel/init.cpp" "$clone/tests/kernel/"
echo '#error a broken driver' >>"$clone/tests/kernel/driver/hal_nvram.c"
touch -d '2001-02-03 04:05:06' "$clone/tests/kernel/driver/"*
check "guest-kernel: another clone's driver" 1 "^guest-kernel: the test driver does not build for " \
    env NVRAM_CACHE_DIR="$work/cache" "$clone/scripts/guest-kernel" "$arch" "$work/guest"
finish "boot-nvram on $arch"
