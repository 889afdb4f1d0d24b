#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# with-nvram-inside mounts nothing in the mount namespace that it started in, however it is
# reached: through with-nvram where unshare makes no namespace (a stand-in first on PATH that runs
# its command in place), or by hand, whatever its arguments and descriptors (one open on a
# namespace of the test's own); it mounts only in the namespace that it makes itself, with the
# system's unshare, which a user without CAP_SYS_ADMIN may not; and it checks every argument
# before its first mount, in a namespace of its own too. A stand-in mount records each call. Run
# as root, it runs as nobody, from a copy that nobody may read, so that a half that went on could
# not write the host's /dev.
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

# A namespace of the test's own, on descriptor 9 of each run: no descriptor may pass for proof.
if [ "$(id -u)" -eq 0 ]; then
    "$real_unshare" --mount sleep 600 &
else
    "$real_unshare" --user --map-root-user --mount sleep 600 &
fi
sleeper=$!
trap 'kill "$sleeper" 2>/dev/null || true; rm -rf -- "$work"' EXIT
for _ in $(seq 50); do
    [ "$(readlink "/proc/$sleeper/ns/mnt")" = "$(readlink /proc/self/ns/mnt)" ] || break
    sleep 0.1
done
exec 9<"/proc/$sleeper/ns/mnt"
[ "$(readlink /proc/self/fd/9)" != "$(readlink /proc/self/ns/mnt)" ] || fail "the test's own namespace was not made"

# name | status | its one line, a pattern | how it is run: "with" through with-nvram, "alone" by
# hand from a shell of the same user with no namespace of its own, "own" by hand in a namespace
# of its own (the real unshare's) | the arguments
rows=$(
    cat <<'ROWS'
no namespace, an image|77|^with-nvram: cannot set up the stand-in /dev: a mount namespace of its own: unshare: .*Operation not permitted$|with|--image WORK/image -- true
no namespace, no node|77|^with-nvram: cannot set up the stand-in /dev: a mount namespace of its own: unshare: .*Operation not permitted$|with|--missing -- true
by hand|77|^with-nvram: cannot set up the stand-in /dev: a mount namespace of its own: unshare: .*Operation not permitted$|alone|missing "" "" "" "" -- true
by hand, an image|77|^with-nvram: cannot set up the stand-in /dev: a mount namespace of its own: unshare: .*Operation not permitted$|alone|image WORK/image "" "" "" -- true
by hand, a namespace's descriptor as an argument|2|^with-nvram-inside: takes MODE SOURCE STDOUT STDIN SIGPIPE -- COMMAND; run with-nvram instead|alone|9 missing "" "" "" "" -- true
an unknown mode|2|^with-nvram-inside: no mode bogus with source 'x'; run with-nvram instead|own|bogus x "" "" "" -- true
a mode without its source|2|^with-nvram-inside: no mode image with source ''; run with-nvram instead|own|image "" "" "" "" -- true
a device of the host's own|2|^with-nvram-inside: no mode char with source 'sda'; run with-nvram instead|own|char sda "" "" "" -- true
an unknown stdout, stdin and sigpipe|2|^with-nvram-inside: no stdout sideways; run with-nvram instead|own|missing "" sideways open never -- sh -c 'echo ran'
an unknown stdout|2|^with-nvram-inside: no stdout sideways; run with-nvram instead|own|missing "" sideways "" "" -- sh -c 'echo ran'
an unknown stdin|2|^with-nvram-inside: no stdin open; run with-nvram instead|own|missing "" "" open "" -- sh -c 'echo ran'
an unknown sigpipe|2|^with-nvram-inside: no sigpipe never; run with-nvram instead|own|missing "" "" "" never -- sh -c 'echo ran'
no image to read|2|^with-nvram-inside: cannot read the image WORK/none; run with-nvram instead|own|image WORK/none "" "" "" -- true
an image that is a folder|2|^with-nvram-inside: not a regular file: WORK; run with-nvram instead|own|image WORK "" "" "" -- true
no command|2|^with-nvram-inside: takes MODE SOURCE STDOUT STDIN SIGPIPE -- COMMAND; run with-nvram instead|own|missing "" "" "" "" --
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
        # A child, not an exec: its parent is then a process of the same user, whose namespace
        # it may read.
        with) set -- bash -c '"$0" "$@"; exit $?' "$with" "$@" ;;
        alone) set -- bash -c '"$0" "$@"; exit $?' "$inside" "$@" ;;
        own) set -- "$real_unshare" --user --map-root-user --mount "$inside" "$@" ;;
    esac
    check "$name" "$want" "${line//WORK/$w}" env PATH="$work/bin:$PATH" "${as_user[@]}" "$@"
    if [ -s "$work/log/mount" ]; then
        flunk "$name: mount ran: $(cat "$work/log/mount")"
    fi
    if [ "$how" = with ] && ! grep -Eq '/with-nvram-inside (image|missing) ' "$work/log/unshare" 2>/dev/null; then
        flunk "$name: the inside half was not reached: unshare ran $(cat "$work/log/unshare" 2>/dev/null)"
    fi
done <<<"$rows"
kill "$sleeper"
exec 9<&-
[ "$failed" -ne 0 ] || [ "$own" = yes ] || cannot_run "no user namespace here, for: ${skipped[*]}"
# The recorder records: in a namespace of its own, with good arguments, the half mounts its tmpfs
# first (the stand-in mounts nothing, so the set-up then fails, a step of its own, on the host's
# /dev, which it may not write).
rm -f "$work/log/"*
check "in a namespace of its own" 1 "^with-nvram: cannot set up the stand-in /dev: " env PATH="$work/bin:$PATH" "${as_user[@]}" \
    "$real_unshare" --user --map-root-user --mount "$inside" missing "" "" "" "" -- true
[ "$(head -n 1 "$work/log/mount" 2>/dev/null | sed 's/ .* / /')" = '-t /dev' ] ||
    flunk "the tmpfs was not recorded first: $(cat "$work/log/mount" 2>/dev/null)"
finish "with-nvram-inside mounts nothing where it started, and checks its arguments first"
