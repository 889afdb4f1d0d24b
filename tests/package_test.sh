#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Checks what this build tree installs and packages: a staged install holds the tool, its man
# page (dated as NEWS.md's newest release) and its doc files alone, and the .deb is the variant's
# own (nvram-dump or nvram-dump-musl, each replacing the other, and both the first release's
# nvram-dump-static), for the target, stripped, with a Depends on at least the glibc that the
# binary itself asks for (none for the static musl one), the static build's lintian override,
# the copyright file's quote of LICENSE, the version that NEWS.md's newest heading gives, a
# changelog of NEWS.md's entries, and nothing that lintian warns of. The architecture is the
# target's in the table (the host's for a native build). The native glibc tree alone makes the
# host's with-nvram package too: with-nvram_VERSION_ARCH.deb for the host, holding the tree's
# own program, stripped, its man page and the device package's copyright file and changelog
# alone, a Depends of dpkg-shlibdeps' libc6 alone, on at least the glibc that the program asks
# for, Suggests of qemu-user, qemu-user-binfmt and a cross libc for each ARM target and nothing
# else, no relation to the device's packages, and nothing that lintian warns of. Both man pages
# name the project and its version as their system.
#   package_test.sh BUILD_DIR TARGET|host dynamic|musl
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/scripts/lib.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 target=$2 kind=$3
if [ "$target" = host ]; then
    arch=$(dpkg --print-architecture)
else
    arch=$("$root/scripts/target" "$target" deb) || fail "no target $target"
fi
case $kind in
    dynamic) libc=glibc provides='' ;;
    musl) libc=musl provides=nvram-dump ;;
    *) fail "unknown kind $kind" ;;
esac
# The variants of cmake/variants.txt: this build's is its libc's row, and every other row, a
# gone one's too, is one that it Conflicts with and Replaces.
variants=$(awk '/^nvram-dump/ {print $1, $2}' "$root/cmake/variants.txt")
package=$(awk -v libc="$libc" '$2 == libc {print $1}' <<<"$variants")
[ -n "$package" ] || fail "cmake/variants.txt has no package for $libc"
others=$(awk -v self="$package" '$1 != self {printf "%s%s", sep, $1; sep = ", "}' <<<"$variants")
[[ $others == *nvram-dump-static* ]] || fail "$package would not replace the first release's nvram-dump-static"

# Staged as a firmware build stages it.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
installed=$(grep -v '^#' "$root/tests/installed-files.txt" | sed "s|/PACKAGE/|/$package/|" | tr '\n' ' ')
staged=$(cd "$work/stage" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[ "$staged" = "$installed" ] || fail "staged install holds: $staged"
for gz in man/man1/nvram-dump.1.gz "doc/$package/changelog.gz"; do
    gzip -t "$work/stage/usr/share/$gz" || fail "$gz is not gzipped"
done
# The page is dated as the newest release of NEWS.md.
released=$(sed -n 's/^## [0-9][0-9.]* (\([0-9-]*\))$/\1/p' "$root/NEWS.md" | head -n 1)
[ -n "$released" ] || fail "NEWS.md has no released entry"
# The version is NEWS.md's newest heading: X.Y.Z when dated, X.Y.Z~dev, UNRELEASED in the
# changelog, while X.Y.Z is under way.
heading=$(grep -m 1 '^## ' "$root/NEWS.md") || fail "NEWS.md has no heading"
version=${heading#'## '}
case $version in
    *' ('*')') version=${version%% *} ;;
    *) version=$version~dev ;;
esac
# A page dated as NEWS.md's newest release, whose system is the project at this version: as man
# shows it (groff), its header names no BSD, and its footer the project and its version.
check_page() {
    local dated os shown
    dated=$(zcat "$1" | sed -n 's/^\.Dd //p')
    [ "$dated" = "$(LC_ALL=C date -u -d "$released" '+%B %-d, %Y')" ] || fail "$1 is dated '$dated', not as NEWS.md's $released"
    os=$(zcat "$1" | sed -n 's/^\.Os *//p')
    [ "$os" = "nvram-dump $version" ] || fail "$1 names '$os' as its system, not nvram-dump $version"
    shown=$(zcat "$1" | groff -mandoc -Tascii -P-cbou 2>/dev/null | sed -n '1p;$p')
    if [[ $shown == *BSD* || $(tail -n 1 <<<"$shown") != "nvram-dump $version "* ]]; then
        fail "$1's header and footer, as man shows them: $shown"
    fi
}
check_page "$work/stage/usr/share/man/man1/nvram-dump.1.gz"

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb="$work/pkg/${package}_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); found: $(ls "$work/pkg")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is $(field Package), not $package"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), not $version, as NEWS.md's '$heading' gives"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture), not $arch"
[ "$(field Conflicts)" = "$others" ] || fail "Conflicts is '$(field Conflicts)', not '$others'"
[ "$(field Replaces)" = "$others" ] || fail "Replaces is '$(field Replaces)', not '$others'"
[ "$(field Provides)" = "$provides" ] || fail "Provides is '$(field Provides)', not '$provides'"

