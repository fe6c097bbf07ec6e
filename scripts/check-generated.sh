#!/usr/bin/env bash
# Fails when a committed file that a generator of the tree writes differs
# from what the generator writes now: each generator below is run in a copy
# of the tree (from its own folder, as its header says to run it), and every
# file of the copy must then be byte for byte the committed one, and no file
# may be new. A hand edit of a generated file, or a generator changed
# without its output, fails; so does a script of the tree's generator
# language that is not in the list (it would never be checked).
#   scripts/check-generated.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=lib/sources.sh
. "$root/scripts/lib/sources.sh"

# The generators, and what each writes (beside itself unless it says
# otherwise):
#   gen_command_table.py  the bus logger's command table
#                         (busaccess/src/busgate/CommandTableData.inc, from
#                         command_table.md beside it)
#   draw_pictures.py      the logger's pictures (*.png)
#   make_editor.py        the editor's layout and images
#   make_params.py        the plug-in's parameter list and factory presets
generators=(
	busaccess/tools/gen_command_table.py
	loggerui/resources/draw_pictures.py
	plugin/resources/make_editor.py
	plugin/resources/make_params.py
)

status=0
complain() {
	echo "generated: $*" >&2
	status=1
}
if ! command -v python3 >/dev/null; then
	echo "generated: python3 is not installed (scripts/packages.txt lists it): no generator was run" >&2
	exit 1
fi
# The tree's files, and its style file (which a tree without git does not
# list): the command table is formatted by it.
mapfile -t sources < <({
	project_sources '*'
	[ ! -f .clang-format ] || echo .clang-format
} | LC_ALL=C sort -u)
if [ ${#sources[@]} -eq 0 ]; then
	echo "generated: no source file found under $root: nothing was checked" >&2
	exit 1
fi

# Every script of the generators' language is a generator of the list.
listed=" ${generators[*]} "
while IFS= read -r script; do
	case "$listed" in *" $script "*) ;; *) complain "$script is not in the list of generators of scripts/check-generated.sh: what it writes is never checked" ;; esac
done < <(printf '%s\n' "${sources[@]}" | grep '\.py$' || true)

copy="$(mktemp -d)"
trap 'rm -rf "$copy" "$copy.stamp" "$copy.out"' EXIT
printf '%s\0' "${sources[@]}" | tar --null -cf - -T - | tar -xf - -C "$copy"
# The copy keeps the files' times: what is newer than this, a generator wrote.
touch "$copy.stamp"
for generator in "${generators[@]}"; do
	if [ ! -f "$generator" ]; then
		complain "$generator: no such generator (the list of scripts/check-generated.sh names it)"
		continue
	fi
	if ! (cd "$copy/$(dirname "$generator")" && python3 "./$(basename "$generator")" >"$copy.out" 2>&1); then
		cat "$copy.out" >&2
		complain "$generator failed"
	fi
done

# What the generators wrote: each file of the copy they wrote against the
# tree's.
checked=0
while IFS= read -r -d '' file; do
	file=${file#./}
	checked=$((checked + 1))
	if [ ! -f "$root/$file" ]; then
		complain "$file is written by a generator but not part of the tree: add it"
	elif ! cmp -s "$copy/$file" "$root/$file"; then
		complain "$file differs from what its generator writes: edit the generator or its input, not the file, and run the generator (the list in scripts/check-generated.sh)"
	fi
done < <(cd "$copy" && find . -type f -newer "$copy.stamp" -print0)
if [ $checked -eq 0 ] && [ $status -eq 0 ]; then
	complain "no generator wrote a file: nothing was compared"
fi
[ $status -eq 0 ] || exit 1
echo "generated: ${#generators[@]} generators write what the tree holds ($checked files written and compared)"
