#!/usr/bin/env bash
# The leak check needs no suppression of the GL driver's, nor of libXext's
# record of a display, and hides no leak of ours made while painting: a
# program that drew through GLX into a window and let go of its context
# ends 0 with no leak, several times in a row (the driver's state for the
# display, still open, is kept reachable: foundation/sanitizer/
# GLDriverKeep.cpp), also with the rasterizer's threads; a buffer dropped in
# its paint is reported, below the probe's paint.
#   gl_check_test.sh SOURCE_DIR PROBE
set -euo pipefail
src="$1"
probe="$2"
# shellcheck source=probe_output.sh
. "$(dirname "$0")/probe_output.sh"
# shellcheck source=../../scripts/lib/sanitizers.sh
. "$src/scripts/lib/sanitizers.sh"
kv_sanitizer_env 1

[ -n "${DISPLAY:-}" ] || fail "no display to draw on (DISPLAY is not set)"
for threads in 0 0 0 0 2; do
	LP_NUM_THREADS=$threads run
	grep -q "^drew the triangle" "$out" || fail "the probe drew nothing (status $status): it proves nothing"
	[ "$status" = 0 ] && ! grep -q "LeakSanitizer" "$out" ||
		fail "a probe that let go of its context reported a leak or failed (status $status, LP_NUM_THREADS=$threads)"
done

run drop-pixels
[ "$status" != 0 ] || fail "the buffer dropped in the paint went unreported"
awk '/^Direct leak of 16384 byte/ {p = 1} p && /^$/ {p = 0} p' "$out" |
	grep -q "in .*Paint.* .*gl_probe.cpp" || fail "the dropped buffer was not reported below the probe's paint"
echo "leak check: the GL driver's state of a display still open is not reported; a buffer dropped in a paint is"
