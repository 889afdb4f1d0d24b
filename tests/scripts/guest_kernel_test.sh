#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# How scripts/guest-kernel makes a guest when one of its steps fails: the run fails with 1 and a
# line that names the step, marks nothing ready, and the next run makes the whole guest afresh.
# A copy of the tree fetches from an archive of the test's own (a fetch-debs stand-in: no
# network), whose kernel, headers and compilers are stand-ins too; the command that fails is a
# stand-in first on PATH. Status 77 where this host is no release of scripts/suites.txt.
#   guest_kernel_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1
for tool in make xz dpkg; do
    command -v "$tool" >/dev/null || cannot_run "guest-kernel needs $tool, which this host has not"
done
suite=$("$src/scripts/suite" 2>&1) || cannot_run "$suite"

# The tree, with the test's archive in place of fetch-debs.
tree="$work/a clone"
mkdir -p "$tree/cmake" "$tree/tests/kernel" "$tree/archive/debs"
cp -r "$src/scripts" "$tree/"
cp "$src/cmake/targets.txt" "$tree/cmake/"
cp -r "$src/tests/kernel/driver" "$src/tests/kernel/init.cpp" "$tree/tests/kernel/"
cat >"$tree/scripts/fetch-debs" <<'EOF'
#!/usr/bin/env bash
# fetch-debs over the test's archive: "fields" holds each PACKAGE's versions and each
# PACKAGE=VERSION's fields, and debs/PACKAGE=VERSION the files that it unpacks.
set -euo pipefail
archive="$(dirname "$0")/../archive"
into='' show='' versions=''
while [ $# -gt 0 ]; do
    case $1 in
        --suite | --arch | --only) shift 2 ;;
        --into) into=$2; shift 2 ;;
        --show) show=yes; shift ;;
        --versions) versions=yes; shift ;;
        *) break ;;
    esac
done
field() { awk -v key="$1" -v field="$2" '$1 == key && $2 == field { $1 = $2 = ""; sub(/^ +/, ""); print; found = 1 } END { exit !found }' "$archive/fields"; }
if [ -n "$versions" ]; then
    field "$1" versions || exit 3
elif [ -n "$show" ]; then
    field "$1" "$2" || { echo "fetch-debs: no package ${1%%=*} in the test's archive" >&2; exit 3; }
else
    for package; do
        [ -d "$archive/debs/$package" ] || { echo "fetch-debs: cannot download $package" >&2; exit 1; }
        cp -R "$archive/debs/$package/." "$into/"
    done
fi
EOF

