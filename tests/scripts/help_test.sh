#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Every program of the tree (each executable file under scripts/, bench/ and .ci/) answers -h and
# --help with its usage on stdout, nothing on stderr and status 0, and runs none of the programs
# that its work would; and each one's mistakes in its arguments are one line, with status 2.
#   help_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1
S="$src/scripts"

# The programs that a script's work runs, each a stand-in that records that it ran.
mkdir "$work/bin"
for program in cmake ctest make ninja apt-get apt-cache dpkg-query qemu-system-arm qemu-system-aarch64 mmdebstrap bwrap git; do
    printf '#!/bin/sh\necho %s >>"%s"\n' "$program" "$work/ran" >"$work/bin/$program"
    chmod +x "$work/bin/$program"
done
mapfile -t programs < <(cd "$src" && find scripts bench .ci -type f -perm -u+x 2>/dev/null | LC_ALL=C sort)
[ ${#programs[@]} -gt 0 ] || fail "no programs under scripts/, bench/ or .ci/ of $src"
for program in "${programs[@]}"; do
    for option in -h --help; do
        status=0
        out=$(PATH="$work/bin:$PATH" "$src/$program" "$option" 2>"$work/err") || status=$?
        if [ "$status" -ne 0 ] || ! grep -Fq -- "$(basename "$program")" <<<"$out" || [ -s "$work/err" ] || [ -e "$work/ran" ]; then
            flunk "$program $option: status $status, stdout: ${out:0:200}, stderr: $(cat "$work/err"), ran: $(cat "$work/ran" 2>/dev/null)"
            rm -f "$work/ran"
        fi
    done
done

printf 'x' >"$work/image"
targets=$("$S/target" --names | tr '\n' ' ')
kernels=$("$S/target" --names flavour | tr '\n' ' ')
suites=$("$S/suite" --names | tr '\n' ' ')
suite=${suites%% *}
if [ -z "$targets" ] || [ -z "$kernels" ] || [ -z "$suite" ]; then
    fail "no targets, kernels or suites in the tables"
fi
check "test: no such step" 2 "^test: no step --bogus: give one of format " "$S/test" --bogus
check "test: --step outside a run" 2 "^test: --step is for a run's make: run scripts/test default instead\$" env -u MAKELEVEL "$S/test" --step default
check "test: no such suite" 2 "^suite: no suite sid: give one of ${suites% }\$" "$S/test" --suite sid
check "bench/run: an argument" 2 "^bench/run: takes no argument, not --bogus " "$src/bench/run" --bogus
check "measure: too few arguments" 2 "^measure: give LABEL CSV and NAME COMMAND pairs " "$src/bench/measure" x
check "install-packages: an argument" 2 "^install-packages: takes no argument, not --bogus " "$S/install-packages" --bogus
check "musl-sysroot: unknown option" 2 "^musl-sysroot: unknown option --bogus " "$S/musl-sysroot" --bogus
check "musl-sysroot: Debian's name" 2 "^musl-sysroot: no target arm64: give one of ${targets% }\$" "$S/musl-sysroot" arm64
check "guest-kernel: unknown option" 2 "^guest-kernel: unknown option --bogus " "$S/guest-kernel" --bogus
check "guest-kernel: no target" 2 "^guest-kernel: give a TARGET, and the DIR to copy the guest into " "$S/guest-kernel"
check "guest-kernel: no kernel" 2 "^guest-kernel: no target x86_64 with a kernel: give one of ${kernels% }\$" "$S/guest-kernel" x86_64 "$work/guest"
check "fetch-debs: unknown option" 2 "^fetch-debs: unknown option --bogus " "$S/fetch-debs" --bogus
check "fetch-debs: no --into" 2 "^fetch-debs: give --into DIR\$" "$S/fetch-debs" --arch armhf musl
check "fetch-debs: no such suite" 2 "^suite: no suite sid: give one of ${suites% }\$" "$S/fetch-debs" --arch armhf --suite sid --show musl Version
check "suite: unknown option" 2 "^suite: unknown option --bogus " "$S/suite" --bogus
check "suite: --names with a word" 2 "^suite: give --names alone " "$S/suite" --names host
check "suite: --serves with no target" 2 "^suite: give --serves TARGET \[NAME\] " "$S/suite" --serves
check "debian-root: no suite" 2 "^debian-root: give a SUITE: one of ${suites% } " "$S/debian-root"
check "debian-root: no --" 2 "^debian-root: give the command after --, as in: debian-root $suite -- scripts/test\$" "$S/debian-root" "$suite" true
check "target: unknown option" 2 "^target: unknown option --bogus " "$S/target" --bogus
check "target: Debian's name" 2 "^target: no target arm64: give one of ${targets% }\$" "$S/target" arm64 deb
check "target: not ELF" 1 "^target: not an ELF file: $w/image\$" "$S/target" --of "$work/image"
check "release: an argument" 2 "^release: takes no argument, not --bogus " "$S/release" --bogus
check "usage: no script" 2 "^usage: give the SCRIPT whose usage to print " "$S/usage"
check "usage: no such script" 2 "^usage: no such script: $w/none\$" "$S/usage" "$work/none"
check "failed-tests: no log" 2 "^failed-tests: give the LOG to read " "$S/failed-tests"
finish "${#programs[@]} programs' --help and their mistakes"
