#!/usr/bin/env bash
# Installs, builds and runs every test: formatting and generated files
# (regenerated and compared), then the build, then layering, the test
# sources' units, the writers and the thread map, then the
# whole CTest suite under a virtual display and a JACK server with the dummy
# driver, then every libFuzzer target for a short time (scripts/fuzz.sh, in
# its own clang build). KV_JOBS limits the parallel build jobs (default:
# one per core), and twice as many tests run at once; further arguments go to ctest, and a run given
# any leaves the fuzz targets and the thread-sanitizer run out (as does
# KV_FUZZ=0 the fuzz targets; KV_TSAN=1 brings the thread-sanitizer run back).
#
# Every stage fails when it runs no test (ctest --no-tests=error, and
# scripts/fuzz.sh and scripts/tsan.sh fail alike), and a stage left out says
# so in the log, with the reason. Under CI (CI set, as CI services do) no
# stage may be left out: a missing JACK server, KV_FUZZ=0 or arguments fail
# the run; and no test may skip itself for a reason CI should never meet
# (tests/ci_skips.txt lists those it may, and why), and no setting that
# changes what the run builds or runs is taken (scripts/lib/ci.sh names them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/ci.sh
. "$root/scripts/lib/ci.sh"
in_ci=0
if kv_in_ci; then in_ci=1; fi
# A stage not run: one line in the log; under CI, the end of the run.
left_out() { # stage reason
	echo "test: the $1 stage is left out: $2" >&2
	if [ "$in_ci" = 1 ]; then
		echo "test: CI runs every stage (CI=${CI}): the run fails" >&2
		exit 1
	fi
}
# The settings that change what the run builds or runs (each variable
# scripts/lib/ci.sh names: the scripts', the programs' and tests', the test
# framework's and ctest's, a first configure's, the compiler's, linker's and
# loader's search paths), and the machine's own that the toolkit and the
# tests read: each one given is named at the start of the log. Under CI all
# of the first but those that change only how fast it goes are refused: a
# run of a part, or of other flags, passes as the whole.
for name in $(kv_settings); do
	printf 'test: setting %s=%q\n' "$name" "${!name}"
done
# Functions the machine exported stand in for commands in every bash the
# run starts: named, and removed.
while read -r _ _ name; do
	printf 'test: setting function %q, removed\n' "$name"
	unset -f "$name"
