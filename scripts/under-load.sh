#!/usr/bin/env bash
# Runs the timing-sensitive tests again and again while every core is busy
# with other work, so that a test which passes only on a quiet machine is
# found here and not by CI. Run it once after each change to what a test
# waits on (a window, the simulated board, a timer, a thread, the JACK
# server: the connection, the cut patterns, the logger's pages and windows,
# the host's), in the test tree scripts/build.sh made, with the tests of
# that change chosen.
#   scripts/under-load.sh [RUNS] [ctest arguments...]
# RUNS: how many times each test must pass in a row (default 10); the first
# failure ends the run, with the test's output. The ctest arguments choose
# the tests (default: every test but the checks of the project's own files,
# label tools: the tests that wait on nothing are few and quick, and a
# list of those that wait would miss the next one). KV_LOAD_WORKERS sets how many
# busy workers stress-ng runs (default: four per core, a load of about
# four times the cores, as on a shared CI machine); KV_JOBS how many tests
# run at once (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-10}"
case "$runs" in
'' | *[!0-9]* | 0)
	echo "under-load: RUNS=$runs is no count (a whole number above 0)" >&2
	exit 2
	;;
esac
[ $# -eq 0 ] || shift
selection=("$@")
[ ${#selection[@]} -gt 0 ] || selection=(-LE '^tools$')
dir="$root/build"
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
	echo "under-load: no test tree in $dir: run scripts/build.sh first" >&2
	exit 2
fi
if ! command -v stress-ng >/dev/null; then
	echo "under-load: stress-ng is not installed (scripts/packages.txt lists it; scripts/build.sh installs it)" >&2
	exit 2
fi
workers="${KV_LOAD_WORKERS:-$((4 * $(nproc)))}"

# The same settings as the test run's (scripts/test.sh), and a JACK server
# of its own for the tests that play.
# shellcheck source=lib/sanitizers.sh
. "$root/scripts/lib/sanitizers.sh"
kv_sanitizer_env 0
export NO_AT_BRIDGE=1 LP_NUM_THREADS=0
scratch="$(mktemp -d)"
load_pid="" jack_pid=""
cleanup() {
	[ -z "$load_pid" ] || kill "$load_pid" 2>/dev/null || true
	[ -z "$jack_pid" ] || kill "$jack_pid" 2>/dev/null || true
	wait 2>/dev/null || true
	rm -rf "$scratch"
}
trap cleanup EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
chmod 755 "$scratch"
chmod 1777 "$TMPDIR"
# shellcheck source=lib/jack.sh
. "$root/scripts/lib/jack.sh"
kv_start_jack "kvload$$" "$scratch/jackd.log" || exit 1

stress-ng --cpu "$workers" --timeout 0 --quiet &
load_pid=$!
echo "under-load: $workers busy workers on $(nproc) cores; each test must pass $runs times in a row: ${selection[*]}"
cd "$dir"
start=$SECONDS
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
	ctest --output-on-failure --no-tests=error --timeout 600 -j "${KV_JOBS:-$(nproc)}" \
	--repeat "until-fail:$runs" "${selection[@]}" || status=$?
echo "under-load: $((SECONDS - start)) s at a load of $(cut -d' ' -f1 /proc/loadavg)"
exit "$status"
