#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Builds the tree as the SUBJECT's firmware build system does by default, unpatched, in a copy
# of its own, and checks what it stages, that no file of the tree was changed or deleted, and
# that no step printed a CMake warning; or configures one of the project's presets as a
# packager would:
#  - Buildroot (package/pkg-cmake.mk, support/misc/toolchainfile.cmake.in): in the source
#    folder, Unix Makefiles, its toolchain file (system Buildroot, processor armv5l for an ARMv5
#    board, the flags and build type in the cache) and its cmake flags; cmake --build, then
#    cmake --install into staging and into target; then a rebuild and both installs again, as
#    `make PKG-rebuild` does, and make install/fast, as older releases install; its .deb is armel;
#  - OpenWrt (include/cmake.mk): in the source folder, Ninja, no toolchain file: the compilers
#    and options on the command line, CFLAGS, CXXFLAGS and LDFLAGS in the environment; ninja,
#    then DESTDIR=... ninja install; its flags, and the 64-bit file offsets of its 32-bit
#    target, on every compile line, its LDFLAGS on the link line;
#  - Yocto (classes-recipe/cmake.bbclass): out of tree, Ninja, its toolchain file with the
#    flags in the cache, its cmake flags, no emulator, no network, BUILD_TESTING left alone,
#    which must then be off; cmake --build, then the install target with DESTDIR;
#  - preset NAME, a cross or musl preset: it configures with no CMake warning, CXXFLAGS and
#    LDFLAGS from the environment reach every compile line and the link line, and a target whose
#    pointers are 32 bits wide (bits in cmake/targets.txt) asks for 64-bit file offsets there
#    too; configured from SOURCE_DIR into a folder of this test's. A musl preset needs its
#    sysroot, which scripts/test unpacks first: without it the preset is skipped (77), but fails
#    under CI. (A target's musl preset is no test where the host's release has no port for the
#    target: tests/CMakeLists.txt.)
#
#   firmware_build_test.sh SOURCE_DIR SUBJECT     buildroot, openwrt, yocto, or preset NAME
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/scripts/lib.sh"
src=${1-} subject=${2-}
usage() {
    echo "firmware_build_test.sh: $*: give SOURCE_DIR and buildroot, openwrt, yocto or preset NAME" >&2
    exit 2
}
case $subject in
    buildroot | openwrt | yocto) [ $# -eq 2 ] || usage "$subject takes nothing more" ;;
    preset) [ $# -eq 3 ] || usage "preset takes one NAME" ;;
    '') usage "no subject" ;;
    *) usage "no subject $subject" ;;
esac
[ -d "$src/scripts" ] || usage "no source tree at $src"
facts() { "$src/scripts/target" "$@" || fail "no facts for $1 in the table"; }
# Its own builds take the share of the cores that the outer build has (scripts/test runs many
# builds at once), else all of them.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The sources as a release tarball holds them: no build folder, no git, no earlier build's cache.
copy_tree() {
    local tree=$1
    mkdir -p "$tree"
    tar -C "$src" --exclude=./build --exclude=./.git --exclude=CMakeCache.txt --exclude=CMakeFiles \
        -cf - . | tar -C "$tree" -xf -
    (cd "$tree" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) >"$tree.sums"
}
check_tree() {
    local tree=$1 changed
    changed=$(cd "$tree" && sha256sum --quiet -c "$tree.sums" 2>&1) ||
        fail "the build changed the source tree: $changed"
}
check_stage() {
    local stage=$1 machine=$2 files
    files=$(cd "$stage" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
    [ "$files" = "$(grep -v '^#' "$src/tests/installed-files.txt" | sed 's|/PACKAGE/|/nvram-dump/|' | tr '\n' ' ')" ] ||
        fail "$stage holds: $files"
    readelf -h "$stage/usr/bin/nvram-dump" | grep -q "Machine: .*$machine\$" ||
        fail "$stage/usr/bin/nvram-dump is not built for $machine"
}
# STEP of the build: COMMAND, its output kept for no_warning; a failure shows the end of it.
run() {
    local step=$1
    shift
    "$@" >>"$work/build.log" 2>&1 || fail "$step failed (status $?): $(tail -n 20 "$work/build.log")"
}
# A packager reads a CMake warning as a fault: one that names a file of the tree, whether the
# configure or a script that the build runs prints it. (The one on the system's own -D flags
# that the tree does not read, which CMake prints with no file, is the system's.)
no_warning() {
    local out warning='^CMake [A-Za-z ]*Warning[ (a-z)]* (at|in) '
    out=$(cat)
    ! grep -Eq "$warning" <<<"$out" || fail "CMake warns: $(grep -E -m 1 -A 8 "$warning" <<<"$out")"
}
# The commands that build the tool in Ninja folder DIR: every compile line must hold each of
# COMPILE, and the link line each of LINK.
check_commands() {
    local dir=$1 compile=$2 link=$3 commands line flag
    commands=$(ninja -C "$dir" -t commands nvram-dump)
    grep -q -- ' -c ' <<<"$commands" || fail "no compile line in $dir"
    while read -r line; do
        case $line in
            *' -c '*) for flag in $compile; do [[ " $line " == *" $flag "* ]] || fail "no $flag in: $line"; done ;;
            *) for flag in $link; do [[ " $line " == *" $flag "* ]] || fail "no $flag in: $line"; done ;;
        esac
    done <<<"$commands"
}

