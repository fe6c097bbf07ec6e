#!/usr/bin/env bash
# The stages of the whole test run (scripts/test.sh, scripts/fuzz.sh), with
# the programs they drive replaced by stand-ins that note how they were
# called: no stage passes having run nothing, a stage left out says so in
# the log and why, CI leaves none out; the fuzz stage fails without targets,
# without seed files, when a target ran no input or a fuzzer's source is no
# registered target's, and its random seed
# changes with the commit, is printed and can be given.
#   stages_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
src="$1"

# A tree of the scripts, with the build, the checks and the thread-sanitizer
# stage as stand-ins that note their call.
root="$scratch/root"
mkdir -p "$root/build"
cp -R "$src/scripts" "$root/scripts"
mkdir -p "$root/tests"
cp "$src/tests/ci_skips.txt" "$root/tests/"
cp "$root/scripts/tsan.sh" "$scratch/tsan.sh"
cp "$root/scripts/fuzz.sh" "$scratch/fuzz.sh"
for stage in install-deps.sh build.sh check-format.sh check-generated.sh check-layers.sh check-units.sh check-writers.sh check-threads.sh tsan.sh fuzz.sh; do
	stand_in "$root/scripts/$stage" "echo \"stage $stage \$*\" >>\"$scratch/calls\""
done

# The programs the run calls: only these on the path (so that a missing
# JACK server can be shown), ctest and the display as stand-ins.
tools="$scratch/tools"
mkdir -p "$tools"
for tool in bash sh dirname mkdir mktemp chmod rm cat nproc tee awk sed grep env sleep date find wc tail basename cp touch realpath sort head nm jq xargs setsid nice perl dpkg-query; do
	ln -s "$(command -v "$tool")" "$tools/$tool"
done
# ccache, where the machine has it: a launcher CI takes.
if command -v ccache >/dev/null; then ln -s "$(command -v ccache)" "$tools/ccache"; fi
stand_in "$tools/ctest" <<SH
echo "ctest \$*" >>"$scratch/calls"
echo "tests see LANG=\${LANG-unset} LANGUAGE=\${LANGUAGE-unset} LC_ALL=\${LC_ALL-unset} LC_NUMERIC=\${LC_NUMERIC-unset}\
 GSETTINGS_BACKEND=\${GSETTINGS_BACKEND-unset} DBUS_SESSION_BUS_ADDRESS=\${DBUS_SESSION_BUS_ADDRESS-unset}\
 XDG_CONFIG_DIRS=\${XDG_CONFIG_DIRS-unset} XDG_RUNTIME_DIR=\${XDG_RUNTIME_DIR-unset}\
 CPATH=\${CPATH-unset} LIBRARY_PATH=\${LIBRARY_PATH-unset} PKG_CONFIG_PATH=\${PKG_CONFIG_PATH-unset}\
 GTK_MODULES=\${GTK_MODULES-unset} XDG_DATA_HOME=\${XDG_DATA_HOME-unset} GTest_ROOT=\${GTest_ROOT-unset} BASH_ENV=\${BASH_ENV-unset}" >>"$scratch/calls"
if [ -n "\${STUB_CTEST_SKIPPED:-}" ]; then
	printf 'The following tests did not run:\\n\\t  7 - %s (Skipped)\\n' "\$STUB_CTEST_SKIPPED"
fi
exit \${STUB_CTEST_STATUS:-0}
SH
stand_in "$tools/xvfb-run" <<'SH'
while [ "$1" = -a ] || [ "$1" = -s ]; do [ "$1" = -s ] && shift; shift; done
exec "$@"
SH
stand_in "$tools/jackd" 'exec sleep 30'
stand_in "$tools/jack_wait" 'exit 0'

# test.sh with a clean environment: status, log in out, calls in calls.
whole() { # expected-status [VAR=value...] -- arguments...
	local expected="$1"
	shift
	local vars=()
	while [ "$1" != -- ]; do vars+=("$1") && shift; done
	shift
	rm -f "$scratch/calls"
	expect_run "$expected" "test.sh ${vars[*]} $*" \
		env -i PATH="$tools" HOME="$scratch" "${vars[@]}" bash "$root/scripts/test.sh" "$@"
	touch "$scratch/calls"
}
called() { grep -qF -- "$1" "$scratch/calls" || fail "not called: $1"; }
not_called() { if grep -qF -- "$1" "$scratch/calls"; then fail "called: $1"; fi; }

