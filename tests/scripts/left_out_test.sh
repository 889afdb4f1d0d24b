#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The steps that scripts/left-out leaves out for a target's package that the host's release may
# lack (PACKAGE/TARGET in scripts/suites.txt): a step only where the package lists name no such
# package, each step named; any other failure of the look-up (no network, lists that apt cannot
# read) fails it, with fetch-debs' line, and leaves nothing out. The scripts run from a copy
# whose list of releases holds the host's alone, with the lacks below; a fake apt-get names the
# host's mirror and, for an update, writes the lists that the case serves, which Debian's own
# apt-cache then reads. Nothing reaches the network.
#
#   left_out_test.sh SOURCE_DIR
set -euo pipefail
# Interrupted, it stops and removes its folder.
# shellcheck source=scripts/lib/supervise
. "$(dirname "$0")/../../scripts/lib/supervise"
src=$1
host=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME-}") || host=''
if [ -z "$host" ]; then
    [ "${CI:-}" != true ] || { echo "FAIL: this host names no Debian release in /etc/os-release" >&2; exit 1; }
    echo "skipped: this host names no Debian release in /etc/os-release, which scripts/suite reads"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0

# Two targets of the table, and the Debian architectures that fetch-debs names them by.
mapfile -t targets < <("$src/scripts/target" --names gnu | head -n 2)
[ ${#targets[@]} -eq 2 ] || { echo "FAIL: the table has fewer than two cross targets" >&2; exit 1; }
one=${targets[0]} two=${targets[1]}
one_deb=$("$src/scripts/target" "$one" deb)

mkdir -p "$work/src/cmake" "$work/bin"
cp -R "$src/scripts" "$work/src/"
cp "$src/cmake/targets.txt" "$work/src/cmake/"
printf '%s\n' "name version kernels lacks" \
    "$host 1 - musl-dev/$one=$one-musl musl/$two=$two-musl,bench" >"$work/src/scripts/suites.txt"

# SERVE: "network", an update that cannot reach the mirror; "unreadable", lists that apt cannot
# parse; else the packages of the lists, each NAME or NAME+VIRTUAL (NAME provides VIRTUAL), the
# same for every architecture.
cat >"$work/bin/apt-get" <<FAKE
#!/bin/sh
case " \$* " in *" indextargets "*) echo "http://mirror.invalid/debian/ $host main"; exit 0 ;; esac
for word; do
    case \$word in
        Dir::State::Lists=*) lists=\${word#*=} ;;
        APT::Architecture=*) arch=\${word#*=} ;;
    esac
done
index="\$lists/mirror.invalid_debian_dists_${host}_main_binary-\${arch}_Packages"
case \$SERVE in
    network)
        echo "E: Failed to fetch http://mirror.invalid/debian/dists/$host/InRelease  Temporary failure resolving 'mirror.invalid'"
        exit 100 ;;
    unreadable) printf 'Package musl-dev\nVersion: 1.0-1\n\n' >"\$index"; exit 0 ;;
    '') exit 0 ;;
esac
for package in \$SERVE; do
    printf 'Package: %s\nVersion: 1.0-1\nArchitecture: %s\n' "\${package%%+*}" "\$arch"
    [ "\${package#*+}" = "\$package" ] || printf 'Provides: %s\n' "\${package#*+}"
    printf 'Description: a package\n\n'
done >"\$index"
FAKE
chmod +x "$work/bin/apt-get"

# name | SERVE | status | the steps left out (a ; between two) | stderr, a pattern ("": none)
while IFS='|' read -r name serve want steps pattern; do
    rm -rf "$work/cache"
    status=0
    out=$(PATH="$work/bin:$PATH" SERVE="$serve" NVRAM_CACHE_DIR="$work/cache" \
        "$work/src/scripts/left-out" 2>"$work/err") || status=$?
    err=$(cat "$work/err")
    steps=${steps//;/$'\n'} steps=${steps//HOST/$host} steps=${steps//ONE/$one} steps=${steps//TWO/$two}
    pattern=${pattern//HOST/$host} pattern=${pattern//DEB/$one_deb}
    if [ -z "$pattern" ]; then
        [ -z "$err" ] || status="$status, stderr $err"
    elif ! grep -Eq -- "$pattern" <<<"$err" || [ "$(wc -l <<<"$err")" -ne 1 ]; then
        status="$status, stderr $err"
    fi
    if [ "$status" != "$want" ] || [ "$out" != "$steps" ]; then
        echo "FAIL: $name: status $status (want $want), left out: ${out:-nothing}" >&2
        failed=1
    fi
done <<'CASES'
all served|musl-dev musl|0||
one package lacked|musl|0|ONE-musl HOST lacks musl-dev/ONE|
one only provided|musl+musl-dev|0|ONE-musl HOST lacks musl-dev/ONE|
no lists for the architecture||0|ONE-musl HOST lacks musl-dev/ONE;TWO-musl HOST lacks musl/TWO;bench HOST lacks musl/TWO|
no network|network|1||^fetch-debs: apt-get update for HOST's DEB failed; see .*/update\.log$
lists that apt cannot read|unreadable|1||^fetch-debs: apt-cache pkgnames failed for HOST's DEB: E: 
CASES
exit "$failed"
