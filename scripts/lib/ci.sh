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
# tree configured before), the toolkit's wx-config, and the dynamic
# loader's (another library in every program, an auditing library).
kv_setting_names='^(KV|QUORL|TEROVAN|DIMAX|RIGWELL|GTEST|TESTBRIDGE|CTEST|CMAKE)_|^(CC|CXX|CFLAGS|CXXFLAGS|LDFLAGS|LD_PRELOAD|LD_LIBRARY_PATH|LD_AUDIT|WX_CONFIG)$'
# Of those, the ones a run under CI takes, as they change how fast it goes,
# not what it builds or runs: the parallel jobs, a compiler launcher
# (ccache only: kv_is_ccache), and the stage switches, whose values under
# CI are judged where they are read (KV_FUZZ=0 leaves a stage out; KV_TSAN
# only brings the thread-sanitizer stage back to a run of chosen tests,
# which CI refuses).
kv_setting_names_ci_takes='^(KV_JOBS|KV_TSAN|KV_FUZZ|CMAKE_C_COMPILER_LAUNCHER|CMAKE_CXX_COMPILER_LAUNCHER)$'
# The machine's own settings that the toolkit, the programs, the tests and
# the build read: the language (LANG, LANGUAGE, LC_*), the desktop settings
# store and the session bus that reaches it, the common configuration
# folders, the user's runtime folder, and the compiler's, the linker's and
# pkg-config's search paths. A machine may set them, under CI too (some
# images set LIBRARY_PATH for their own libraries): each one set is named,
# and scripts/test.sh gives those that change what is built or what a test
# sees its own values (the search paths none: the build finds only what the
# packages installed).
kv_machine_setting_names='^(LANG|LANGUAGE|LC_[A-Z_]+|GSETTINGS_BACKEND|DBUS_SESSION_BUS_ADDRESS|XDG_CONFIG_DIRS|XDG_RUNTIME_DIR)$|^(CPATH|C_INCLUDE_PATH|CPLUS_INCLUDE_PATH|LIBRARY_PATH|PKG_CONFIG|PKG_CONFIG_[A-Z_]+)$'
# Of those, the search paths, which the run removes.
kv_search_path_names='^(CPATH|C_INCLUDE_PATH|CPLUS_INCLUDE_PATH|LIBRARY_PATH|PKG_CONFIG|PKG_CONFIG_[A-Z_]+)$'

# Whether a compiler launcher is ccache: its name, or a path to it.
kv_is_ccache() { # launcher
	case "$1" in
	ccache) return 0 ;;
	/*) [ "$(basename -- "$(realpath -e -- "$1" 2>/dev/null)")" = ccache ] ;;
	*) return 1 ;;
	esac
}

# The settings given (exported), one name a line: those that change what is
# built or run, then the machine's own; with "ci", those CI refuses (a
# compiler launcher other than ccache among them).
kv_settings() { # [ci]
	local name
	if [ "${1:-}" = ci ]; then
		compgen -e | grep -E "$kv_setting_names" | LC_ALL=C sort | while IFS= read -r name; do
			if [[ $name =~ $kv_setting_names_ci_takes ]]; then
				if [[ $name != *_COMPILER_LAUNCHER ]] || kv_is_ccache "${!name}"; then continue; fi
			fi
			printf '%s\n' "$name"
		done
	else
		compgen -e | grep -E "$kv_setting_names" | LC_ALL=C sort
		compgen -e | grep -E "$kv_machine_setting_names" | LC_ALL=C sort
	fi
}