# The whole run: every stage, and the tests' run fails when it finds none.
whole 0 --
for stage in install-deps.sh build.sh check-format.sh check-generated.sh check-layers.sh check-units.sh check-writers.sh check-threads.sh fuzz.sh tsan.sh; do called "stage $stage"; done
called "--no-tests=error"
never_says "left out" "the whole run left a stage out"
# The fuzz and thread-sanitizer trees are built beside the tests, and their
# stages run after the tests.
called "stage fuzz.sh --build-only"
called "stage tsan.sh --build-only"
[ "$(grep -e '^ctest' -e '^stage fuzz.sh *$' -e '^stage tsan.sh *$' "$scratch/calls" | cut -c1-5 | tr '\n' ' ')" = "ctest stage stage " ] ||
	fail "the fuzz and thread-sanitizer stages do not follow the tests: $(cat "$scratch/calls")"
whole 0 CI=true --
called "stage fuzz.sh"

# A run of chosen tests: the tests' run still fails on none, and the stages
# left out say so.
whole 0 -- -R Nothing
called "--no-tests=error"
called "-R Nothing"
not_called "stage fuzz.sh"
not_called "stage tsan.sh"
says "the fuzz stage is left out: a run of chosen tests"
says "the thread-sanitizer stage is left out: a run of chosen tests"
whole 0 KV_TSAN=1 -- -R Nothing
called "stage tsan.sh"
whole 1 CI=true -- -R Nothing
says "CI runs every stage"
not_called "ctest"

# KV_FUZZ=0: said in the log; not under CI.
whole 0 KV_FUZZ=0 --
not_called "stage fuzz.sh"
says "the fuzz stage is left out: KV_FUZZ=0"
whole 1 KV_FUZZ=0 CI=1 --
says "CI runs every stage"
not_called "ctest"

# No JACK server: said in the log; not under CI.
rm "$tools/jackd"
whole 0 --
says "the JACK server stage is left out"
whole 1 CI=true --
says "the JACK server stage is left out"
says "CI runs every stage"
stand_in "$tools/jackd" 'exec sleep 30'

# Every setting that changes what the run does is named at its start.
whole 0 KV_FUZZ_SECONDS=1 KV_FUZZ_TIMEOUT=2 KV_JOBS=3 'KV_FUZZ_SEED=7' --
head -n 4 "$scratch/out" >"$scratch/start"
for setting in KV_FUZZ_SECONDS=1 KV_FUZZ_TIMEOUT=2 KV_JOBS=3 KV_FUZZ_SEED=7; do
	grep -qxF "test: setting $setting" "$scratch/start" || fail "the run does not begin by naming $setting"
done
whole 0 KV_TSAN=1 CI=true --
grep -qxF "test: setting KV_TSAN=1" "$scratch/out" || fail "the run does not name KV_TSAN under CI"

# The test framework's and ctest's own settings change which tests run (a
# shard, a filter: a run of none passes): named like the others; under CI
# refused before anything runs.
whole 0 GTEST_FILTER=Nothing GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=3 CTEST_PARALLEL_LEVEL=2 --
for setting in GTEST_FILTER=Nothing GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=3 CTEST_PARALLEL_LEVEL=2; do
	grep -qxF "test: setting $setting" "$scratch/out" || fail "the run does not name $setting"
done
whole 1 CI=true GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=3 --
says "GTEST_SHARD_INDEX GTEST_TOTAL_SHARDS"
not_called "ctest"
not_called "stage build.sh"

# Every variable the programs and tests read, the test framework's default
# filter (which narrows the tests at their discovery too), and the flags
# and toolchain a first configure takes: named at the start; under CI each
# refused before anything is built. A compiler launcher (ccache) changes
# nothing that is built: named, and taken under CI, as the jobs are.
settings=(QUORL_REGISTRY_DIR=/r QUORL_TWEAKS_DIR=/t QUORL_BUSGATE_LOG=/b QUORL_TRACE=/q
	TEROVAN_U2C_SOCKET=/s TEROVAN_U2C_USB_IDS=1234:5678 DIMAX_U2C_DEVICES=/dev/i2c-9 RIGWELL_HANDED_OVER=1
	TESTBRIDGE_TEST_ONLY=Nothing KV_CUT_SEED=3
	KV_FUZZ_SEED=7 CXXFLAGS=-O3 CC=clang CMAKE_TOOLCHAIN_FILE=/t.cmake CMAKE_BUILD_TYPE=Release
	LD_LIBRARY_PATH=/l LD_AUDIT=/a.so WX_CONFIG=/w/wx-config)
