#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Where scripts/lib/cache puts the cache for each caller, that its locks need no write
# permission and that two in one script are both held, and, as root, that hand_back gives what
# root wrote to the owner of the folder it wrote in, and nothing else.
#   cache_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1
# The rules for an ordinary user: as root, they are tried as nobody, from a copy of the helpers
# that nobody can read.
mkdir -p "$work/home/.cache" "$work/xdg" "$work/tmp" "$work/lib"
cp "$src/scripts/lib/supervise" "$src/scripts/lib/cache" "$work/lib/"
chmod 555 "$work/home/.cache"
chmod 1777 "$work/tmp" "$work/xdg"
chmod a+rx "$work"
as_user=() uid=$(id -u)
[ "$(id -u)" -ne 0 ] || { as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); uid=$(id -u nobody); }
# row | the environment | the folder that it gives
while IFS='|' read -r row env want; do
    # shellcheck disable=SC2086,SC2016 # the row's words are the environment's, one a word; $1 is the inner shell's
    got=$("${as_user[@]}" env -u NVRAM_CACHE_DIR -u XDG_CACHE_HOME -u SUDO_UID ${env//WORK/$work} \
        bash -c '. "$1/supervise"; . "$1/cache"; cache_dir' - "$work/lib" 2>&1) || true
    want=${want//WORK/$work}
    if [ "$got" != "${want//UID/$uid}" ]; then
        flunk "$row: the cache is $got, not ${want//UID/$uid}"
    fi
done <<'ROWS'
NVRAM_CACHE_DIR set|NVRAM_CACHE_DIR=WORK/given HOME=WORK/xdg|WORK/given
XDG_CACHE_HOME set|XDG_CACHE_HOME=WORK/xdg HOME=WORK/home|WORK/xdg/nvram-dump
a home to write in|HOME=WORK/xdg|WORK/xdg/.cache/nvram-dump
no home at all|HOME=/nonexistent TMPDIR=WORK/tmp|WORK/tmp/nvram-dump-UID
a home not to be written|HOME=WORK/home TMPDIR=WORK/tmp|WORK/tmp/nvram-dump-UID
no home, and a TMPDIR that is not there|HOME=/nonexistent TMPDIR=WORK/none|cache: cannot make WORK/none/nvram-dump-UID: give NVRAM_CACHE_DIR a folder of yours
ROWS

# Two locks in one script, on files that their taker may only read (as root, nobody takes
# root's): both are held, and once the first is dropped, the second still is.
cat >"$work/lib/locks" <<'LOCKS'
set -euo pipefail
. "$1/supervise"
. "$1/cache"
held() {
    local path
    for path in "$2" "$3"; do
        if flock -n "$path" true; then echo -n "free "; else echo -n "held "; fi
    done
    echo
}
lock "$2" first
lock "$3"
held "$@"
unlock "$first"
held "$@"
LOCKS
: >"$work/lock-1"
: >"$work/lock-2"
chmod 444 "$work/lock-1" "$work/lock-2"
got=$("${as_user[@]}" bash "$work/lib/locks" "$work/lib" "$work/lock-1" "$work/lock-2" 2>&1) || true
if [ "$got" != $'held held \nfree held ' ]; then
    flunk "two read-only locks, then the first dropped: $(tr '\n' '|' <<<"$got") (want held held |free held |)"
fi

if [ "$(id -u)" -eq 0 ]; then
    # root's cache under sudo is in root's own home, whatever HOME and XDG_CACHE_HOME say; a
    # home that is not there is made by no one.
    # shellcheck disable=SC2016 # $1 is the inner shell's
    got=$(env -u NVRAM_CACHE_DIR SUDO_UID=1000 HOME="$work/xdg" XDG_CACHE_HOME="$work/xdg" bash -c '. "$1/scripts/lib/supervise"; . "$1/scripts/lib/cache"; cache_dir' - "$src")
    [ "$got" = "$(getent passwd 0 | cut -d: -f6)/.cache/nvram-dump" ] || flunk "root's cache under sudo is $got"
    # shellcheck disable=SC2016 # $1 is the inner shell's
    got=$(env -u NVRAM_CACHE_DIR -u XDG_CACHE_HOME -u SUDO_UID HOME="$work/none" TMPDIR="$work/tmp" bash -c '. "$1/supervise"; . "$1/cache"; cache_dir' - "$work/lib")
    if [ -e "$work/none" ] || [ "$got" != "$work/tmp/nvram-dump-0" ]; then
        flunk "root with no home: the cache is $got, or the home that was not there was made"
    fi
    # A folder of nobody's, with what root wrote in it and a file of a third owner's.
    nobody=$(id -u nobody) daemon=$(id -u daemon)
    mkdir -p "$work/theirs/made/deep"
    : >"$work/theirs/made/deep/file"
    : >"$work/theirs/kept"
    chown "$daemon" "$work/theirs/kept"
    chown nobody:nogroup "$work/theirs"
    (. "$src/scripts/lib/supervise" && . "$src/scripts/lib/cache" && hand_back "$work/theirs" "$work/theirs/made" "$work/theirs/kept" "$work/theirs/none")
    for path in made made/deep made/deep/file; do
        [ "$(stat -c %u "$work/theirs/$path")" = "$nobody" ] || flunk "hand_back left $path root's"
    done
    [ "$(stat -c %u "$work/theirs/kept")" = "$daemon" ] || flunk "hand_back took a file of another user's"
    # In a folder of root's own, nothing changes hands.
    mkdir "$work/own"
    : >"$work/own/file"
    (. "$src/scripts/lib/supervise" && . "$src/scripts/lib/cache" && hand_back "$work/own" "$work/own/file")
    [ "$(stat -c %u "$work/own/file")" = 0 ] || flunk "hand_back gave away a file in root's own folder"
fi
finish "the cache's place for each caller, its locks, and what root hands back"
