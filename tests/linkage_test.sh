#!/usr/bin/env bash
# The tool links the C library alone (libc, and the dynamic loader where the target's libc keeps
# a symbol there, as armhf does its stack guard), or nothing at all when it is static.
#   linkage_test.sh TOOL dynamic|static
set -euo pipefail
tool=$1 kind=$2
fail() { echo "FAIL: $tool: $*" >&2; exit 1; }
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case $kind in
    dynamic)
        for lib in $needed; do
            [[ $lib =~ ^(libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+)$ ]] || fail "needs $lib"
        done
        [[ " $needed" == *" libc.so.6 "* ]] || fail "does not need libc.so.6: '$needed'" ;;
    static)
        [ -z "$needed" ] || fail "a static tool needs '$needed'"
        ! readelf -l "$tool" | grep -q INTERP || fail "a static tool has an interpreter" ;;
esac
echo "ok: $tool needs '${needed}'"