whole 0 "${settings[@]}" --
for setting in "${settings[@]}"; do
	grep -qxF "test: setting $setting" "$scratch/out" || fail "the run does not name $setting"
done
for setting in "${settings[@]}"; do
	whole 1 CI=true "$setting" --
	says ": ${setting%%=*} set, the run fails"
	not_called "stage build.sh"
done
whole 0 CI=true CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache KV_JOBS=2 --
for setting in CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache KV_JOBS=2; do
	grep -qxF "test: setting $setting" "$scratch/out" || fail "the run under CI does not name $setting"
done
# Only ccache, by its name or a path to it: any other launcher may compile
# something else, also under ccache's name.
mkdir -p "$scratch/launchers"
ln -s "$(command -v sleep)" "$scratch/launchers/ccache"
launchers=("1|distcc" "1|$scratch/launchers/ccache" "1|ccache;distcc" "1|/usr/bin/env ccache")
if command -v ccache >/dev/null; then
	# ccache called by another name takes that name for the compiler.
	ln -s "$(command -v ccache)" "$scratch/launchers/cc"
	launchers+=("0|$(command -v ccache)" "0|ccache" "1|$scratch/launchers/cc")
fi
# A program of ccache's name that is not ccache (a script, not a link to it).
mkdir -p "$scratch/launchers/script"
stand_in "$scratch/launchers/script/ccache" 'exec "$@"'
launchers+=("1|$scratch/launchers/script/ccache")
for entry in "${launchers[@]}"; do
	for name in CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER; do
		whole "${entry%%|*}" CI=true "$name=${entry#*|}" --
		[ "${entry%%|*}" = 0 ] || says ": $name set, the run fails"
	done
done
# ccache itself runs another compiler, or the compiler behind another
# program, when its own settings say so: as another launcher would.
if command -v ccache >/dev/null; then
	for setting in CCACHE_PREFIX=distcc CCACHE_COMPILER=/usr/bin/clang++; do
		whole 1 CI=true "CMAKE_CXX_COMPILER_LAUNCHER=$(command -v ccache)" "$setting" --
		says "test: setting $setting"
		not_called "stage build.sh"
	done
fi
# The start-up file every bash the run starts reads before its script
# (BASH_ENV; CI services set one) is the machine's too: it may give the
# search paths the run removed back to the build and the tests. Either the
# run refuses it, or its stages and tests see none of it.
printf 'export CPATH=/i LIBRARY_PATH=/l\n' >"$scratch/bash_env.sh"
rm -f "$scratch/calls"
status=0
env -i PATH="$tools" HOME="$scratch" CI=true BASH_ENV="$scratch/bash_env.sh" bash "$root/scripts/test.sh" >"$scratch/out" 2>&1 || status=$?
touch "$scratch/calls"
if [ "$status" = 0 ]; then
	called "ctest --output-on-failure"
	if grep -q "CPATH=/i\|LIBRARY_PATH=/l" "$scratch/calls"; then fail "the tests see the search paths of the machine's BASH_ENV"; fi
else
	says "BASH_ENV"
	not_called "stage build.sh"
fi

# The machine's own settings that the toolkit and the tests read: named,
# taken under CI, and the tests see the run's own values.
machine_settings=(LANG=de_DE.UTF-8 LANGUAGE=de LC_ALL=he_IL.UTF-8 LC_NUMERIC=de_DE.UTF-8 GSETTINGS_BACKEND=dconf
	DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/7/bus XDG_CONFIG_DIRS=/opt/xdg XDG_RUNTIME_DIR=/run/user/7
	CPATH=/i C_INCLUDE_PATH=/i CPLUS_INCLUDE_PATH=/i LIBRARY_PATH=/l PKG_CONFIG_PATH=/p PKG_CONFIG_LIBDIR=/p
	GTK_MODULES=spy XDG_DATA_HOME=/d GTest_ROOT=/g BASH_ENV=/dev/null)
