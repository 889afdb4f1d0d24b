#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# with-nvram as a user has it: its package and the tool's, made from BUILD_DIR and unpacked with
# dpkg-deb, nothing installed on the host. One table of its modes, options and statuses runs in
# each place that it must run in: on the host as an ordinary user and as root; in a plain chroot
# of the test's own (the packages, a few of the host's programs and the libraries that they
# load, /proc mounted in a mount namespace of the test's own), as root and as a user; as a user
# whose user namespaces are off; as root without CAP_SYS_ADMIN; and under DOCKER_SECCOMP, a
# filter that refuses namespaces and mounts as Docker's default profile does, as root (without
# CAP_SYS_ADMIN, as in Docker) and as a user. A test run by an ordinary user runs the places
# that a user can make. A static musl build's stat of the node is a row too. Then, under
# strace, with-nvram's own processes mount nothing, make no namespace and create no file, and
# the host's /dev has no hal_nvram after all of it.
#   with_nvram_package_test.sh BUILD_DIR DOCKER_SECCOMP
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/scripts/lib.sh"
[ $# -eq 2 ] || fail "give BUILD_DIR and DOCKER_SECCOMP: with_nvram_package_test.sh BUILD_DIR DOCKER_SECCOMP"
build=$1 docker_seccomp=$2
# Each run of a row or a place's check; several seconds on a busy machine at most.
limit=30

[ -x "$docker_seccomp" ] || fail "no seccomp filter program $docker_seccomp"
# The host's node would answer what with-nvram must answer.
[ ! -e /dev/hal_nvram ] || cannot_run "this host has a /dev/hal_nvram: run the test where there is none"
arch=$(dpkg --print-architecture)
for config in CPackConfig.cmake CPackConfig-with-nvram.cmake; do
    said=$(cd "$build" && timeout 240 cpack --config "$config" -B "$work/pkg" 2>&1) || fail "cpack --config $config: $(tail -n 5 <<<"$said")"
done
dir="$work/packages"
for deb in "$work/pkg/nvram-dump_"*"_$arch.deb" "$work/pkg/with-nvram_"*"_$arch.deb"; do
    [ -f "$deb" ] || fail "no package $deb"
    dpkg-deb -x "$deb" "$dir"
done
export PATH="$dir/usr/bin:$PATH"
[ "$(command -v with-nvram)" = "$dir/usr/bin/with-nvram" ] || fail "the with-nvram package holds no usr/bin/with-nvram"

# The root of the chroot, and the rows' folder on the host too: the packages, the programs that
# the rows run with the libraries that they load, the rows' images, and mount points for /proc
# and the devices that with-nvram opens.
root="$work/root"
mkdir -p "$root/proc" "$root/dev"
cp -a "$dir/." "$root/"
files=("$dir/usr/bin/with-nvram" "$dir/usr/bin/nvram-dump")
for program in sh cat stat ls head od true; do
    file=$(type -P "$program") || fail "no $program on PATH"
    cp -L "$file" "$root/usr/bin/$program"
    files+=("$file")
done
for file in "${files[@]}"; do
    while read -r library; do
        [ -e "$root$library" ] || cp -L --parents "$library" "$root"
    done < <(ldd "$file" | grep -o '/[^ ]*')
done
ln -s usr/bin "$root/bin"
touch "$root/dev/null" "$root/dev/zero" "$root/dev/full" "$root/in-chroot"
printf 'serial=A1\nmac=02\n' >"$root/good.img"
head -c 1048576 /dev/zero >"$root/mib.img"
head -c 1048577 /dev/zero >"$root/big.img"
# The static musl build's stat, where musl-dev's compiler is here.
declare -A lacks=()
musl_gcc=x86_64-linux-musl-gcc
if command -v "$musl_gcc" >/dev/null; then
    printf '#include <sys/stat.h>\nint main(void){struct stat s; return stat("/dev/hal_nvram",&s)||!S_ISCHR(s.st_mode);}\n' >"$work/musl-stat.c"
    "$musl_gcc" -static -o "$root/musl-stat" "$work/musl-stat.c" || fail "$musl_gcc cannot build a static program"
else
    lacks[musl]="no $musl_gcc for the static musl rows: install musl-dev"
fi
chmod -R a+rX "$work"

# The places: NAME | whether only root can make it | whether the machine may refuse to make it
# (a container may refuse a mount, a user namespace or a capability) | what holds in it alone,
# run in it by its own sh. A place that the machine refuses has its rows skipped, and the test
# with them.
if [ "$(id -u)" -eq 0 ]; then
    user=$(id -u nobody):$(id -g nobody)
    as_user=(setpriv --reuid="${user%:*}" --regid="${user#*:}" --clear-groups --)
else
    as_user=()
fi
no_sys_admin=(setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin --)
places=$(cat <<'PLACES'
user|no|no|[ "$(id -u)" -ne 0 ]
root|yes|no|[ "$(id -u)" -eq 0 ]
chroot:root|yes|yes|[ -e /in-chroot ] && [ -w /in-chroot ]
chroot:user|yes|yes|[ -e /in-chroot ] && ! [ -w /in-chroot ]
no-userns:user|no|yes|[ "$(id -u)" -eq 1 ] && ! unshare --user true 2>/dev/null
no-sys-admin:root|yes|yes|[ "$(id -u)" -eq 0 ] && ! unshare --mount true 2>/dev/null
docker:root|yes|yes|grep -q '^Seccomp:[[:space:]]*2$' /proc/self/status && ! unshare --mount true 2>/dev/null && ! unshare --user true 2>/dev/null
docker:user|no|no|grep -q '^Seccomp:[[:space:]]*2$' /proc/self/status && ! unshare --user true 2>/dev/null
PLACES
)

# PLACE COMMAND [ARG...]: execs COMMAND in PLACE, within the time limit, from the root's folder.
# The chroot's /proc and devices are mounted in a mount namespace of its own, which goes with it.
# The user whose user namespaces are off is uid 1 in the inner of two user namespaces: the outer
# one's user.max_user_namespaces is 1, which the inner one uses up (uid 1 has no capability to
# set its own to 0).
in_place() {
    local place=$1 prefix=()
    shift
    case $place in
        user) prefix=("${as_user[@]}") ;;
        root) ;;
        chroot:*)
            local as=()
            [ "$place" = chroot:root ] || as=(--userspec="$user" --groups="${user#*:}")
            # shellcheck disable=SC2016 # expanded by the namespace's shell
            prefix=(unshare --mount -- sh -c 'mount -t proc proc "$0/proc" &&
                for device in null zero full; do mount --bind "/dev/$device" "$0/dev/$device" || exit; done &&
                exec chroot "$@"' "$root" "${as[@]}" "$root") ;;
        no-userns:user)
            # shellcheck disable=SC2016 # expanded by the namespace's shell
            prefix=("${as_user[@]}" unshare --user --map-root-user -- sh -c 'echo 1 >/proc/sys/user/max_user_namespaces &&
                exec unshare --user --map-user=1 --map-group=1 -- "$@"' sh) ;;
        no-sys-admin:root) prefix=("${no_sys_admin[@]}") ;;
        docker:root) prefix=("${no_sys_admin[@]}" "$docker_seccomp") ;;
        docker:user) prefix=("${as_user[@]}" "$docker_seccomp") ;;
        *) fail "no place $place" ;;
    esac
    cd "$root"
    exec timeout -k 5 "$limit" "${prefix[@]}" "$@"
}

