# shellcheck shell=bash
# The sanitizer runtime's settings, one place for every run of the sanitizer
# trees' programs (the tests, the load runs, the fuzzers, a session).
#   kv_sanitizer_env SUPPRESSIONS_FILE PRINT_SUPPRESSIONS(0|1)
#
# intercept_tls_get_addr=0: the runtime's __tls_get_addr interceptor (GCC up
# to 13, LLVM up to 16) takes a library's dynamic TLS block whose address is
# 16 past a page boundary for an old glibc's block with a header, and reads
# the two words before it as the block's start and length. Since glibc 2.25
# there is no such header: those words are the heap's own, and the leak
# check's tracer then walks a range that is not mapped and dies at the
# program's exit ("Tracer caught signal 11"), after a run that passed. Which
# block lands there depends on the heap's layout, so it looks like chance.
# Without the interceptor the blocks are plain heap blocks reached from the
# thread's vector, and what they hold is still counted as reachable
# (tests/leakcheck/dtls_check_test.sh shows both).
kv_sanitizer_env() {
	export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0"
	export LSAN_OPTIONS="suppressions=$1:print_suppressions=$2"
	export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}
