#!/usr/bin/env bash
# Fails when a test source is compiled by no target (its cases would never
# run, and no other gate would notice), and when a test case leaves
# before its first assertion (a `return`, a `goto` past it, a macro of the
# tests that returns; on whatever condition: the case passes having
# checked nothing and saying nothing, where GTEST_SKIP() names the skip and
# its reason; scripts/lib/bare-returns.pl, tests/README.md).
#   scripts/check-units.sh BUILD_DIR
#   scripts/check-units.sh --fuzz FUZZ_BUILD_DIR
#
# Every C and C++ source of a tests/ folder (scripts/lib/sources.sh) is a
# unit of the build tree's compile commands (compile_commands.json, as
# CMake wrote them), matched by its path under the tree's source folder.
# The fuzz targets' sources (a fuzz/ folder) are built only in the fuzz
# tree (scripts/fuzz.sh): with --fuzz, every source of a fuzz/ folder is a
# unit of that tree's compile commands, where only the fuzz targets (and
# what they link) are built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz=0
if [ "${1:-}" = --fuzz ]; then
	fuzz=1
	shift
fi
build="${1:?usage: scripts/check-units.sh [--fuzz] BUILD_DIR}"
# shellcheck source=lib/sources.sh
. "$root/scripts/lib/sources.sh"
commands="$build/compile_commands.json"
cache="$build/CMakeCache.txt"
if [ ! -f "$commands" ] || [ ! -f "$cache" ]; then
	echo "units: $build has no compile commands (configure it again): the test sources were not checked" >&2
	exit 1
fi
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
[ -n "$source_dir" ] || { echo "units: $cache names no source folder" >&2; exit 1; }
compiled=$(jq -r --arg dir "$source_dir/" '.[] | (if (.file | startswith("/")) then .file else .directory + "/" + .file end)
	| select(startswith($dir)) | ltrimstr($dir)' "$commands" | LC_ALL=C sort -u)
[ -n "$compiled" ] || { echo "units: the compile commands of $build name no unit of $source_dir" >&2; exit 1; }
cd "$root"
if [ $fuzz = 1 ]; then
	mapfile -t sources < <(project_sources '*.c' '*.cc' '*.cpp' '*.cxx' '*.c++' '*.C' |
		grep -E '(^|/)fuzz/' | LC_ALL=C sort -u)
	[ ${#sources[@]} -gt 0 ] || { echo "units: no fuzz target's source found: nothing was checked" >&2; exit 1; }
	what="fuzz target's source"
	todo="add it to a kv_add_fuzz_target's SOURCES or SEED_WRITER, or remove it"
else
	mapfile -t sources < <(project_sources '*.c' '*.cc' '*.cpp' '*.cxx' '*.c++' '*.C' |
		grep -E '(^|/)tests/' | grep -vE '(^|/)fuzz/' | LC_ALL=C sort -u)
	[ ${#sources[@]} -gt 0 ] || { echo "units: no test source found: nothing was checked" >&2; exit 1; }
	what="test source"
	todo="add it to a test program's SOURCES (kv_add_test), or remove it"
fi
status=0
mapfile -t orphans < <(LC_ALL=C comm -23 <(printf '%s\n' "${sources[@]}") <(printf '%s\n' "$compiled"))
for f in "${orphans[@]}"; do
	echo "units: $f is compiled by no target of $build: $todo" >&2
	status=1
done
if [ $fuzz = 0 ]; then
	# The cases of the test sources and of the headers beside them.
	mapfile -t texts < <(project_sources "${cxx_globs[@]}" | grep -E '(^|/)tests/' | LC_ALL=C sort -u)
	while IFS= read -r place; do
		echo "units: $place returns before its first assertion: a bare return is no skip (the case passes having checked nothing); skip with GTEST_SKIP() << \"reason\" (tests/README.md), or check what the case can" >&2
		status=1
	done < <(perl "$root/scripts/lib/bare-returns.pl" "${texts[@]}")
fi
[ $status = 0 ] || exit 1
if [ $fuzz = 1 ]; then
	echo "units: every one of the ${#sources[@]} fuzz targets' sources is compiled by a target"
else
	echo "units: every one of the ${#sources[@]} test sources is compiled by a target, and no case returns before its first assertion"
fi
