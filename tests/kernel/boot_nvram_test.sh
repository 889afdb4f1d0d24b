#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/boot-nvram's own failures: a usage error gives 2, and a guest that cannot be had gives
# 77 with one line on stderr, never a status that could pass for the tool's.
#   boot_nvram_test.sh SOURCE_DIR ARCH TOOL
set -euo pipefail
src=$1 arch=$2 tool=$3
boot="$src/scripts/boot-nvram"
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

check "no arguments" 2 '^usage: boot-nvram' "$boot"
check "no mode" 2 '^usage: boot-nvram' "$boot" --arch "$arch" -- "$tool"
check "unknown arch" 2 '^usage: boot-nvram' "$boot" --arch mips --missing -- "$tool"
check "bad chunk" 2 '^usage: boot-nvram' "$boot" --arch "$arch" --image "$tool" --chunk 0 -- "$tool"
check "bad stdout" 2 '^usage: boot-nvram' "$boot" --arch "$arch" --missing --stdout pipe -- "$tool"
check "missing tool" 2 '^usage: boot-nvram' "$boot" --arch "$arch" --missing -- /nonexistent
check "host executable" 2 "is not an $arch executable" "$boot" --arch "$arch" --missing -- /bin/sh
check "no kernel to be had" 77 "^boot-nvram: no kernel for $arch" \
    env NVRAM_CACHE_DIR=/proc/nvram-cache "$boot" --arch "$arch" --missing -- "$tool"
[ "$failed" -eq 0 ] && echo "ok: boot-nvram's failures"
