# shellcheck shell=bash
# The sanitizer runtime's settings, one place for every run of the sanitizer
# trees' programs (the tests, the load runs, the fuzzers, a session).
#   kv_sanitizer_env SUPPRESSIONS_FILE PRINT_SUPPRESSIONS(0|1)
#
# The programs carry the runtime's own settings in them
# (foundation/sanitizer/SanitizerDefaults.cpp); these come after them.
kv_sanitizer_env() {
	export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
	export LSAN_OPTIONS="suppressions=$1:print_suppressions=$2"
	export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}
