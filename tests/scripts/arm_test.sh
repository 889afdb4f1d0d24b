#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# ARM builds run under with-nvram on this host: an aarch64 tool, static (musl) and dynamic
# (glibc), through a binfmt handler registered for aarch64, else through qemu-user with qemu's
# own CPU; and two 32-bit programs for CPUs above the project's floor, which the floor's CPU
# cannot run (hard-float with VFPv4, soft-float ARMv7). A handler for another machine, one
# turned off or one whose interpreter is missing is not taken for one; a dynamic build whose libc
# prefix is not here, or a build with neither a handler nor qemu, is refused with 126 in one line
# that names the package. Each case runs in a user and mount namespace of the test's own, where
# the handlers are its own too: a binfmt_misc of that user namespace (Linux 6.7 and later), or an
# empty folder over the host's.
#   arm_test.sh SOURCE_DIR WITH_NVRAM
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1 with=$2
read -r gnu qemu < <("$src/scripts/target" aarch64 gnu qemu_user)
read -r hf_gnu hf_cpus qemu_arm < <("$src/scripts/target" armhf gnu cpus qemu_user)
read -r el_gnu el_cpus < <("$src/scripts/target" armel gnu cpus)
for compiler in "$gnu-g++" "$hf_gnu-gcc" "$el_gnu-gcc"; do
    type -P "$compiler" >/dev/null || cannot_run "no $compiler to build the ARM programs: install g++-${compiler%-*}"
done
for program in "$qemu" "$qemu_arm"; do
    type -P "$program" >/dev/null || cannot_run "no $program to run the ARM programs: install qemu-user"
done
unshare --user --map-root-user --mount true 2>/dev/null || cannot_run "no user namespace here for the test's own handlers"
# A program that dies under qemu-user leaves no core in the test's folder.
ulimit -c 0

# The tool as the presets build it, into this test's folder; the caller's flags are for the host.
build() {
    local preset=$1 out
    if ! out=$(cd "$src" && env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS \
        cmake --preset "$preset" -B "$work/$preset" -DBUILD_TESTING=OFF 2>&1); then
        if grep -q 'No musl for' <<<"$out"; then
            cannot_run "no musl for aarch64 in the cache: run scripts/musl-sysroot aarch64"
        fi
        fail "the $preset preset does not configure: $out"
    fi
    cmake --build "$work/$preset" --target nvram-dump >"$work/$preset.log" 2>&1 ||
        fail "the $preset preset does not build: $(tail -n 5 "$work/$preset.log")"
}
build aarch64-musl
build aarch64
# The 32-bit programs, static, each for a CPU newer than its target's floor.
"$hf_gnu-gcc" -O2 -mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard -static \
    -o "$work/vfpv4" "$src/tests/arm_newer.c" 2>"$work/err" || fail "the VFPv4 program does not build: $(cat "$work/err")"
"$el_gnu-gcc" -O2 -march=armv7-a -mfloat-abi=softfp -mfpu=vfpv3 -static \
    -o "$work/softfp" "$src/tests/arm_newer.c" 2>"$work/err" || fail "the softfp program does not build: $(cat "$work/err")"
declare -A tools=([static]=$work/aarch64-musl/src/nvram-dump [dynamic]=$work/aarch64/src/nvram-dump
    [vfpv4]=$work/vfpv4 [softfp]=$work/softfp)

# Each 32-bit program needs more than its target's floor: that CPU dies of SIGILL (132).
# tool | the CPU of the floor
while read -r tool cpu; do
    status=0
    (cd "$work" && timeout 60 "$qemu_arm" -cpu "$cpu" "${tools[$tool]}" >/dev/null 2>&1) 2>/dev/null || status=$?
    [ "$status" -eq 132 ] || flunk "the $tool program on $cpu: status $status (want 132, SIGILL: it needs a newer CPU)"
done <<ROWS
vfpv4 ${hf_cpus%%,*}
softfp ${el_cpus%%,*}
ROWS

mkdir "$work/bin" "$work/empty"
# The handler and each qemu, stand-ins that say how they were run, then run the real qemu.
for program in "$qemu" "$qemu_arm"; do
    # shellcheck disable=SC2016 # expanded by the stand-in
    printf '#!/bin/sh\necho "%s ${QEMU_LD_PREFIX:+QEMU_LD_PREFIX=$QEMU_LD_PREFIX }$*" >>"%s/ran"\nexec "%s" "$@"\n' \
        "$program" "$work" "$(type -P "$program")" >"$work/bin/$program"
done
real_qemu=$(type -P "$qemu")
# shellcheck disable=SC2016 # as above
printf '#!/bin/sh\necho "handler ${QEMU_LD_PREFIX:+QEMU_LD_PREFIX=$QEMU_LD_PREFIX }$*" >>"%s/ran"\nexec "%s" "$@"\n' \
    "$work" "$real_qemu" >"$work/handler"
chmod +x "$work/handler" "$work/bin/"*
printf 'serial=arm\0' >"$work/image"

