#!/usr/bin/env bash
# The scripts around the programs: the run path without a display falls
# back to the command-line smoke test (saying so in one line), and the udev
# rule is made for exactly the ids given.
#   scripts_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
src="$1"
bin="$2"
private_session_home "$scratch"

# No display: one line, then the smoke test of both plug-in folders, which
# loads DulmAudioDSP through the host against the simulator. The script
# brings the leak check's suppressions of the system libraries itself.
expect_run 0 "the smoke test run" env -u DISPLAY -u WAYLAND_DISPLAY -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS \
	"$src/scripts/session.sh" "$bin" </dev/null
[ "$(grep -c '^No display' "$scratch/out")" = 1 ] || fail "no one-line notice of the missing display"
says "OK loading plug-in: DulmAudioDSP" "DulmAudioDSP was not loaded"
if compgen -G "$TMPDIR/u2c-sim.*" >/dev/null; then fail "the simulator's socket folder is left"; fi

# Options go to rigwell unchanged (here: its usage text, exit status 0). A
# run that never talks to the board leaves the last session's log as it was.
echo "a transfer of the last session" >"$QUORL_SIM_LOG"
expect_run 0 "rigwell -h" "$src/scripts/session.sh" "$bin" -h -s </dev/null
grep -q "^Usage:" "$scratch/out" || fail "the options did not reach rigwell"
grep -q "last session" "$QUORL_SIM_LOG" || fail "rigwell -h emptied the last session's transfer log"

# The udev rule: two lines per id, lower-case hexadecimal; bad ids refused.
rule="$("$src/scripts/install-udev-rule.sh" --print 1A2B:00fF 0001:0002)"
[ "$(grep -c '^SUBSYSTEM=="usb".*ATTR{idVendor}=="1a2b", ATTR{idProduct}=="00ff"' <<<"$rule")" = 1 ] ||
	fail "no USB line for 1a2b:00ff"
[ "$(grep -c '^SUBSYSTEM=="i2c-dev".*ATTRS{idVendor}=="0001", ATTRS{idProduct}=="0002"' <<<"$rule")" = 1 ] ||
	fail "no i2c-dev line for 0001:0002"
[ "$(grep -vc '^#' <<<"$rule")" = 4 ] || fail "the rule has other lines than two per id"
for bad in 12:34 1a2b-00ff 1a2b:00fg "1a2b:00ff;x"; do
	if "$src/scripts/install-udev-rule.sh" --print "$bad" >/dev/null 2>&1; then fail "the id \"$bad\" was taken"; fi
done
if "$src/scripts/install-udev-rule.sh" --print >/dev/null 2>&1; then fail "no id was taken"; fi
# A second session never empties the transfer log of one that runs: the
# first waits in rigwell's key prompt while the second starts and ends.
echo "a transfer of an earlier session" >"$QUORL_SIM_LOG"
mkfifo "$scratch/keys"
"$src/scripts/session.sh" "$bin" -h <"$scratch/keys" >"$scratch/first" 2>&1 &
first=$!
exec {keys}>"$scratch/keys"
within 10 grep -q "Type any key" "$scratch/first" || true
echo "a transfer of the running session" >>"$QUORL_SIM_LOG"
expect_run 0 "the second session" "$src/scripts/session.sh" "$bin" -h -s </dev/null
grep -q "^another session writes the transfer log" "$scratch/out" || fail "the second session did not say where its log goes"
[ "$(grep -c "running session" "$QUORL_SIM_LOG")" = 1 ] || fail "the running session's transfer log was emptied"
echo k >&"$keys"
exec {keys}>&-
wait "$first" || fail "the first session failed"
# Neither session left a file beside the log: no lock file, and no empty log
# of the second one.
left="$(cd "$scratch" && ls -d transfers*)"
[ "$left" = transfers.log ] || fail "files left beside the transfer log: $left"

