#!/usr/bin/env bash
# The leak check with the project's suppressions still reports a leak made
# inside a GLib callback: the probe leaks 400 bytes in an idle callback and
# 200 in main, and both are reported, each at its line of the probe.
#   leak_check_test.sh SOURCE_DIR PROBE
set -euo pipefail
src="$1"
probe="$2"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
fail() {
	echo "FAIL: $*" >&2
	cat "$out" >&2
	exit 1
}
# shellcheck source=../../scripts/lib/sanitizers.sh
. "$src/scripts/lib/sanitizers.sh"
kv_sanitizer_env "$src/tests/lsan.supp" 1
status=0
"$probe" >"$out" 2>&1 || status=$?
[ "$status" != 0 ] || fail "the probe's leaks went unreported"
# Each report with its stack, down to the probe's own function.
report() { awk -v what="Direct leak of $1 byte" 'index($0, what) {p = 1} p && /^$/ {exit} p' "$out"; }
report 400 | grep -q "in LeakInCallback .*leak_probe.cpp" || fail "the leak in the idle callback was hidden"
report 200 | grep -q "in main .*leak_probe.cpp" || fail "the leak in main was hidden"
echo "leak check: both planted leaks reported"
