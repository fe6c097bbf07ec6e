#!/usr/bin/env bash
# Runs a googletest program: the command line given (CTest's, for every
# test of kv_add_test, and for their discovery at build time).
#
# googletest's own protocol: it makes the file named by
# TEST_PREMATURE_EXIT_FILE when its run starts and takes it away when the
# run ends. The file is laid here before the program starts, so it is
# still there when the program left before its run ended (an exit(0) in a
# case, a return from main before RUN_ALL_TESTS): that fails, whatever
# status the program ended with. A program that a signal ended (in a case
# or after its run) ends this
# script by the same signal, so that CTest sees the crash.
#
# CTest takes a test whose output holds gtest's "[  SKIPPED ]" for skipped,
# whatever its exit status: a case that skipped itself, in a program that
# then failed (a leak or a sanitizer's report at its exit), would hide the
# failure. The program's output (both streams, as it wrote them) is passed
# on line by line, with each "[  SKIPPED ]" written "[  skipped ]"; the
# skip lines as gtest wrote them follow at the end only when the program
# ended with status 0. The list of the tests (their discovery) passes as
# it is, on its own streams.
set -u
scratch="$(mktemp -d "${TMPDIR:-/tmp}/gtest-run.XXXXXX")" || exit 1
export TEST_PREMATURE_EXIT_FILE="$scratch/running"
: >"$TEST_PREMATURE_EXIT_FILE"
listing=0
for arg in "$@"; do
	if [ "$arg" = --gtest_list_tests ]; then listing=1; fi
done
skips="$scratch/skips"
if [ "$listing" = 1 ]; then
	"$@"
	status=$?
else
	"$@" 2>&1 | sed -u -e '/\[  SKIPPED \]/{' -e "w $skips" -e 's/\[  SKIPPED \]/[  skipped ]/g' -e '}'
	status=${PIPESTATUS[0]}
fi
if [ -e "$TEST_PREMATURE_EXIT_FILE" ]; then
	rm -rf "$scratch"
	echo "FAIL: $1 ended (status $status) before its googletest run did: a case or main left early, so no result of its tests stands" >&2
	# A signal that ended it in a case ends this script the same way below.
	[ "$status" -gt 128 ] && [ "$status" -lt 160 ] || exit 1
fi
if [ "$status" = 0 ] && [ -s "$skips" ]; then cat "$skips"; fi
rm -rf "$scratch"
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
	trap - "$((status - 128))" 2>/dev/null
	kill -s "$((status - 128))" "$$"
fi
exit "$status"
