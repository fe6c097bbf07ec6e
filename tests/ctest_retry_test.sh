#!/usr/bin/env bash
# The test run's second chance: a test that failed only because the leak
# check's tracer crashed at its exit is run once more; a test that failed
# otherwise, or reported a leak beside the crash, or crashed twice, fails.
# Tests that skipped themselves are named with their reasons, and under CI
# fail the run unless the reason is one CI may meet (tests/ci_skips.txt).
#   ctest_retry_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
src="$1"
# shellcheck source=../scripts/lib/ctest-retry.sh
. "$src/scripts/lib/ctest-retry.sh"

# What a test prints when its cases passed and the tracer crashed at its exit.
cat >"$scratch/crash.sh" <<'SH'
echo "[  PASSED  ] 1 test."
echo "Tracer caught signal 11: addr=0x1298 pc=0x7fb2f4ae80f0 sp=0x7fb2db357d10"
echo "==1==LeakSanitizer has encountered a fatal error."
echo "==1==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1"
echo "==1==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)"
exit 1
SH
# Tests that fail the first time only: their cases passed and the tracer
# crashed at their exit, but each also printed a failure of the form the
# project's tests and tools print, in any case, before or after its cases
# passed, or after them a line in words of no list; and
# tests that passed their cases and crashed, then ran out of time or died
# by a signal. None of them may pass by being run again.
failures=(
	"after|FAIL: the session file was not written"
	"before|FAIL: the window did not open"
	"gtest|/src/a_test.cpp:12: Failure"
	"error|rigwell: error: the batch file was not found"
	"upper|ERROR: the chip did not answer"
	"wxlog|Error: could not open the device"
	"failed|the check failed: 3 != 4"
	"lower|the session file: fatal error while reading"
	"tap|not ok 3 - the log names the frame"
	"assert|a.out: a.cpp:3: int main(): Assertion \\\`x' failed."
	"terminate|terminate called after throwing an instance of 'std::runtime_error'"
	"python|Traceback (most recent call last):"
	"signal|segv.sh: line 3:  4242 Segmentation fault      ./a.out"
	"tsan|WARNING: ThreadSanitizer: data race (pid=12)"
	"ubsan|a.cpp:3:5: runtime error: signed integer overflow"
	"fatal|FATAL: the hive is corrupt"
	"unlisted|the board went away"
)
late_tests=""
for entry in "${failures[@]}"; do
	name="late-${entry%%|*}"
	line="${entry#*|}"
	if [ "$name" = late-after ] || [ "$name" = late-fatal ] || [ "$name" = late-unlisted ]; then
		printf 'echo "[  PASSED  ] 1 test."\necho %q\n' "$line"
	else
		printf 'echo %q\necho "[  PASSED  ] 1 test."\n' "$line"
	fi >"$scratch/$name.sh"
	tail -n 5 "$scratch/crash.sh" >>"$scratch/$name.sh"
	late_tests+="add_test(NAME $name COMMAND sh -c \"[ -e seen-$name ] || { touch seen-$name; sh $name.sh; }\" WORKING_DIRECTORY \"$scratch\")
"
done
# A case whose name holds a failure word, and its case passed.
cat >"$scratch/named.sh" <<'SH'
echo "Note: Google Test filter = Session.ReadFailureIsReported"
echo "[==========] Running 1 test from 1 test suite."
echo "[ RUN      ] Session.ReadFailureIsReported"
echo "the trace: the board at 0x73 answered"
echo "[       OK ] Session.ReadFailureIsReported (3 ms)"
SH
cat "$scratch/crash.sh" >>"$scratch/named.sh"
# Cases that skip themselves: for a reason CI should never meet, for one
# it may (the first of the list), for one that starts as that one does
# and adds another cause, a script's skip, and a skip without a word; and
# one that skips for a reason CI may meet, but whose program then reports
# a leak at its exit and fails. Each prints what gtest prints, through the
# googletest launcher, with gtest's skip pattern as their discovery gives.
allowed="$(sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d; s/ | .*//' "$src/tests/ci_skips.txt" | sed -n 1p)"
[ -n "$allowed" ] || fail "tests/ci_skips.txt names no reason"
# The run's list of the skips CI may meet: the reason allowed to the tests
# named with it only.
kv_ci_skips="$scratch/ci_skips.txt"
printf '# the tests below\n%s | skip-allowed | skip-added\n%s | skip-leak | Skip.Plain | Skip.ThenFailsAtExit\n' \
	"$allowed" "$allowed" >"$kv_ci_skips"
