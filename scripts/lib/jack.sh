# shellcheck shell=bash
# kv_start_jack NAME LOG: starts a JACK server named NAME on the dummy
# driver, at the host's session rate (PortAudio opens JACK only at the
# server's rate), as the default server of what runs next; sets jack_pid.
# Fails, with the server's own words from LOG, when it does not come up.
kv_start_jack() { # name log
	export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER="$1"
	jackd --no-realtime -n "$1" -d dummy -r 44100 -p 256 >"$2" 2>&1 &
	jack_pid=$!
	if ! jack_wait -w -t 10 >/dev/null 2>&1; then
		echo "The JACK server did not come up:" >&2
		cat "$2" >&2
		return 1
	fi
}
