# shellcheck shell=bash
# Whether the run is under CI: CI set to anything but empty, 0, false or no
# (as CI services set it). Under CI no stage may be left out and no test
# may skip itself for a reason CI should never meet (tests/ci_skips.txt).
kv_in_ci() {
	case "${CI:-}" in "" | 0 | false | False | FALSE | no) return 1 ;; esac
	return 0
}

# The environment variables that change what a run builds or runs, by their
# names: the scripts' own (KV_), the programs' and tests' (QUORL_,
# TEROVAN_, DIMAX_: the bus adapters' device lists; RIGWELL_: the hand-over
# from rigwell to rigwell-gui), googletest's and its test bridge's (GTEST_, TESTBRIDGE_: a
# filter or a shard narrows the tests, at their discovery too), ctest's
# (CTEST_), those the first configure of a build tree takes (CMake's
# CMAKE_, the compilers and their flags; scripts/lib/configure.sh judges a
# tree configured before), and the dynamic loader's (another library in
# every program).
kv_setting_names='^(KV|QUORL|TEROVAN|DIMAX|RIGWELL|GTEST|TESTBRIDGE|CTEST|CMAKE)_|^(CC|CXX|CFLAGS|CXXFLAGS|LDFLAGS|LD_PRELOAD|LD_LIBRARY_PATH)$'
# Of those, the ones a run under CI takes, as they change how fast it goes,
# not what it builds or runs: the parallel jobs, a compiler launcher
# (ccache), and the stage switches, whose values under CI are judged where
# they are read (KV_FUZZ=0 leaves a stage out; KV_TSAN only brings the
# thread-sanitizer stage back to a run of chosen tests, which CI refuses).
kv_setting_names_ci_takes='^(KV_JOBS|KV_TSAN|KV_FUZZ|CMAKE_C_COMPILER_LAUNCHER|CMAKE_CXX_COMPILER_LAUNCHER)$'
# The settings given (exported), one name a line; with "ci", those CI refuses.
kv_settings() { # [ci]
	if [ "${1:-}" = ci ]; then
		compgen -e | grep -E "$kv_setting_names" | grep -vE "$kv_setting_names_ci_takes" | LC_ALL=C sort
	else
		compgen -e | grep -E "$kv_setting_names" | LC_ALL=C sort
	fi
}
