# shellcheck shell=bash
# Sourced by the leak check's test scripts: the probe's output in a file
# removed at the exit; `fail`, which says why and shows that output; and
# `run`, which runs the probe (`probe`) with the arguments given, its
# output in that file and its status in `status`.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
fail() {
	echo "FAIL: $*" >&2
	cat "$out" >&2
	exit 1
}
run() {
	status=0
	"$probe" "$@" >"$out" 2>&1 || status=$?
}
