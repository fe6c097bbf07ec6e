#!/usr/bin/env bash
# The test run's second chance: a test that failed only because the leak
# check's tracer crashed at its exit is run once more; a test that failed
# otherwise, or reported a leak beside the crash, or crashed twice, fails.
#   ctest_retry_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
	echo "FAIL: $*" >&2
	[ -f "$scratch/out" ] && cat "$scratch/out" >&2
	exit 1
}
# shellcheck source=../scripts/lib/ctest-retry.sh
. "$src/scripts/lib/ctest-retry.sh"

# What a test prints when its cases passed and the tracer crashed at its exit.
cat >"$scratch/crash.sh" <<'SH'
echo "[  PASSED  ] 1 test."
echo "Tracer caught signal 11: addr=0x1298 pc=0x7fb2f4ae80f0 sp=0x7fb2db357d10"
echo "==1==LeakSanitizer has encountered a fatal error."
exit 1
SH
cat >"$scratch/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(retry NONE)
enable_testing()
# Crashes the first time only.
add_test(NAME "once/Crash.AtExit/4-byte object <04-00>"
         COMMAND sh -c "[ -e seen ] || { touch seen; sh crash.sh; }" WORKING_DIRECTORY "$scratch")
add_test(NAME always COMMAND sh crash.sh WORKING_DIRECTORY "$scratch")
add_test(NAME real COMMAND sh -c "echo '[  FAILED  ] Case.Fails'; exit 1")
add_test(NAME leak COMMAND sh -c "echo '==1==ERROR: LeakSanitizer: detected memory leaks'; sh crash.sh"
         WORKING_DIRECTORY "$scratch")
# Cut short: no case passed, and the tracer crashed as it ended.
add_test(NAME cut COMMAND sh -c "echo 'FAIL: the window did not open'; sh crash.sh | tail -n 2; exit 1"
         WORKING_DIRECTORY "$scratch")
add_test(NAME fine COMMAND true)
CMAKE
cmake -S "$scratch" -B "$scratch/build" >/dev/null
cd "$scratch/build"

run() { # expected-status ctest-arguments...
	local expected="$1" status=0
	shift
	kv_ctest "$@" >"$scratch/out" 2>&1 || status=$?
	if [ "$expected" = 0 ] && [ "$status" != 0 ]; then fail "failed: $*"; fi
	if [ "$expected" != 0 ] && [ "$status" = 0 ]; then fail "passed: $*"; fi
}

run 0 -R 'once|fine'
grep -qF "once/Crash.AtExit/4-byte object <04-00>" "$scratch/out" || fail "the test run again is not named"
grep -q "100% tests passed" "$scratch/out" || fail "the crashed test was not run once more"

run 1 -R '^always$'
grep -q "running them once more" "$scratch/out" || fail "a test that crashed was not run again"
run 1 -R '^(real|fine)$'
if grep -q "once more" "$scratch/out"; then fail "a real failure was run again"; fi
run 1 -R '^(leak|fine)$'
if grep -q "once more" "$scratch/out"; then fail "a leak report beside the crash was run again"; fi
run 1 -R '^(cut|fine)$'
if grep -q "once more" "$scratch/out"; then fail "a test cut short before its cases passed was run again"; fi
rm -f "$scratch/seen"
run 1 -R '^(once|real)'
if grep -q "once more" "$scratch/out"; then fail "a crash beside a real failure was run again"; fi
echo "ok"
