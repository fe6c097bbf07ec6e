#!/usr/bin/env bash
# Fails when a C++ file of the project (any name in scripts/lib/sources.sh's
# cxx_globs: sources, headers, and the tables and fragments they include) is
# not formatted with .clang-format, and when it finds no file to check; a
# failure ends with the command that formats the files it names.
#   scripts/check-format.sh [BUILD_DIR]
# With a built tree (BUILD_DIR, default build/), every file of the source
# tree that the build compiled or included (its compile commands and the
# compiler's dependency lists) must be among the files checked: a C++ file
# under a name the list does not know fails the check rather than pass it
# unread.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=lib/sources.sh
. "$root/scripts/lib/sources.sh"
build="${1:-$root/build}"
mapfile -t files < <(project_sources "${cxx_globs[@]}")
scratch="$(mktemp)"
trap 'rm -f "$scratch"' EXIT
if [ ${#files[@]} -eq 0 ]; then
	echo "format: no source file found under $root: nothing was checked" >&2
	exit 1
fi
if ! command -v clang-format >/dev/null; then
	echo "format: clang-format is not installed (scripts/packages.txt lists it)" >&2
	exit 1
fi
if [ ! -f .clang-format ]; then
	echo "format: no .clang-format under $root: nothing to check the files against" >&2
	exit 1
fi
# What the build read from the source tree, beside what is checked.
if [ -f "$build/compile_commands.json" ] || [ -f "$build/.ninja_deps" ]; then
	{
		[ ! -f "$build/compile_commands.json" ] || jq -r '.[].file' "$build/compile_commands.json"
		[ ! -f "$build/.ninja_deps" ] || ninja -C "$build" -t deps | sed -n 's/^    //p'
	} | (cd "$build" && xargs -r -d '\n' realpath -m --) | LC_ALL=C sort -u |
		while IFS= read -r f; do
			case "$f" in "$root"/build*) ;; "$root"/*) [ ! -f "$f" ] || printf '%s\n' "${f#"$root"/}" ;; esac
		done >"$scratch.read"
	printf '%s\n' "${files[@]}" | LC_ALL=C sort -u >"$scratch.checked"
	mapfile -t unread < <(LC_ALL=C comm -23 "$scratch.read" "$scratch.checked")
	rm -f "$scratch.read" "$scratch.checked"
	if [ ${#unread[@]} -gt 0 ]; then
		for f in "${unread[@]}"; do
			echo "format: $f is compiled or included by the build in $build, but no file of its name is checked (scripts/lib/sources.sh, cxx_globs)" >&2
		done
		exit 1
	fi
fi
if ! clang-format --dry-run -Werror "${files[@]}" 2>"$scratch"; then
	cat "$scratch" >&2
	mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$scratch" | LC_ALL=C sort -u)
	if [ ${#unformatted[@]} -gt 0 ]; then
		echo "format: ${#unformatted[@]} of ${#files[@]} files not formatted as .clang-format asks; to format them:" >&2
		echo "  clang-format -i$(printf ' %q' "${unformatted[@]}")" >&2
	fi
	exit 1
fi
echo "format: ${#files[@]} files clean"
