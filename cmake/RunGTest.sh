#!/usr/bin/env bash
# Runs a googletest program: the command line given (CTest's, for every
# test of kv_add_test, and for their discovery at build time).
#
# googletest's own protocol: it makes the file named by
# TEST_PREMATURE_EXIT_FILE when its run starts and takes it away when the
# run ends. The file is laid here before the program starts, so it is
# still there when the program left before its run ended (an exit(0) in a
# case, a return from main before RUN_ALL_TESTS): that fails, whatever
# status the program ended with. A program that a signal ended ends this
# script by the same signal, so that CTest sees the crash.
set -u
scratch="$(mktemp -d "${TMPDIR:-/tmp}/gtest-run.XXXXXX")" || exit 1
export TEST_PREMATURE_EXIT_FILE="$scratch/running"
: >"$TEST_PREMATURE_EXIT_FILE"
"$@"
status=$?
if [ -e "$TEST_PREMATURE_EXIT_FILE" ]; then
	rm -rf "$scratch"
	echo "FAIL: $1 ended (status $status) before its googletest run did: a case or main left early, so no result of its tests stands" >&2
	exit 1
fi
rm -rf "$scratch"
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
	trap - "$((status - 128))" 2>/dev/null
	kill -s "$((status - 128))" "$$"
fi
exit "$status"