# The rows run with SIGPIPE ignored, as a service manager starts a service: with-nvram sets it
# back to its default for the command. stderr must be empty: a row that expects a message takes
# it to stdout. @ marks a row of the static musl build.
#   name | status | stdout (printf %b) | with-nvram's arguments, as the shell reads them
rows=$(cat <<'ROWS'
image|0|serial=A1\nmac=02|--image good.img -- nvram-dump
missing|255|open /dev/hal_nvram|--missing -- nvram-dump
denied, for root too|255|open /dev/hal_nvram|--denied -- nvram-dump
cat of a denied node|1|cat: /dev/hal_nvram: Permission denied|--denied -- cat /dev/hal_nvram 2>&1
unreadable|255||--unreadable -- nvram-dump
char null|0|end|--char null -- sh -c 'cat /dev/hal_nvram && echo end'
char zero|0| 00 00 00|--char zero -- sh -c 'head -c 3 /dev/hal_nvram | od -An -tx1'
[ -c ]|0||--image good.img -- sh -c '[ -c /dev/hal_nvram ]'
[ -e ]|0||--image good.img -- sh -c '[ -e /dev/hal_nvram ]'
[ -r ]|0||--image good.img -- sh -c '[ -r /dev/hal_nvram ]'
[ -e ] missing|1||--missing -- sh -c '[ -e /dev/hal_nvram ]'
[ -r ] denied|1||--denied -- sh -c '[ -r /dev/hal_nvram ]'
stat's mode|0|cr--r--r--|--image good.img -- stat -c %A /dev/hal_nvram
stat's mode denied|0|c---------|--denied -- stat -c %A /dev/hal_nvram
ls -l|0|cr--r--r--|--image good.img -- sh -c 'line=$(ls -l /dev/hal_nvram) && echo "${line%% *}"'
relative to /dev|0|serial=A1\nmac=02|--image good.img -- sh -c 'cd /dev && cat hal_nvram'
//dev/./hal_nvram|0|serial=A1\nmac=02|--image good.img -- cat //dev/./hal_nvram
no creating a missing node|2|sh: 1: cannot create /dev/hal_nvram: Permission denied|--missing -- sh -c 'echo x >/dev/hal_nvram' 2>&1
image from a pipe|0|serial=P|--image <(printf 'serial=P\0after the zero') -- nvram-dump
image from stdin|0|serial=S|--image /dev/fd/0 -- nvram-dump < <(printf 'serial=S\0')
image of 1 MiB|0||--image mib.img -- true
image over 1 MiB|2|with-nvram: the image big.img is over 1048576 bytes: give one of at most 1 MiB|--image big.img -- true 2>&1
stdout full|255||--image good.img --stdout full -- nvram-dump
stdout closed|255||--image good.img --stdout closed -- nvram-dump
stdout broken|141||--image good.img --stdout broken -- nvram-dump
sigpipe ignored|255||--image good.img --stdout broken --sigpipe ignored -- nvram-dump
stdin open|0||--image good.img -- sh -c '[ -e /proc/self/fd/0 ] || echo closed'
stdin closed|0|closed|--image good.img --stdin closed -- sh -c '[ -e /proc/self/fd/0 ] || echo closed'
the command's status|42||--missing -- sh -c 'exit 42'
death by signal|143||--image good.img -- sh -c 'kill -TERM $$'
unknown option|2|with-nvram: unknown option --chunk (see with-nvram --help)|--chunk 4 -- true 2>&1
--refused|2|with-nvram: unknown option --refused: a node whose open is refused is --denied (see with-nvram --help)|--refused -- true 2>&1
no --|2|with-nvram: put -- before the command: true|--missing true 2>&1
@musl [ -c ]|0||--image good.img -- ./musl-stat
@musl [ -c ] missing|1||--missing -- ./musl-stat
ROWS
)

