# shellcheck shell=bash disable=SC2034 # the sourcing test reads what this sets
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# What the tests in shell share, sourced by each: a folder of its own, removed when it ends or is
# interrupted (work), a pattern-safe copy of its path (w); fail, which ends the test as failed at
# once; flunk, which marks it failed (failed=1) and goes on; check, which flunks it when a
# command's status or its one line on stderr is not the one named; cannot_run, which skips (or
# fails, once a check has failed); finish, which ends it.
# shellcheck source=scripts/lib/supervise
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/supervise"
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failed=0

# A path as it stands in a pattern: a checkout's or TMPDIR's may hold any character.
literal() { sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$1"; }
w=$(literal "$work")

# The test has failed: why, in one line.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The test has failed, and goes on to its other checks: why, in one line.
flunk() {
    echo "FAIL: $*" >&2
    failed=1
}

# name | expected status | stderr must match | command
check() {
    local name=$1 want=$2 pattern=$3 status=0 err
    shift 3
    err=$("$@" 2>&1 >/dev/null) || status=$?
    if [ "$status" -ne "$want" ] || ! grep -Eq "$pattern" <<<"$err" || [ "$(wc -l <<<"$err")" -ne 1 ]; then
        flunk "$name: status $status (want $want), stderr: $err"
    fi
}

# This machine lacks what the test needs: a skip (77), but a failure under CI=true, and after a
# check that already failed (a skip must not hide it).
cannot_run() {
    [ "${CI:-}" != true ] || fail "$1"
    echo "$1" >&2
    [ "$failed" -eq 0 ] || exit 1
    exit 77
}

# Says what it checked, or that it failed.
finish() {
    [ "$failed" -eq 0 ] || exit 1
    echo "ok: $1"
}
