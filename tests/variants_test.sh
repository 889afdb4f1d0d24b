#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The variants' packages replace one another: each is built here for the host (dynamic and
# static musl), then installed over the other into a scratch root with dpkg --root, both ways
# round; and each installs over the first release's nvram-dump-static (static glibc, dropped),
# which a package made here stands in for, with the paths that it shipped. The second must
# take the first's place: the first is gone from dpkg's database, and /usr/bin/nvram-dump is the
# second's. The host's with-nvram package, from the glibc build, is installed first in each root
# and stays installed beside every variant.
#   variants_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/scripts/lib.sh"
src=$1
arch=$(dpkg --print-architecture)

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
    if [ -f "$b/CPackConfig-with-nvram.cmake" ]; then
        (cd "$b" && cpack --config CPackConfig-with-nvram.cmake -B "$work/pkg-with-nvram" >/dev/null 2>&1)
        host_deb=$(ls "$work/pkg-with-nvram/with-nvram_"*"_$arch.deb") || fail "no package with-nvram from $package's build"
    fi
}
# A package of the first release that is no longer built, as dpkg sees it: PACKAGE 1.0.0 for
# the host, holding every path that 1.0.0 shipped (tests/installed-files.txt, its docs under its
# own name, the man page that every variant ships among them).
gone() {
    local package=$1 dir="$work/gone-$1" path
    while read -r path; do
        path=$dir/${path//PACKAGE/$package}
        mkdir -p "$(dirname "$path")"
        echo "$package 1.0.0" >"$path"
    done < <(grep -v '^#' "$src/tests/installed-files.txt")
    [ -f "$dir/usr/bin/nvram-dump" ] || fail "tests/installed-files.txt lists no ./usr/bin/nvram-dump"
    mkdir "$dir/DEBIAN"
    cat >"$dir/DEBIAN/control" <<CONTROL
Package: $package
Version: 1.0.0
Architecture: $arch
Maintainer: The nvram-dump developers <devel@nvram-dump.invalid>
Description: nvram-dump's first release, as the variants test stands it in
CONTROL
    dpkg-deb --root-owner-group --build "$dir" "$work/$package.deb" >/dev/null || fail "cannot build $package"
    deb[$package]=$work/$package.deb
}
# Each variant of cmake/variants.txt, built by its C library, or stood in for when it is gone.
gone_ones=() host_deb=
while read -r package libc; do
    case $libc in
        glibc) build "$package" "$src" ;;
        musl) build "$package" "$src" --toolchain "$src/cmake/toolchains/x86_64-linux-musl.cmake" ;;
        gone) gone_ones+=("$package") ;;
        *) fail "cmake/variants.txt: $package's libc is $libc, which this test cannot build" ;;
    esac
done < <(awk '/^nvram-dump/ {print $1, $2}' "$src/cmake/variants.txt")
[ -n "$host_deb" ] || fail "no build made the with-nvram package"
[ ${#deb[@]} -ge 2 ] || fail "cmake/variants.txt names fewer than two variants to build: ${!deb[*]}"
current=("${!deb[@]}")
[ ${#gone_ones[@]} -gt 0 ] || fail "cmake/variants.txt names no gone package, such as nvram-dump-static"
for package in "${gone_ones[@]}"; do
    gone "$package"
done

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
        dpkg_in "$root" -i "$host_deb" >/dev/null 2>&1 || fail "cannot install with-nvram into an empty root"
        out=$(dpkg_in "$root" -i "${deb[$first]}" 2>&1) || fail "$first does not install beside with-nvram: $out"
        out=$(dpkg_in "$root" -i "${deb[$second]}" 2>&1) || fail "$second does not install over $first: $out"
        want=$(printf '%s\n' "$second" with-nvram | LC_ALL=C sort | tr '\n' ' ')
        [ "$(installed "$root")" = "$want" ] || fail "after $second over $first beside with-nvram, installed: $(installed "$root")"
        cmp -s "$root/usr/bin/nvram-dump" "$work/files-$second/usr/bin/nvram-dump" ||
            fail "after $second over $first, /usr/bin/nvram-dump is not $second's"
        [ -x "$root/usr/bin/with-nvram" ] || fail "after $second over $first, /usr/bin/with-nvram is gone"
        echo "ok: $second replaces $first, beside with-nvram"
    done
done
