#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# with-nvram-inside mounts nothing in the mount namespace that it started in, however it is
# reached: through with-nvram where unshare makes no namespace (a stand-in that runs its command
# in place), or by hand, whatever its arguments; and it checks every argument before its first
# mount, in a namespace of its own too. A stand-in mount records each call. Run as root, it runs
# as nobody, from a copy that nobody may read, so that a half that went on could not write the
# host's /dev.
#   guard_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1
real_unshare=$(type -P unshare)

mkdir -p "$work/tree/scripts/lib" "$work/tree/cmake" "$work/bin" "$work/log"
cp "$src/scripts/with-nvram" "$src/scripts/with-nvram-inside" "$src/scripts/usage" "$src/scripts/target" "$work/tree/scripts/"
cp "$src/scripts/lib/stand-in-options" "$work/tree/scripts/lib/"
cp "$src/cmake/targets.txt" "$work/tree/cmake/"
# shellcheck disable=SC2016 # the stand-ins' own words
{
    printf '#!/bin/sh\necho "$*" >>"%s/log/unshare"\n' "$work"
    printf 'while [ $# -gt 0 ]; do case $1 in --) shift; break ;; --propagation) shift 2 ;; -*) shift ;; *) break ;; esac; done\nexec "$@"\n'
} >"$work/bin/unshare"
# shellcheck disable=SC2016 # as above
printf '#!/bin/sh\necho "$*" >>"%s/log/mount"\n' "$work" >"$work/bin/mount"
chmod +x "$work/bin/unshare" "$work/bin/mount"
printf 'serial=1\0' >"$work/image"
chmod -R a+rX "$work"
chmod 777 "$work/log"
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
with=$work/tree/scripts/with-nvram inside=$work/tree/scripts/with-nvram-inside

# name | status | its one line | how it is run: "with" through with-nvram, "alone" by hand with no
# namespace of its own, "own" by hand in a namespace of its own (the real unshare's), each with
# descriptor 9 open on the namespace it started in | the arguments
rows=$(
    cat <<'ROWS'
no namespace, an image|2|with-nvram-inside: this is the mount namespace that it started in, whose /dev it would cover; |with|--image WORK/image -- true
no namespace, no node|2|with-nvram-inside: this is the mount namespace that it started in, whose /dev it would cover; |with|--missing -- true
by hand|2|with-nvram-inside: this is the mount namespace that it started in, whose /dev it would cover; |alone|9 missing "" "" "" "" -- true
by hand, no descriptor|2|with-nvram-inside: descriptor 8 is open on no mount namespace; |alone|8 missing "" "" "" "" -- true
by hand, a file's descriptor|2|with-nvram-inside: descriptor 0 is open on no mount namespace; |alone|0 missing "" "" "" "" -- true
by hand, no number|2|with-nvram-inside: FD is a descriptor's number, not x; |alone|x missing "" "" "" "" -- true
an unknown mode|2|with-nvram-inside: no mode bogus with source 'x'; |own|9 bogus x "" "" "" -- true
a mode without its source|2|with-nvram-inside: no mode image with source ''; |own|9 image "" "" "" "" -- true
a device of the host's own|2|with-nvram-inside: no mode char with source 'sda'; |own|9 char sda "" "" "" -- true
an unknown stdout, stdin and sigpipe|2|with-nvram-inside: no stdout sideways; |own|9 missing "" sideways open never -- sh -c 'echo ran'
an unknown stdout|2|with-nvram-inside: no stdout sideways; |own|9 missing "" sideways "" "" -- sh -c 'echo ran'
an unknown stdin|2|with-nvram-inside: no stdin open; |own|9 missing "" "" open "" -- sh -c 'echo ran'
an unknown sigpipe|2|with-nvram-inside: no sigpipe never; |own|9 missing "" "" "" never -- sh -c 'echo ran'
no image to read|2|with-nvram-inside: cannot read the image WORK/none; |own|9 image WORK/none "" "" "" -- true
an image that is a folder|2|with-nvram-inside: not a regular file: WORK; |own|9 image WORK "" "" "" -- true
no command|2|with-nvram-inside: takes FD MODE SOURCE STDOUT STDIN SIGPIPE -- COMMAND; |own|9 missing "" "" "" "" --
ROWS
)
# A case in a namespace of its own needs a user namespace.
own=yes skipped=()
"$real_unshare" --user --map-root-user --mount true 2>/dev/null || own=no
while IFS='|' read -r name want line how args; do
    if [ "$how" = own ] && [ "$own" = no ]; then
        skipped+=("$name")
        continue
    fi
    rm -f "$work/log/"*
    # The row's words as a shell reads them, the folder's path quoted.
    eval "set -- ${args//WORK/\"\$work\"}"
    # shellcheck disable=SC2016 # expanded by the shell that runs it
    case $how in
        with) set -- "$with" "$@" ;;
        alone) set -- bash -c 'exec 9</proc/self/ns/mnt && exec "$0" "$@"' "$inside" "$@" ;;
        own) set -- bash -c 'exec 9</proc/self/ns/mnt && u=$1 && shift && exec "$u" --user --map-root-user --mount "$0" "$@"' "$inside" "$real_unshare" "$@" ;;
    esac
    check "$name" "$want" "^$(literal "${line//WORK/$work}")run with-nvram instead" env PATH="$work/bin:$PATH" "${as_user[@]}" "$@"
    if [ -s "$work/log/mount" ]; then
        echo "FAIL: $name: mount ran: $(cat "$work/log/mount")" >&2
        failed=1
    fi
    if [ "$how" = with ] && ! grep -q '/with-nvram-inside [0-9]' "$work/log/unshare" 2>/dev/null; then
        echo "FAIL: $name: the inside half was not reached: unshare ran $(cat "$work/log/unshare" 2>/dev/null)" >&2
        failed=1
    fi
done <<<"$rows"

[ "$failed" -ne 0 ] || [ "$own" = yes ] || cannot_run "no user namespace here, for: ${skipped[*]}"
# The recorder records: in a namespace of its own, with good arguments, the half mounts (the
# stand-in mounts nothing, so the set-up then fails on the host's /dev, which it may not write).
rm -f "$work/log/"*
# shellcheck disable=SC2016 # expanded by the shell that runs it
check "in a namespace of its own" 77 "^with-nvram: cannot set up the stand-in /dev: " env PATH="$work/bin:$PATH" "${as_user[@]}" \
    bash -c 'exec 9</proc/self/ns/mnt && u=$1 && shift && exec "$u" --user --map-root-user --mount "$0" "$@"' "$inside" "$real_unshare" 9 missing "" "" "" "" -- true
grep -q '^-t tmpfs .* /dev$' "$work/log/mount" 2>/dev/null || { echo "FAIL: no tmpfs mount was recorded: $(cat "$work/log/mount" 2>/dev/null)" >&2; failed=1; }
finish "with-nvram-inside mounts nothing where it started, and checks its arguments first"
