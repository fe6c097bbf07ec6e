#!/usr/bin/env bash
# Fails when a source file of the project is not formatted with
# .clang-format, and when it finds no file to check; a failure ends with
# the command that formats the files it names.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=lib/sources.sh
. "$root/scripts/lib/sources.sh"
mapfile -t files < <(project_sources '*.h' '*.hpp' '*.c' '*.cpp')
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
