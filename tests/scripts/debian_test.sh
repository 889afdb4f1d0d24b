#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The Debian tooling's reading of apt and of the host's release: the kernel versions that
# fetch-debs lists, the ports that each release has, a suite's sources as the host's apt sources
# name them, and the indexes that a mirror no longer serves. Debian's apt reads sources and lists
# of the test's own, and a fake apt-get and apt-cache answer what would reach a mirror, so that
# neither the host's sources nor the network come into it.
#   debian_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
S="$1/scripts"
suite=$("$S/suite" --names | head -n 1)
[ -n "$suite" ] || fail "no suite in scripts/suites.txt"
# The kernel versions that fetch-debs lists, newest first, from apt-cache madison's output as it
# pads it: a version shorter than the column comes with spaces before it. The apt state is made
# as fetched already, so that neither the host's sources nor the network come into it.
mkdir -p "$work/apt" "$work/apt-cache/apt-$suite-armhf"
: >"$work/apt-cache/apt-$suite-armhf/updated"
cat >"$work/apt/apt-cache" <<'MADISON'
#!/bin/sh
cat <<'OUT'
linux-image-armmp | 6.12.100-1~bpo12+1 | http://mirror.invalid/debian bookworm-backports/main armhf Packages
linux-image-armmp |  6.1.195-1 | http://mirror.invalid/debian bookworm/main armhf Packages
linux-image-armmp |  6.1.195-1 | http://mirror.invalid/debian-security bookworm-security/main armhf Packages
OUT
MADISON
chmod +x "$work/apt/apt-cache"
listed=$(PATH="$work/apt:$PATH" NVRAM_CACHE_DIR="$work/apt-cache" "$S/fetch-debs" --arch armhf --suite "$suite" --versions linux-image-armmp 2>&1) || true
if [ "$listed" != $'6.12.100-1~bpo12+1\n6.1.195-1' ]; then
    flunk "fetch-debs --versions lists: $listed"
fi

# The rest runs as though on another release: in a user and mount namespace whose
# /etc/os-release names HOST's codename, as a sid host's names testing's.
if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    [ "$failed" -eq 0 ] || exit 1
    cannot_run "skipped: this kernel allows no user namespace, in which the test gives the scripts another release's /etc/os-release"
fi
as_host() {
    printf 'ID=debian\nVERSION_CODENAME=%s\n' "$1" >"$work/os-release"
    shift
    # shellcheck disable=SC2016 # the inner shell's own arguments
    unshare --user --map-root-user --mount sh -c 'mount --bind "$0" /etc/os-release && exec "$@"' "$work/os-release" "$@"
}

# The ports that each release has: forky, alone of them, none for armel.
check "suite: forky has no armel port" 1 "^suite: forky has no armel port\$" as_host forky "$S/suite" --serves armel
check "suite: forky has an armhf port" 0 '^$' as_host forky "$S/suite" --serves armhf
check "suite: trixie has an armel port" 0 '^$' as_host trixie "$S/suite" --serves armel
named=$("$S/suite" "$suite" 2>&1) || named="status $?: $named"
[ -z "$named" ] || flunk "suite $suite prints: $named"

