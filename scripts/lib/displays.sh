# shellcheck shell=bash
# The tests that drive a display with pointer and key events hold a display
# each: CTest hands out the resource "display" (kv_add_test gives such tests
# RESOURCE_GROUPS display:1) from displays started here, one for each test
# run at once up to four; cmake/OnDisplay.sh points each test at the
# display it was given. Tests that only draw, or need no display, stay on the
# run's display, the one xvfb-run started: a window of theirs never lies over
# a window a test clicks in (where the pointer is, the keys go). Only when no
# further display starts do the display tests share the run's one.
# shellcheck source=ctest-retry.sh
. "$(dirname "${BASH_SOURCE[0]}")/ctest-retry.sh"

# kv_test_jobs: how many tests a run runs at once, two for each job
# (KV_JOBS, default one per core). Most tests spend their time waiting on a
# window, the simulated board, a timer or the JACK server rather than on a
# core: one test per core left a 2-core machine's cores idle for half the
# run, and the display tests, one on each display, for most of theirs.
# KV_JOBS is read as the build reads it (cmake --build -j takes "05" and
# " 5" for 5); a value it refuses (0, no number) counts as unset.
kv_test_jobs() {
	local jobs="${KV_JOBS:-}"
	jobs="${jobs//[[:space:]]/}"
	if [[ "$jobs" =~ ^[0-9]{1,6}$ ]] && ((10#$jobs > 0)); then
		jobs=$((10#$jobs))
	else
		jobs="$(nproc)"
	fi
	echo $((2 * jobs))
}

# kv_ctest (its arguments) with the displays handed out; DISPLAY is the
# run's display (":N"). The further displays end with the run however it
# ends: its return, an error that ends the shell, or INT, TERM or HUP (which
# then end the shell as they would have). It holds the shell's traps of those
# while it runs and leaves them unset: it runs in a shell of its own
# (scripts/test.sh: bash -c) or a subshell.
kv_ctest_on_displays() {
	local jobs count dir i status=0 number ids signal
	jobs="$(kv_test_jobs)"
	count=$((jobs < 4 ? jobs : 4))
	[ "$count" -ge 1 ] || count=1
	if ! command -v Xvfb >/dev/null; then
		echo "test: Xvfb is not installed (scripts/packages.txt names it): the display tests share the run's display"
		count=0
	fi
	dir="$(mktemp -d "${TMPDIR:-/tmp}/displays.XXXXXX")" || return 1
	kv_display_dir="$dir"
	kv_display_pids=()
	trap kv_stop_displays EXIT
	for signal in INT TERM HUP; do
		# shellcheck disable=SC2064 # the signal's name, now
		trap "kv_stop_displays; trap - $signal; kill -s $signal \$BASHPID" "$signal"
	done
	ids=""
	for ((i = 1; i <= count; i++)); do
		Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$dir/display$i" >"$dir/xvfb$i.log" 2>&1 &
		kv_display_pids+=("$!")
	done
	for ((i = 1; i <= count; i++)); do
		for _ in {1..100}; do
			[ -s "$dir/display$i" ] && break
			sleep 0.1
		done
		number="$(head -n 1 "$dir/display$i" 2>/dev/null)"
		if [[ "$number" =~ ^[0-9]+$ ]]; then
			ids+="${ids:+,}{\"id\":\"d$number\",\"slots\":1}"
		else
			echo "test: a further display did not start (the display tests share fewer): $(tail -n 3 "$dir/xvfb$i.log")" >&2
		fi
	done
	if [ -z "$ids" ]; then
		echo "test: no display of their own started: the display tests share the run's display" >&2
		ids="{\"id\":\"d${DISPLAY#:}\",\"slots\":1}"
	fi
	printf '{"version":{"major":1,"minor":0},"local":[{"display":[%s]}]}\n' "$ids" >"$dir/resources.json"
	echo "test: the display tests run on $(grep -o '"d[0-9]*"' "$dir/resources.json" | wc -l) display(s), one test on each at a time"
	kv_ctest "$@" --resource-spec-file "$dir/resources.json" || status=$?
	kv_stop_displays
	trap - EXIT INT TERM HUP
	return "$status"
}

# Stops the further displays kv_ctest_on_displays started (and no other),
# each within 10 s.
kv_stop_displays() {
	local pid
	for pid in "${kv_display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
	for pid in "${kv_display_pids[@]}"; do
		for _ in {1..100}; do
			kill -0 "$pid" 2>/dev/null || continue 2
			sleep 0.1
		done
		kill -KILL "$pid" 2>/dev/null || true
		wait "$pid" 2>/dev/null || true
	done
	kv_display_pids=()
	[ -z "$kv_display_dir" ] || rm -rf "$kv_display_dir"
	kv_display_dir=""
}
