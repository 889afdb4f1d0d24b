#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The tool, or the host's with-nvram, is built for its target and links the C library alone
# (libc, and the dynamic loader where the target's libc keeps a symbol there, as armhf does its
# stack guard; no C++ library), or nothing at all when it is static. A musl build holds nothing
# of glibc. From the target's row of the table: the ELF machine and, on 32-bit ARM, the float
# ABI; a static build's LOAD alignment (64 KiB on aarch64, so that it loads on a kernel with
# 64 KiB pages); the architecture the build claims, and on 32-bit ARM the floating point
# (VFPv3-D16 on armhf, none on armel) and no NEON.
# With "hardened", a glibc tool calls the fortified printf (__printf_chk), as the binary shows
# (musl has no fortified calls); an aarch64 tool signs its return addresses (paciasp); and a
# native dynamic one passes hardening-check, but for control-flow integrity, which takes a C
# library built for it.
#   linkage_test.sh TOOL TARGET|host dynamic|musl [hardened]
#   linkage_test.sh WITH-NVRAM host dynamic
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/scripts/lib.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$1 target=$2 kind=$3 hardened=${4-}
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case $kind in
    dynamic)
        for lib in $needed; do
            [[ $lib =~ ^(libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$ ]] || fail "needs $lib"
        done
        [[ " $needed" == *" libc.so.6 "* ]] || fail "does not need libc.so.6: '$needed'" ;;
    musl)
        [ -z "$needed" ] || fail "a static tool needs '$needed'"
        ! readelf -l "$tool" | grep -q INTERP || fail "a static tool has an interpreter" ;;
    *) fail "unknown kind $kind" ;;
esac
[ "$kind" != musl ] || ! grep -aq GLIBC_ "$tool" || fail "a musl tool holds a GLIBC_ version string"

elf=''
if [ "$target" != host ]; then
    facts=$("$root/scripts/target" "$target" elf float align cpu_arch fp_arch gnu) || fail "no target $target"
    read -r elf float align cpu_arch fp_arch gnu <<<"$facts"
    built_for=$("$root/scripts/target" --of "$tool") || fail "built for no target of the table"
    [ "$built_for" = "$target" ] || fail "built for $built_for, not $target"
    if [ "$kind" != dynamic ] && [ "$align" != - ]; then
        aligns=$(readelf -lW "$tool" | awk '$1 == "LOAD" {print $NF}' | sort -u | tr '\n' ' ')
        [ "$aligns" = "$align " ] || fail "LOAD segments aligned to $aligns, not $align"
    fi
    if [ "$cpu_arch" != - ]; then
        attributes=$(readelf -A "$tool")
        grep -q "Tag_CPU_arch: $cpu_arch\$" <<<"$attributes" || fail "does not say Tag_CPU_arch: $cpu_arch: $attributes"
        vfp_args=soft
        ! grep -q 'Tag_ABI_VFP_args: VFP registers' <<<"$attributes" || vfp_args=hard
        [ "$vfp_args" = "$float" ] || fail "passes floats the $vfp_args-float way, not $float"
        fp=$(sed -n 's/^ *Tag_FP_arch: //p' <<<"$attributes")
        [ "${fp:--}" = "$fp_arch" ] || fail "asks for floating point ${fp:-of none}, not ${fp_arch/#-/none}"
        ! grep -q 'Tag_Advanced_SIMD_arch' <<<"$attributes" || fail "asks for NEON: $(grep 'Tag_Advanced_SIMD_arch' <<<"$attributes")"
    fi
fi

if [ "$hardened" = hardened ]; then
    # A dynamic tool imports it; readelf -s lists the static symbol table too, for a static one.
    symbols=$(readelf -sW "$tool")
    if [ "$kind" != musl ] && ! grep -Eq ' __printf_chk(@|$)' <<<"$symbols"; then
        fail "not fortified: it calls printf, not __printf_chk"
    fi
    if [ "$elf" = AArch64 ]; then
        code=$("$gnu-objdump" -d --disassemble=_Z15read_nvram_textPPc "$tool")
        # The mnemonic, after its tab: the file name above the listing may hold the word too.
        grep -q $'\tpaciasp' <<<"$code" || fail "read_nvram_text signs no return address (no paciasp)"
    fi
    if [ "$kind" = dynamic ] && [ "$target" = host ]; then
        report=$(hardening-check "$tool" || true)
        # Newer hardening-check (devscripts 2.25) also names Branch Protection, which is
        # aarch64's alone: a native x86 tool has none to give.
        missing=$(grep ': no' <<<"$report" | grep -v -e 'Control flow integrity' -e 'Branch Protection' || true)
        if [ -z "$report" ] || [ -n "$missing" ]; then
            fail "hardening-check: $report"
        fi
    fi
fi
echo "ok: $tool ($target, $kind) needs '${needed}'${hardened:+, hardened}"
