#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# How scripts/test runs its steps, in a checkout of its scripts alone, with stand-ins for cmake,
# clang-tidy and install-packages: steps that read nothing of each other run at once; clang-tidy starts
# only once default and fuzz have ended, with all the run's cores then; a failed step shows the
# end of its log, and the summary lists every step in the steps' order with the tests that
# failed, and ends with the count; one run at a time uses build/ (a second one installs nothing),
# and a --suite run's build/SUITE is a folder of its own; a SIGTERM or SIGINT to scripts/test stops every step's children, with
# status 143 or 130, and leaves the summary of the steps that ended.
#   steps_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1
# A --suite run's build/ is a bind mount, as scripts/debian-root makes it.
unshare --user --map-root-user --mount true 2>/dev/null ||
    cannot_run "this kernel allows no user namespace here, for a bind mount of build/SUITE"
tree="$work/tree" events="$work/events"
mkdir -p "$tree/cmake" "$work/bin"
cp -r "$src/scripts" "$tree/"
cp "$src/cmake/targets.txt" "$tree/cmake/"
git init -q "$tree"
# Every target's package is served; each run that installs is an event.
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/fetch-debs"
printf '#!/bin/sh\necho install-packages >>"%s"\n' "$events" >"$tree/scripts/install-packages"
# The stand-in workflows: default waits until fuzz has started (at most 30 s); fuzz waits until
# default has ended, and then 2 s more for a clang-tidy that must not start before it ends; armhf
# fails as a ctest run does; aarch64 passes at once; with STALL set, default waits for good. Each
# start and end is an event.
cat >"$work/bin/cmake" <<STAND_IN
#!/bin/bash
set -euo pipefail
event() { echo "\$*" >>"$events"; }
case \$1 in
    --list-presets=workflow) printf 'Available workflow presets:\n\n  "default"\n  "fuzz"\n  "armhf"\n  "aarch64"\n'; exit 0 ;;
    --workflow) preset=\$3 ;;
    *) exit 2 ;;
esac
# Waits until the events hold PATTERN, for at most TENTHS tenths of a second.
await() {
    for _ in \$(seq "\$2"); do
        ! grep -q "\$1" "$events" || return 0
        sleep 0.1
    done
}
event "start \$preset jobs=\$CMAKE_BUILD_PARALLEL_LEVEL,\$CTEST_PARALLEL_LEVEL"
case \$preset in
    default)
        if [ -n "\${STALL-}" ]; then
            sleep 300 &
            event "stalled \$! \$\$"
            wait
        fi
        await '^start fuzz ' 300
        ;;
    fuzz)
        await '^end default' 300
        await '^start clang-tidy ' 20
        ;;
    armhf)
        echo "ARMHF BROKE"
        printf 'The following tests FAILED:\n\t  7 - kernel:Device/EndToEnd.StdoutAndStatus/Text (Failed)\nErrors while running CTest\n'
        exit 8
        ;;
esac
mkdir -p "build/\$preset" && touch "build/\$preset/CMakeCache.txt"
event "end \$preset"
STAND_IN
# shellcheck disable=SC2016 # the stand-in expands it
printf '#!/bin/sh\necho "start clang-tidy jobs=$CMAKE_BUILD_PARALLEL_LEVEL" >>"%s"\n' "$events" >"$work/bin/clang-tidy"
chmod +x "$work/bin/"* "$tree/scripts/fetch-debs" "$tree/scripts/install-packages"
run() { PATH="$work/bin:$PATH" NVRAM_TEST_JOBS=4 "$tree/scripts/test" "$@"; }

status=0
run default fuzz armhf clang-tidy >"$work/out" 2>&1 || status=$?
mapfile -t order < <(sed 's/ jobs=.*//' "$events")
summary=$(cat "$tree/build/test-logs/summary" 2>/dev/null || true)
# The steps in the steps' order, and the tests that the failed one names; the release's notes
# may come before the count.
want="passed  default +[0-9]+ s
passed  fuzz +[0-9]+ s
FAILED  armhf +[0-9]+ s  \(log: build/test-logs/armhf.log\)
    test: kernel:Device/EndToEnd.StdoutAndStatus/Text
passed  clang-tidy +[0-9]+ s"
if [ "$status" -ne 1 ] || ! [[ $summary =~ ^$want ]] ||
    [ "$(tail -n 1 <<<"$summary")" != "test: 3 passed, 1 failed" ]; then
    flunk "a failed step: status $status (want 1), summary: $summary"
fi
# default waited for fuzz to start: they ran at once; clang-tidy ran after both ended.
at() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" != "$1" ] || { echo "$i"; return; }; done; echo none; }
if [ "$(at 'start fuzz')" = none ] || [ "$(at 'end default')" = none ] || [ "$(at 'end fuzz')" = none ] ||
    [ "$(at 'start clang-tidy')" = none ] || [ "$(at 'start fuzz')" -gt "$(at 'end default')" ] ||
    [ "$(at 'start clang-tidy')" -lt "$(at 'end default')" ] || [ "$(at 'start clang-tidy')" -lt "$(at 'end fuzz')" ]; then
    flunk "the steps' order: $(paste -sd ';' "$events")"
