#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what this build tree installs and packages: a staged install holds the tool and its man
# page alone, and the .deb is for the target, stripped, with the right Depends.
#   package_test.sh BUILD_DIR ARCH DEPENDS_KIND(shlibdeps|libc6|none)
set -euo pipefail
build=$1 arch=$2 depends=$3
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Staged as a firmware build stages it.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
staged=$(cd "$work/stage" && find . -type f | sort | tr '\n' ' ')
[ "$staged" = "./usr/bin/nvram-dump ./usr/share/man/man1/nvram-dump.1.gz " ] ||
    fail "staged install holds: $staged"
gzip -t "$work/stage/usr/share/man/man1/nvram-dump.1.gz" || fail "man page is not gzipped"

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/pkg/nvram-dump_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); found: $(ls "$work/pkg")"

info=$(dpkg-deb -I "$deb")
grep -qx " Architecture: $arch" <<<"$info" || fail "Architecture is not $arch: $info"
case $depends in
    shlibdeps) grep -Eq '^ Depends: .*libc6 \(>= [0-9.]+\)' <<<"$info" || fail "no libc6 Depends: $info" ;;
    libc6) grep -qx ' Depends: libc6 (>= 2.34)' <<<"$info" || fail "Depends is not libc6 (>= 2.34): $info" ;;
    none) ! grep -q '^ Depends:' <<<"$info" || fail "a static build depends on nothing: $info" ;;
    *) fail "unknown Depends kind $depends" ;;
esac

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort | tr '\n' ' ')
[ "$files" = "./usr/bin/nvram-dump ./usr/share/man/man1/nvram-dump.1.gz " ] ||
    fail "package holds: $files"

dpkg-deb -x "$deb" "$work/root"
! readelf -S "$work/root/usr/bin/nvram-dump" | grep -q '\.symtab' || fail "the packaged binary is not stripped"
echo "ok: $(basename "$deb"): $files"
