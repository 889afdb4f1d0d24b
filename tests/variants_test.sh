#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The variants' packages replace one another: each is built here for the host (dynamic and
# static musl), then installed over the other into a scratch root with dpkg --root, both ways
# round; and each installs over the first release's nvram-dump-static (static glibc, dropped),
# built from the last commit that had it where the sources are a git checkout. The second must
# take the first's place: the first is gone from dpkg's database, and /usr/bin/nvram-dump is the
# second's.
#   variants_test.sh SOURCE_DIR
set -euo pipefail
# Interrupted, it stops and removes its folder.
# shellcheck source=scripts/supervise
. "$(dirname "$0")/../scripts/supervise"
src=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

declare -A deb
# PACKAGE SOURCES [CMAKE ARGS]
build() {
    local package=$1 sources=$2 b="$work/build-$1"
    shift 2
    cmake -S "$sources" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
    cmake --build "$b" >/dev/null
    (cd "$b" && cpack -G DEB -B "$work/pkg-$package" >/dev/null 2>&1)
    deb[$package]=$(ls "$work/pkg-$package/${package}_"*.deb) || fail "no package $package"
    dpkg-deb -x "${deb[$package]}" "$work/files-$package"
}
# Each built variant of cmake/variants.txt, by its C library.
while read -r package libc; do
    case $libc in
        glibc) build "$package" "$src" ;;
        musl) build "$package" "$src" --toolchain "$src/cmake/toolchains/x86_64-linux-musl.cmake" ;;
        gone) ;;
        *) fail "cmake/variants.txt: $package's libc is $libc, which this test cannot build" ;;
    esac
done < <(awk '/^nvram-dump/ {print $1, $2}' "$src/cmake/variants.txt")
[ ${#deb[@]} -ge 2 ] || fail "cmake/variants.txt names fewer than two variants to build: ${!deb[*]}"
current=("${!deb[@]}")
old=''
if [ -e "$src/.git" ]; then
    last=''
    for commit in $(git -C "$src" rev-list HEAD -- CMakeLists.txt); do
        if git -C "$src" show "$commit:CMakeLists.txt" | grep -q '^option(NVRAM_DUMP_STATIC'; then
            last=$commit
            break
        fi
    done
    [ -n "$last" ] || fail "no commit in the history has NVRAM_DUMP_STATIC"
    mkdir "$work/old"
    git -C "$src" archive "$last" | tar -x -C "$work/old"
    build nvram-dump-static "$work/old" -DNVRAM_DUMP_STATIC=ON
    old=nvram-dump-static
fi

# dpkg as root, or in a user namespace as its root; our packages have no maintainer scripts,
# and what they depend on (libc6) is not the point here.
dpkg_in() {
    local root=$1
    shift
    if [ "$(id -u)" -eq 0 ]; then
        dpkg --root="$root" --log=/dev/null --force-depends "$@"
    else
        unshare --user --map-root-user dpkg --root="$root" --log=/dev/null --force-depends "$@"
    fi
}
installed() { dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Package} ${db:Status-Abbrev}\n' 2>/dev/null | awk '$2 == "ii" {print $1}' | tr '\n' ' '; }

for first in "${!deb[@]}"; do
    for second in "${current[@]}"; do
        [ "$first" != "$second" ] || continue
        root="$work/root-$first-$second"
        mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
        : >"$root/var/lib/dpkg/status"
        dpkg_in "$root" -i "${deb[$first]}" >/dev/null 2>&1 || fail "cannot install $first into an empty root"
        out=$(dpkg_in "$root" -i "${deb[$second]}" 2>&1) || fail "$second does not install over $first: $out"
        [ "$(installed "$root")" = "$second " ] || fail "after $second over $first, installed: $(installed "$root")"
        cmp -s "$root/usr/bin/nvram-dump" "$work/files-$second/usr/bin/nvram-dump" ||
            fail "after $second over $first, /usr/bin/nvram-dump is not $second's"
        echo "ok: $second replaces $first"
    done
done
[ -n "$old" ] || echo "skipped: installing over nvram-dump-static, which only a git checkout's history can build"
