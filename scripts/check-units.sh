#!/usr/bin/env bash
# Fails when a test source is compiled by no target: its cases would never
# run, and no other gate would notice.
#   scripts/check-units.sh BUILD_DIR
#
# Every C and C++ source of a tests/ folder (scripts/lib/sources.sh) is a
# unit of the build tree's compile commands (compile_commands.json, as
# CMake wrote them), matched by its path under the tree's source folder.
# The fuzz targets' sources (a fuzz/ folder) are left to scripts/fuzz.sh,
# which builds them in its own tree and fails on one it does not build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: scripts/check-units.sh BUILD_DIR}"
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
mapfile -t sources < <(project_sources '*.c' '*.cc' '*.cpp' '*.cxx' '*.c++' '*.C' |
	grep -E '(^|/)tests/' | grep -vE '(^|/)fuzz/' | LC_ALL=C sort -u)
[ ${#sources[@]} -gt 0 ] || { echo "units: no test source found: nothing was checked" >&2; exit 1; }
mapfile -t orphans < <(LC_ALL=C comm -23 <(printf '%s\n' "${sources[@]}") <(printf '%s\n' "$compiled"))
if [ ${#orphans[@]} -gt 0 ]; then
	for f in "${orphans[@]}"; do
		echo "units: $f is compiled by no target of $build: add it to a test program's SOURCES (kv_add_test), or remove it" >&2
	done
	exit 1
fi
echo "units: every one of the ${#sources[@]} test sources is compiled by a target"