done < <(declare -Fx)
[ "$in_ci" = 0 ] || echo "test: under CI (CI=${CI})"
mapfile -t narrowing < <(kv_settings ci)
if [ "$in_ci" = 1 ] && [ ${#narrowing[@]} -gt 0 ]; then
	echo "test: under CI the run builds and runs as the project sets it: ${narrowing[*]} set, the run fails" >&2
	exit 1
fi
# The machine's own settings (named above) that change what a test sees
# are the run's own: the language is C.UTF-8 whatever the machine speaks,
# the desktop settings are kept in memory and no session bus (nor the
# user's runtime folder, where one is found) is reached, the common
# configuration folder is the system's, the toolkit loads no module of the
# machine's, no bash the run starts reads a start-up file, and the build
# finds only what the packages installed. A test that needs others sets
# them.
if compgen -e | grep -cE "$kv_machine_setting_names" >/dev/null; then
	echo "test: the run sets LANG=C.UTF-8 GSETTINGS_BACKEND=memory XDG_CONFIG_DIRS=/etc/xdg and removes LANGUAGE, LC_*, DBUS_SESSION_BUS_ADDRESS, BASH_ENV, the user's XDG folders but the configuration's, the toolkit's modules, theme and back end, and the compiler's, linker's, pkg-config's and CMake's search paths"
fi
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep -E "$kv_removed_names")
export LANG=C.UTF-8 GSETTINGS_BACKEND=memory XDG_CONFIG_DIRS=/etc/xdg
# Under CI, refused now rather than after the build and the tests.
if [ "$in_ci" = 1 ]; then
	[ $# -eq 0 ] || left_out "fuzz and thread-sanitizer" "arguments were given ($*)"
	[ "${KV_FUZZ:-1}" != 0 ] || left_out fuzz "KV_FUZZ=0"
fi

# Each stage's time, printed at the end of the run (and of a failed one).
stage_times=()
stage_began=$SECONDS
stage_name=""
stage() { # name: the time of the stage before it ends here
	if [ -n "$stage_name" ]; then stage_times+=("$(printf '%-22s %5d s' "$stage_name" $((SECONDS - stage_began)))"); fi
	stage_name="$1"
	stage_began=$SECONDS
}
print_stage_times() {
	stage ""
	echo "test: time of each stage:"
	printf '  %s\n' "${stage_times[@]}"
	echo "test: $SECONDS s in all"
}
trap print_stage_times EXIT

# The checks that need no build come first (after the packages they run):
# a fault they find costs no build.
stage "checks of the sources"
"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"
"$root/scripts/check-generated.sh"
stage "build"
"$root/scripts/build.sh" test
stage "checks of the build"
"$root/scripts/check-layers.sh" "$root/build"
"$root/scripts/check-units.sh" "$root/build"
"$root/scripts/check-writers.sh"
"$root/scripts/check-threads.sh"

# Each suppression names a third-party allocation site that really leaks
# (tests/lsan.supp says why); the ones used are listed after each report.
# shellcheck source=lib/sanitizers.sh
. "$root/scripts/lib/sanitizers.sh"
kv_sanitizer_env 1
# GTK's accessibility bridge is not under test: it leaks its D-Bus
# connection at the toolkit's start, and is not loaded.
export NO_AT_BRIDGE=1
# The software rasterizer draws on the calling thread: no worker threads left
# running when the leak check walks the process at exit.
export LP_NUM_THREADS=0

# Tests never touch the real home folder.
scratch="$(mktemp -d)"
jack_pid=""
side_build=""
cleanup() {
	if [ -n "$jack_pid" ]; then kill "$jack_pid" 2>/dev/null || true; fi
	if [ -n "$side_build" ]; then kill -- "-$side_build" 2>/dev/null || true; fi
	rm -rf "$scratch"
}
trap 'cleanup; print_stage_times' EXIT
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
# Like /tmp: tests that drop privileges must still reach their files.
chmod 755 "$scratch"
chmod 1777 "$TMPDIR"

# Audio-device tests talk to a real JACK server running the dummy driver.
if ! command -v jackd >/dev/null || ! command -v jack_wait >/dev/null; then
	left_out "JACK server" "jackd or jack_wait is not installed (scripts/packages.txt lists them); the tests labelled jack play on no server"
else
	# shellcheck source=lib/jack.sh
	. "$root/scripts/lib/jack.sh"
	kv_start_jack "kvtest$$" "$scratch/jackd.log" || exit 1
fi

# The fuzz targets' and the thread-sanitizer tests' trees are built beside
# the tests, at the lowest priority: the tests that share the display or
# the JACK server run one at a time and leave a core idle most of the
# while. Their stages below then only run them.
run_fuzz=0
run_tsan=0
if [ $# -eq 0 ] && [ "${KV_FUZZ:-1}" != 0 ]; then run_fuzz=1; fi
if [ "$#" -eq 0 ] || [ "${KV_TSAN:-0}" = 1 ]; then run_tsan=1; fi
side_log="$scratch/side-build.log"
if [ "$run_fuzz" = 1 ] || [ "$run_tsan" = 1 ]; then
	# In a process group of its own, which a run that ends early ends whole,
	# but in the run's session: the kernel schedules each session as a
	# group of its own (autogroups), where nice lowers a process only
	# against the others of that session, and a side build in a session of
	# its own took as much of the cores as all the tests together.
	# shellcheck disable=SC2016
	perl -e 'setpgrp(0, 0) or die "setpgrp: $!\n"; exec @ARGV or die "exec: $!\n"' bash -c 'set -e
		if [ "$1" = 1 ]; then nice -n 19 "$3/scripts/fuzz.sh" --build-only; fi
		if [ "$2" = 1 ]; then nice -n 19 "$3/scripts/tsan.sh" --build-only; fi
		echo "test: the fuzz and thread-sanitizer trees were built beside the tests in $SECONDS s"' \
		side-build "$run_fuzz" "$run_tsan" "$root" >"$side_log" 2>&1 </dev/null &
	side_build=$!
fi
# The side build's end: its log once, and its status.
side_build_end() {
	[ -n "$side_build" ] || return 0
	local status=0
	wait "$side_build" || status=$?
	side_build=""
	if [ "$status" != 0 ]; then
		cat "$side_log" >&2
		echo "test: the build of the fuzz and thread-sanitizer trees failed (status $status)" >&2
		return 1
	fi
	tail -n 1 "$side_log"
}

stage "tests"
cd "$root/build"
# shellcheck source=lib/displays.sh
. "$root/scripts/lib/displays.sh"
# The display server never resets: test programs come and go in parallel, and
# one starting while the last other client leaves would meet the reset.
# A test whose cases all passed but whose exit the leak check's tracer crashed
# on is run once more (scripts/lib/ctest-retry.sh says when, and why).
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
	bash -c '. "$0" && kv_ctest_on_displays "$@"' "$root/scripts/lib/displays.sh" \
	--output-on-failure --no-tests=error --timeout 300 -j "$(kv_test_jobs)" "$@"

side_build_end
if [ $# -gt 0 ]; then
	left_out fuzz "a run of chosen tests (arguments: $*)"
elif [ "${KV_FUZZ:-1}" = 0 ]; then
	left_out fuzz "KV_FUZZ=0"
else
	stage "fuzz (build and run)"
	"$root/scripts/fuzz.sh"
fi

# The thread-sanitizer run (scripts/tsan.sh) on the same JACK server: part of
# every whole run; a run of chosen tests leaves it out unless KV_TSAN=1.
if [ "$#" -eq 0 ] || [ "${KV_TSAN:-0}" = 1 ]; then
	stage "thread-sanitizer"
	"$root/scripts/tsan.sh"
else
	left_out thread-sanitizer "a run of chosen tests (arguments: $*; KV_TSAN=1 runs it)"
fi
