#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# The failed tests that scripts/failed-tests names, from ctest's list as CMake 3.25 writes it and
# as 3.31 does, with the test's labels after its status.
#   failed_tests_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
printf '%s\n' "The following tests FAILED:" "	  3 - release (Failed)" \
    "	 49 - kernel:Device/EndToEnd.StdoutAndStatus/Text  # GetParam() = Text (Failed) kernel" \
    "	 50 - linkage (Timeout)" "Errors while running CTest" >"$work/ctest.log"
named=$("$1/scripts/failed-tests" "$work/ctest.log")
if [ "$named" != $'release\nkernel:Device/EndToEnd.StdoutAndStatus/Text\nlinkage' ]; then
    flunk "failed-tests names: $named"
fi
: >"$work/passed.log"
named=$("$1/scripts/failed-tests" "$work/passed.log")
if [ -n "$named" ]; then
    flunk "failed-tests names tests of a run that failed none: $named"
fi
finish "the failed tests named from ctest's list"
