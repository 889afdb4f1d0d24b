#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Builds the tree the way firmware builds do, unpatched, and checks what they stage:
#  - Buildroot: its cmake flags, shared libraries on, tests off, make install/fast into DESTDIR;
#    and for an ARMv5 board, its own toolchain file, which names the processor armv5l and sets
#    the build type, and whose package is armel;
#  - Yocto: its own toolchain file with no emulator, no network, FetchContent disconnected, and
#    BUILD_TESTING left alone, which must then be off.
#   firmware_build_test.sh SOURCE_DIR
set -euo pipefail
# Interrupted, it stops and removes its folder.
# shellcheck source=scripts/supervise
. "$(dirname "$0")/../scripts/supervise"
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
facts() { "$src/scripts/target" "$@" || fail "no facts for $1 in the table"; }
br=$(facts aarch64 gnu elf)
yocto=$(facts armhf gnu elf)
armv5=$(facts armel gnu elf deb)
read -r br_triple br_elf <<<"$br"
read -r yocto_triple yocto_elf <<<"$yocto"
read -r armv5_triple armv5_elf armv5_deb <<<"$armv5"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
jobs=$(nproc)

check_stage() {
    local stage=$1 machine=$2 files
    files=$(cd "$stage" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
    [ "$files" = "$(grep -v '^#' "$src/tests/installed-files.txt" | sed 's|/PACKAGE/|/nvram-dump/|' | tr '\n' ' ')" ] ||
        fail "stage holds: $files"
    readelf -h "$stage/usr/bin/nvram-dump" | grep -q "Machine: .*$machine\$" ||
        fail "usr/bin/nvram-dump is not built for $machine"
}

# No network for the Yocto-style build, where the kernel lets us take it away.
offline=()
if unshare --user --map-root-user --net true 2>/dev/null; then
    offline=(unshare --user --map-root-user --net --)
fi

buildroot() {
    local b="$work/buildroot"
    cmake -S "$src" -B "$b" -G "Unix Makefiles" \
        --toolchain "$src/cmake/toolchains/$br_triple.cmake" \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON >/dev/null
    make -C "$b" -j"$jobs" >/dev/null
    DESTDIR="$work/br-stage" cmake --install "$b" >/dev/null
    check_stage "$work/br-stage" "$br_elf"
    make -C "$b" install/fast DESTDIR="$work/br-stage-fast" >/dev/null
    check_stage "$work/br-stage-fast" "$br_elf"
    echo "ok: Buildroot-style build"
}

buildroot_armv5() {
    local b="$work/buildroot-armv5" arch
    cat >"$work/buildroot-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5l)
set(CMAKE_C_COMPILER $armv5_triple-gcc)
set(CMAKE_CXX_COMPILER $armv5_triple-g++)
set(CMAKE_BUILD_TYPE Release CACHE STRING "Buildroot build configuration")
set(CMAKE_FIND_ROOT_PATH /usr/$armv5_triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN
    cmake -S "$src" -B "$b" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$work/buildroot-toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON >/dev/null
    make -C "$b" -j"$jobs" >/dev/null
    make -C "$b" install/fast DESTDIR="$work/br-armv5-stage" >/dev/null
    check_stage "$work/br-armv5-stage" "$armv5_elf"
    (cd "$b" && cpack -G DEB -B "$work/br-armv5-pkg" >/dev/null)
    arch=$(dpkg-deb -f "$work/br-armv5-pkg/"*.deb Architecture)
    [ "$arch" = "$armv5_deb" ] || fail "an armv5l build packs for $arch, not $armv5_deb"
    echo "ok: Buildroot-style ARMv5 build, packed for $arch"
}

yocto() {
    local b="$work/yocto"
    cat >"$work/yocto-toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER $yocto_triple-gcc)
set(CMAKE_CXX_COMPILER $yocto_triple-g++)
set(CMAKE_FIND_ROOT_PATH /usr/$yocto_triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN
    "${offline[@]}" cmake -S "$src" -B "$b" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$work/yocto-toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
        -DFETCHCONTENT_FULLY_DISCONNECTED=ON >/dev/null
    grep -qx 'BUILD_TESTING:BOOL=OFF' "$b/CMakeCache.txt" ||
        fail "with no emulator, BUILD_TESTING must default to OFF"
    "${offline[@]}" make -C "$b" -j"$jobs" >/dev/null
    DESTDIR="$work/yocto-stage" "${offline[@]}" make -C "$b" install >/dev/null
    check_stage "$work/yocto-stage" "$yocto_elf"
    echo "ok: Yocto-style build${offline:+, offline}"
}

buildroot
buildroot_armv5
yocto