gskip() { # name reason-lines...
	local name="$1"
	shift
	{
		# shellcheck disable=SC2016 # the stand-in's own variable
		echo 'rm -f "$TEST_PREMATURE_EXIT_FILE"'
		echo "echo '[ RUN      ] $name'"
		echo "echo '/src/a_test.cpp:7: Skipped'"
		for line in "$@"; do printf 'echo %q\n' "$line"; done
		echo "echo; echo '[  SKIPPED ] $name (0 ms)'"
		echo "echo '[  SKIPPED ] 1 test, listed below:'; echo '[  SKIPPED ] $name'"
		echo "${gskip_end:-exit 0}"
	} >"$scratch/$name.sh"
	skip_tests+="add_test(NAME $name COMMAND bash \"$src/cmake/RunGTest.sh\" sh $name.sh WORKING_DIRECTORY \"$scratch\")
set_tests_properties($name PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")
"
}
skip_tests=""
gskip skip-device "no audio device"
gskip skip-allowed "$allowed"
gskip skip-other "$allowed"
gskip skip-added "${allowed}, and the detail" "on a second line"
gskip skip-silent
gskip_end="echo '==1==ERROR: LeakSanitizer: detected memory leaks' >&2; exit 23" gskip skip-leak "$allowed"
skip_tests+='add_test(NAME skip-script COMMAND sh -c "echo SKIP: openbox is not installed; exit 77")
set_tests_properties(skip-script PROPERTIES SKIP_RETURN_CODE 77)
'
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
add_test(NAME cut COMMAND sh -c "echo 'FAIL: the window did not open'; sh crash.sh | tail -n 4; exit 1"
         WORKING_DIRECTORY "$scratch")
add_test(NAME fine COMMAND true)
$late_tests
$skip_tests
add_test(NAME named COMMAND sh -c "[ -e seen-named ] || { touch seen-named; sh named.sh; }" WORKING_DIRECTORY "$scratch")
# Its cases passed and the tracer crashed, then it ran out of time, or died
# by a signal.
add_test(NAME slow COMMAND sh -c "[ -e seen-slow ] || { touch seen-slow; sh crash.sh | head -n 3; sleep 20; }"
         WORKING_DIRECTORY "$scratch")
set_tests_properties(slow PROPERTIES TIMEOUT 1)
add_test(NAME killed COMMAND sh -c "[ -e seen-killed ] || { touch seen-killed; sh crash.sh | head -n 3; kill -SEGV \\\$\\\$; }"
         WORKING_DIRECTORY "$scratch")
CMAKE
cmake -S "$scratch" -B "$scratch/build" >/dev/null
cd "$scratch/build"

# Outside CI unless a case says otherwise: this test itself runs under CI
# too, and its cases must not take the run's own setting.
run() { # expected-status ctest-arguments...
	local expected="$1"
	shift
	CI="${CI_CASE:-false}" expect_run "$expected" "ctest $*" kv_ctest "$@"
}

run 0 -R 'once|fine'
says "once/Crash.AtExit/4-byte object <04-00>" "the test run again is not named"
says "100% tests passed" "the crashed test was not run once more"

run 1 -R '^always$'
says "running them once more" "a test that crashed was not run again"
run 1 -R '^(real|fine)$'
never_says "once more" "a real failure was run again"
run 1 -R '^(leak|fine)$'
never_says "once more" "a leak report beside the crash was run again"
run 1 -R '^(cut|fine)$'
never_says "once more" "a test cut short before its cases passed was run again"
rm -f "$scratch/seen"
run 1 -R '^(once|real)'
never_says "once more" "a crash beside a real failure was run again"
# A run that finds no test is no pass.
run 1 -L '^nothing$' --no-tests=error
run 0 -L '^nothing$'
for entry in "${failures[@]}"; do
	name="late-${entry%%|*}"
	run 1 -R "^$name\$"
	grep -qF -- "${entry#*|}" Testing/Temporary/LastTest.log || fail "$name did not print its failure"
	never_says "once more" "$name, which printed a failure, was run again"
done
run 0 -R '^named$'
says "running them once more" "a case whose name holds a failure word was not run again"
run 1 -R '^slow$'
says "Timeout" "the slow test did not run out of time"
never_says "once more" "a test that ran out of time was run again"
run 1 -R '^killed$'
says "Exception" "the killed test did not die by its signal"
never_says "once more" "a test that died by a signal was run again"
# Skips: named with their reasons in any run; under CI, a reason CI should
# never meet fails the run, also beside a test run again.
run 0 -R '^skip-' -E '^skip-leak$'
for entry in "skip-device (no audio device)" "skip-allowed ($allowed)" \
	"skip-added (${allowed}, and the detail on a second line)" \
	"skip-silent (no reason given)" "skip-script (openbox is not installed)"; do
	says "skipped: $entry" "the skip is not named: $entry"
done
skips=(
	"1;^skip-device\$;skip-device skipped itself under CI (no audio device)"
	"1;^skip-silent\$;skip-silent skipped itself under CI (no reason given)"
	"1;^skip-script\$;skip-script skipped itself under CI (openbox is not installed)"
	"0;^skip-allowed\$;"
	"1;^skip-added\$;skip-added skipped itself under CI (${allowed}, and the detail on a second line)"
	"1;^skip-other\$;skip-other skipped itself under CI ($allowed): not a reason CI may meet for this test"
	"1;^(once|skip-device);skip-device skipped itself under CI"
)
for entry in "${skips[@]}"; do
	IFS=';' read -r expected tests message <<<"$entry"
	rm -f "$scratch/seen"
	CI_CASE=true run "$expected" -R "$tests"
	[ -z "$message" ] || says "$message" "under CI, -R $tests did not say \"$message\""
done
CI_CASE=false run 0 -R '^skip-device$'
# A skip does not hide the failed exit after it, under CI or not.
for ci in false true; do
	CI_CASE=$ci run 1 -R '^skip-leak$'
	grep -q "skip-leak .*\*\*\*Failed" "$scratch/out" || fail "a skip hid the leak report after it (CI=$ci)"
done

# Every googletest program of kv_add_test runs through its launcher, with
# and without ENV: a program that leaves in the middle of a case, by exit(0)
# or _exit(0), fails, whatever status it ended with; its other cases pass.
gt="$scratch/gtest"
mkdir -p "$gt"
cat >"$gt/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(early CXX)
set(KV_BUILD_TESTS ON)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
include("$src/cmake/KvHelpers.cmake")
kv_add_test(early_tests SOURCES early_test.cpp)
kv_add_test(early_env_tests SOURCES early_test.cpp ENV KV_EARLY=1)
kv_add_test(skip_tests SOURCES skip_test.cpp)
CMAKE
cat >"$gt/skip_test.cpp" <<'CPP'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

// The reason comes from the run (KV_SKIP_REASON).
TEST(Skip, Plain) {
    GTEST_SKIP() << std::getenv("KV_SKIP_REASON");
}
// Skips, and the program then fails at its exit, as a leak report makes it.
TEST(Skip, ThenFailsAtExit) {
    std::atexit([] {
        std::fputs("==1==ERROR: LeakSanitizer: detected memory leaks\n", stderr);
        _exit(23);
    });
    GTEST_SKIP() << std::getenv("KV_SKIP_REASON");
}
TEST(Skip, DISABLED_Later) {}
TEST(Skip, Hangs) {
    std::cout << "waiting for the board" << std::endl;
    ::sleep(30);
}
CPP
cat >"$gt/early_test.cpp" <<'CPP'
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

TEST(Early, Passes) { EXPECT_EQ(1 + 1, 2); }
TEST(Early, ExitsInCase) {
    std::exit(0);
    FAIL() << "not reached";
}
TEST(Early, LeavesAtOnce) {
    _exit(0);
}
TEST(Early, CrashesInCase) {
    std::abort();
}
CPP
expect_run 0 "the googletest project's configure" cmake -S "$gt" -B "$gt/build" -G Ninja -DCMAKE_CXX_FLAGS=-O0
expect_run 0 "the googletest project's build" cmake --build "$gt/build"
cd "$gt/build"
run 0 -R 'Early.Passes'
says "100% tests passed, 0 tests failed out of 2" "the passing cases did not both run"
run 1 -R 'Early.(ExitsInCase|LeavesAtOnce)'
says "0% tests passed, 4 tests failed out of 4" "a case that left early passed"
grep -qF "ended (status 0) before its googletest run did" Testing/Temporary/LastTest.log ||
	fail "a case that left early is not named as such"
# A case a signal ended fails as that signal's crash.
run 1 -R 'Early.CrashesInCase'
grep -q "Early.CrashesInCase .*\*\*\*Exception" "$scratch/out" || fail "a case a signal ended is not a crash"
# A real skip is skipped, with its reason judged; a skip in a program that
# then fails at its exit fails, under CI or not.
export KV_SKIP_REASON="$allowed"
CI_CASE=true run 0 -R '^Skip.Plain$'
says "skipped: Skip.Plain ($allowed)" "the real skip is not named with its reason"
KV_SKIP_REASON="no audio device" CI_CASE=true run 1 -R '^Skip.Plain$'
says "Skip.Plain skipped itself under CI (no audio device)" "the real skip was not judged"
# A reason of the list, given by a case it is not allowed to.
sed -i 's/ | Skip.Plain//' "$kv_ci_skips"
CI_CASE=true run 1 -R '^Skip.Plain$'
says "Skip.Plain skipped itself under CI ($allowed): not a reason CI may meet for this test" \
	"a case gave a reason allowed to other tests only, and passed"
# A line that names no test is refused.
printf '%s\n' "$allowed" >>"$kv_ci_skips"
CI_CASE=true run 1 -R '^Early.Passes$'
says "names no test for \"$allowed\"" "a line of the list without tests was taken"
sed -i '$d' "$kv_ci_skips"
for ci in false true; do
	CI_CASE=$ci run 1 -R '^Skip.ThenFailsAtExit$'
	grep -q "Skip.ThenFailsAtExit .*\*\*\*Failed" "$scratch/out" || fail "a skip hid the failed exit after it (CI=$ci)"
done
# A case that hangs shows what it printed at its time-out.
run 1 -R '^Skip.Hangs$' --timeout 3
grep -qF "waiting for the board" Testing/Temporary/LastTest.log || fail "a case that hung did not show its output"
# A disabled case is named; under CI it fails the run.
run 0 -R '^Skip.Later$'
says "warning: Skip.Later is disabled" "a disabled case is not named"
CI_CASE=true run 1 -R '^Skip.(Plain|Later)$'
says "Skip.Later is disabled and never runs: under CI" "under CI, a disabled case did not fail the run"
pass "a test is run again only when the tracer's crash was its one fault; skips are judged"