# The glibc that a binary asks for, from its own version references.
glibc_needs() { readelf -V --wide "$1" | { grep -o 'Name: GLIBC_[0-9.]*' || true; } | sed 's/.*GLIBC_//' | sort -V | tail -n 1; }
dpkg-deb -x "$deb" "$work/root"
tool="$work/root/usr/bin/nvram-dump"
needs=$(glibc_needs "$tool")
depends=$(field Depends)
if [ "$kind" = dynamic ]; then
    [ -n "$needs" ] || fail "a dynamic tool that asks for no GLIBC_ version"
    floor=$(sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p' <<<"$depends")
    [ -n "$floor" ] || fail "Depends names no libc6 (>= VERSION): '$depends'"
    dpkg --compare-versions "$floor" ge "$needs" ||
        fail "Depends asks for libc6 (>= $floor), but the binary needs GLIBC_$needs"
else
    [ -z "$depends$needs" ] || fail "a static build depends on '$depends' and asks for GLIBC_'$needs'"
fi
! readelf -S "$tool" | grep -q '\.symtab' || fail "the packaged binary is not stripped"

packaged=$installed
if [ "$kind" != dynamic ]; then
    packaged=$({ tr ' ' '\n' <<<"${installed% }"; echo "./usr/share/lintian/overrides/$package"; } | LC_ALL=C sort | tr '\n' ' ')
fi
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "$packaged" ] || fail "package holds: $files"

