#!/usr/bin/env bash
# The leak check with the project's suppressions still reports a leak made
# inside a GLib callback: the probe leaks 400 bytes in an idle callback and
# 200 in main, and both are reported, each at its line of the probe, with
# the run's settings and started by hand with none (the programs carry the
# suppressions and the sanitizers' settings: a run by hand or by ctest
# alone behaves as the test run). Each suppression names a function, with
# its reason.
#   leak_check_test.sh SOURCE_DIR PROBE
set -euo pipefail
src="$1"
probe="$2"
# shellcheck source=probe_output.sh
. "$(dirname "$0")/probe_output.sh"
# Each report with its stack, down to the probe's own function.
report() { awk -v what="Direct leak of $1 byte" 'index($0, what) {p = 1} p && /^$/ {exit} p' "$out"; }
check_leaks() { # how the probe was started
	status=0
	"$probe" >"$out" 2>&1 || status=$?
	[ "$status" != 0 ] || fail "$1: the probe's leaks went unreported"
	report 400 | grep -c "in LeakInCallback .*leak_probe.cpp" >/dev/null || fail "$1: the leak in the idle callback was hidden"
	report 200 | grep -c "in main .*leak_probe.cpp" >/dev/null || fail "$1: the leak in main was hidden"
}

# Each suppression names one function, anchored ("leak:^name$"), never a
# library or a source file, whose frames would hide every leak below them,
# and gives its reason in the comment right above it.
n=0
above=""
while IFS= read -r line || [ -n "$line" ]; do
	n=$((n + 1))
	case "$line" in
	'' | '#'*) ;;
	*)
		[[ $line =~ ^leak:\^[A-Za-z_][A-Za-z0-9_:]*\$$ ]] ||
			fail "tests/lsan.supp:$n: \"$line\" names no function as \"leak:^name\$\" (a library or a file hides every leak made below its frames)"
		[[ $above == '#'* ]] || fail "tests/lsan.supp:$n: \"$line\" has no reason in a comment right above it"
		;;
	esac
	above=$line
done <"$src/tests/lsan.supp"

# shellcheck source=../../scripts/lib/sanitizers.sh
. "$src/scripts/lib/sanitizers.sh"
kv_sanitizer_env 1
check_leaks "with the run's settings"
(
	unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
	check_leaks "started by hand"
	# The suppressions it carries are the file's.
	"$probe" suppressions >"$out" 2>&1 || fail "the probe's suppressions could not be printed"
	cmp -s "$out" "$src/tests/lsan.supp" || fail "the probe carries other suppressions than tests/lsan.supp"
	# Undefined behaviour is reported with its stack, and ends the program.
	status=0
	"$probe" ubsan >"$out" 2>&1 || status=$?
	[ "$status" != 0 ] || fail "started by hand, the program went on after undefined behaviour"
	grep -q "runtime error: signed integer overflow" "$out" || fail "started by hand, the overflow was not reported"
	grep -q "#0 .* in main .*leak_probe.cpp" "$out" || fail "started by hand, the overflow's report has no stack"
)
echo "leak check: the planted leaks reported, by hand as in the run; undefined behaviour with its stack"
