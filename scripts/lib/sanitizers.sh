# shellcheck shell=bash
# A run's own settings of the sanitizer runtime, one place for every run of
# the sanitizer trees' programs (the tests, the load runs, the fuzzers, a
# session).
#   kv_sanitizer_env PRINT_SUPPRESSIONS(0|1)
#
# Everything else is built into the programs (foundation/sanitizer/
# SanitizerDefaults.cpp): the leak check, its suppressions (tests/lsan.supp),
# the undefined-behaviour sanitizer's stack traces and halt, so that a
# program started by hand or by ctest alone behaves as in the run. These
# variables come after those and win; the machine's own are replaced.
kv_sanitizer_env() {
	export ASAN_OPTIONS=""
	export LSAN_OPTIONS="print_suppressions=$1"
	export UBSAN_OPTIONS=""
}
