#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool links the C library alone (libc, and the dynamic loader where the target's libc keeps
# a symbol there, as armhf does its stack guard), or nothing at all when it is static. A musl
# build is static and holds nothing of glibc; on aarch64 its segments stay aligned to 64 KiB, so
# that it loads on a kernel with 64 KiB pages.
# With "hardened", hardening-check must find every protection but control-flow integrity, which
# takes a C library built for it.
#   linkage_test.sh TOOL dynamic|static|musl [hardened]
set -euo pipefail
tool=$1 kind=$2 hardened=${3-}
fail() { echo "FAIL: $tool: $*" >&2; exit 1; }
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case $kind in
    dynamic)
        for lib in $needed; do
            [[ $lib =~ ^(libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$ ]] || fail "needs $lib"
        done
        [[ " $needed" == *" libc.so.6 "* ]] || fail "does not need libc.so.6: '$needed'" ;;
    static | musl)
        [ -z "$needed" ] || fail "a static tool needs '$needed'"
        ! readelf -l "$tool" | grep -q INTERP || fail "a static tool has an interpreter" ;;
    *) fail "unknown kind $kind" ;;
esac
if [ "$kind" = musl ]; then
    ! grep -aq GLIBC_ "$tool" || fail "a musl tool holds a GLIBC_ version string"
    if readelf -h "$tool" | grep -q 'Machine: *AArch64'; then
        aligns=$(readelf -lW "$tool" | awk '$1 == "LOAD" {print $NF}' | sort -u | tr '\n' ' ')
        [ "$aligns" = "0x10000 " ] || fail "LOAD segments aligned to $aligns, not 64 KiB"
    fi
fi
if [ "$hardened" = hardened ]; then
    report=$(hardening-check "$tool" || true)
    missing=$(grep ': no' <<<"$report" | grep -v 'Control flow integrity' || true)
    [ -n "$report" ] && [ -z "$missing" ] || fail "hardening-check: $report"
fi
echo "ok: $tool needs '${needed}'${hardened:+, hardened}"