# The cross compilers and dtc: a compiler writes its own name as what -o asks for; the board's
# tree is text already, which dtc passes on as it is.
mkdir "$work/bin"
cat >"$work/bin/compiler" <<'EOF'
#!/bin/sh
[ "$1" != --version ] || { echo "$(basename "$0") stand-in"; exit 0; }
while [ $# -gt 0 ]; do
    [ "$1" != -o ] || out=$2
    shift
done
echo "built by $(basename "$0")" >"$out"
EOF
cat >"$work/bin/dtc" <<'EOF'
#!/bin/sh
while [ $# -gt 1 ]; do
    [ "$1" != -o ] || out=$2
    shift
done
cp "$1" "$out"
EOF
chmod +x "$work/bin/compiler" "$work/bin/dtc"

# A target on QEMU's virt machine, whose modules come as .ko.xz, and one on a board, whose
# device tree is mended.
virt='' board=''
for target in $("$src/scripts/target" --names flavour); do
    read -r machine dtb <<<"$("$src/scripts/target" "$target" machine dtb)"
    [ "$machine" != virt ] || virt=${virt:-$target}
    [ "$dtb" = - ] || board=${board:-$target}
done
if [ -z "$virt" ] || [ -z "$board" ]; then
    fail "cmake/targets.txt has no virt target, or no board, with a kernel"
fi

# Each target's kernel in the archive, ABI 6.1.0-1 at 6.1.1-1, built with gcc-12.
abi=6.1.0-1 version=6.1.1-1
kbuild="$tree/archive/debs/linux-kbuild-6.1=$version"
mkdir -p "$kbuild/usr/lib/linux-kbuild-6.1"
for target in "$virt" "$board"; do
    read -r flavour triple dtb <<<"$("$src/scripts/target" "$target" flavour gnu dtb)"
    kernel="$abi-$flavour"
    cat >>"$tree/archive/fields" <<EOF
linux-image-$flavour versions 1
linux-image-$flavour=1 Depends linux-image-$kernel (= $version)
linux-headers-$kernel=$version Depends linux-headers-$abi-common (= $version), linux-kbuild-6.1 (>= $version)
EOF
    image="$tree/archive/debs/linux-image-$kernel=$version"
    mkdir -p "$image/boot"
    echo "the $target kernel" >"$image/boot/vmlinuz-$kernel"
    if [ "$target" = "$virt" ]; then
        modules="$image/usr/lib/modules/$kernel/kernel/drivers"
        mkdir -p "$modules/virtio" "$modules/block"
        echo "virtio_mmio for $target" | xz >"$modules/virtio/virtio_mmio.ko.xz"
        echo "virtio_blk for $target" | xz >"$modules/block/virtio_blk.ko.xz"
    else
        mkdir -p "$image/usr/lib/linux-image-$kernel"
        cat >"$image/usr/lib/linux-image-$kernel/$dtb" <<'EOF'
/ {
	watchdog@7e100000 {
		reg = <0x7e100000 0x114 0x7e00a000 0x24>;
		reg-names = "pm", "asb";
	};
	usb@7e980000 {
		compatible = "brcm,bcm2835-usb";
	};
};
EOF
    fi
    headers="$tree/archive/debs/linux-headers-$kernel=$version/usr/src/linux-headers-$kernel"
    mkdir -p "$headers" "$tree/archive/debs/linux-headers-$abi-common=$version/usr/src/linux-headers-$abi-common"
    # shellcheck disable=SC2016 # make's variables, for the headers' own files
    printf 'CC = $(CROSS_COMPILE)gcc-12\n' >"$headers/.kernelvariables"
    # shellcheck disable=SC2016 # make's variables
    printf 'modules:\n\t$(CROSS_COMPILE)gcc-12 -o $(M)/hal_nvram.ko $(M)/hal_nvram.c\n' >"$headers/Makefile"
    ln -sf compiler "$work/bin/$triple-gcc-12"
    ln -sf compiler "$work/bin/$triple-g++"
done

# What QEMU's BCM2835 boots: the watchdog with its first range alone, and no USB.
cat >"$work/mended" <<'EOF'
/ {
	watchdog@7e100000 {
		reg = <0x7e100000 0x114>;
		reg-names = "pm";
	};
	usb@7e980000 {
status = "disabled";
		compatible = "brcm,bcm2835-usb";
	};
};
EOF

# The files of a whole guest of TARGET in DIR, as the archive and the stand-ins make them.
check_guest() {
    local row=$1 target=$2 dir=$3 triple
    triple=$("$src/scripts/target" "$target" gnu)
    rm -rf "$work/want"
    mkdir -p "$work/want/modules"
    echo "the $target kernel" >"$work/want/vmlinuz"
    echo "built by $triple-gcc-12" >"$work/want/modules/hal_nvram.ko"
    echo "built by $triple-g++" >"$work/want/init"
    if [ "$target" = "$virt" ]; then
        printf 'virtio_mmio\nvirtio_blk\n' >"$work/want/load"
        echo "virtio_mmio for $target" >"$work/want/modules/virtio_mmio.ko"
        echo "virtio_blk for $target" >"$work/want/modules/virtio_blk.ko"
    else
        : >"$work/want/load"
        cp "$work/mended" "$work/want/board.dtb"
    fi
    if ! diff -r "$work/want" "$dir" >"$work/diff" 2>&1; then
        flunk "$row: the next run's guest is not whole: $(head -n 1 "$work/diff")"
    fi
}

# row | the target | the command that fails | the call that it fails (a case pattern) | the step
# named | what the failed step would have marked ready, which must not be there
n=0
while IFS='|' read -r row which command call step ready; do
    n=$((n + 1))
    target=${!which}
    mkdir "$work/cache-$n" "$work/fails-$n"
    real=$(PATH="$work/bin:$PATH" command -v "$command")
    printf '#!/bin/sh\ncase "$*" in %s) echo "%s: stand-in failure" >&2; exit 1 ;; esac\nexec "%s" "$@"\n' \
        "$call" "$command" "$real" >"$work/fails-$n/$command"
    chmod +x "$work/fails-$n/$command"
    check "$row" 1 "^guest-kernel: $step failed \(1\): $command: stand-in failure\$" \
        env PATH="$work/fails-$n:$work/bin:$PATH" NVRAM_CACHE_DIR="$work/cache-$n" "$tree/scripts/guest-kernel" "$target" "$work/guest-$n-failed"
    if compgen -G "$work/cache-$n/guest-$suite-$target/$ready" >/dev/null; then
        flunk "$row: $ready is kept as ready"
    fi
    status=0
    env PATH="$work/bin:$PATH" NVRAM_CACHE_DIR="$work/cache-$n" "$tree/scripts/guest-kernel" "$target" "$work/guest-$n" \
        2>"$work/err" || status=$?
    if [ "$status" -ne 0 ]; then
        flunk "$row: the next run: status $status, stderr: $(cat "$work/err")"
        continue
    fi
    check_guest "$row" "$target" "$work/guest-$n"
done <<'ROWS'
a module that xz does not unpack|virt|xz|*virtio_mmio.ko.xz*|unpacking virtio_mmio\.ko\.xz|release
the kernel not copied|virt|cp|*/boot/vmlinuz*|copying the kernel|release
the driver not kept|virt|cp|*hal_nvram.ko*|keeping the driver|built/hal_nvram-*.ko
the board's tree not read|board|dtc|*"-I dtb"*|reading [^ ]+\.dtb|release
the board's tree not mended|board|sed|*board.dts*|mending [^ ]+\.dtb|release
the board's tree not written|board|dtc|*"-I dts"*|writing board\.dtb|release
ROWS
[ "$n" -gt 0 ] || fail "no row"
finish "guest-kernel fails whole on a failed step, and makes the guest afresh next"
