# shellcheck shell=bash
# The sessions (scripts/session.sh, each in a process group of its own) that
# a test script starts: a home of their own, and their end in its exit trap.

# Gives the sessions a settings store, session file, single-instance lock,
# socket and transfer log of their own below the folder $1, with session
# preferences that do not restore the last session; sets `prefs` to their
# file. The session is saved at exit because its file existed at the start.
private_session_home() {
	export XDG_CONFIG_HOME="$1/config" TMPDIR="$1/tmp" XDG_RUNTIME_DIR="$1/tmp"
	export QUORL_SIM_LOG="$1/transfers.log"
	mkdir -p "$TMPDIR"
	chmod 700 "$TMPDIR"
	prefs="$XDG_CONFIG_HOME/Quorl Audio/Preferences/Rigwell_SetupPreferences"
	mkdir -p "$(dirname "$prefs")"
	cat >"$prefs" <<'EOF'
<RigwellPrefs>
	<SetupFlagsHeader>
		<LoadPrevSession Value="false"/>
		<UseVellixPlugins Value="false"/>
	</SetupFlagsHeader>
</RigwellPrefs>
EOF
}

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
