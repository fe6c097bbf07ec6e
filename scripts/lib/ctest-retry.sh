# shellcheck shell=bash
# LeakSanitizer's stop-the-world tracer can crash at a program's exit
# ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal
# error"): the test's cases all ran, but no leak check was made. The known
# cause, the runtime's misreading of a thread-local block, is turned off in
# every program (foundation/sanitizer/SanitizerDefaults.cpp); a test
# whose only fault is a crash of another cause is run once more. Any other
# failure, a leak or sanitizer report beside the crash, or the same crash
# twice, fails the run. Every test that skipped itself is named with its
# reason; under CI, a reason tests/ci_skips.txt does not allow to that test
# fails the run. Every
# disabled test is named; under CI, any fails the run.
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
# again; so does, outside its cases, any line but gtest's own and the
# crash's (a problem in words of no list: "FATAL: the hive is corrupt"), and
# any end but a plain failed exit (a time-out, a signal, a crash ctest
# names).
# shellcheck source=ci.sh
. "$(dirname "${BASH_SOURCE[0]}")/ci.sh"
kv_failure_words='fail|error|not ok|assertion|terminate called|traceback|segmentation fault|aborted|killed|bus error|illegal instruction|floating point exception|core dumped|threadsanitizer|addresssanitizer|leaksanitizer:|undefinedbehaviorsanitizer'

# The start of an awk program that reads LastTest.log and passes on only
# the output lines of the test `name` (awk -v name=...): every reader of one
# test's output begins with it.
kv_test_output='
	$0 ~ /^[0-9]+\/[0-9]+ Testing: / && substr($0, index($0, ": ") + 2) == name { inside = 1; next }
	inside && index($0, "\"" name "\" end time:") == 1 { inside = 0 }
	!inside { next }
	/^Output:$/ { output = 1; ruled = 0; next }
	/^<end of output>$/ { output = 0; next }
	!output { next }
	# The rule under "Output:" is the log'"'"'s own.
	!ruled { ruled = 1; if ($0 ~ /^-+$/) next }
'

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
		awk -v name="$name" -v words="$kv_failure_words" "$kv_test_output"'
			/^\[  PASSED  \]/ { passed = 1; after = 1; next }
			/^(==[0-9]+==)?Tracer caught signal [0-9]+: / { tracer = 1; next }
			/^==[0-9]+==LeakSanitizer has encountered a fatal error\.$/ { fatal = 1; next }
			/^==[0-9]+==HINT: / { next }
			# gtest names its cases, whatever words their names hold.
			/^\[ RUN      \]/ { body = 1; next }
			/^\[       OK \]/ { body = 0; next }
			/^\[----------\]|^\[==========\]|^Note: Google Test filter = |^Running main\(\) from |^$/ { next }
			# Outside a case, only gtest and the crash speak: any other line
			# (a problem in words of no list) keeps the test from a second
			# run. Inside one, the case printed it and gtest judged the case.
			!body || after { other = 1 }
			tolower($0) ~ words { other = 1 }
			END { exit !(passed && tracer && fatal && !other) }
		' "$log" || return 1
		printf '%s\n' "$name"
	done <"$failed"
}

