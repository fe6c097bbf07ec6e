#!/usr/bin/env bash
# The long soak of the connection through the real editor (not part of the
# test run): seeded random cuts of the board for a while on each
# connection, a control moved at every cut, the GUI thread's answer timed
# from outside all the while (plugin/tests/cut_patterns_editor_test.cpp,
# built as plugin_cut_soak). Every GUI-thread hold over half a second is
# logged with its cause (the full runs the chip saw start in it, the
# plug-in's trace meanwhile, and the GUI thread's stack every 0.4 s of the
# hold, "[ stack ]"); a hold that its full runs do not explain
# fails the soak, and so does a chip that at the end holds anything else
# than what a Soft Reset writes.
#   scripts/soak.sh [SECONDS] [SEED] [CONNECTION...]
# SECONDS: how long each connection is soaked (default 600); SEED: the
# seed of the cuts (default: a new one, printed, with the line that
# replays it); CONNECTION: Terovan, BusLibrary (the Debug connection) or
# both (the default). Runs in the test tree scripts/build.sh made (KV_BUILD
# names another), under a virtual display of its own; the log of each
# connection goes to soak-<connection>.log in the tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
case "$seconds" in
'' | *[!0-9]* | 0)
	echo "soak: SECONDS=$seconds is no count (a whole number above 0)" >&2
	exit 2
	;;
esac
[ $# -eq 0 ] || shift
seed="${1:-}"
case "$seed" in
'' | *[!0-9]*)
	[ -z "$seed" ] || {
		echo "soak: SEED=$seed is no number" >&2
		exit 2
	}
	seed="$(od -An -N6 -tu8 /dev/urandom | tr -d ' ')"
	;;
esac
[ $# -eq 0 ] || shift
connections=("$@")
[ ${#connections[@]} -gt 0 ] || connections=(Terovan BusLibrary)
for c in "${connections[@]}"; do
	case "$c" in
	Terovan | BusLibrary) ;;
	*)
		echo "soak: $c is no connection (Terovan or BusLibrary)" >&2
		exit 2
		;;
	esac
done
dir="${KV_BUILD:-$root/build}"
program="$dir/plugin/plugin_cut_soak"
if [ ! -f "$dir/CMakeCache.txt" ] || ! grep -q '^KV_BUILD_TESTS:BOOL=ON$' "$dir/CMakeCache.txt"; then
	echo "soak: $dir is no test build tree: run scripts/build.sh test first" >&2
	exit 2
fi
# The soak is not part of the tree's default build: made (or brought up to
# date) here.
cmake --build "$dir" -j "${KV_JOBS:-$(nproc)}" --target plugin_cut_soak

# The test run's sanitizer settings, and a scratch home and temporary folder.
# shellcheck source=lib/sanitizers.sh
. "$root/scripts/lib/sanitizers.sh"
kv_sanitizer_env 0
# The soak is about the GUI thread's holds, not the leak check (the test run's).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp"
mkdir -p "$HOME" "$TMPDIR"
chmod 700 "$TMPDIR"

status=0
for c in "${connections[@]}"; do
	log="$dir/soak-$c.log"
	echo "soak: $c for $seconds s, seed $seed: $log"
	# (Bounded: the soak's own length, its set-up and its end, and a margin.)
	if ! KV_SOAK_SECONDS="$seconds" KV_CUT_SEED="$seed" timeout -k 10 $((seconds * 2 + 300)) \
		xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
		"$program" --gtest_filter="Connections/EditorCuts.Soak/$c" >"$log" 2>&1 </dev/null; then
		status=1
		echo "soak: $c FAILED (its log: $log)" >&2
	fi
	grep -E '^\[ (measure|hold) +\]|^\[  (PASSED|FAILED) +\]' "$log" || true
done
exit $status
