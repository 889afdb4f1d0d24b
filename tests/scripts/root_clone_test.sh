#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The nvram-dump developers
# Root on a clone that another user owns: the build configures (its git call trusts that one
# tree), scripts/test's own git calls list the files, and what root's run writes there is the
# owner's after it; the owner's own .ci/run stops at once, with the fix. As root alone, on a git
# checkout, where nothing is missing that scripts/test would install.
#   root_clone_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=tests/scripts/lib.sh
. "$(dirname "$0")/lib.sh"
src=$1
[ "$(id -u)" -eq 0 ] || cannot_run "root on another user's clone: run it as root (sudo bash .ci/run, or sudo scripts/test)"
trusted="$(cd "$src" && pwd -P)/.git"
# What of the source's .git is nobody's already is not this test's doing.
source_git=$(cd "$src" && git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo "$src/.git")
nobodys() { find "$source_git" -user nobody 2>/dev/null | LC_ALL=C sort; }
before=$(nobodys)
# A copy, not hard links: the chown below must not reach the source's objects.
clone="$work/their clone"
git -c safe.directory="$trusted" clone -q --no-hardlinks --upload-pack="git -c safe.directory=$(printf %q "$trusted") upload-pack" "$src" "$clone"
chown -R nobody:nogroup "$clone"
chmod a+rx "$work"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
# scripts/test installs what is missing, as root; a test installs nothing. As nobody,
# install-packages only names what is missing, and prints nothing when all is there.
if ! missing=$(as_nobody "$clone/scripts/install-packages" 2>&1) || [ -n "$missing" ]; then
    cannot_run "scripts/test as root would run apt here; as nobody, scripts/install-packages says: $(paste -sd ' ' <<<"$missing")"
fi

out=$(cmake -S "$clone" -B "$work/build" 2>&1) || {
    flunk "root cannot configure a clone that nobody owns: $(grep -m 1 -i -A2 'error' <<<"$out")"
}
status=0
(cd "$clone" && env -u SUDO_UID -u SUDO_USER NVRAM_CACHE_DIR="$work/cache" scripts/test format) >"$work/test.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || flunk "scripts/test format on nobody's clone: status $status: $(tail -n 3 "$work/test.log")"
# The source checkout keeps its own.
given=$(comm -13 <(echo "$before") <(nobodys) | head -n 3)
[ -z "$given" ] || flunk "the source checkout's files became nobody's: $given"
theirs=$(find "$clone" ! -user nobody -print | head -n 3)
[ -z "$theirs" ] || flunk "root's run left files that nobody does not own: $theirs"
# A step that is none, so that a .ci/run that went on would stop soon after.
check "the owner's .ci/run" 1 '^ci: .*: run sudo bash \.ci/run$' as_nobody bash "$clone/.ci/run" no-such-step
finish "root configures and tests a clone that another user owns, and leaves it theirs; the owner's .ci/run names sudo"
