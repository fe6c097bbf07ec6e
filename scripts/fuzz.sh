#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (only those
# targets and what they link) and runs each for a short time from its seed
# files, every input under a time-out. A crash, a leak, undefined behaviour,
# an input that takes longer than the time-out or more memory than the
# limit fails the run; the input is kept in build-fuzz/fuzz/found/ and named.
# So does a run with no target, a target without seed files (a folder of
# empty files holds none), a target that ran no input, a source of a fuzz/
# folder that no target of the tree compiles (scripts/check-units.sh), and
# an object file of the build that defines a fuzzer's entry point and is
# compiled by no target of kv_add_fuzz_target.
#   KV_FUZZ_SECONDS  run time of each target (default 10)
#   KV_FUZZ_TIMEOUT  most seconds one input may take (default 10)
#   KV_FUZZ_SEED     the mutations' random seed (default: from the commit
#                    checked out, so that each commit searches anew and a
#                    run of the same commit repeats its search; the time in
#                    a tree without git). The run prints it: a failure is
#                    replayed with KV_FUZZ_SEED=<seed> scripts/fuzz.sh TARGET.
#   KV_JOBS          parallel build jobs, and targets run at once (default:
#                    one per core)
# Arguments: the targets to run (default: all); --build-only builds them
# and runs none (scripts/test.sh builds them so beside the tests).
set -euo pipefail
build_only=0
if [ "${1:-}" = --build-only ]; then
	build_only=1
	shift
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/build-fuzz"
seconds="${KV_FUZZ_SECONDS:-10}"
timeout="${KV_FUZZ_TIMEOUT:-10}"
seed="${KV_FUZZ_SEED:-}"
if [ -z "$seed" ]; then
	if commit="$(git -C "$root" rev-parse --verify -q HEAD 2>/dev/null)"; then
		seed=$((16#${commit:0:7}))
	else
		seed=$(($(date +%s) % 2147483647))
	fi
	[ "$seed" != 0 ] || seed=1
fi
# 0 would switch libFuzzer's limit off: a run without end, an input
# without a time-out.
for limit in "KV_FUZZ_SECONDS=$seconds" "KV_FUZZ_TIMEOUT=$timeout"; do
	case "${limit#*=}" in
	'' | *[!0-9]* | 0 | 0*)
		echo "fuzz: $limit is no time (whole seconds above 0)" >&2
		exit 2
		;;
	esac
done
case "$seed" in
'' | *[!0-9]* | 0)
	echo "fuzz: KV_FUZZ_SEED=$seed is no seed (a whole number above 0)" >&2
	exit 2
	;;
esac

flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	-DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DKV_SANITIZE=ON
	-DKV_BUILD_TESTS=OFF -DKV_BUILD_FUZZ=ON -DKV_WARNINGS_AS_ERRORS=ON)
# shellcheck source=lib/configure.sh
. "$root/scripts/lib/configure.sh"
configure_once "$dir" "${flags[@]}"
cmake --build "$dir" -j "${KV_JOBS:-$(nproc)}" --target kv_fuzz_targets
# Every source of a fuzz/ folder is compiled by a fuzz target: one that no
# target compiles would never run, and define no entry point to find below.
"$root/scripts/check-units.sh" --fuzz "$dir"
[ "$build_only" = 0 ] || exit 0

# shellcheck source=lib/sanitizers.sh
. "$root/scripts/lib/sanitizers.sh"
kv_sanitizer_env 0

