#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# One commit builds the same binary and the same .deb, bit for bit, wherever and whenever it is
# built: the source is copied to two folders of different names and each is built and packaged
# with no SOURCE_DATE_EPOCH set. In a git checkout the second copy gets other file times too,
# since the packages take theirs from the last commit; in a release tarball, which has no
# history, they take them from the sources, so both copies keep the files' own. Both run under
# umask 022, because CPack writes the umask into the .deb's ar headers.
#   reproducible_test.sh SOURCE_DIR
set -euo pipefail
# Interrupted, it stops and removes its folder.
# shellcheck source=scripts/supervise
. "$(dirname "$0")/../scripts/supervise"
src=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

copy() {
    local dest=$1
    mkdir -p "$dest"
    if [ -e "$src/.git" ]; then
        (cd "$src" && git ls-files -z --cached --others --exclude-standard | cpio -0pdm --quiet "$dest")
        cp -a "$src/.git" "$dest/.git"
    else
        # Not the build folders, where this very run may be writing: build/, a Debian build's
        # obj-*, and debian/.
        (cd "$src" && find . \( -path ./build -o -path './obj-*' -o -path ./debian \) -prune -o -type f -print0 |
            cpio -0pdm --quiet "$dest")
    fi
}

build() {
    local dir=$1
    env -u SOURCE_DATE_EPOCH cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DNVRAM_DUMP_HARDENING=ON -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
    env -u SOURCE_DATE_EPOCH cmake --build "$dir/build" >/dev/null
    (cd "$dir/build" && env -u SOURCE_DATE_EPOCH cpack -G DEB -B "$dir/pkg" >/dev/null 2>&1)
}

a="$work/a"
b="$work/somewhere/else/with/a/longer/path/b"
copy "$a"
copy "$b"
if [ -e "$src/.git" ]; then
    find "$b" -path "$b/.git" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} +
fi
umask 022
build "$a"
build "$b"

sums() { (cd "$1" && sha256sum build/src/nvram-dump pkg/*.deb | sed 's|pkg/||'); }
sums "$a" >"$work/a.sums"
sums "$b" >"$work/b.sums"
cmp -s "$work/a.sums" "$work/b.sums" || fail "the two builds differ:
$(diff "$work/a.sums" "$work/b.sums")"
echo "ok: both builds give"
cat "$work/a.sums"
