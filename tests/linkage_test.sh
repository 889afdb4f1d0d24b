#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool is built for its target and links the C library alone (libc, and the dynamic loader
# where the target's libc keeps a symbol there, as armhf does its stack guard), or nothing at all
# when it is static. A musl build holds nothing of glibc. From the target's row of the table: the
# ELF machine; a static build's LOAD alignment (64 KiB on aarch64, so that it loads on a kernel
# with 64 KiB pages); on 32-bit ARM the architecture the build claims, and the float ABI.
# With "hardened", hardening-check must find every protection but control-flow integrity, which
# takes a C library built for it.
#   linkage_test.sh TOOL TARGET|host dynamic|static|musl [hardened]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1 target=$2 kind=$3 hardened=${4-}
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
[ "$kind" != musl ] || ! grep -aq GLIBC_ "$tool" || fail "a musl tool holds a GLIBC_ version string"

if [ "$target" != host ]; then
    read -r elf align cpu_arch deb < <("$root/scripts/target" "$target" elf align cpu_arch deb)
    machine=$(readelf -h "$tool" | awk -F: '$1 ~ /Machine/ {n = split($2, w, " "); print w[n]}')
    [ "$machine" = "$elf" ] || fail "built for $machine, not $elf"
    if [ "$kind" != dynamic ] && [ "$align" != - ]; then
        aligns=$(readelf -lW "$tool" | awk '$1 == "LOAD" {print $NF}' | sort -u | tr '\n' ' ')
        [ "$aligns" = "$align " ] || fail "LOAD segments aligned to $aligns, not $align"
    fi
    if [ "$cpu_arch" != - ]; then
        attributes=$(readelf -A "$tool")
        grep -q "Tag_CPU_arch: $cpu_arch\$" <<<"$attributes" || fail "does not say Tag_CPU_arch: $cpu_arch: $attributes"
        vfp_args=no
        ! grep -q 'Tag_ABI_VFP_args: VFP registers' <<<"$attributes" || vfp_args=yes
        [ "$vfp_args" = "$([ "$deb" = armhf ] && echo yes || echo no)" ] ||
            fail "passes floats in VFP registers: $vfp_args, for $deb"
    fi
fi
if [ "$hardened" = hardened ]; then
    report=$(hardening-check "$tool" || true)
    missing=$(grep ': no' <<<"$report" | grep -v 'Control flow integrity' || true)
    [ -n "$report" ] && [ -z "$missing" ] || fail "hardening-check: $report"
fi
echo "ok: $tool ($target, $kind) needs '${needed}'${hardened:+, hardened}"