fi
# Alone at its start, clang-tidy takes all 4 cores.
if ! grep -qx 'start clang-tidy jobs=4' "$events"; then
    flunk "clang-tidy's share of 4 cores: $(grep clang-tidy "$events" | head -n 1)"
fi
# The console: each step's start, and the failed one's end with its log's last lines.
if ! grep -qx '== armhf' "$work/out" || ! grep -Eq '^== FAILED: armhf in [0-9]+ s, load [0-9.]+ on [0-9]+ cores; the end of build/test-logs/armhf.log:$' "$work/out" ||
    ! grep -qx '    ARMHF BROKE' "$work/out" || ! grep -Eqx '== default passed in [0-9]+ s' "$work/out"; then
    flunk "the console: $(cat "$work/out")"
fi

# Waits until COMMAND succeeds, for at most 30 s.
await() { for _ in $(seq 300); do ! "$@" || return 0; sleep 0.1; done; return 1; }
# A process that got the signal ends a moment later, and its zombie is no process.
alive() { local state; state=$(ps -o stat= -p "$1") && [[ $state != Z* ]]; }
ended() { ! alive "$1"; }
logs="$tree/build/test-logs"
# A run whose default stalls, once its other steps have ended, stopped as a CI runner stops it
# (SIGTERM) and as a Ctrl-C does (SIGINT). It takes SIGINT as a terminal's command does, though
# this test ran in the background of a shell, which ignores it there.
for signal in TERM:143 INT:130; do
    : >"$events"
    supervise_start env --default-signal=INT STALL=1 PATH="$work/bin:$PATH" NVRAM_TEST_JOBS=4 "$tree/scripts/test" default armhf aarch64 >"$work/out" 2>&1
    pid=$!
    await grep -q '^stalled ' "$events" || true
    await test -e "$logs/armhf.status" || true
    await test -e "$logs/aarch64.status" || true
    read -r _ sleeper workflow < <(grep '^stalled ' "$events") || true
    if [ "$signal" = TERM:143 ]; then
        # A second run in build/ is refused at once, names the first, installs nothing, and
        # leaves the first's logs whole.
        check "a second run in build/" 1 "^test: another run uses build/ \(pid $pid, started [-0-9]+ [:0-9]+: scripts/test default armhf aarch64\): " run aarch64
        if [ "$(grep -c '^start aarch64' "$events")" -ne 1 ] || [ "$(grep -cx install-packages "$events")" -ne 1 ] ||
            ! grep -qx 'ARMHF BROKE' "$logs/armhf.log"; then
            flunk "a second run in build/ installed, or ran or wiped the first's steps: $(paste -sd ';' "$events"); armhf.log: $(cat "$logs/armhf.log")"
        fi
        # A --suite run's build/ is the host's build/SUITE: it goes on beside the host's run.
        mkdir -p "$tree/build/trixie"
        status=0
        (cd "$tree" && PATH="$work/bin:$PATH" NVRAM_TEST_JOBS=4 unshare --user --map-root-user --mount \
            sh -c 'mount --bind build/trixie build && exec scripts/test aarch64') >"$work/suite" 2>&1 || status=$?
        if [ "$status" -ne 0 ] || ! grep -Eq '^passed  aarch64 ' "$tree/build/trixie/test-logs/summary" 2>/dev/null; then
            flunk "a run in build/trixie beside the host's: status $status: $(tail -n 3 "$work/suite")"
        fi
    fi
    kill "-${signal%:*}" "$pid"
    # A run that let the signal pass gets a SIGTERM, so that the test still ends.
    await ended "$pid" || kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    for _ in $(seq 50); do
        ! alive "${sleeper:-0}" && ! alive "${workflow:-0}" && break
        sleep 0.1
    done
    if [ -z "${sleeper-}" ] || [ "$status" -ne "${signal#*:}" ] || alive "$sleeper" || alive "$workflow"; then
        flunk "a SIG${signal%:*}: status $status (want ${signal#*:}), the stalled step's sleep ${sleeper:-never started}: $(ps -o pid=,cmd= -p "${sleeper:-0}" -p "${workflow:-0}" || true)"
    fi
    # The summary of the steps that ended, in the steps' order, and of the one that did not.
    summary=$(cat "$logs/summary" 2>/dev/null || true)
    want="FAILED  armhf +[0-9]+ s  \(log: build/test-logs/armhf.log\)
    test: kernel:Device/EndToEnd.StdoutAndStatus/Text
passed  aarch64 +[0-9]+ s"
    if ! [[ $summary =~ ^$want ]] || [ "$(tail -n 1 <<<"$summary")" != "test: 1 passed, 1 failed" ] ||
        ! grep -qx "test: interrupted (status ${signal#*:}); these steps did not end: default" <<<"$summary"; then
        flunk "the summary of a SIG${signal%:*}: $summary"
    fi
    if grep -q 'No such file' "$work/out"; then
        flunk "the console of a SIG${signal%:*}: $(grep 'No such file' "$work/out")"
    fi
    sleeper='' workflow=''
done
finish "scripts/test runs its steps at once, each after what it reads, one run to a build folder, and reports each, when stopped too"
