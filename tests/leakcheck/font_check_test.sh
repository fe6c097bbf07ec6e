#!/usr/bin/env bash
# The leak check needs no suppression of fontconfig's, and hides none of
# its patterns: a program that matched a face and drew text ends 0 with no
# leak (the fonts are let go at its exit), also when it ends while Pango's
# threads still match its last fonts; a pattern it made and never destroyed
# is reported, at FcPatternCreate below the probe's line; a match never
# destroyed, or a font map still held at the exit, fails the program too.
#   font_check_test.sh SOURCE_DIR PROBE
set -euo pipefail
src="$1"
probe="$2"
# shellcheck source=probe_output.sh
. "$(dirname "$0")/probe_output.sh"
# shellcheck source=../../scripts/lib/sanitizers.sh
. "$src/scripts/lib/sanitizers.sh"
kv_sanitizer_env 1

run
[ "$status" = 0 ] || fail "the probe that let go of everything failed (status $status)"
grep -q "^matched " "$out" || fail "the probe matched no face: it proves nothing"
! grep -q "LeakSanitizer" "$out" || fail "the leak check reported a leak of a probe that let go of everything"

# Pango's threads that match and sort the last fonts are still at work when
# the program ends; which of them lets go of the font map last varies, so
# several runs.
for attempt in 1 2 3 4 5 6; do
	run late-fonts
	[ "$status" = 0 ] && ! grep -q "LeakSanitizer" "$out" ||
		fail "run $attempt: a probe that ended while Pango matched its fonts reported a leak or failed (status $status)"
done

run drop-pattern
[ "$status" != 0 ] || fail "the pattern never destroyed went unreported"
awk '/^Direct leak of/ {p = 1} p && /^$/ {p = 0} p' "$out" |
	grep -A3 "in FcPatternCreate " | grep -c "font_probe.cpp" >/dev/null ||
	fail "the pattern never destroyed was not reported at FcPatternCreate, below the probe"

run drop-match
[ "$status" != 0 ] || fail "the match never destroyed went unreported"

run keep-layout
[ "$status" != 0 ] || fail "the font map held past the release went unreported"
grep -q "font map is still held" "$out" || fail "the release did not say the font map was still held"
echo "leak check: fontconfig's patterns let go, also with Pango still matching; a dropped pattern, match or layout reported"
