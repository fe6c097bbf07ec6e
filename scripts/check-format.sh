#!/usr/bin/env bash
# Fails when a source file of the project is not formatted with
# .clang-format, and when it finds no file to check.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=lib/sources.sh
. "$root/scripts/lib/sources.sh"
mapfile -t files < <(project_sources '*.h' '*.hpp' '*.c' '*.cpp')
if [ ${#files[@]} -eq 0 ]; then
	echo "format: no source file found under $root: nothing was checked" >&2
	exit 1
fi
clang-format --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files clean"
