#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The release as distributions take it, from the source's last commit, in a commit that dates
# NEWS.md's newest heading where the source has it under way, as the release steps do:
#  - scripts/release in two clones, in folders of different names and at different times, gives
#    the same tarball and the same SPDX document, and its .sha256 file passes sha256sum -c;
#  - the SPDX document names every file of the tarball, and no other, but for the licence texts
#    and .license files, which REUSE reads as the licensing of the others;
#  - the LICENSE sums that docs/building.md's recipes show are LICENSE's, the maintainer that
#    they name is the .deb's, Buildroot's .hash has the form that Buildroot takes, and the lines
#    that scripts/release prints for them name the tarball's sum and version;
#  - it refuses, in one line with status 2, a tree with uncommitted changes, a newest heading in
#    NEWS.md that is no version, and the commit after the release, which opens the next version
#    undated, in a shallow clone of it too;
#  - the release's .debs (the tool's and the host's with-nvram) have the release's version; the
#    commit after it's have the next one's under way, X.Y.Z~dev, which dpkg sorts after the
#    release and before X.Y.Z, and a shallow clone packs the same .debs as the full one;
#  - one commit builds the same binary and .debs, bit for bit, wherever and whenever it is built:
#    the tarball, unpacked where there is no git (its files keep the commit's time), against a
#    clone in a folder of another name whose files all have other times (its packages take
#    theirs from the last commit), both under umask 022, which CPack writes into the ar headers;
#  - a Debian maintainer's own debian/ over the unpacked tarball (debhelper 13, cmake with ninja,
#    hardening=+all, the Build-Depends of docs/building.md) builds with dpkg-buildpackage, its
#    dh_auto_test passing the tool's own tests, into a .deb that holds the tool, its man page
#    and docs, and that lintian passes.
#   release_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/scripts/lib.sh"
src=$1
umask 022
# Its own builds take the share of the cores that the outer build has (scripts/test runs many
# builds at once), else all of them.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

