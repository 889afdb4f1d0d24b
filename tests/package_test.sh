#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what this build tree installs and packages: a staged install holds the tool, its man
# page and its doc files alone, and the .deb is for the target, stripped, with the right Depends,
# a static build's lintian override, and nothing that lintian warns of. The architecture is the
# target's in the table (the host's for a native build); DEPENDS is shlibdeps (found by
# dpkg-shlibdeps), none, or the exact Depends of a cross build.
#   package_test.sh BUILD_DIR TARGET|host DEPENDS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 target=$2 depends=$3
if [ "$target" = host ]; then
    arch=$(dpkg --print-architecture)
else
    arch=$("$root/scripts/target" "$target" deb)
fi
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Staged as a firmware build stages it.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
installed=$(grep -v '^#' "$root/tests/installed-files.txt" | tr '\n' ' ')
staged=$(cd "$work/stage" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[ "$staged" = "$installed" ] || fail "staged install holds: $staged"
for gz in man/man1/nvram-dump.1.gz doc/nvram-dump/changelog.gz; do
    gzip -t "$work/stage/usr/share/$gz" || fail "$gz is not gzipped"
done

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/pkg/nvram-dump_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); found: $(ls "$work/pkg")"

info=$(dpkg-deb -I "$deb")
grep -qx " Architecture: $arch" <<<"$info" || fail "Architecture is not $arch: $info"
case $depends in
    shlibdeps) grep -Eq '^ Depends: .*libc6 \(>= [0-9.]+\)' <<<"$info" || fail "no libc6 Depends: $info" ;;
    none) ! grep -q '^ Depends:' <<<"$info" || fail "a static build depends on nothing: $info" ;;
    *) grep -qxF " Depends: $depends" <<<"$info" || fail "Depends is not $depends: $info" ;;
esac

packaged=$installed
if [ "$depends" = none ]; then
    packaged=$(printf '%s\n' $installed ./usr/share/lintian/overrides/nvram-dump | LC_ALL=C sort | tr '\n' ' ')
fi
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "$packaged" ] || fail "package holds: $files"

report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian on $(basename "$deb"):
$report"

dpkg-deb -x "$deb" "$work/root"
! readelf -S "$work/root/usr/bin/nvram-dump" | grep -q '\.symtab' || fail "the packaged binary is not stripped"
echo "ok: $(basename "$deb"): $files"
