#!/usr/bin/env bash
# The tool links the C library alone, or nothing at all when it is static.
#   linkage_test.sh TOOL dynamic|static
set -euo pipefail
tool=$1 kind=$2
needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case $kind in
    dynamic) expected="libc.so.6 " ;;
    static) expected=""
        ! readelf -l "$tool" | grep -q INTERP || { echo "FAIL: a static tool has an interpreter" >&2; exit 1; } ;;
esac
[ "$needed" = "$expected" ] || { echo "FAIL: $tool needs '$needed', not '$expected'" >&2; exit 1; }
echo "ok: $tool needs '${needed}'"
