#!/usr/bin/env bash
# The display tests of a run each hold a display of their own: the run's
# display and the further ones scripts/lib/displays.sh starts are handed
# out by CTest, no two tests share one at a time, and the tests use more
# than one; run without the hand-out (ctest by hand), they run one at a
# time; a display CTest names that is not one of ours fails the test.
#   displays_test.sh SOURCE_DIR   (on a display: DISPLAY set)
set -euo pipefail
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
src="$1"
[ -n "${DISPLAY:-}" ] || fail "no display to start from (run under the test run's display)"

# Six tests that each note their display and when they held it.
mkdir -p "$scratch/project"
cat >"$scratch/project/hold.sh" <<'SH'
start="$(date +%s%N)"
[ -S "/tmp/.X11-unix/X${DISPLAY#:}" ] || { echo "FAIL: $DISPLAY is no running display"; exit 1; }
sleep 0.6
echo "$DISPLAY $start $(date +%s%N)" >>"$1/held"
SH
{
	echo 'cmake_minimum_required(VERSION 3.16)'
	echo 'project(displays NONE)'
	echo 'enable_testing()'
	echo "include(\"$src/cmake/KvHelpers.cmake\")"
	echo 'foreach(i RANGE 1 6)'
	echo "  add_test(NAME hold\${i} COMMAND \"$src/cmake/OnDisplay.sh\" bash \"$scratch/project/hold.sh\" \"$scratch\")"
	# shellcheck disable=SC2016
	echo '  set_tests_properties(hold${i} PROPERTIES ${KV_ON_A_DISPLAY})'
	echo 'endforeach()'
} >"$scratch/project/CMakeLists.txt"
expect_run 0 "the small project's configure" cmake -S "$scratch/project" -B "$scratch/build"

# No two tests held one display at the same time; prints how many displays
# were used.
judge() {
	sort -k2,2n "$scratch/held" | awk '
		{ if ($1 in end && $2 < end[$1]) { print "overlap on " $1; bad = 1 } end[$1] = $3; used[$1] = 1 }
		END { n = 0; for (d in used) n++; print n; exit bad }'
}

# Handed out: three jobs, three displays.
# shellcheck source=../scripts/lib/displays.sh
. "$src/scripts/lib/displays.sh"
(cd "$scratch/build" && KV_JOBS=3 expect_run 0 "the handed-out run" kv_ctest_on_displays -j 3)
says "the display tests run on 3 display(s)" "the run did not start two further displays"
[ "$(wc -l <"$scratch/held")" = 6 ] || fail "not every test ran"
used="$(judge)" || fail "two tests held one display at once: $used"
[ "${used##*$'\n'}" -ge 2 ] || fail "the tests ran on one display only"

# By hand, with no resource file: one at a time, on DISPLAY.
rm -f "$scratch/held"
(cd "$scratch/build" && expect_run 0 "the run by hand" ctest -j 6)
used="$(judge)" || fail "two tests ran at once by hand: $used"
grep -qv "^$DISPLAY " "$scratch/held" && fail "a test by hand ran on another display than $DISPLAY"

# A display that is not one of ours.
status=0
CTEST_RESOURCE_GROUP_COUNT=1 CTEST_RESOURCE_GROUP_0_DISPLAY="id:gpu0,slots:1" KV_DISPLAY_TEST=1 \
	"$src/cmake/OnDisplay.sh" true >"$scratch/out" 2>&1 || status=$?
if [ "$status" != 1 ] || ! grep -q "no display it knows" "$scratch/out"; then
	fail "an unknown display was taken ($status)"
fi

pass "the display tests hold a display each"
