#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# How scripts/boot-nvram reads a batch's results: a qemu stand-in writes a results disk that tar
# made here, as the guest's init would, whole, damaged, short of a member or cut short. Each
# case whose results are all there gets them byte for byte; a case without them gets an error
# that names it, while the others still get theirs; no member lands outside boot-nvram's own
# folder; a root that does not pack fails before the boot. Status 77 where no guest boots here.
#   guest_results_test.sh SOURCE_DIR TOOL TARGET
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1 tool=$2 arch=$3
boot="$src/scripts/boot-nvram"

# The qemu that boot-nvram finds first: it answers what it can boot as the real one does, and a
# boot writes $RESULTS_ARCHIVE onto the results disk (-drive file=DISK,...) and powers off.
qemu=$("$src/scripts/target" "$arch" qemu_system)
real=$(command -v "$qemu") || cannot_run "boot-nvram runs no guest here: $qemu is not installed"
mkdir "$work/bin" "$work/tmp"
cat >"$work/bin/$qemu" <<EOF
#!/bin/sh
case "\$*" in *help*) exec "$real" "\$@" ;; esac
for arg; do
    case \$arg in file=*) disk=\${arg#file=}; disk=\${disk%%,*} ;; esac
done
exec dd if="\$RESULTS_ARCHIVE" of="\$disk" conv=notrunc status=none
EOF
chmod +x "$work/bin/$qemu"

# Three cases, each with results of its own, as the guest would leave them in cases/NAME/.
guest="$work/guest"
for pair in a:0 b:1 c:255; do
    name=${pair%%:*}
    mkdir -p "$guest/cases/$name" "$work/cases/$name"
    printf 'stdout of %s' "$name" >"$guest/cases/$name/stdout"
    printf 'stderr of %s\n' "$name" >"$guest/cases/$name/stderr"
    printf 'open flags=0\nread count=%s\nrelease\n' "${#name}" >"$guest/cases/$name/trace"
    echo "${pair#*:}" >"$guest/cases/$name/status"
    echo --missing >"$work/cases/$name/args"
done
echo "3 6.1.0-test" >"$guest/batch"
# The members of the cases NAME..., in the order that the guest writes them: the status last.
members() {
    local name file
    for name; do
        for file in stdout stderr trace status; do
            echo "cases/$name/$file"
        done
    done
}
archive() { tar -c --format=ustar --owner=0 --group=0 -C "$guest" -f "$@"; }

mapfile -t all < <(members a b c)
archive "$work/whole.tar" "${all[@]}" batch
# A byte of b's stdout's header changed: its checksum no longer holds.
LC_ALL=C sed 's|cases/b/stdout|cases/b/stdouT|' "$work/whole.tar" >"$work/damaged.tar"
cmp -s "$work/whole.tar" "$work/damaged.tar" && fail "the damage changed nothing"
# All ran, but b's trace is not there.
mapfile -t no_trace < <(members a b c | grep -vx cases/b/trace)
archive "$work/no-trace.tar" "${no_trace[@]}" batch
# The guest stopped in c, before its status.
mapfile -t cut < <(members a b)
archive "$work/cut.tar" "${cut[@]}" cases/c/stdout cases/c/stderr
# Names that climb out of the folder: absolute, and through "..".
touch "$work/outside" "$guest/climbs"
cp "$work/whole.tar" "$work/climbing.tar"
tar -r -P -f "$work/climbing.tar" "$work/outside"
tar -r -P -f "$work/climbing.tar" -C "$guest" --transform 's|^|../../|' climbs
rm "$work/outside"

# row | archive | the case that gets no results, or none | the pattern that its error matches
check_row() {
    local row=$1 archive=$2 lacking=$3 pattern=$4 status=0 name file
    RESULTS_ARCHIVE="$archive" PATH="$work/bin:$PATH" TMPDIR="$work/tmp" \
        "$boot" --arch "$arch" --cases "$work/cases" -- "$tool" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -ne 77 ] || cannot_run "boot-nvram runs no guest here: $(cat "$work/err")"
    if [ "$status" -ne 0 ]; then
        flunk "$row: status $status (want 0), stderr: $(cat "$work/err")"
        return
    fi
    for name in a b c; do
        if [ "$name" = "$lacking" ]; then
            if [ -e "$work/cases/$name/status" ] || ! grep -Eq "$pattern" "$work/cases/$name/error"; then
                flunk "$row: $name has a status, or its error does not match '$pattern':" \
                    "$(cat "$work/cases/$name/error" 2>/dev/null)"
            fi
            continue
        fi
        if [ -e "$work/cases/$name/error" ]; then
            flunk "$row: $name got an error: $(cat "$work/cases/$name/error")"
        fi
        for file in stdout stderr trace status; do
            cmp -s "$guest/cases/$name/$file" "$work/cases/$name/$file" || flunk "$row: $name's $file is not what the guest wrote"
        done
    done
}

check_row "whole" "$work/whole.tar" none ''
check_row "damaged header" "$work/damaged.tar" b \
    "^the $arch guest's results disk is damaged \(tar: .*\), and holds no whole results for b\$"
check_row "a member missing" "$work/no-trace.tar" b "^the $arch guest ran the batch, but left no trace for b\$"
check_row "cut short" "$work/cut.tar" c \
    "^the $arch guest reported nothing; its console ended: .*: it stopped at or before this case\$"
check_row "names that climb out" "$work/climbing.tar" none ''
# A root that does not pack into the initrd fails the batch before the boot.
mkdir "$work/no-cpio"
printf '#!/bin/sh\necho "cpio: stand-in failure" >&2\nexit 2\n' >"$work/no-cpio/cpio"
chmod +x "$work/no-cpio/cpio"
check "a root that does not pack" 1 "^boot-nvram: cannot pack the guest's root into " \
    env RESULTS_ARCHIVE="$work/whole.tar" PATH="$work/no-cpio:$work/bin:$PATH" TMPDIR="$work/tmp" \
    "$boot" --arch "$arch" --cases "$work/cases" -- "$tool"
if [ -e "$work/outside" ] || [ -n "$(ls -A "$work/tmp")" ]; then
    # shellcheck disable=SC2012 # names for the message alone
    flunk "tar wrote outside boot-nvram's folder:" "$(cd "$work" && ls -d outside tmp/* 2>/dev/null | tr '\n' ' ')"
fi
finish "boot-nvram reads $arch guests' results, whole, damaged, short of a member and cut short"
