# shellcheck shell=bash
# shellcheck disable=SC2154 # the session tests set src, bin, xd, module and editor
# The frame of the shell tests in tests/: each sources it first, after
# `set -euo pipefail`:
#   . "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
#
# scratch            a folder of the test's own, removed at its end (also
#                    when INT, TERM or HUP ends it);
# at_exit COMMAND    more to undo at the end, before the folder goes;
# fail MESSAGE       says "FAIL: MESSAGE", shows what the test's commands
#                    printed (fail_shows), and ends the test with status 1;
# pass MESSAGE       the test's last line;
# expect_run         runs a command with its output in $scratch/out and
#                    fails unless it ended as expected;
# says, never_says   what that output says;
# within             waits for an event, with a bound;
# running, ended     whether a process runs;
# stand_in           writes a stand-in program.
# The tests that drive the real programs (scripts/session.sh) on a display
# find their sessions' frame at the end.

scratch="$(mktemp -d)"
# Commands (as text, run by eval) for the test's end, the last given first.
kv_test_at_exit=()
at_exit() { # command
	kv_test_at_exit=("$1" "${kv_test_at_exit[@]}")
}
kv_test_end() {
	local command
	for command in "${kv_test_at_exit[@]}"; do
		eval "$command" || true
	done
	rm -rf "$scratch" || true
}
trap kv_test_end EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The files below $scratch (patterns) a failure shows: $scratch/out as it
# stands, any other under its name.
fail_shows=(out)
fail() { # message
	local pattern file
	echo "FAIL: $*" >&2
	for pattern in "${fail_shows[@]}"; do
		for file in "$scratch"/$pattern; do
			[ -f "$file" ] || continue
			[ "$file" = "$scratch/out" ] || echo "--- ${file#"$scratch"/}" >&2
			# Without what the sound libraries say on a machine with no
			# sound card and no JACK server of their choosing.
			grep -v '^ALSA\|^Jack\|^Cannot connect\|jack server' "$file" >&2 || true
		done
	done
	exit 1
}

pass() { # message
	echo "PASS: $*"
}

# Runs COMMAND with both its streams in $scratch/out; fails unless it ended
# as EXPECTED says: 0, in success; any other number, in a failure (whatever
# its status). LABEL names the command in the failure.
expect_run() { # expected label command...
	local expected="$1" label="$2" status=0
	shift 2
	"$@" >"$scratch/out" 2>&1 || status=$?
	if [ "$expected" = 0 ] && [ "$status" != 0 ]; then fail "$label failed ($status)"; fi
	if [ "$expected" != 0 ] && [ "$status" = 0 ]; then fail "$label passed"; fi
	return 0
}

# $scratch/out holds TEXT (as it stands, not a pattern), or else the test
# fails, with WHY or else a message naming TEXT.
says() { # text [why]
	grep -qF -- "$1" "$scratch/out" || fail "${2:-the output does not say \"$1\"}"
}
# ... or holds it not.
never_says() { # text [why]
	if grep -qF -- "$1" "$scratch/out"; then fail "${2:-the output says \"$1\"}"; fi
}

# The wait for an event: runs COMMAND, which checks for it once, every tenth
# of a second until it succeeds, for about SECONDS (a whole number) at the
# most; fails if it never did.
within() { # seconds command...
	local tries=$(($1 * 10))
	shift
	while ! "$@"; do
		tries=$((tries - 1))
		[ "$tries" -gt 0 ] || return 1
		sleep 0.1
	done
}

# True while the process runs (a finished child stays a zombie until waited).
running() { # pid
	[ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}
ended() { # pid
	! running "$1"
}

# Writes the program FILE that stands in for a real one, from the lines
# given or else from its standard input, below a "#!/bin/sh" line unless the
# text begins with a "#!" line of its own; makes it executable.
stand_in() { # file [line...]
	local file="$1" text
	shift
	if [ $# -gt 0 ]; then text="$(printf '%s\n' "$@")"; else text="$(cat)"; fi
	[[ $text == '#!'* ]] || text="#!/bin/sh"$'\n'"$text"
	printf '%s\n' "$text" >"$file"
	chmod +x "$file"
}

# --- Sessions of the real programs ------------------------------------------
# The sessions (scripts/session.sh of the build $bin, each in a process group
# of its own) that a test starts: a home of their own, their start, their
# end, and the editor driven with the window driver $xd.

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

# Starts a session in a process group of its own, its output in
# $scratch/sessionNAME.out; `session` is its id, `sessions` lists all. Those
# still running at the test's end are stopped (stop_sessions).
sessions=()
start_session() { # name
	# shellcheck disable=SC2016 # expanded at the end
	[ ${#sessions[@]} -gt 0 ] || at_exit 'stop_sessions "${sessions[@]}"'
	setsid "$src/scripts/session.sh" "$bin" >"$scratch/session$1.out" 2>&1 </dev/null &
	session="$!"
	sessions+=("$session")
}

# Sets `status` to the exit status of the session; fails when it does not
# end within 60 s.
wait_session() { # session
	within 60 ended "$1" || fail "the session did not end"
	status=0
	wait "$1" || status=$?
}

# Asks each session's group to end (rigwell ends as on Ctrl-C, and the
# script then stops its simulator, which runs in a session of its own); what
# is still running 10 s later is killed.
stop_sessions() { # session...
	local s
	[ "$#" -gt 0 ] || return 0
	for s in "$@"; do
		kill -TERM -- "-$s" 2>/dev/null || true
	done
	within 10 groups_ended "$@" && return 0
	for s in "$@"; do
		kill -KILL -- "-$s" 2>/dev/null || true
	done
}
groups_ended() { # group...
	local s
	for s in "$@"; do
		if kill -0 -- "-$s" 2>/dev/null; then return 1; fi
	done
}

centre() { # top left bottom right -> x y
	echo $((($2 + $4) / 2)) $((($1 + $3) / 2))
}

# The item N (1 is the first) of the Utilities menu of the editor window
# $editor (of the plug-in module $module), chosen with keys.
choose_utility() { # N
	local keys=() top left bottom right
	read -r top left bottom right < <("$xd" layout-rect "$module" Utilities)
	"$xd" click "$editor" $(((left + right) / 2)) $(((top + bottom) / 2)) || fail "no pointer events"
	# The menu takes the keyboard before it shows.
	"$xd" popup 10 || fail "the Utilities menu did not open"
	for _ in $(seq "$1"); do keys+=(Down); done
	"$xd" keys "${keys[@]}" Return
}