# The build script configures a tree once: the first call installs the
# packages, configures and builds; a later one only builds; a changed
# package list installs and configures again. Stand-ins for cmake and
# dpkg-query log each call.
fake="$scratch/fakebin"
copy="$scratch/copy"
mkdir -p "$fake" "$copy/scripts"
cp "$src/scripts/build.sh" "$src/scripts/install-deps.sh" "$src/scripts/packages.txt" "$copy/scripts/"
cp -r "$src/scripts/lib" "$copy/scripts/"
# The stand-in for cmake keeps the options it was given in the tree's cache,
# as cmake does.
stand_in "$fake/cmake" 'if [ "$1" = --build ]; then echo build >>"$KV_FAKE_LOG"; exit 0; fi' \
	'echo configure >>"$KV_FAKE_LOG"' \
	'while [ $# -gt 0 ]; do case "$1" in' \
	'-B) dir=$2; mkdir -p "$dir" && : >"$dir/build.ninja" && : >"$dir/CMakeCache.txt" ;;' \
	'-D*) option=${1#-D}; echo "${option%%=*}:STRING=${option#*=}" >>"$dir/CMakeCache.txt" ;;' \
	'esac; shift; done'
stand_in "$fake/dpkg-query" 'echo query >>"$KV_FAKE_LOG"' "printf 'install ok installed'"
build_calls() {
	: >"$scratch/calls"
	KV_FAKE_LOG="$scratch/calls" PATH="$fake:$PATH" "$copy/scripts/build.sh" release >/dev/null 2>&1 ||
		fail "build.sh failed"
	sort -u "$scratch/calls" | tr '\n' ' '
}
[ "$(build_calls)" = "build configure query " ] || fail "the first build did not install, configure and build"
[ "$(build_calls)" = "build " ] || fail "a second build did more than build: $(tr '\n' ' ' <"$scratch/calls")"
echo "# one more package" >>"$copy/scripts/packages.txt"
[ "$(build_calls)" = "build configure query " ] || fail "a changed package list did not configure again"
[ "$(build_calls)" = "build " ] || fail "the build after configuring again did more than build"

# The benchmark script: a name picks programs, Google Benchmark options go
# only to the programs made with it, other options to the plain tools, and
# a failing program does not stop the rest.
benches="$scratch/bench"
mkdir -p "$benches"
printf '%s\n' '#include <benchmark/benchmark.h>' '#include <cstdio>' \
	'int main(int argc, char** argv) {' '    benchmark::Initialize(&argc, argv);' \
	'    if (benchmark::ReportUnrecognizedArguments(argc, argv))' '        return 1;' \
	'    std::printf("google ran\n");' '    return 0;' '}' >"$scratch/google.cpp"
g++ -o "$benches/bench_google" "$scratch/google.cpp" -lbenchmark -lpthread || fail "cannot build the Google Benchmark probe"
stand_in "$benches/bench_tool" 'for a in "$@"; do case "$a" in --benchmark*) exit 3 ;; esac; done' \
	'echo "tool ran: $*"'
stand_in "$benches/bench_broken" 'exit 1'
bench() { # expected-status arguments...
	local expected="$1"
	shift
	QUORL_BENCH_DIR="$benches" expect_run "$expected" "bench.sh $*" "$src/scripts/bench.sh" "$@"
}
bench 0 --help
grep -q "^  bench_tool$" "$scratch/out" || fail "bench.sh --help does not list the benchmarks"
never_says "ran" "bench.sh --help ran benchmarks"
bench 0 tool google --benchmark_min_time=0.01 --starts 2
grep -q "^google ran$" "$scratch/out" || fail "the Google Benchmark program did not run"
grep -q "^tool ran: --starts 2$" "$scratch/out" || fail "the tool did not get its options alone"
status=0
QUORL_BENCH_DIR="$benches" "$src/scripts/bench.sh" --benchmark_min_time=0.01 >"$scratch/out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a failing benchmark did not fail the run"
grep -q "^benchmarks that failed: bench_broken$" "$scratch/out" || fail "the failing benchmark is not named"
grep -q "^google ran$" "$scratch/out" || fail "the run stopped at the failing benchmark"
bench 1 nosuch
pass "the scripts around the programs"
