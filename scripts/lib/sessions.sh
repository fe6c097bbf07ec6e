# shellcheck shell=bash
# Ending the sessions (scripts/session.sh, each in a process group of its
# own) that a test script started, for its exit trap.

# Asks each session's group to end (rigwell ends as on Ctrl-C, and the
# script then stops its simulator, which runs in a session of its own); what
# is still running 10 s later is killed.
stop_sessions() {
	local s
	[ "$#" -gt 0 ] || return 0
	for s in "$@"; do
		kill -TERM -- "-$s" 2>/dev/null || true
	done
	for _ in $(seq 100); do
		for s in "$@"; do
			kill -0 -- "-$s" 2>/dev/null && continue 2
		done
		return 0
	done
	for s in "$@"; do
		kill -KILL -- "-$s" 2>/dev/null || true
	done
}
