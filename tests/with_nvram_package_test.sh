#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# with-nvram as a user has it, from the packages alone: the host's with-nvram package and the
# tool's own, made from BUILD_DIR and unpacked with dpkg-deb where no source tree is, nothing
# installed on the host. With only their usr/bin on PATH before the system's, a user's
# provisioning script (POSIX sh: it greps serial= from nvram-dump's output, and fails with a
# message of its own when the NVRAM cannot be read) runs in each mode, as an ordinary user and
# as root, from a folder that the user cannot read, and each case's output and status are
# checked; so are the tool's own output through it (the image's bytes; "open /dev/hal_nvram" and
# 255 with no node), a symlink to with-nvram, a PATH that holds only what the Essential packages
# and its Depends hold, and --help, which names no file of the tree. As root, the ordinary user
# is nobody; as any other user, root is that user's root in a user namespace of its own.
#   with_nvram_package_test.sh BUILD_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/scripts/lib.sh"
build=$1

for config in CPackConfig.cmake CPackConfig-with-nvram.cmake; do
    said=$(cd "$build" && cpack --config "$config" -B "$work/pkg" 2>&1) || fail "cpack --config $config: $(tail -n 5 <<<"$said")"
done
debs=("$work"/pkg/with-nvram_*_all.deb "$work"/pkg/nvram-dump_*_"$(dpkg --print-architecture)".deb)
# The packages' files, in a folder that anyone may read, far from any tree.
dir="$work/packages"
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || fail "no package $deb"
    dpkg-deb -x "$deb" "$dir"
done
chmod a+rx "$work"
system_path=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
# A folder that the ordinary user cannot read, where each run starts.
mkdir -m 700 "$work/private"

cat >"$work/provision.sh" <<'SCRIPT'
#!/bin/sh
# A user's provisioning step: the serial from the NVRAM, or a message of its own.
if ! text=$(nvram-dump); then
    echo "provision: cannot read the NVRAM" >&2
    exit 3
fi
serial=$(printf '%s\n' "$text" | grep '^serial=') || { echo "provision: no serial" >&2; exit 4; }
echo "provisioned ${serial#serial=}"
SCRIPT
printf 'serial=A1234\nmac=02:00:00:00:00:01\n' >"$work/good.img"
printf 'mac=02:00:00:00:00:01\n' >"$work/no-serial.img"
chmod a+r "$work/provision.sh" "$work/good.img" "$work/no-serial.img"

# The user who runs with-nvram: the ordinary one and root, as this test's user can have them.
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    as_root=()
else
    as_user=()
    unshare --user --map-root-user true 2>/dev/null || cannot_run "this kernel allows no user namespace here, for root's cases"
    as_root=(unshare --user --map-root-user --)
fi

# Whether WHO can have the namespace that with-nvram asks for: the machine's lack is a skip,
# and after it any 77 is a failure.
declare -A lacks=()
for who in user root; do
    runner=("${as_user[@]}") namespace=(--user --map-root-user --mount)
    [ "$who" = user ] || runner=("${as_root[@]}") namespace=(--mount)
    said=$("${runner[@]}" unshare "${namespace[@]}" true 2>&1) || lacks[$who]="as $who, unshare ${namespace[*]}: $said"
done

# WHO PATH WANT_STATUS WANT_STDOUT WANT_STDERR WITH-NVRAM [ARG...]: runs with-nvram from the
# private folder, where WHO can have a namespace.
run() {
    local who=$1 path=$2 status=$3 stdout=$4 stderr=$5 out err got=0
    shift 5
    [ -z "${lacks[$who]-}" ] || return 0
    local runner=("${as_user[@]}")
    [ "$who" = user ] || runner=("${as_root[@]}")
    out=$(cd "$work/private" && env PATH="$path" "${runner[@]}" "$@" 2>"$work/stderr") || got=$?
    err=$(cat "$work/stderr")
    if [ "$got" -ne "$status" ] || [ "$out" != "$stdout" ] || [ "$err" != "$stderr" ]; then
        flunk "as $who, $*: status $got (want $status), stdout '$out' (want '$stdout'), stderr '$err' (want '$stderr')"
    fi
}

path="$dir/usr/bin:$system_path"
with_nvram="$dir/usr/bin/with-nvram"
unreadable="provision: cannot read the NVRAM"
for who in user root; do
    # mode and options, @NAME for the test's file NAME | status | stdout | stderr
    while IFS='|' read -r mode status stdout stderr; do
        read -ra words <<<"$mode"
        args=()
        for word in "${words[@]}"; do
            [[ $word != @* ]] || word=$work/${word#@}
            args+=("$word")
        done
        run "$who" "$path" "$status" "$stdout" "$stderr" with-nvram "${args[@]}" -- sh "$work/provision.sh"
    done <<CASES
--image @good.img|0|provisioned A1234|
--image @no-serial.img|4||provision: no serial
--missing|3||$unreadable
--unreadable|3||$unreadable
--denied|3||$unreadable
--char zero|4||provision: no serial
--image @good.img --stdin closed|0|provisioned A1234|
CASES
    # The tool itself: the image as it is, and its one message with 255 where there is no node.
    run "$who" "$path" 0 "$(cat "$work/good.img")" "" with-nvram --image "$work/good.img" -- nvram-dump
    run "$who" "$path" 255 "open /dev/hal_nvram" "" with-nvram --missing -- nvram-dump
done

# Through a symlink on PATH, as a user puts it in ~/bin.
mkdir "$work/links"
ln -s "$with_nvram" "$work/links/with-nvram"
chmod a+rx "$work/links"
run user "$work/links:$dir/usr/bin:$system_path" 0 "provisioned A1234" "" with-nvram --image "$work/good.img" -- sh "$work/provision.sh"

# What it runs is in its Depends or in an Essential package: the programs of those alone on PATH.
farm="$work/essential"
mkdir "$farm"
depends=$(dpkg-deb -f "${debs[0]}" Depends | sed 's/([^)]*)//g; s/[,|]/ /g')
read -ra packages < <(dpkg-query -W -f='${binary:Package} ${Essential} ${db:Status-Abbrev}\n' |
    awk '$2 == "yes" && $3 == "ii" {printf "%s ", $1}'; echo "$depends")
while read -r program; do
    ln -sf "$program" "$farm/${program##*/}"
done < <(dpkg -L "${packages[@]}" | grep -E '^(/usr)?/s?bin/[^/]+$' | LC_ALL=C sort -u)
chmod a+rx "$farm"
for who in user root; do
    run "$who" "$dir/usr/bin:$farm" 3 "" "$unreadable" with-nvram --missing -- sh "$work/provision.sh"
    run "$who" "$dir/usr/bin:$farm" 0 "provisioned A1234" "" with-nvram --image "$work/good.img" -- sh "$work/provision.sh"
done

# Its usage names the installed command, and no file of the tree.
help=$(PATH="$path" with-nvram --help) || flunk "with-nvram --help failed"
grep -q 'with-nvram' <<<"$help" || flunk "with-nvram --help does not name with-nvram: $help"
if grep -E 'scripts/|cmake/|tests/' <<<"$help"; then
    flunk "with-nvram --help names a file of the tree"
fi

[ "$failed" -ne 0 ] || [ ${#lacks[@]} -eq 0 ] || cannot_run "no namespace here: ${lacks[*]}"
finish "with-nvram from its package, as an ordinary user and as root, in each mode: $(basename "${debs[0]}") with $(basename "${debs[1]}")"
