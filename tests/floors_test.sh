#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# README and docs/building.md restate each target's CPU floor for readers; they must say what
# cmake/targets.txt says: the architecture that the build claims (cpu_arch, on 32-bit ARM: v5TE
# is "ARMv5TE", v7 "ARMv7-A") right after the target's name, and the CPU that qemu-user tests
# it on (the first of cpus: arm926 is the ARM926EJ-S, cortex-a53 the Cortex-A53).
#   floors_test.sh SOURCE_DIR
set -euo pipefail
# Interrupted, it stops.
# shellcheck source=scripts/supervise
. "$(dirname "$0")/../scripts/supervise"
src=$1
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The paragraph of FILE that begins with LEAD, as one line.
paragraph() { awk -v lead="$2" 'index($0, lead) == 1 { on = 1 } on && /^$/ { exit } on { printf "%s ", $0 }' "$1"; }
readme=$(paragraph "$src/README.md" "The CPU each build needs at the least:")
building=$(paragraph "$src/docs/building.md" "The CPU floors:")
[ -n "$readme" ] || fail "README.md has no paragraph of CPU floors"
[ -n "$building" ] || fail "docs/building.md has no paragraph of CPU floors"

targets=$("$src/scripts/target" --names qemu_user)
[ -n "$targets" ] || fail "no target in cmake/targets.txt runs under qemu-user"
for target in $targets; do
    read -r cpu_arch cpus <<<"$("$src/scripts/target" "$target" cpu_arch cpus)"
    floor=${cpus%%,*}
    for doc in readme building; do
        text=${!doc}
        if [ "$cpu_arch" != - ]; then
            [[ $text == *"**$target** ARM$cpu_arch"* ]] ||
                fail "$doc: **$target** is not followed by ARM$cpu_arch, the table's cpu_arch"
        fi
        # qemu's CPU names are the cores' own, but for case and an ARM926's EJ-S.
        shopt -s nocasematch
        [[ $text == *"${floor/arm926/arm926ej-s}"* ]] || fail "$doc names no $floor, $target's floor in the table"
        shopt -u nocasematch
    done
done
[ "$failed" -eq 0 ] || exit 1
echo "ok: the CPU floors of $(tr '\n' ' ' <<<"$targets")agree with cmake/targets.txt"
