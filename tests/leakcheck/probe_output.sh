# shellcheck shell=bash
# Sourced by the leak check's test scripts: the probe's output in a file
# removed at the exit, and `fail`, which says why and shows that output.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
fail() {
	echo "FAIL: $*" >&2
	cat "$out" >&2
	exit 1
}
