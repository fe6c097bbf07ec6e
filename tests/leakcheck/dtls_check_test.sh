#!/usr/bin/env bash
# The leak check's settings survive a library's thread-local block at the
# place the sanitizer runtime misreads (foundation/sanitizer/
# SanitizerDefaults.cpp): the program ends 0 with no tracer crash, with the
# run's settings and started by hand with none, a heap block held only by that
# thread-local block is not a leak, a real leak beside it is still reported,
# and with the runtime's interceptor back on the same run crashes the
# tracer, which is what the setting is there for.
#   dtls_check_test.sh SOURCE_DIR PROBE LIBRARY
set -euo pipefail
src="$1"
probe="$2"
library="$3"
# shellcheck source=probe_output.sh
. "$(dirname "$0")/probe_output.sh"
# shellcheck source=../../scripts/lib/sanitizers.sh
. "$src/scripts/lib/sanitizers.sh"
kv_sanitizer_env 0

run() {
	status=0
	"$probe" "$library" "$@" >"$out" 2>&1 || status=$?
}
# The place is reached, or the run proves nothing.
placed() { grep -q "thread-local block at page offset 16$" "$out" || fail "the probe did not put the block 16 past a page"; }

run
placed
[ "$status" = 0 ] || fail "the run with the block 16 past a page ended $status"
! grep -q "Tracer caught" "$out" || fail "the leak check's tracer crashed"
! grep -q "leak of 77 byte" "$out" || fail "a block held by a thread-local block was taken for a leak"

# Started by hand: the program's own settings.
(
	unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
	run
	placed
	[ "$status" = 0 ] || fail "the run started with no settings ended $status"
	! grep -q "Tracer caught" "$out" || fail "the leak check's tracer crashed in a run started with no settings"
)

run leak
placed
[ "$status" != 0 ] || fail "the leak beside the block went unreported"
grep -q "Direct leak of 55 byte" "$out" || fail "the 55-byte leak was not named"
! grep -q "leak of 77 byte" "$out" || fail "a block held by a thread-local block was taken for a leak"

ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=1"
run
placed
grep -q "Tracer caught signal" "$out" ||
	fail "with the interceptor on, the tracer no longer crashes: this runtime may not need intercept_tls_get_addr=0"
echo "leak check: the thread-local block 16 past a page is read as the heap's, leaks beside it reported"