# PLACE: the table, in PLACE.
run_table() {
    local place=$1 name status want arguments got out
    while IFS='|' read -r name status want arguments; do
        [[ $name != @* ]] || [ -z "${lacks[musl]-}" ] || continue
        want=$(printf '%b' "$want")
        got=0
        out=$(trap '' PIPE && eval "in_place \"\$place\" with-nvram $arguments" </dev/null 2>"$work/stderr") || got=$?
        if [ "$got" -ne "$status" ] || [ "$out" != "$want" ] || [ -s "$work/stderr" ]; then
            flunk "$place, ${name#@}: status $got (want $status), stdout '$out' (want '$want'), stderr '$(cat "$work/stderr")'"
        fi
    done <<<"$rows"
}

ran=()
while IFS='|' read -r place root_only refusable holds; do
    [ "$root_only" = no ] || [ "$(id -u)" -eq 0 ] || continue
    if ! said=$(in_place "$place" sh -c "$holds" </dev/null 2>&1); then
        if [ "$refusable" = yes ]; then
            lacks[$place]="$place cannot be made here${said:+: $said}"
        else
            flunk "$place is not what its rows need: $holds${said:+: $said}"
        fi
        continue
    fi
    run_table "$place"
    ran+=("$place")
done <<<"$places"

# Root's chroot with no /proc mounted: the supervisor reads processes there, and an image file
# is read through it.
if [ "$(id -u)" -eq 0 ]; then
    for mode in --missing "--image /good.img"; do
        # shellcheck disable=SC2086 # the mode's words are arguments
        check "chroot with no /proc, $mode" 77 '^with-nvram: cannot run here: no /proc, which the supervisor reads processes through: mount one \(mount -t proc proc /proc\)$' \
            timeout -k 5 "$limit" chroot "$root" with-nvram $mode -- true
    done
