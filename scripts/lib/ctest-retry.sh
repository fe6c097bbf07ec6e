# shellcheck shell=bash
# LeakSanitizer's stop-the-world tracer now and then crashes at a program's
# exit while the process's other threads come and go ("Tracer caught signal
# 11 ... LeakSanitizer has encountered a fatal error"): the test's cases all
# ran, but no leak check was made. Such a test is run once more; any other
# failure, a leak or sanitizer report beside the crash, or the same crash
# twice, fails the run.

# Succeeds when every test of the last run that failed had all its cases
# passed and then ended in the tracer's crash and in nothing else; names those
# tests on stdout.
kv_only_tracer_crashes() { # build-dir
	local log="$1/Testing/Temporary/LastTest.log" failed="$1/Testing/Temporary/LastTestsFailed.log"
	[ -s "$failed" ] && [ -f "$log" ] || return 1
	local name
	while IFS= read -r name; do
		name="${name#*:}"
		awk -v name="$name" '
			$0 ~ /^[0-9]+\/[0-9]+ Testing: / && substr($0, index($0, ": ") + 2) == name { inside = 1; next }
			inside && index($0, "\"" name "\" end time:") == 1 { inside = 0 }
			!inside { next }
			/^\[  PASSED  \]/ { passed = 1 }
			/Tracer caught signal/ { tracer = 1 }
			/LeakSanitizer has encountered a fatal error/ { fatal = 1 }
			/ERROR: (LeakSanitizer|AddressSanitizer|ThreadSanitizer|UndefinedBehaviorSanitizer)|runtime error:|\[  FAILED  \]|\*\*\*Timeout/ { other = 1 }
			END { exit !(passed && tracer && fatal && !other) }
		' "$log" || return 1
		printf '%s\n' "$name"
	done <"$failed"
}

# ctest with the given arguments, in the current build folder; tests that
# failed only by the tracer's crash are run once more.
kv_ctest() {
	ctest "$@" && return 0
	local crashed
	crashed="$(kv_only_tracer_crashes .)" || return 1
	echo "The leak check's tracer crashed at the exit of these tests; running them once more:" >&2
	printf '  %s\n' "$crashed" >&2
	ctest "$@" --rerun-failed
}