whole 0 CI=true "${machine_settings[@]}" --
for setting in "${machine_settings[@]}"; do
	grep -qxF "test: setting $setting" "$scratch/out" || fail "the run does not name $setting"
done
says "test: the run sets LANG=C.UTF-8"
called "tests see LANG=C.UTF-8 LANGUAGE=unset LC_ALL=unset LC_NUMERIC=unset GSETTINGS_BACKEND=memory \
DBUS_SESSION_BUS_ADDRESS=unset XDG_CONFIG_DIRS=/etc/xdg XDG_RUNTIME_DIR=unset \
CPATH=unset LIBRARY_PATH=unset PKG_CONFIG_PATH=unset \
GTK_MODULES=unset XDG_DATA_HOME=unset GTest_ROOT=unset BASH_ENV=unset"
# A function the machine exported stands in for a command in every bash the
# run starts: named and removed, so that the real command runs.
rm -f "$scratch/calls"
status=0
env -i PATH="$tools" HOME="$scratch" CI=true "BASH_FUNC_xvfb-run%%=() { echo 'xvfb-run stood in for' >>'$scratch/calls'; }" \
	bash "$root/scripts/test.sh" >"$scratch/out" 2>&1 || status=$?
touch "$scratch/calls"
[ "$status" = 0 ] || fail "the run with an exported function failed ($status)"
says "test: setting function xvfb-run, removed"
called "ctest --output-on-failure"
if grep -q "stood in for" "$scratch/calls"; then fail "an exported function stood in for xvfb-run"; fi
# Every variable the code reads by its name is one the run names (those
# that change what it builds or runs, and the machine's own), or one the
# run itself sets.
# shellcheck source=../scripts/lib/ci.sh
. "$src/scripts/lib/ci.sh"
# shellcheck source=../scripts/lib/sources.sh
. "$src/scripts/lib/sources.sh"
run_sets=" HOME TMPDIR XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY JACK_DEFAULT_SERVER "
read_names() { # files...
	perl -ne '
	# A name given to getenv as it stands, or through a constant whose text
	# is the name, or through a parameter of a function or lambda (its
	# declaration on one line) to which a call gives the name as it stands.
	print "$1\n" while /getenv\("([A-Za-z_][A-Za-z0-9_]*)"/g;
	$via{$1} = 1 while /getenv\((k[A-Za-z0-9_]*)\)/g;
	$text{$1} = $2 while /\b(k[A-Za-z0-9_]*)(?:\[\])?\s*=\s*"([A-Za-z_][A-Za-z0-9_]*)"/g;
	if (/\b([A-Za-z_]\w*)\s*(?:=\s*\[[^\]]*\]\s*)?\(([^()]*\bconst\s+char\s*\*\s*[a-z]\w*[^()]*)\)/) {
		my $function = $1;
		$param{$1} = $function while $2 =~ /\bconst\s+char\s*\*\s*([a-z]\w*)/g;
	}
	while (/getenv\(([a-z]\w*)\)/g) { $reader{$param{$1}} = 1 if defined $param{$1} }
	push @{$given{$1}}, $2 while /\b([A-Za-z_]\w*)\s*\(\s*"([A-Za-z_][A-Za-z0-9_]*)"/g;
	%param = () if eof;
	END {
		print(($text{$_} // "getenv($_)"), "\n") for keys %via;
		for my $function (keys %reader) { print "$_\n" for @{$given{$function} // []} }
	}' "$@" | LC_ALL=C sort -u
}
# The rule finds a name read through a parameter.
mkdir -p "$scratch/reads"
cat >"$scratch/reads/reads.cpp" <<'CPP'
namespace {
const auto isSet = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
};
int Number(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    return text ? std::atoi(text) : fallback;
}
} // namespace
bool Quiet() { return isSet("QUIET_DESKTOP") || Number("QUIET_LEVEL", 0) > 0 || Other("NOT_READ"); }
CPP
[ "$(read_names "$scratch/reads/reads.cpp" | tr '\n' ' ')" = "QUIET_DESKTOP QUIET_LEVEL " ] ||
	fail "the names read through a parameter are not found: $(read_names "$scratch/reads/reads.cpp")"
while IFS= read -r name; do
	[[ $name =~ $kv_setting_names ]] && continue
	[[ $name =~ $kv_machine_setting_names ]] && continue
	case "$run_sets" in *[[:space:]]"$name"[[:space:]]*) continue ;; esac
	fail "the code reads $name, which the test run neither names nor sets (scripts/lib/ci.sh)"
done < <(cd "$src" && project_sources "${cxx_globs[@]}" | xargs -d '\n' bash -c "$(declare -f read_names)"'; read_names "$@"' read-names)

# A failing test run fails the whole run.
whole 1 STUB_CTEST_STATUS=8 --

# --- A tree configured before -----------------------------------------------
# Its cache says what it builds. Flags its first configure took from the
# environment (CXXFLAGS, LDFLAGS, a toolchain file) are named, and under CI
# the tree is refused; a compiler launcher (ccache) is named only; an option
# changed in the cache since is configured again. CMake as a stand-in that
# writes a cache as it would: the environment counts at the first configure.
stand_in "$tools/cmake" <<SH
#!/bin/bash
echo "cmake \$*" >>"$scratch/calls"
[ "\$1" != --build ] || exit 0
while [ "\$1" != -B ]; do shift; done
dir="\$2"
shift 2
if [ ! -f "\$dir/CMakeCache.txt" ]; then
	{
		echo "CMAKE_CXX_FLAGS:STRING=\${CXXFLAGS:-}"
		echo "CMAKE_EXE_LINKER_FLAGS:STRING=\${LDFLAGS:-}"
		[ -z "\${CMAKE_TOOLCHAIN_FILE:-}" ] || echo "CMAKE_TOOLCHAIN_FILE:FILEPATH=\$CMAKE_TOOLCHAIN_FILE"
		[ -z "\${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] || echo "CMAKE_CXX_COMPILER_LAUNCHER:STRING=\$CMAKE_CXX_COMPILER_LAUNCHER"
	} >"\$dir/CMakeCache.txt"
fi
for option in "\$@"; do
	case "\$option" in -D*=*) name="\${option#-D}"; sed -i "/^\${name%%=*}:/d" "\$dir/CMakeCache.txt"
		echo "\${name%%=*}:STRING=\${option#*=}" >>"\$dir/CMakeCache.txt" ;;
	esac
done
: >"\$dir/build.ninja"
SH
configured() { # expected-status [VAR=value...]
	local expected="$1"
	shift
	rm -f "$scratch/calls"
	expect_run "$expected" "configure_once $*" env -i PATH="$tools" HOME="$scratch" "$@" bash -c \
		'. "$0/scripts/lib/configure.sh" && configure_once "$0/ctree" -DKV_SANITIZE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g"' "$root"
	touch "$scratch/calls"
}
for entry in "CXXFLAGS=-march=native|CMAKE_CXX_FLAGS=-march=native" \
	"LDFLAGS=-Wl,-z,lazy|CMAKE_EXE_LINKER_FLAGS=-Wl,-z,lazy" "CMAKE_TOOLCHAIN_FILE=/t.cmake|CMAKE_TOOLCHAIN_FILE=/t.cmake"; do
	first=${entry%%|*}
	rm -rf "$root/ctree" && mkdir -p "$root/ctree"
	configured 0 "$first"
	called "cmake -S"
	configured 0
	not_called "cmake -S"
	says "which no script gave"
	configured 1 CI=true
	says "is built with ${entry#*|}, which no script gave"
	says "under CI a tree is built only as the scripts say"
done
rm -rf "$root/ctree" && mkdir -p "$root/ctree"
configured 0 CMAKE_CXX_COMPILER_LAUNCHER=distcc
configured 0
says "compiles through distcc, which is not ccache"
configured 1 CI=true
says "under CI a tree is built only as the scripts say"
rm -rf "$root/ctree" && mkdir -p "$root/ctree"
configured 0 CMAKE_CXX_COMPILER_LAUNCHER=ccache
configured 0 CI=true
says "compiles through CMAKE_CXX_COMPILER_LAUNCHER=ccache"
sed -i 's/^KV_SANITIZE:STRING=ON/KV_SANITIZE:STRING=OFF/' "$root/ctree/CMakeCache.txt"
configured 0 CI=true
called "cmake -S"
grep -qx "KV_SANITIZE:STRING=ON" "$root/ctree/CMakeCache.txt" || fail "an option changed in the cache was not set again"
rm -rf "$root/ctree"

# --- The fuzz stage -------------------------------------------------------
mv "$scratch/fuzz.sh" "$root/scripts/fuzz.sh"
ln -s "$(command -v git)" "$tools/git"
fuzzdir="$root/build-fuzz/fuzz"
fuzz() { # expected-status [VAR=value...] -- targets...
	local expected="$1"
	shift
	local vars=()
	while [ "$1" != -- ]; do vars+=("$1") && shift; done
	shift
	expect_run "$expected" "fuzz.sh ${vars[*]} $*" \
		env -i PATH="$tools" HOME="$scratch" KV_FUZZ_SECONDS=1 "${vars[@]}" bash "$root/scripts/fuzz.sh" "$@"
}
# A fuzzer stand-in: notes its arguments, runs STUB_UNITS inputs, ends
# with STUB_STATUS.
fuzzer() { # name
	stand_in "$fuzzdir/$1" <<SH
echo "\$*" >"$scratch/$1.args"
echo "stat::number_of_executed_units: \${STUB_UNITS:-1234}"
exit \${STUB_STATUS:-0}
SH
	mkdir -p "$scratch/seeds/$1"
	echo seed >"$scratch/seeds/$1/one"
	echo "$scratch/seeds/$1" >"$fuzzdir/$1.seeds"
	echo "-max_len=64" >"$fuzzdir/$1.options"
}
mkdir -p "$fuzzdir"
fuzz 1 --
says "no fuzz target was built"
fuzzer reader_fuzz
fuzz 0 --
says "reader_fuzz: 1234 inputs"
seed="$(sed -n 's/^fuzz: seed \([0-9]*\) .*/\1/p' "$scratch/out")"
[ -n "$seed" ] || fail "the run does not print its seed"
grep -qF -- "-seed=$seed " "$scratch/reader_fuzz.args" || fail "the fuzzer was not given the printed seed $seed"
grep -qF -- "$scratch/seeds/reader_fuzz" "$scratch/reader_fuzz.args" || fail "the fuzzer was not given its seeds"
fuzz 0 KV_FUZZ_SEED=4242 --
grep -qF -- "-seed=4242 " "$scratch/reader_fuzz.args" || fail "KV_FUZZ_SEED was not the fuzzer's seed"
fuzz 2 KV_FUZZ_SEED=x --
# A run time or time-out of 0 (or not a number) would switch the fuzzer's
# limit off: refused, as the seed is.
for setting in KV_FUZZ_SECONDS=0 KV_FUZZ_TIMEOUT=0 KV_FUZZ_SECONDS=ten KV_FUZZ_TIMEOUT=-5; do
	fuzz 2 "$setting" --
	says "fuzz: $setting is no"
done
# From the commit: the same commit searches the same way, the next anew.
(cd "$root" && git init -q . && git add scripts && git -c user.name=t -c user.email=t@t commit -qm one)
fuzz 0 --
first="$(sed -n 's/^fuzz: seed \([0-9]*\) .*/\1/p' "$scratch/out")"
fuzz 0 --
[ "$(sed -n 's/^fuzz: seed \([0-9]*\) .*/\1/p' "$scratch/out")" = "$first" ] || fail "the seed changed within one commit"
(cd "$root" && git -c user.name=t -c user.email=t@t commit -qm two --allow-empty)
fuzz 0 --
[ "$(sed -n 's/^fuzz: seed \([0-9]*\) .*/\1/p' "$scratch/out")" != "$first" ] || fail "the seed did not change with the commit"
# A failure names the seed that replays it.
fuzz 1 KV_FUZZ_SEED=99 STUB_STATUS=1 --
says "reader_fuzz FAILED (seed 99; replay: KV_FUZZ_SEED=99 scripts/fuzz.sh reader_fuzz)"
# A target that ran no input, one without seed files, one not built.
fuzz 1 STUB_UNITS=0 --
says "reader_fuzz FAILED: it ran no input"
: >"$scratch/seeds/reader_fuzz/one"
fuzz 1 --
says "reader_fuzz: its seed folder $scratch/seeds/reader_fuzz holds no seed"
rm "$scratch/seeds/reader_fuzz/one"
fuzz 1 --
says "reader_fuzz: its seed folder $scratch/seeds/reader_fuzz holds no seed"
: >"$fuzzdir/reader_fuzz.seeds"
fuzz 1 --
says "reader_fuzz has no seed files"
fuzz 1 -- other_fuzz
says "no fuzz target other_fuzz"
# A fuzzer that no registered target compiles, known by the entry point's
# symbol in the objects of the fuzz tree or of the test build, however its
# source spells it; the source of a registered one, a declaration of the
# entry point elsewhere, are fine.
echo "$scratch/seeds/reader_fuzz" >"$fuzzdir/reader_fuzz.seeds"
echo seed >"$scratch/seeds/reader_fuzz/one"
mkdir -p "$root/audio/tests/fuzz"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {\n    return 0;\n}\n' \
	>"$root/audio/tests/fuzz/reader_fuzz.cpp"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size);\n' \
	>"$root/audio/tests/fuzz/Entry.h"
echo "$root/audio/tests/fuzz/reader_fuzz.cpp" >"$fuzzdir/reader_fuzz.sources"
# Compiles the sources named into TREE's objects, with its compile commands.
compiled() { # tree source...
	local tree="$1" source entries=()
	shift
	rm -rf "$tree/obj"
	mkdir -p "$tree/obj" "$scratch/objects"
	for source in "$@"; do
		[ -f "$scratch/objects/${source##*/}.o" ] ||
			c++ -c -o "$scratch/objects/${source##*/}.o" "$root/$source" || fail "$source did not compile"
		cp "$scratch/objects/${source##*/}.o" "$tree/obj/"
		entries+=("{\"directory\": \"$tree\", \"file\": \"$root/$source\",
			\"command\": \"c++ -o obj/${source##*/}.o -c $root/$source\"}")
	done
	(IFS=,; printf '[%s]\n' "${entries[*]}") >"$tree/compile_commands.json"
}
compiled "$root/build-fuzz" audio/tests/fuzz/reader_fuzz.cpp
fuzz 0 --
unregistered=(
	$'plain|extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {\n    return 0;\n}'
	'oneline|extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, unsigned long s) { return d && s; }'
	$'split|extern "C" int LLVMFuzzerTestOneInput\n    (const unsigned char* d, unsigned long s) {\n    return 0;\n}'
	$'macro|#define FUZZER(body) extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) { body }\nFUZZER(return size > 0 && data;)'
)
for entry in "${unregistered[@]}"; do
	source="audio/tests/fuzz/${entry%%|*}_fuzz.cpp"
	printf '%s\n' "${entry#*|}" >"$root/$source"
	for tree in "$root/build-fuzz" "$root/build"; do
		compiled "$tree" audio/tests/fuzz/reader_fuzz.cpp "$source"
		fuzz 1 --
		says "$source defines a fuzzer (LLVMFuzzerTestOneInput), but no target of kv_add_fuzz_target compiles it"
		if grep -q "Entry.h\|reader_fuzz.cpp" "$scratch/out"; then fail "a registered fuzzer or a declaration was refused"; fi
		compiled "$tree" audio/tests/fuzz/reader_fuzz.cpp
	done
	rm "$root/$source"
done
fuzz 0 --
rm -rf "$root/build-fuzz/obj" "$root/build-fuzz/compile_commands.json" "$root/build/obj" "$root/build/compile_commands.json"
rm -r "$root/audio"

# --- The thread-sanitizer stage ---------------------------------------------
# Its tests' skips are judged as the whole run's are: under CI, a skip for a
# reason CI should never meet fails it.
mv "$scratch/tsan.sh" "$root/scripts/tsan.sh"
stand_in "$tools/setarch" 'shift 2' 'exec "$@"'
ln -s "$(command -v uname)" "$tools/uname"
tsan() { # expected-status [VAR=value...]
	local expected="$1"
	shift
	rm -f "$scratch/calls"
	expect_run "$expected" "tsan.sh $*" env -i PATH="$tools" HOME="$scratch" "$@" bash "$root/scripts/tsan.sh"
	touch "$scratch/calls"
}
tsan 0
called "--no-tests=error"
called "-L ^tsan\$"
tsan 0 STUB_CTEST_SKIPPED=logger_tests
says "skipped: logger_tests (no reason given)"
tsan 1 CI=true STUB_CTEST_SKIPPED=logger_tests
says "logger_tests skipped itself under CI"
tsan 1 STUB_CTEST_STATUS=8
pass "no stage passes having run nothing, and one left out says why"