# Every fuzzer the build compiled runs: an object file that defines the
# fuzzer's entry point (the symbol LLVMFuzzerTestOneInput, however its
# source spelled it: on one line, across lines, through a macro) is one of
# a source that a target registered by kv_add_fuzz_target compiles (one
# built otherwise, e.g. by a plain add_executable, would never be run
# here). The objects of this tree and of the test build (build/) are read;
# their sources are named by each tree's compile commands.
declare -A registered=()
for list in "$dir"/fuzz/*.sources; do
	[ -e "$list" ] || continue
	while IFS= read -r source; do
		[ -z "$source" ] || registered[$(realpath -m -- "$source")]=1
	done <"$list"
done
# The sources of a tree's objects that define the entry point, one a line.
fuzzer_sources() { # tree
	local tree="$1"
	[ -f "$tree/compile_commands.json" ] || return 0
	jq -r '.[] | [.directory, .file, ((.command // (.arguments | join(" "))) | capture("(^| )-o (?<o>[^ ]+)").o)] | @tsv' \
		"$tree/compile_commands.json" |
		awk -F '\t' 'FILENAME != "-" { defines[$0] = 1; next }
			{ object = $3 ~ /^\// ? $3 : $1 "/" $3; if (object in defines) print $2 }' \
			<(find "$tree" -name '*.o' -type f -print0 | xargs -0 -r nm -A --defined-only 2>/dev/null |
				awk '$NF == "LLVMFuzzerTestOneInput" && $(NF - 1) ~ /^[TtWw]$/ { sub(/:[^:]*$/, "", $1); print $1 }') -
}
unregistered=0
for tree in "$dir" "$root/build"; do
	while IFS= read -r source; do
		[ -z "${registered[$(realpath -m -- "$source")]+set}" ] || continue
		echo "fuzz: ${source#"$root"/} defines a fuzzer (LLVMFuzzerTestOneInput), but no target of kv_add_fuzz_target compiles it: it would never run" >&2
		unregistered=1
	done < <(fuzzer_sources "$tree")
done
[ $unregistered = 0 ] || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
	for seeds in "$dir"/fuzz/*.seeds; do
		[ -e "$seeds" ] || continue
		targets+=("$(basename "$seeds" .seeds)")
	done
fi
if [ ${#targets[@]} -eq 0 ]; then
	echo "fuzz: no fuzz target was built in $dir/fuzz: nothing was run" >&2
	exit 1
fi
# Every target starts from seed files: folders that exist and hold some.
for target in "${targets[@]}"; do
	if [ ! -x "$dir/fuzz/$target" ] || [ ! -f "$dir/fuzz/$target.seeds" ]; then
		echo "fuzz: no fuzz target $target in $dir/fuzz" >&2
		exit 1
	fi
	mapfile -t seeds <"$dir/fuzz/$target.seeds"
	files=0
	for folder in "${seeds[@]}"; do
		[ -n "$folder" ] || continue
		count=$(find "$folder" -type f -size +0 2>/dev/null | wc -l)
		if [ "$count" -eq 0 ]; then
			echo "fuzz: $target: its seed folder $folder holds no seed (no file with a byte in it)" >&2
			exit 1
		fi
		files=$((files + count))
	done
	if [ "$files" -eq 0 ]; then
		echo "fuzz: $target has no seed files: it would start from nothing (SEEDS of kv_add_fuzz_target)" >&2
		exit 1
	fi
done
echo "fuzz: seed $seed (replay: KV_FUZZ_SEED=$seed scripts/fuzz.sh TARGET)"
work="$(mktemp -d)"
# Fuzzers still running when the script ends (cut short, or by a signal)
# end with it (each run notes its fuzzer's process id beside its log).
stop_fuzzers() {
	local pid
	for pid in "$work"/*.pid; do
		[ -e "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
	done
	wait || true
	rm -rf "$work"
}
trap stop_fuzzers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
found="$dir/fuzz/found"
mkdir -p "$found"
# One target's run; only a run that ended well takes away the failure's
# mark beside its log (a run cut short by anything keeps it).
run_target() { # target
	local target="$1" program="$dir/fuzz/$1" seeds options
	touch "$work/$target.failed"
	mapfile -t seeds <"$dir/fuzz/$target.seeds"
	mapfile -t options <"$dir/fuzz/$target.options"
	mkdir -p "$work/$target"
	cd "$work"
	# The first folder is the run's own corpus; the seed folders are read.
	"$program" -max_total_time="$seconds" -timeout="$timeout" -seed="$seed" \
		-rss_limit_mb=2048 -artifact_prefix="$found/$target-" -print_final_stats=1 \
		"${options[@]}" "$work/$target" "${seeds[@]}" >"$work/$target.log" 2>&1 &
	local pid=$!
	echo "$pid" >"$work/$target.pid"
	local ended=0
	wait "$pid" || ended=$?
	# Ended: its process id is no longer ours to stop.
	rm -f "$work/$target.pid"
	if [ "$ended" -ne 0 ]; then
		return 1
	fi
	rm "$work/$target.failed"
}
# A fuzzer works on one core: as many run at once as there are build jobs.
parallel="${KV_JOBS:-$(nproc)}"
running=0
for target in "${targets[@]}"; do
	echo "fuzz: $target for ${seconds} s (each input at most ${timeout} s)"
	run_target "$target" &
	running=$((running + 1))
	if [ "$running" -ge "$parallel" ]; then
		wait -n || true
		running=$((running - 1))
	fi
done
wait
status=0
for target in "${targets[@]}"; do
	units="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$work/$target.log" 2>/dev/null | tail -n 1)"
	if [ -e "$work/$target.failed" ]; then
		echo "fuzz: $target FAILED (seed $seed; replay: KV_FUZZ_SEED=$seed scripts/fuzz.sh $target)" >&2
		tail -n 60 "$work/$target.log" >&2 || true
		status=1
	elif [ -z "$units" ] || [ "$units" = 0 ]; then
		echo "fuzz: $target FAILED: it ran no input" >&2
		tail -n 20 "$work/$target.log" >&2 || true
		status=1
	else
		echo "fuzz: $target: $units inputs (seed $seed)"
	fi
done
exit $status
