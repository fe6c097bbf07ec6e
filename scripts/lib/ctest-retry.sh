# shellcheck shell=bash
# LeakSanitizer's stop-the-world tracer now and then crashes at a program's
# exit while the process's other threads come and go ("Tracer caught signal
# 11 ... LeakSanitizer has encountered a fatal error"): the test's cases all
# ran, but no leak check was made. Such a test is run once more; any other
# failure, a leak or sanitizer report beside the crash, or the same crash
# twice, fails the run.
#
# A failure is known by the words the project's tests and the tools under
# them print, in any case: gtest's "[  FAILED  ]" and "<file>:<line>:
# Failure", the shell tests' "FAIL:", any "failed", the programs' "error:",
# "ERROR" and wx's "Error:", TAP's "not ok", a sanitizer's report ("ERROR:
# AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"), a failed
# assert() ("Assertion"), an uncaught exception ("terminate called"), a
# Python traceback, a shell's word for a program it ran that a signal ended
# ("Segmentation fault", "Aborted", "Killed", ...). Any of them in the
# test's output, before or after its cases passed, keeps it from being run
# again; so does any end but a plain failed exit (a time-out, a signal, a
# crash ctest names).
kv_failure_words='fail|error|not ok|assertion|terminate called|traceback|segmentation fault|aborted|killed|bus error|illegal instruction|floating point exception|core dumped|threadsanitizer|addresssanitizer|leaksanitizer:|undefinedbehaviorsanitizer'

# Succeeds when every test of the last run that failed had all its cases
# passed and then ended in the tracer's crash and in nothing else; names those
# tests on stdout. STATUS is ctest's own output of that run, where each test's
# end is named ("***Failed", "***Timeout", "***Exception: ...").
kv_only_tracer_crashes() { # build-dir ctest-output
	local log="$1/Testing/Temporary/LastTest.log" failed="$1/Testing/Temporary/LastTestsFailed.log"
	local status="$2"
	[ -s "$failed" ] && [ -f "$log" ] && [ -f "$status" ] || return 1
	local name
	while IFS= read -r name; do
		name="${name#*:}"
		# Its end was a failed exit, nothing else.
		awk -v name="$name" '
			/Test +#[0-9]+: / && (at = index($0, ": " name " ")) > 0 {
				seen = 1
				if (substr($0, at + length(name) + 3) ~ /^[ .]*\*\*\*Failed/) plain = 1
			}
			END { exit !(seen && plain) }
		' "$status" || return 1
		awk -v name="$name" -v words="$kv_failure_words" '
			$0 ~ /^[0-9]+\/[0-9]+ Testing: / && substr($0, index($0, ": ") + 2) == name { inside = 1; next }
			inside && index($0, "\"" name "\" end time:") == 1 { inside = 0 }
			!inside { next }
			/^Output:$/ { output = 1; next }
			/^<end of output>$/ { output = 0; next }
			!output { next }
			/^\[  PASSED  \]/ { passed = 1 }
			/Tracer caught signal/ { tracer = 1; next }
			/LeakSanitizer has encountered a fatal error/ { fatal = 1; next }
			# gtest names its cases, whatever words their names hold.
			/^\[ RUN      \]|^\[       OK \]|^\[----------\]|^\[==========\]|^Note: Google Test filter = / { next }
			tolower($0) ~ words { other = 1 }
			END { exit !(passed && tracer && fatal && !other) }
		' "$log" || return 1
		printf '%s\n' "$name"
	done <"$failed"
}

# ctest with the given arguments, in the current build folder; tests that
# failed only by the tracer's crash are run once more.
kv_ctest() {
	local status_file crashed
	status_file="$(mktemp)"
	{
		ctest "$@"
		echo $? >"$status_file.rc"
	} | tee "$status_file"
	if [ "$(cat "$status_file.rc" 2>/dev/null)" = 0 ]; then
		rm -f "$status_file" "$status_file.rc"
		return 0
	fi
	rm -f "$status_file.rc"
	if ! crashed="$(kv_only_tracer_crashes . "$status_file")"; then
		rm -f "$status_file"
		return 1
	fi
	rm -f "$status_file"
	echo "The leak check's tracer crashed at the exit of these tests; running them once more:" >&2
	printf '  %s\n' "$crashed" >&2
	ctest "$@" --rerun-failed
}