# Debian's magic and mask for each machine, as qemu-user-binfmt registers them.
elf=':M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00'
mask=':\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'
declare -A magic=([aarch64]="${elf/x01/x02}\\xb7\\x00$mask" [arm]="$elf\\x28\\x00$mask")
binfmt=yes skipped=()
# shellcheck disable=SC2016 # expanded by the shell in the namespace
unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc none /proc/sys/fs/binfmt_misc' 2>/dev/null || binfmt=no

# The handlers that a case sets up, in its namespace: none, or one for MACHINE, registered with
# the stand-in (or, where STATE is missing, with an interpreter that is not there), and turned
# off where STATE is off.
handlers() {
    if [ "$1" = none ]; then
        echo "mount --bind '$work/empty' /proc/sys/fs/binfmt_misc"
        return
    fi
    local interpreter=$work/handler
    [ "${2-}" != missing ] || interpreter=$work/none
    echo -n "mount -t binfmt_misc none /proc/sys/fs/binfmt_misc && echo ':nvram$1${magic[$1]}$interpreter:' >/proc/sys/fs/binfmt_misc/register"
    [ "${2-}" != off ] || echo -n " && echo 0 >/proc/sys/fs/binfmt_misc/nvram$1"
}

# A row's words for the tool and its cross libc's triple.
expand() {
    local text=${1//TOOL/${tools[$tool]}}
    echo "${text//GNU/$gnu}"
}

# name | handlers | tool | what else the case hides | status | stdout, or the one line on stderr | what ran
while IFS='|' read -r name setup tool hide want out ran; do
    if [[ $setup != none ]] && [ "$binfmt" = no ]; then
        skipped+=("$name")
        continue
    fi
    # shellcheck disable=SC2086 # the setup's words are handlers' arguments
    script="$(handlers $setup)"
    case $hide in
        prefix) script+=" && mount --bind '$work/empty' /usr/$gnu" ;;
        qemu) script+=" && mount --bind /dev/null '$real_qemu' && mount --bind /dev/null '$work/bin/$qemu'" ;;
    esac
    rm -f "$work/ran"
    status=0
    # shellcheck disable=SC2016 # expanded by the shell in the namespace
    (cd "$work" && env -u QEMU_LD_PREFIX PATH="$work/bin:$PATH" timeout 60 unshare --user --map-root-user --mount \
        sh -c "$script"' && exec "$@"' - "$with" --image "$work/image" -- "${tools[$tool]}" >"$work/out" 2>"$work/err") || status=$?
    # The tool prints the text up to its zero; the 32-bit programs copy the zero too.
    got=$(tr -d '\0' <"$work/out")
    [ "$want" -eq 0 ] || got=$(cat "$work/err")
    ran_here=''
    [ ! -f "$work/ran" ] || ran_here=$(tr '\n' ' ' <"$work/ran" | sed 's/ $//')
    out=$(expand "$out") ran=$(expand "$ran")
    if [ "$status" -ne "$want" ] || [ "$got" != "$out" ] || [ "$ran_here" != "$ran" ] || { [ "$want" -eq 0 ] && [ -s "$work/err" ]; }; then
        flunk "$name: status $status (want $want), out: $got, ran: $ran_here (want $ran), stderr: $(cat "$work/err")"
    fi
done <<'ROWS'
static, no handler|none|static||0|serial=arm|qemu-aarch64 TOOL
static, through the handler|aarch64|static||0|serial=arm|handler TOOL
static, a handler for arm alone|arm|static||0|serial=arm|qemu-aarch64 TOOL
static, the handler turned off|aarch64 off|static||0|serial=arm|qemu-aarch64 TOOL
static, the handler's interpreter missing|aarch64 missing|static||0|serial=arm|qemu-aarch64 TOOL
dynamic, no handler|none|dynamic||0|serial=arm|qemu-aarch64 QEMU_LD_PREFIX=/usr/GNU TOOL
dynamic, through the handler|aarch64|dynamic||0|serial=arm|handler QEMU_LD_PREFIX=/usr/GNU TOOL
dynamic, no libc prefix|none|dynamic|prefix|126|with-nvram: cannot run TOOL: a dynamic aarch64 build, whose loader /lib/ld-linux-aarch64.so.1 is in no libc prefix here: install libc6-arm64-cross|
dynamic, no libc prefix for the handler|aarch64|dynamic|prefix|126|with-nvram: cannot run TOOL: a dynamic aarch64 build, whose loader /lib/ld-linux-aarch64.so.1 is in no libc prefix here: install libc6-arm64-cross|
neither a handler nor qemu|none|static|qemu|126|with-nvram: cannot run TOOL: an aarch64 executable, and neither a binfmt handler for it nor qemu-aarch64 is here: install qemu-user|
hard-float, for a VFPv4 CPU|none|vfpv4||0|serial=arm|qemu-arm TOOL
soft-float, for an ARMv7 CPU|none|softfp||0|serial=arm|qemu-arm TOOL
ROWS
[ "$failed" -ne 0 ] || [ ${#skipped[@]} -eq 0 ] ||
    cannot_run "this kernel has no binfmt_misc of a user namespace's own (Linux 6.7), for: ${skipped[*]}"
finish "ARM builds under with-nvram, through a binfmt handler and through qemu-user with its own CPU: aarch64 static and dynamic, hard-float VFPv4 and soft-float ARMv7"
