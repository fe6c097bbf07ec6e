#!/usr/bin/env bash
# The thread-sanitizer run: builds, in build-tsan/, only the test programs
# labelled "tsan" where they are defined (target kv_tsan_tests; which
# thread each one runs is the table "Threads" of docs/ARCHITECTURE.md), and
# runs those tests under a virtual display; the tests that play do so on
# the JACK server named by JACK_DEFAULT_SERVER, which scripts/test.sh starts
# before calling this script. Any report fails the run, and so does a run
# that selects no test; tests/tsan.supp holds the only exceptions, each a
# library we do not build.
# KV_JOBS limits the parallel build jobs (default: one per core), and twice
# as many tests run at once; further arguments go to ctest; --build-only (first) builds and runs no
# test (scripts/test.sh builds so beside the other tests).
set -euo pipefail
build_only=0
if [ "${1:-}" = --build-only ]; then
	build_only=1
	shift
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/build-tsan"
# -g1: line tables and function names, all a sanitizer's report and a
# backtrace need, at about two thirds of -g's compile time.
flags=(-DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_SANITIZE=OFF -DKV_BUILD_TESTS=ON
	-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKV_WARNINGS_AS_ERRORS=ON)

# shellcheck source=lib/configure.sh
. "$root/scripts/lib/configure.sh"
configure_once "$dir" "${flags[@]}"
cmake --build "$dir" -j "${KV_JOBS:-$(nproc)}" --target kv_tsan_tests
[ "$build_only" = 0 ] || exit 0

# The programs carry the sanitizer's settings and tests/tsan.supp
# (foundation/sanitizer/SanitizerDefaults.cpp; halt_on_error off: a test
# reports every race it meets, and the process then ends with TSan's exit
# code, which fails the test). The run adds its own: the suppressions used
# are not listed; the machine's own settings are replaced.
export TSAN_OPTIONS="print_suppressions=0"
cd "$dir"
# shellcheck source=lib/displays.sh
. "$root/scripts/lib/displays.sh"
# Without address-space randomisation: the sanitizer's fixed memory layout
# then never meets a mapping the kernel placed in its way.
# Only the tests of the programs built here (label "tsan"); under a virtual
# display, as every test runs; their skips named, and under CI judged, as
# the whole run's are (scripts/lib/ctest-retry.sh).
setarch "$(uname -m)" -R xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
	bash -c '. "$0" && kv_ctest_on_displays "$@"' "$root/scripts/lib/displays.sh" \
	--output-on-failure --no-tests=error --timeout 600 -j "$(kv_test_jobs)" \
	-L '^tsan$' "$@"