# A suite's sources are the host's mirrors of its archive, updates and security, with the suite
# in place of the host's release; the host's backports would change the kernel that it boots.
# Debian's own apt reads them (APT_CONFIG), with the lists that the case has fetched: each
# release of the sources as WORD, or WORD=CODENAME when apt has its release information.
apt_get=$(command -v apt-get)
state="$work/apt-state"
mkdir -p "$state/parts" "$state/cache"
cat >"$state/apt.conf" <<CONF
Dir::Etc::SourceList "$state/sources.list";
Dir::Etc::SourceParts "$state/parts";
Dir::State::Lists "$state/lists";
Dir::State::status "$state/status";
Dir::Cache "$state/cache";
APT::Architecture "armhf";
APT::Architectures { "armhf"; };
CONF
export APT_CONFIG="$state/apt.conf"
sources() {
    local release word archive
    rm -rf "$state/lists" "$state/cache"/* && mkdir -p "$state/lists/partial" && : >"$state/status"
    : >"$state/sources.list"
    for release; do
        word=${release%%=*} archive=debian
        [[ $word != *-security ]] || archive=debian-security
        echo "deb http://mirror.invalid/$archive/ $word main" >>"$state/sources.list"
        [ "$word" != "$release" ] || continue
        printf 'Suite: %s\nCodename: %s\nArchitectures: armhf\nComponents: main\n' "$word" "${release#*=}" \
            >"$state/lists/mirror.invalid_${archive}_dists_${word}_Release"
        : >"$state/lists/mirror.invalid_${archive}_dists_${word}_main_binary-armhf_Packages"
    done
}
# name | the host's codename | its sources | status | the lines (a ; between two), or stderr
while IFS='|' read -r name host releases want lines; do
    read -ra releases <<<"$releases"
    sources "${releases[@]}"
    status=0
    out=$(as_host "$host" "$S/suite" --sources "$suite" 2>&1) || status=$?
    lines=${lines//;/$'\n'}
    if [ "$status" != "$want" ] || [ "$out" != "${lines//SUITE/$suite}" ]; then
        flunk "suite --sources $suite on $name: status $status, gives: $out"
    fi
done <<'CASES'
its codename|trixie|trixie trixie-updates trixie-security trixie-backports|0|deb http://mirror.invalid/debian-security/ SUITE-security main;deb http://mirror.invalid/debian/ SUITE main;deb http://mirror.invalid/debian/ SUITE-updates main
its codename, fetched|trixie|trixie=trixie trixie-updates=trixie-updates trixie-security=trixie-security|0|deb http://mirror.invalid/debian-security/ SUITE-security main;deb http://mirror.invalid/debian/ SUITE main;deb http://mirror.invalid/debian/ SUITE-updates main
stable|trixie|stable=trixie stable-updates=trixie-updates stable-security=trixie-security stable-backports=trixie-backports|0|deb http://mirror.invalid/debian-security/ SUITE-security main;deb http://mirror.invalid/debian/ SUITE main;deb http://mirror.invalid/debian/ SUITE-updates main
testing|forky|testing=forky testing-security=forky-security|0|deb http://mirror.invalid/debian-security/ SUITE-security main;deb http://mirror.invalid/debian/ SUITE main
stable, no lists yet|trixie|stable stable-updates=trixie-updates|1|suite: the host's apt sources name stable, whose codename apt tells only from its lists: run apt-get update as root
a sid host|forky|unstable=sid|1|suite: the host's apt sources name unstable, not forky: add lines for forky's archive, updates and security, whose mirrors each release takes
no sources|trixie||1|suite: the host's apt sources name no mirror: give them trixie's Debian mirror
CASES

# An index that the mirror does not serve: an updates or security one is passed over and named,
# and the rest fetched; the archive itself gone names the suite's line to drop. A fake apt-get
# answers an update 404 for each dist in $GONE that the sources still name, and leaves the
# host's mirrors (trixie's, as above) to Debian's apt.
sources trixie trixie-updates trixie-security
mkdir "$work/indextargets"
cat >"$work/indextargets/apt-get" <<UPDATE
#!/bin/sh
[ "\$1" = indextargets ] && exec "$apt_get" "\$@"
for word; do case \$word in Dir::Etc::SourceList=*) list=\${word#*=} ;; esac; done
status=0
for dist in \$GONE; do
    if grep -q " \$dist " "\$list"; then
        echo "E: Failed to fetch http://mirror.invalid/debian/dists/\$dist/main/binary-armhf/Packages  404  Not Found"
        status=100
    fi
done
exit \$status
UPDATE
chmod +x "$work/indextargets/apt-get"
while IFS='|' read -r name gone status line left; do
    rm -rf "$work/unserved" && mkdir "$work/unserved"
    got=0
    out=$(PATH="$work/indextargets:$work/apt:$PATH" GONE="${gone//SUITE/$suite}" NVRAM_CACHE_DIR="$work/unserved" \
        as_host trixie "$S/fetch-debs" --arch armhf --suite "$suite" --versions linux-image-armmp 2>&1 >/dev/null) || got=$?
    kept=$(cut -d ' ' -f 3 "$work/unserved/apt-$suite-armhf/sources.list" | tr '\n' ' ')
    line=${line//;/$'\n'}
    if [ "$got" != "$status" ] || [ "$out" != "${line//SUITE/$suite}" ] || [ "$kept" != "${left//SUITE/$suite}" ]; then
        flunk "$name: status $got, kept $kept, said: $out"
    fi
done <<'CASES'
all served||0||SUITE-security SUITE SUITE-updates 
security gone|SUITE-security|0|fetch-debs: the mirror serves no SUITE-security index for armhf: passed over|SUITE SUITE-updates 
updates and security gone|SUITE-updates SUITE-security|0|fetch-debs: the mirror serves no SUITE-security index for armhf: passed over;fetch-debs: the mirror serves no SUITE-updates index for armhf: passed over|SUITE 
archive gone|SUITE|1|fetch-debs: the mirror serves no SUITE for armhf any more: drop its line from scripts/suites.txt|SUITE-security SUITE SUITE-updates 
CASES
finish "fetch-debs and suite read apt as it answers"
