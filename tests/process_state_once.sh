#!/usr/bin/env bash
# The process's state lives once, in libkvprocess.so: the ending signals'
# handler and its registry of temporary files, the "ending" flag, the count
# of files being made, the temporary folders held, the trace's lock and its
# lines said once, the file dialogs' service and the bell. Fails when an
# object of it (a variable, or the guard of one, in kvEnding:: or
# kvProcess::) is defined in two of the shipped objects given.
#   process_state_once.sh shipped-object...
set -euo pipefail
if [ $# -lt 2 ]; then
	echo "usage: $0 shipped-object..." >&2
	exit 2
fi
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
found="$scratch/found"
: >"$found"
for object in "$@"; do
	if [ ! -f "$object" ]; then
		echo "no such object: $object" >&2
		exit 2
	fi
	# The data symbols (initialised, zeroed, read-only, unique), the
	# locals included: a module's own copy is hidden, not absent.
	nm -C --defined-only "$object" |
		awk -v object="$(basename "$object")" '
			$2 ~ /^[bBdDgGrRsSuV]$/ {
				name = $0; sub(/^[^ ]* [^ ]* /, "", name)
				if (name ~ /(kvEnding|kvProcess)::/) print name "\t" object
			}' | sort -u >>"$found"
done
twice=$(cut -f1 "$found" | sort | uniq -d)
if [ -n "$twice" ]; then
	where=""
	while IFS= read -r name; do
		where+=$'\n'"  $name: $(awk -F'\t' -v n="$name" '$1 == n { print $2 }' "$found" | paste -sd' ')"
	done <<<"$twice"
	fail "the process's state is defined in more than one shipped object:$where"
fi
grep -q 'kvEnding::' "$found" || fail "the ending signals' state is in none of the shipped objects given"
pass "the process's state is in one shipped object: $(grep 'kvEnding::' "$found" | cut -f2 | sort -u)"