buildroot() {
    local tree="$work/buildroot" arch br_triple br_elf br_deb
    read -r br_triple br_elf br_deb <<<"$(facts armel gnu elf deb)"
    copy_tree "$tree"
    mkdir -p "$work/br-host/Platform"
    echo 'include(Platform/Linux)' >"$work/br-host/Platform/Buildroot.cmake"
    cat >"$work/br-host/toolchainfile.cmake" <<TOOLCHAIN
list(APPEND CMAKE_MODULE_PATH \${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_NAME Buildroot)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR armv5l)
set(CMAKE_C_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CFLAGS")
set(CMAKE_CXX_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CXXFLAGS")
set(CMAKE_BUILD_TYPE Release CACHE STRING "Buildroot build configuration")
set(CMAKE_C_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0" CACHE STRING "Buildroot CFLAGS")
set(CMAKE_CXX_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0" CACHE STRING "Buildroot CXXFLAGS")
set(CMAKE_EXE_LINKER_FLAGS "" CACHE STRING "Buildroot LDFLAGS for executables")
set(CMAKE_INSTALL_SO_NO_EXE 0)
set(CMAKE_FIND_ROOT_PATH /usr/$br_triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_C_COMPILER $br_triple-gcc)
set(CMAKE_CXX_COMPILER $br_triple-g++)
TOOLCHAIN
    br_configure() {
        rm -f "$tree/CMakeCache.txt"
        run configure env -C "$tree" cmake "$tree" -G "Unix Makefiles" \
            -DCMAKE_TOOLCHAIN_FILE="$work/br-host/toolchainfile.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_COLOR_MAKEFILE=OFF \
            -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF \
            -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON
    }
    br_build_install() {
        run build cmake --build "$tree" -j"$jobs"
        run "staging install" env DESTDIR="$work/br-staging" cmake --install "$tree"
        run "target install" env DESTDIR="$work/br-target" cmake --install "$tree"
        check_stage "$work/br-staging" "$br_elf"
        check_stage "$work/br-target" "$br_elf"
    }
    br_configure
    br_build_install
    check_tree "$tree"
    rm -rf "$work/br-staging" "$work/br-target"
    br_build_install
    check_tree "$tree"
    # Buildroot releases before cmake --install (2024.02 LTS among them) install with make.
    run "make install/fast" make -C "$tree" install/fast DESTDIR="$work/br-install-fast"
    check_stage "$work/br-install-fast" "$br_elf"
    check_tree "$tree"
    run cpack env -C "$tree" cpack -G DEB -B "$work/br-pkg"
    arch=$(dpkg-deb -f "$work/br-pkg/"*.deb Architecture)
    [ "$arch" = "$br_deb" ] || fail "an armv5l build packs for $arch, not $br_deb"
    no_warning <"$work/build.log"
    echo "ok: Buildroot-style in-source build, rebuilt, packed for $arch"
}

openwrt() {
    local tree="$work/openwrt" cxxflags="-Os -pipe -fno-caller-saves" ldflags="-Wl,-O1 -Wl,--hash-style=gnu"
    local owrt_triple owrt_elf large
    read -r owrt_triple owrt_elf <<<"$(facts armhf gnu elf)"
    large=$(offsets armhf)
    copy_tree "$tree"
    run configure env -C "$tree" CFLAGS="$cxxflags" CXXFLAGS="$cxxflags" LDFLAGS="$ldflags" cmake \
        --no-warn-unused-cli -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_VERSION=1 \
        -DCMAKE_SYSTEM_PROCESSOR=arm -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
        -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER="$(command -v "$owrt_triple-gcc")" \
        -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER="$(command -v "$owrt_triple-g++")" \
        -DCMAKE_ASM_COMPILER_LAUNCHER= -DCMAKE_ASM_COMPILER="$(command -v "$owrt_triple-gcc")" \
        -DCMAKE_EXE_LINKER_FLAGS:STRING="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS:STRING="$ldflags" \
        -DCMAKE_SHARED_LINKER_FLAGS:STRING="$ldflags -Wl,-Bsymbolic-functions" \
        -DCMAKE_FIND_ROOT_PATH="/usr/$owrt_triple" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_STRIP=: -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_PREFIX_PATH="$work/owrt-staging" \
        -DCMAKE_SKIP_RPATH=TRUE -DCMAKE_EXPORT_PACKAGE_REGISTRY=FALSE \
        -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=TRUE -DCMAKE_FIND_USE_PACKAGE_REGISTRY=FALSE \
        -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=TRUE -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=FALSE \
        -DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=TRUE -DBUILD_TESTING=OFF \
        -DCMAKE_GENERATOR=Ninja "$tree"
    check_commands "$tree" "$cxxflags $large" "$ldflags"
    run build ninja -C "$tree" -j"$jobs"
    run install env DESTDIR="$work/owrt-install" ninja -C "$tree" install
    check_stage "$work/owrt-install" "$owrt_elf"
    check_tree "$tree"
    no_warning <"$work/build.log"
    echo "ok: OpenWrt-style in-source build, its flags on every line"
}

yocto() {
    local tree="$work/yocto-src" b="$work/yocto-build" flags="-O2 -pipe -g" yocto_triple yocto_elf offline=()
    read -r yocto_triple yocto_elf <<<"$(facts aarch64 gnu elf)"
    # No network for the Yocto-style build, where the kernel lets us take it away.
    if unshare --user --map-root-user --net true 2>/dev/null; then
        offline=(unshare --user --map-root-user --net --)
    fi
    copy_tree "$tree"
    cat >"$work/yocto-toolchain.cmake" <<TOOLCHAIN
set( CMAKE_SYSTEM_NAME Linux )
set( CMAKE_SYSTEM_PROCESSOR aarch64 )
set( CMAKE_C_COMPILER $yocto_triple-gcc )
set( CMAKE_CXX_COMPILER $yocto_triple-g++ )
set( CMAKE_C_FLAGS "$flags" CACHE STRING "CFLAGS" )
set( CMAKE_CXX_FLAGS "$flags" CACHE STRING "CXXFLAGS" )
set( CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CFLAGS for release" )
set( CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CXXFLAGS for release" )
set( CMAKE_CXX_LINK_FLAGS "$flags -Wl,-O1" CACHE STRING "LDFLAGS" )
set( CMAKE_FIND_ROOT_PATH /usr/$yocto_triple / )
set( CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY )
set( CMAKE_BUILD_RPATH_USE_ORIGIN ON )
TOOLCHAIN
    run configure "${offline[@]}" cmake -G Ninja -DCMAKE_MAKE_PROGRAM=ninja "$tree" -B "$b" \
        -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_BINDIR:PATH=bin \
        -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec \
        -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=com \
        -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var -DCMAKE_INSTALL_LIBDIR:PATH=lib \
        -DCMAKE_INSTALL_INCLUDEDIR:PATH=include -DCMAKE_INSTALL_DATAROOTDIR:PATH=share \
        -DCMAKE_INSTALL_SO_NO_EXE=0 -DCMAKE_TOOLCHAIN_FILE="$work/yocto-toolchain.cmake" \
        -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
        -DFETCHCONTENT_FULLY_DISCONNECTED=ON -Wno-dev
    grep -qx 'BUILD_TESTING:BOOL=OFF' "$b/CMakeCache.txt" ||
        fail "with no emulator, BUILD_TESTING must default to OFF"
    run build "${offline[@]}" cmake --build "$b" --target all -j"$jobs"
    run install env DESTDIR="$work/yocto-image" "${offline[@]}" cmake --build "$b" --target install
    check_stage "$work/yocto-image" "$yocto_elf"
    check_tree "$tree"
    no_warning <"$work/build.log"
    echo "ok: Yocto-style build${offline:+, offline}"
}

# The flag that asks for 64-bit file offsets where TARGET's pointers are 32 bits wide; nothing
# where they are 64.
offsets() {
    case $(facts "$1" bits) in
        32) echo -D_FILE_OFFSET_BITS=64 ;;
        64) ;;
        *) fail "bits of $1 in the table is neither 32 nor 64" ;;
    esac
}

# The target whose gnu or musl triple names the toolchain file of the tree DIR, as the
# toolchain files are named.
target_of() {
    local toolchain triple name gnu musl
    toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$1/CMakeCache.txt")
    [ -n "$toolchain" ] || fail "$1 was configured with no toolchain file"
    triple=$(basename "$toolchain" .cmake)
    for name in $("$src/scripts/target" --names); do
        read -r gnu musl <<<"$(facts "$name" gnu musl)"
        if [ "$triple" = "$gnu" ] || [ "$triple" = "$musl" ]; then
            echo "$name"
            return
        fi
    done
    fail "no target of cmake/targets.txt has the triple $triple of $toolchain"
}

# The packager's flags on every compile line and the link line of preset NAME.
preset() {
    local preset=$1 out target large compile=-DNVRAM_PROBE
    if ! out=$(cd "$src" && CXXFLAGS=-DNVRAM_PROBE LDFLAGS=-Wl,-O1 cmake --preset "$preset" -B "$work/$preset" 2>&1); then
        if grep -q 'No musl for' <<<"$out" && [ "${CI:-}" != true ]; then
            # CMake wraps its message; it is told here on one line.
            echo "skipped: the $preset preset: $(tr '\n' ' ' <<<"$out" | grep -o 'No musl for [^)]*)' | tr -s ' ')"
            exit 77
        fi
        fail "the $preset preset does not configure: $out"
    fi
    no_warning <<<"$out"
    target=$(target_of "$work/$preset")
    large=$(offsets "$target")
    compile+=${large:+ $large}
    check_commands "$work/$preset" "$compile" -Wl,-O1
    echo "ok: the $preset preset, for $target: $compile on every compile line, -Wl,-O1 on the link line"
}

case $subject in
    preset) preset "$3" ;;
    *) "$subject" ;;
esac