# The tests of the last run that skipped themselves, one line each: the
# name, a tab, and the reason it printed (gtest's message after "Skipped",
# up to gtest's skip line, which the googletest launcher cmake/RunGTest.sh
# passes on as "[  skipped ]"; a script's "SKIP: " line; empty when none).
# STATUS is ctest's own output of that run, which names them under "The
# following tests did not run:".
kv_skipped_tests() { # build-dir ctest-output
	local log="$1/Testing/Temporary/LastTest.log" status="$2" name
	awk '
		/^The following tests did not run:$/ { list = 1; next }
		list && /^[ \t]*[0-9]+ - .* \(Skipped\)$/ {
			sub(/^[ \t]*[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); print; next
		}
		# A test of the list that did not run for another cause (disabled).
		list && /^[ \t]*[0-9]+ - / { next }
		{ list = 0 }
	' "$status" | while IFS= read -r name; do
		printf '%s\t%s\n' "$name" "$(awk -v name="$name" "$kv_test_output"'
			/^\[  (SKIPPED|skipped) \]/ { taking = 0; next }
			taking && NF { reason = reason (reason == "" ? "" : " ") $0; next }
			/: Skipped$/ { taking = 1; next }
			/^SKIP: / && reason == "" { reason = substr($0, 7) }
			END { print reason }
		' "$log" 2>/dev/null)"
	done
}

# Names each test of the last run that skipped itself, with its reason;
# under CI, fails when the reason is not one that test may give (a line of
# tests/ci_skips.txt: the reason whole, a reason that adds to one is
# another reason, and the tests that may give it).
kv_ci_skips="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/ci_skips.txt"
kv_check_skips() { # build-dir ctest-output
	local name reason line entry known refused=0
	local -A allowed=()
	if kv_in_ci; then
		if [ ! -f "$kv_ci_skips" ]; then
			echo "test: $kv_ci_skips is missing: no skip can be judged" >&2
			return 1
		fi
		# "reason | test | test ...": each test's reasons, one a line.
		while IFS= read -r line; do
			[[ $line =~ ^[[:space:]]*(#|$) ]] && continue
			reason=${line%% | *}
			if [ "$reason" = "$line" ]; then
				echo "test: $kv_ci_skips names no test for \"$line\" (reason | test | ...): the run fails" >&2
				refused=1
				continue
			fi
			line=${line#* | }
			while :; do
				entry=${line%% | *}
				allowed[$entry]+="$reason"$'\n'
				[ "$entry" != "$line" ] || break
				line=${line#* | }
			done
		done <"$kv_ci_skips"
	fi
	while IFS=$'\t' read -r name reason; do
		echo "skipped: $name (${reason:-no reason given})"
		kv_in_ci || continue
		known=0
		if [ -n "$reason" ] && [ -n "${allowed[$name]+set}" ]; then
			while IFS= read -r entry; do
				if [ "$reason" = "$entry" ]; then known=1; fi
			done <<<"${allowed[$name]}"
		fi
		if [ $known = 0 ]; then
			echo "test: $name skipped itself under CI (${reason:-no reason given}): not a reason CI may meet for this test (tests/ci_skips.txt names each reason with the tests that may give it), the run fails" >&2
			refused=1
		fi
	done < <(kv_skipped_tests "$1" "$2")
	return $refused
}

# Names each test of the last run that is disabled, which ctest lists
# under "The following tests did not run:" as "(Disabled)" and counts with
# no failure: a googletest case whose name begins with DISABLED_ (its
# discovery gives ctest the name without it), a test of the DISABLED
# property. Such a test never runs: under CI that fails the run, elsewhere
# it is a warning.
kv_check_disabled() { # build-dir ctest-output
	local name refused=0
	while IFS= read -r name; do
		if kv_in_ci; then
			echo "test: $name is disabled and never runs: under CI no test may be, the run fails" >&2
			refused=1
		else
			echo "test: warning: $name is disabled and never runs" >&2
		fi
	done < <(awk '
		# Its line as it ends, and in the summary (which a run of
		# disabled tests alone does not print).
		/Test +#[0-9]+: .*\*\*\*Not Run \(Disabled\)/ {
			sub(/^.*Test +#[0-9]+: /, ""); sub(/ +\.*\*\*\*Not Run \(Disabled\).*$/, ""); print; next
		}
		/^The following tests did not run:$/ { list = 1; next }
		list && /^[ \t]*[0-9]+ - .* \(Disabled\)$/ {
			sub(/^[ \t]*[0-9]+ - /, ""); sub(/ \(Disabled\)$/, ""); print; next
		}
		list && /^[ \t]*[0-9]+ - / { next }
		{ list = 0 }
	' "$2" | LC_ALL=C sort -u)
	return $refused
}

# The tests of the last run that did not run, skipped or disabled, judged
# (kv_check_skips, kv_check_disabled).
kv_check_not_run() { # build-dir ctest-output
	local status=0
	kv_check_skips "$@" || status=1
	kv_check_disabled "$@" || status=1
	return $status
}

# ctest with the given arguments, in the current build folder; tests that
# failed only by the tracer's crash are run once more. Each run's skips and
# disabled tests are named, and under CI judged (kv_check_not_run).
kv_ctest() {
	local status_file crashed status
	status_file="$(mktemp)"
	{
		ctest "$@"
		echo $? >"$status_file.rc"
	} | tee "$status_file"
	status="$(cat "$status_file.rc" 2>/dev/null || echo 1)"
	rm -f "$status_file.rc"
	if [ "$status" = 0 ]; then
		kv_check_not_run . "$status_file" || status=1
		rm -f "$status_file"
		return "$status"
	fi
	if ! crashed="$(kv_only_tracer_crashes . "$status_file")" || ! kv_check_not_run . "$status_file"; then
		rm -f "$status_file"
		return 1
	fi
	echo "The leak check's tracer crashed at the exit of these tests; running them once more:" >&2
	printf '  %s\n' "$crashed" >&2
	{
		ctest "$@" --rerun-failed
		echo $? >"$status_file.rc"
	} | tee "$status_file"
	status="$(cat "$status_file.rc" 2>/dev/null || echo 1)"
	kv_check_not_run . "$status_file" || status=1
	rm -f "$status_file" "$status_file.rc"
	return "$status"
}