# The copyright file quotes LICENSE's notice word for word, as its format writes a text: each
# line indented by one space, an empty one as " .".
text=$(sed -n '/^License: MIT$/,$p' "$work/root/usr/share/doc/$package/copyright" | sed '1,/^License: MIT$/d')
malformed=$(grep -v -e '^ \.$' -e '^ [^ ]' <<<"$text" || true)
[ -z "$malformed" ] || fail "the copyright file's MIT text has lines that its format does not take: '$malformed'"
notice=$(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE")
[ "$(sed 's/^ //; s/^\.$//' <<<"$text")" = "$notice" ] ||
    fail "the copyright file's MIT text is not LICENSE's: $(diff <(sed 's/^ //; s/^\.$//' <<<"$text") <(echo "$notice") | head -n 4)"

# The changelog is NEWS.md's entries, newest first, each as "VERSION DISTRIBUTION", its items
# ("VERSION * TEXT", one line each, markdown's backquotes dropped), "* No change for users." for
# a heading with no item and only there, and a released one's date ("VERSION -- DATE").
news_entries() {
    awk -v newest="$version" '
        function flush() { if (item != "") { gsub(/`/, "", item); gsub(/[ \t]+/, " ", item); print v, "*", item; items++ } item = "" }
        function end() {
            flush()
            if (v != "" && !items) print v, "* No change for users."
            if (date != "") { cmd = "date -u -R -d \"" date " 12:00\""; cmd | getline rfc; close(cmd); print v, "--", rfc }
        }
        /^## / {
            end(); items = 0; date = ""; v = n++ ? $2 : newest
            if ($3 ~ /^\([0-9-]+\)$/) { date = substr($3, 2, 10); print v, "unstable" } else print v, "UNRELEASED"
            next
        }
        v != "" && /^- / { flush(); item = substr($0, 3); next }
        item != "" && /^  +[^ ]/ { item = item " " $0; next }
        { flush() }
        END { end() }' "$root/NEWS.md"
}
changelog_entries() {
    zcat "$1" | awk '
        function flush() { if (item != "") print v, "*", item; item = "" }
        /^nvram-dump \([^ ]+\) [A-Za-z]+; urgency=medium$/ { v = substr($2, 2, length($2) - 2); d = $3; sub(/;$/, "", d); print v, d; next }
        /^  \* / { flush(); item = substr($0, 5); next }
        item != "" && /^    [^ ]/ { item = item " " substr($0, 5); next }
        /^ -- [^<]*<[^>]*>  / { flush(); if (d != "UNRELEASED") { sub(/^ -- [^<]*<[^>]*>  /, ""); print v, "--", $0 } next }
        /^$/ { flush(); next }
        { print "not a changelog line:", $0 }'
}
expected=$(news_entries)
grep -q ' \* ' <<<"$expected" || fail "NEWS.md has no entry with an item"
logged=$(changelog_entries "$work/root/usr/share/doc/$package/changelog.gz")
[ "$logged" = "$expected" ] ||
    fail "the changelog is not NEWS.md's (< NEWS.md, > changelog): $(diff <(echo "$expected") <(echo "$logged") | head -n 8)"

# lintian leaves folders of its own in TMPDIR.
lint() {
    local report
    report=$(TMPDIR="$work" lintian --fail-on error,warning "$1" 2>&1) || fail "lintian on $(basename "$1"):
$report"
}
lint "$deb"
echo "ok: $(basename "$deb") (Depends: ${depends:-none}; the binary needs GLIBC_${needs:-none}): $files"

host_config="$build/CPackConfig-with-nvram.cmake"
if [ "$target" != host ] || [ "$kind" != dynamic ]; then
    [ ! -e "$host_config" ] || fail "a $target $kind tree makes the host's with-nvram package: $host_config"
    exit 0
fi
[ -f "$host_config" ] || fail "the native glibc tree has no $host_config for the with-nvram package"
(cd "$build" && cpack --config "$host_config" -B "$work/host-pkg" >/dev/null)
host="$work/host-pkg/with-nvram_${version}_${arch}.deb"
[ -f "$host" ] || fail "no $(basename "$host"); found: $(ls "$work/host-pkg")"
deb=$host
# field name | what the package must say
while IFS='|' read -r name want; do
    [ "$(field "$name")" = "$want" ] || fail "with-nvram's $name is '$(field "$name")', not '$want'"
done <<FIELDS
Package|with-nvram
Version|$version
Architecture|$arch
Source|nvram-dump
Conflicts|
Replaces|
Provides|
FIELDS
dpkg-deb -x "$host" "$work/host"
program="$work/host/usr/bin/with-nvram"
[ -x "$program" ] || fail "with-nvram's usr/bin/with-nvram is not executable"
# The tree's own program, as CPack strips it.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
[ -n "$strip" ] || fail "$build/CMakeCache.txt names no CMAKE_STRIP"
"$strip" -o "$work/with-nvram.stripped" "$build/with-nvram/with-nvram"
cmp -s "$program" "$work/with-nvram.stripped" || fail "with-nvram's usr/bin/with-nvram is not the tree's with-nvram/with-nvram, stripped"
# Depends is dpkg-shlibdeps' alone: the C library, at least the glibc that the program asks for.
host_needs=$(glibc_needs "$program")
[ -n "$host_needs" ] || fail "a with-nvram that asks for no GLIBC_ version"
host_depends=$(field Depends)
[[ $host_depends =~ ^libc6\ \(\>=\ ([^\)]+)\)$ ]] || fail "with-nvram's Depends is '$host_depends', not libc6 (>= VERSION) alone"
dpkg --compare-versions "${BASH_REMATCH[1]}" ge "$host_needs" ||
    fail "with-nvram's Depends asks for libc6 (>= ${BASH_REMATCH[1]}), but the program needs GLIBC_$host_needs"
# Suggests: what runs an ARM build, and a cross libc for each target that Debian builds for.
suggests=$(field Suggests)
targets=$("$root/scripts/target" --names gnu) || fail "scripts/target --names gnu failed"
[ -n "$targets" ] || fail "cmake/targets.txt names no target with a gnu triple"
want=$({ printf '%s\n' qemu-user qemu-user-binfmt
    while read -r arm; do
        echo "libc6-$("$root/scripts/target" "$arm" deb)-cross"
    done <<<"$targets"; } | LC_ALL=C sort | tr '\n' ' ')
[ "$(sed 's/, /\n/g' <<<"$suggests" | LC_ALL=C sort | tr '\n' ' ')" = "$want" ] ||
    fail "with-nvram suggests '$suggests', not $want"

for doc in copyright changelog.gz; do
    cmp -s "$work/host/usr/share/doc/with-nvram/$doc" "$work/root/usr/share/doc/$package/$doc" ||
        fail "with-nvram's $doc is not $package's"
done
check_page "$work/host/usr/share/man/man1/with-nvram.1.gz"
want=$(printf './%s\n' usr/bin/with-nvram usr/share/doc/with-nvram/{changelog.gz,copyright} \
    usr/share/man/man1/with-nvram.1.gz | LC_ALL=C sort | tr '\n' ' ')
files=$(dpkg-deb -c "$host" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "$want" ] || fail "with-nvram holds: $files"
lint "$host"
echo "ok: $(basename "$host") (Depends: $host_depends; the program needs GLIBC_$host_needs; Suggests: $suggests): $files"
