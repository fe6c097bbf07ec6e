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
kv_machine_setting_names='^(LANG|LANGUAGE|LC_[A-Z_]+|GSETTINGS_BACKEND|DBUS_SESSION_BUS_ADDRESS|XDG_CONFIG_DIRS|XDG_RUNTIME_DIR|XDG_DATA_HOME|XDG_CACHE_HOME|XDG_STATE_HOME|WAYLAND_DISPLAY|GTK_MODULES|GTK3_MODULES|GTK_THEME|GDK_BACKEND|GDK_SCALE|GDK_DPI_SCALE|BASH_ENV|CCACHE_[A-Z_]+)$|^(CPATH|C_INCLUDE_PATH|CPLUS_INCLUDE_PATH|LIBRARY_PATH|COMPILER_PATH|GCC_EXEC_PREFIX|PKG_CONFIG|PKG_CONFIG_[A-Z_]+|[A-Za-z][A-Za-z0-9_]*_ROOT)$'
# Of those, the ones the run removes: the language but LANG, the session
# bus, the user's folders (which then follow the run's own home), the
# toolkit's modules, theme and display back end, the start-up file every
# bash reads (BASH_ENV: it could set again what the run removed), and the
# compiler's, the linker's, pkg-config's and CMake's package search paths.
kv_removed_names='^(LANGUAGE|LC_[A-Z_]+|DBUS_SESSION_BUS_ADDRESS|XDG_RUNTIME_DIR|XDG_DATA_HOME|XDG_CACHE_HOME|XDG_STATE_HOME|WAYLAND_DISPLAY|GTK_MODULES|GTK3_MODULES|GTK_THEME|GDK_BACKEND|GDK_SCALE|GDK_DPI_SCALE|BASH_ENV)$|^(CPATH|C_INCLUDE_PATH|CPLUS_INCLUDE_PATH|LIBRARY_PATH|COMPILER_PATH|GCC_EXEC_PREFIX|PKG_CONFIG|PKG_CONFIG_[A-Z_]+|[A-Za-z][A-Za-z0-9_]*_ROOT)$'

# Whether a compiler launcher is ccache as the system installed it (its
# name found on PATH, or a path to it, resolved to the file the ccache
# package holds), and compiles with the compiler it is given: ccache's own
# settings (its configuration files and CCACHE_ variables, as ccache itself
# reads them) name no other compiler, prefix command or search path.
kv_is_ccache() { # launcher
	local program real owner line
	case "$1" in
	*/*) program="$1" ;;
	*) program=$(command -v -- "$1") || return 1 ;;
	esac
	[ "$(basename -- "$program")" = ccache ] || return 1
	real=$(realpath -e -- "$program" 2>/dev/null) || return 1
	owner=$(dpkg-query -S "$real" 2>/dev/null) || owner=$(/usr/bin/dpkg-query -S "$real" 2>/dev/null) || return 1
	[ "${owner%%:*}" = ccache ] || return 1
	while IFS= read -r line; do
		line=${line#(*) }
		case "$line" in
		"compiler = "?* | "prefix_command = "?* | "prefix_command_cpp = "?* | "path = "?*) return 1 ;;
		esac
	done < <("$real" --show-config 2>/dev/null || echo "path = (ccache --show-config failed)")
	return 0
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
		compgen -e | grep -E "$kv_machine_setting_names" | grep -vE "$kv_setting_names" | LC_ALL=C sort
	fi
}
