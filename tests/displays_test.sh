#!/usr/bin/env bash
# The display tests of a run each hold a display of their own: the ones
# scripts/lib/displays.sh starts are handed out by CTest, never the run's
# display (where the tests that only draw put their windows), no two tests
# share one at a time, and the tests use more than one; run without the
# hand-out (ctest by hand), they run one at a time; a display CTest names
# that is not one of ours fails the test.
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

# Two tests at a time for each job; a display for each up to four.
# shellcheck source=../scripts/lib/displays.sh
. "$src/scripts/lib/displays.sh"
# KV_JOBS as the build reads it (cmake --build -j: a leading zero or a
# space is still that number); one it refuses, or none, is one per core.
for entry in "1|2" "3|6" "05|10" " 5 |10" "0|$((2 * $(nproc)))" "x|$((2 * $(nproc)))" "-|$((2 * $(nproc)))"; do
	IFS='|' read -r given expected <<<"$entry"
	if [ "$given" = - ]; then got=$(unset KV_JOBS && kv_test_jobs); else got=$(KV_JOBS="$given" kv_test_jobs); fi
	[ "$got" = "$expected" ] || fail "KV_JOBS='$given' runs $got tests at a time, not $expected"
done
(cd "$scratch/build" && KV_JOBS=1 expect_run 0 "the handed-out run of one job" kv_ctest_on_displays -j 2)
says "the display tests run on 2 display(s)" "one job's run did not start two displays"
rm -f "$scratch/held"
(cd "$scratch/build" && KV_JOBS=3 expect_run 0 "the handed-out run" kv_ctest_on_displays -j 6)
says "the display tests run on 4 display(s)" "the run did not start four displays"
[ "$(wc -l <"$scratch/held")" = 6 ] || fail "not every test ran"
grep -q "^$DISPLAY " "$scratch/held" && fail "a display test was handed the run's display $DISPLAY"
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

# The further displays end with the run, however it ends, and a display the
# run did not start (here the run's own, started in its process group as
# xvfb-run's is) goes on. Stand-ins: Xvfb, which ends on TERM and goes on
# through HUP (the real one resets on it); ctest, which runs until the test
# writes the status it ends with. The run is ended by TERM sent to its shell
# alone, by HUP sent to its whole process group (a closed terminal), and by
# a failed ctest.
fakes="$scratch/fakes"
mkdir -p "$fakes"
stand_in "$fakes/Xvfb" <<SH
trap '' HUP
if [ "\$1" = -displayfd ]; then
	echo \$\$ >>"$scratch/started"
	echo \$((\$\$ + 1000)) >&3
else
	echo \$\$ >"$scratch/own"
fi
exec sleep 120
SH
stand_in "$fakes/ctest" <<SH
: >"$scratch/ctest-runs"
for _ in \$(seq 300); do
	[ -s "$scratch/ctest-ends" ] && exit \$(cat "$scratch/ctest-ends")
	sleep 0.1
done
exit 1
SH
# The stand-in servers of FILE... that still run.
still_running() { # file...
	local pid
	for pid in $(cat "$@" 2>/dev/null); do
		if kill -0 "$pid" 2>/dev/null; then echo "$pid"; fi
	done
}
# shellcheck disable=SC2016 # expanded at the end
at_exit 'kill $(still_running "$scratch/started" "$scratch/own") 2>/dev/null || true'
for entry in "TERM|the run's shell|143" "HUP|the run's group|129" "none|nobody|1"; do
	IFS='|' read -r signal whom expected <<<"$entry"
	rm -f "$scratch/started" "$scratch/own" "$scratch/ctest-runs" "$scratch/ctest-ends"
	# shellcheck disable=SC2016 # the run's own words
	PATH="$fakes:$PATH" KV_JOBS=1 DISPLAY=:1 setsid bash -c 'Xvfb :1 >/dev/null 2>&1 &
		cd "$1" && . "$0" && kv_ctest_on_displays' "$src/scripts/lib/displays.sh" "$scratch" >"$scratch/out" 2>&1 &
	run=$!
	within 10 test -e "$scratch/ctest-runs" || fail "the run ($signal) did not start ctest"
	within 10 test -s "$scratch/own" || fail "the run ($signal) did not start its own display"
	[ "$(still_running "$scratch/started" | wc -l)" = 2 ] || fail "the run ($signal) did not start two further displays"
	case "$whom" in
	"the run's shell") kill -s "$signal" "$run" ;;
	"the run's group") kill -s "$signal" -- "-$run" ;;
	esac
	echo 8 >"$scratch/ctest-status" && mv "$scratch/ctest-status" "$scratch/ctest-ends"
	within 20 ended "$run" || fail "the run did not end after $signal to $whom"
	status=0
	wait "$run" || status=$?
	[ "$status" = "$expected" ] || fail "the run ended with $status after $signal to $whom, not with $expected"
	left="$(still_running "$scratch/started")"
	[ -z "$left" ] || fail "further displays the run started are left after $signal to $whom: $left"
	[ -n "$(still_running "$scratch/own")" ] || fail "the run stopped a display it did not start ($signal to $whom)"
	kill "$(cat "$scratch/own")"
done
pass "the display tests hold a display each, and the further displays end with the run"