a="$work/a"
b="$work/another/folder/b"
origin="$work/origin"
# Root may test a clone that another user owns: the clone trusts that one .git, both in the git
# that reads it and in its upload-pack, which starts with git's environment cleared.
trusted=$(cd "$src" && pwd -P)/.git
git -c safe.directory="$trusted" clone -q --upload-pack="git -c safe.directory=$(printf %q "$trusted") upload-pack" "$src" "$origin"
commit() { git -C "$1" -c user.name=test -c user.email=test@nvram-dump.invalid commit -qam "$2"; }
# The version is NEWS.md's newest heading. Where it is under way (undated), the release's commit
# dates it, as the release steps do, here with the day of the source's last commit.
heading=$(grep -m 1 '^## ' "$origin/NEWS.md") || fail "NEWS.md has no heading"
version=${heading#'## '}
version=${version%% *}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "NEWS.md's newest heading is no version: $heading"
if [ "$heading" = "## $version" ]; then
    sed -i "0,/^## $version\$/s//## $version ($(git -C "$origin" log -1 --format=%cs))/" "$origin/NEWS.md"
    commit "$origin" "Release $version"
fi
git clone -q "$origin" "$a"
git clone -q "$origin" "$b"
name=nvram-dump-$version

printed=$("$a/scripts/release") || fail "scripts/release failed in a clone"
sleep 1
"$b/scripts/release" >/dev/null || fail "scripts/release failed in a second clone"
cmp -s "$a/build/release/$name.tar.gz.sha256" "$b/build/release/$name.tar.gz.sha256" ||
    fail "two releases of one commit differ: $(cat "$a/build/release/$name.tar.gz.sha256" "$b/build/release/$name.tar.gz.sha256")"
(cd "$b/build/release" && sha256sum --quiet -c "$name.tar.gz.sha256") || fail "sha256sum -c fails on the release"
echo "ok: two releases give $(cat "$a/build/release/$name.tar.gz.sha256")"

# The recipes' sums: those that docs/building.md shows are LICENSE's, and the lines that the
# release prints to paste name this tarball's and LICENSE's.
sum=$(cut -d' ' -f1 "$a/build/release/$name.tar.gz.sha256")
license_sha=$(sha256sum "$a/LICENSE" | cut -d' ' -f1)
license_md5=$(md5sum "$a/LICENSE" | cut -d' ' -f1)
for line in "sha256  $license_sha  LICENSE" "LIC_FILES_CHKSUM = \"file://LICENSE;md5=$license_md5\""; do
    grep -qxF "$line" "$a/docs/building.md" || fail "docs/building.md does not show: $line"
    grep -qxF "$line" <<<"$printed" || fail "scripts/release does not print: $line"
done
for line in "sha256  $sum  $name.tar.gz" "SRC_URI[sha256sum] = \"$sum\"" "PKG_HASH:=$sum" \
    "PKG_VERSION:=$version" "NVRAM_DUMP_VERSION = $version"; do
    grep -qxF "$line" <<<"$printed" || fail "scripts/release does not print: $line"
done
# Buildroot's .hash as the doc shows it, with the release's version and sum in place of the
# placeholders: a comment on where each sum comes from, then lines of three fields two spaces
# apart, as Buildroot's check-package takes them; and the release prints it whole.
hash=$(awk '/^`nvram-dump.hash`/ { found = 1 } found && /^```/ { if (inside) exit; inside = 1; next } inside' "$a/docs/building.md" |
    sed "s|^sha256  <[^>]*>  |sha256  $sum  |; s|VERSION|$version|g")
[[ $(head -n 1 <<<"$hash") == '# '* ]] || fail "docs/building.md's nvram-dump.hash does not start with a comment: $hash"
malformed=$(grep -Ev -e '^# ' -e '^sha256  [0-9a-f]{64}  [^ ]+$' <<<"$hash" || true)
[ -z "$malformed" ] || fail "docs/building.md's nvram-dump.hash has lines that Buildroot does not take: $malformed"
grep -qxF "sha256  $sum  $name.tar.gz" <<<"$hash" || fail "docs/building.md's nvram-dump.hash lacks the tarball's sum line: $hash"
[ "$(grep -c '^sha256 ' <<<"$hash")" -eq 2 ] || fail "docs/building.md's nvram-dump.hash lacks the tarball's or LICENSE's sum: $hash"
[[ $'\n'$printed$'\n' == *$'\n'"$hash"$'\n'* ]] ||
    fail "scripts/release does not print docs/building.md's nvram-dump.hash for $version: $(diff <(echo "$hash") <(sed -n '/nvram-dump.hash <==$/,/^==>/p' <<<"$printed" | sed '1d;$d'))"
echo "ok: the recipes' LICENSE sums are LICENSE's, the .hash is Buildroot's form, and the release prints its own lines"
cmp -s "$a/build/release/$name.spdx" "$b/build/release/$name.spdx" ||
    fail "two releases of one commit give different SPDX documents: $(diff "$a/build/release/$name.spdx" "$b/build/release/$name.spdx" | head -n 4)"
described=$(sed -n 's|^FileName: \./||p' "$a/build/release/$name.spdx" | LC_ALL=C sort)
[ -n "$described" ] || fail "the SPDX document names no file"
shipped=$(tar -tzf "$a/build/release/$name.tar.gz" | sed "s|^$name/||" | grep -v -e '/$' -e '^$' \
    -e '^LICENSE$' -e '^LICENSES/' -e '\.license$' | LC_ALL=C sort)
[ "$described" = "$shipped" ] || fail "the SPDX document and the tarball differ: $(diff <(echo "$described") <(echo "$shipped") | head -n 6)"
echo "ok: the SPDX document names the tarball's $(wc -l <<<"$shipped") files: $(sha256sum "$a/build/release/$name.spdx" | cut -d' ' -f1)"

# Each refusal is one line with status 2.
refusal() {
    local what=$1 tree=$2 pattern=$3 status=0 err
    err=$("$tree/scripts/release" 2>&1 >/dev/null) || status=$?
    if [ "$status" -ne 2 ] || ! grep -Eq "$pattern" <<<"$err" || [ "$(wc -l <<<"$err")" -ne 1 ]; then
        fail "release of $what: status $status (want 2), stderr: $err"
    fi
}
echo "a change" >>"$b/README.md"
refusal "a changed tree" "$b" "^release: the tree has uncommitted changes: commit or stash them"
git -C "$b" checkout -q README.md
sed -i "0,/^## .*/s//## Unreleased/" "$b/NEWS.md"
commit "$b" "A heading with no version"
refusal "a heading with no version" "$b" "^release: NEWS.md's newest heading is no version: "
git -C "$b" reset -q --hard HEAD~1
# The commit after the release opens the next version, undated, as the release steps do.
next=${version%.*}.$((${version##*.} + 1))
sed -i "0,/^## /s//## $next\n\n## /" "$b/NEWS.md"
commit "$b" "Open $next"
shallow="$work/shallow"
git clone -q --depth 1 "file://$b" "$shallow"
for tree in "$b" "$shallow"; do
    refusal "the next version under way" "$tree" "^release: NEWS.md's newest heading, '## $next', is undated, "
done
echo "ok: a changed tree, a heading with no version and the next version under way (in a shallow clone too) are refused"

# The tarball where there is no git, against the clone.
tar -xzf "$a/build/release/$name.tar.gz" -C "$work"
tree="$work/$name"
[ ! -e "$tree/.git" ] || fail "the tarball holds .git"
find "$a" -path "$a/.git" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} +
# The native tree's two packages, the tool's and the host's with-nvram, as its package step makes
# them; prints the folder that holds them.
arch=$(dpkg --print-architecture)
pack() {
    local dir=$1 out=$2 config
    env -u SOURCE_DATE_EPOCH cmake -S "$dir" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DNVRAM_DUMP_HARDENING=ON -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
    env -u SOURCE_DATE_EPOCH cmake --build "$out/build" --parallel "$jobs" >/dev/null
    for config in CPackConfig.cmake CPackConfig-with-nvram.cmake; do
        (cd "$out/build" && env -u SOURCE_DATE_EPOCH cpack --config "$config" -B "$out/pkg" >/dev/null 2>&1) ||
            fail "cpack --config $config failed in $out/build"
    done
    echo "$out/pkg"
}
# The .debs of two folders, VERSION's both, are the same bytes.
same_debs() {
    local one=$1 other=$2 version=$3 deb
    for deb in "nvram-dump_${version}_$arch.deb" "with-nvram_${version}_$arch.deb"; do
        { [ -f "$one/$deb" ] && [ -f "$other/$deb" ]; } || fail "no $deb in both of: $(ls "$one") and $(ls "$other")"
        cmp "$one/$deb" "$other/$deb" || fail "$deb differs between $one and $other"
    done
}
from_tarball=$(pack "$tree" "$work/pack-tarball")
from_clone=$(pack "$a" "$work/pack-clone")
cmp -s "$work/pack-tarball/build/src/nvram-dump" "$work/pack-clone/build/src/nvram-dump" ||
    fail "the tarball's binary differs from the clone's"
same_debs "$from_tarball" "$from_clone" "$version"
echo "ok: the tarball packs the clone's binary and .debs: $(cd "$from_clone" && sha256sum ./*.deb | tr '\n' ' ')"

# The release's .debs are the release's version; those after it are the next one's under way,
# which dpkg sorts after the release and before the next, a shallow clone's the same .debs.
from_next=$(pack "$b" "$work/pack-next")
from_shallow=$(pack "$shallow" "$work/pack-shallow")
# what | its .debs' folder | their version | how dpkg sorts it against the release
while IFS='|' read -r what folder want order; do
    for deb in "$folder/nvram-dump_${want}_$arch.deb" "$folder/with-nvram_${want}_$arch.deb"; do
        [ -f "$deb" ] || fail "$what packs no $(basename "$deb"): $(ls "$folder")"
        got=$(dpkg-deb -f "$deb" Version)
        [ "$got" = "$want" ] || fail "the .deb of $what is version $got, not $want"
        dpkg --compare-versions "$got" "$order" "$version" || fail "$what's .deb, $got, does not sort $order $version"
        dpkg --compare-versions "$got" lt "$next" || fail "$what's .deb, $got, does not sort before $next"
        echo "ok: $what: $(basename "$deb"), $got $order $version, lt $next"
    done
done <<ROWS
the release|$from_clone|$version|eq
the commit after it|$from_next|$next~dev|gt
a shallow clone of that|$from_shallow|$next~dev|gt
ROWS
same_debs "$from_next" "$from_shallow" "$next~dev"
# OpenWrt's recipe names the .deb's maintainer.
maintainer=$(dpkg-deb -f "$from_clone/nvram-dump_${version}_$arch.deb" Maintainer)
grep -qxF "PKG_MAINTAINER:=$maintainer" "$a/docs/building.md" ||
    fail "docs/building.md's OpenWrt recipe does not name the package's maintainer: PKG_MAINTAINER:=$maintainer"

# As a Debian maintainer packs the release: with the Build-Depends that docs/building.md gives,
# and the description of the project's own .deb.
deb_version=$version-1
build_depends=$(grep -m 1 '^Build-Depends: ' "$tree/docs/building.md") || fail "docs/building.md gives no Build-Depends"
mkdir -p "$tree/debian/source"
echo "3.0 (quilt)" >"$tree/debian/source/format"
cat >"$tree/debian/control" <<CONTROL
Source: nvram-dump
Section: utils
Priority: optional
Maintainer: A Maintainer <maintainer@nvram-dump.invalid>
$build_depends
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: nvram-dump
Architecture: any
Depends: \${shlibs:Depends}, \${misc:Depends}
Description: $(dpkg-deb -f "$from_clone/nvram-dump_${version}_$arch.deb" Description)
CONTROL
cat >"$tree/debian/rules" <<'RULES'
#!/usr/bin/make -f
export DEB_BUILD_MAINT_OPTIONS = hardening=+all

%:
	dh $@ --buildsystem=cmake+ninja
RULES
chmod 755 "$tree/debian/rules"
cat >"$tree/debian/changelog" <<CHANGELOG
nvram-dump ($deb_version) unstable; urgency=medium

  * Packaged from the release tarball.

 -- A Maintainer <maintainer@nvram-dump.invalid>  Tue, 22 Dec 2026 12:00:00 +0000
CHANGELOG
cat >"$tree/debian/copyright" <<'COPYRIGHT'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: nvram-dump

Files: *
Copyright: 2026 The nvram-dump developers
License: MIT
COPYRIGHT
sed -n '/^Permission is hereby granted/,$p' "$tree/LICENSE" | sed 's/^$/./; s/^/ /' >>"$tree/debian/copyright"

log="$work/dpkg-buildpackage.log"
# What made a build fail: the tests that ctest names, else the first error of a step (not a
# compile line that names -Werror), else its last line.
build_failure() {
    local tests
    tests=$("$src/scripts/failed-tests" "$log" | tr '\n' ' ')
    if [ -n "$tests" ]; then
        echo "dh_auto_test: failed: ${tests% }"
    else
        awk '!/-Werror/ && /(^|: )(error|Error)/ { print; found = 1; exit } END { if (!found) exit 1 }' "$log" ||
            tail -n 1 "$log"
    fi
}
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$log" 2>&1) ||
    fail "dpkg-buildpackage failed: $(build_failure)"
summary=$(grep -E '^[0-9]+% tests passed' "$log") || fail "dh_auto_test ran no tests"
[[ $summary == "100% tests passed"* ]] || fail "dh_auto_test: $summary"
deb="$work/nvram-dump_${deb_version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work")"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/nvram-dump ./usr/share/man/man1/nvram-dump.1.gz ./usr/share/doc/nvram-dump/copyright; do
    grep -q " $file\$" <<<"$contents" || fail "$(basename "$deb") lacks $file"
done
# A first upload to Debian closes its ITP bug; a vendor's package of the release has none.
report=$(TMPDIR="$work" lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1) || fail "lintian on $(basename "$deb"): $report"
echo "ok: dpkg-buildpackage: dh_auto_test $summary; $(basename "$deb"): Depends $(dpkg-deb -f "$deb" Depends); lintian clean"