fi

# with-nvram's own calls are those that each of its processes (with-nvram, the supervisor, and
# the command's before its exec) makes before an execve: its open of the image is among them, and
# no mount, namespace, or file made or removed. The command's calls may be anything: it makes a
# file, which must be seen as its own.
if command -v strace >/dev/null; then
    log="$work/strace.log"
    (cd "$root" && timeout -k 5 "$limit" strace -f -qq -o "$log" \
        -e trace=execve,mount,umount2,fsopen,fsmount,move_mount,open_tree,mount_setattr,unshare,setns,mkdir,mkdirat,mknod,mknodat,creat,open,openat,openat2,rename,renameat,renameat2,unlink,unlinkat,symlink,symlinkat,link,linkat \
        with-nvram --image good.img -- touch "$work/made") || flunk "with-nvram under strace failed"
    [ -f "$work/made" ] || flunk "the command under strace made no $work/made"
    read -r first _ <"$log"
    verdict=$(awk -v first="$first" -v made="\"$work/made\"" '
        { pid = $1; call = $2 }
        call ~ /^execve\(/ { if (pid != first || started) execed[pid] = 1; started = 1; next }
        execed[pid] {
            if (call ~ /^(open|openat|openat2)\(/ && index($0, made) && /O_CREAT/) command_made = 1
            next
        }
        call ~ /^(open|openat|openat2)\(/ && /"good\.img"/ { opened = 1 }
        pid != first { supervisor = 1 }
        call ~ /^(mount|umount2|fsopen|fsmount|move_mount|open_tree|mount_setattr|unshare|setns|mkdir|mkdirat|mknod|mknodat|creat|rename|renameat|renameat2|unlink|unlinkat|symlink|symlinkat|link|linkat)\(/ ||
            (call ~ /^(open|openat|openat2)\(/ && /O_CREAT|O_TMPFILE/) { print "with-nvram itself: " $0 }
        END {
            if (!opened) print "with-nvram'\''s open of its image is not in the trace"
            if (!supervisor) print "no call of the supervisor'\''s is in the trace"
            if (!command_made) print "the command'\''s open that made its file is not in the trace"
        }' "$log")
    [ -z "$verdict" ] || flunk "under strace: $verdict"
else
    lacks[strace]="no strace, to see what with-nvram itself calls: install strace"
fi

[ ! -e /dev/hal_nvram ] || flunk "the host's /dev has a hal_nvram after the rows: $(ls -l /dev/hal_nvram)"
if grep -qF " ${work// /\\040}/" /proc/self/mountinfo; then
    flunk "a mount of the test's is left on the host: $(grep -F "${work// /\\040}" /proc/self/mountinfo)"
fi

[ ${#ran[@]} -gt 0 ] || flunk "the table ran nowhere"
if [ ${#lacks[@]} -gt 0 ]; then
    said=$(printf "%s; " "${lacks[@]}")
    cannot_run "${said%; }"
fi
finish "with-nvram's table from its package, in ${ran[*]}"
