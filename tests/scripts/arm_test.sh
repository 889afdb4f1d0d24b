#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# An aarch64 build, static (musl) and dynamic (glibc), runs under with-nvram on this host:
# through a binfmt handler registered for aarch64, else through qemu-user on the oldest CPU that
# the build claims. A handler for another machine, or one turned off, is not taken for one; a
# dynamic build whose libc prefix is not here, a build with neither a handler nor qemu, or one
# where no readelf reads its headers, is refused with 126 in one line that names the package. Each case runs in a user and mount
# namespace of the test's own, where the handlers are its own too: a binfmt_misc of that user
# namespace (Linux 6.7 and later), or an empty folder over the host's.
#   arm_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1
read -r gnu qemu cpus < <("$src/scripts/target" aarch64 gnu qemu_user cpus)
type -P "$gnu-g++" >/dev/null || cannot_run "no $gnu-g++ to build the aarch64 tool: install g++-$gnu"
type -P "$qemu" >/dev/null || cannot_run "no $qemu to run the aarch64 tool: install qemu-user"
unshare --user --map-root-user --mount true 2>/dev/null || cannot_run "no user namespace here for the test's own handlers"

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
declare -A tools=([static]=$work/aarch64-musl/src/nvram-dump [dynamic]=$work/aarch64/src/nvram-dump)

mkdir "$work/bin" "$work/empty"
# The handler and qemu, each a stand-in that says it ran and then runs the real qemu.
real_qemu=$(type -P "$qemu")
printf '#!/bin/sh\necho "handler" >>"%s/ran"\nexec "%s" "$@"\n' "$work" "$real_qemu" >"$work/handler"
printf '#!/bin/sh\necho "$*" >>"%s/ran"\nexec "%s" "$@"\n' "$work" "$real_qemu" >"$work/bin/$qemu"
chmod +x "$work/handler" "$work/bin/$qemu"
printf 'serial=arm\0' >"$work/image"

# Debian's magic and mask for each machine, as qemu-user-binfmt registers them.
elf=':M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00'
mask=':\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'
declare -A magic=([aarch64]="${elf/x01/x02}\\xb7\\x00$mask" [arm]="$elf\\x28\\x00$mask")
binfmt=yes skipped=()
# shellcheck disable=SC2016 # expanded by the shell in the namespace
unshare --user --map-root-user --mount sh -c 'mount -t binfmt_misc none /proc/sys/fs/binfmt_misc' 2>/dev/null || binfmt=no

# The handlers that a case sets up, in its namespace: none, or HANDLER registered (and then
# turned off where STATE is off).
handlers() {
    if [ "$1" = none ]; then
        echo "mount --bind '$work/empty' /proc/sys/fs/binfmt_misc"
        return
    fi
    echo -n "mount -t binfmt_misc none /proc/sys/fs/binfmt_misc && echo ':nvram$1${magic[$1]}$work/handler:' >/proc/sys/fs/binfmt_misc/register"
    [ "${2-}" != off ] || echo -n " && echo 0 >/proc/sys/fs/binfmt_misc/nvram$1"
}

# A row's words for the tool, its CPU and its cross libc's triple.
expand() {
    local text=${1//TOOL/${tools[$tool]}}
    text=${text//CPU/${cpus%%,*}}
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
        readelf) script+=" && mount --bind /dev/null '$(readlink -f "$(type -P readelf)")'" ;;
    esac
    rm -f "$work/ran"
    status=0
    # shellcheck disable=SC2016 # expanded by the shell in the namespace
    got=$(env -u QEMU_LD_PREFIX PATH="$work/bin:$PATH" unshare --user --map-root-user --mount \
        sh -c "$script"' && exec "$@"' - "$src/scripts/with-nvram" --image "$work/image" -- "${tools[$tool]}" 2>"$work/err") || status=$?
    [ "$want" -eq 0 ] || got=$(cat "$work/err")
    ran_here=''
    [ ! -f "$work/ran" ] || ran_here=$(tr '\n' ' ' <"$work/ran" | sed 's/ $//')
    out=$(expand "$out") ran=$(expand "$ran")
    if [ "$status" -ne "$want" ] || [ "$got" != "$out" ] || [ "$ran_here" != "$ran" ] || { [ "$want" -eq 0 ] && [ -s "$work/err" ]; }; then
        flunk "$name: status $status (want $want), out: $got, ran: $ran_here (want $ran), stderr: $(cat "$work/err")"
    fi
done <<'ROWS'
static, no handler|none|static||0|serial=arm|-cpu CPU TOOL
static, through the handler|aarch64|static||0|serial=arm|handler
static, a handler for arm alone|arm|static||0|serial=arm|-cpu CPU TOOL
static, the handler turned off|aarch64 off|static||0|serial=arm|-cpu CPU TOOL
dynamic, no handler|none|dynamic||0|serial=arm|-cpu CPU -L /usr/GNU TOOL
dynamic, through the handler|aarch64|dynamic||0|serial=arm|handler
dynamic, no libc prefix|none|dynamic|prefix|126|with-nvram: cannot run TOOL: a dynamic aarch64 build, whose loader /lib/ld-linux-aarch64.so.1 is in no libc prefix here: install libc6-arm64-cross|
dynamic, no libc prefix for the handler|aarch64|dynamic|prefix|126|with-nvram: cannot run TOOL: a dynamic aarch64 build, whose loader /lib/ld-linux-aarch64.so.1 is in no libc prefix here: install libc6-arm64-cross|
no readelf|none|dynamic|readelf|126|with-nvram: cannot run TOOL: an executable for another machine, whose headers readelf must read: install binutils|
no readelf for the handler|aarch64|static|readelf|126|with-nvram: cannot run TOOL: an executable for another machine, whose headers readelf must read: install binutils|
neither a handler nor qemu|none|static|qemu|126|with-nvram: cannot run TOOL: an aarch64 executable, and neither a binfmt handler for it nor qemu-aarch64 is here: install qemu-user|
ROWS
[ "$failed" -ne 0 ] || [ ${#skipped[@]} -eq 0 ] ||
    cannot_run "this kernel has no binfmt_misc of a user namespace's own (Linux 6.7), for: ${skipped[*]}"
finish "an aarch64 build, static and dynamic, under with-nvram through a binfmt handler and through qemu-user"
