#!/usr/bin/env bash
# A command-line render through the plug-in maps no window library and no
# audio library: `rigwell -c` renders a short WAV file through DulmAudioDSP
# (the cancellation test, the file as its own reference; no display, no
# board) and the dynamic loader's record of the run names none of the
# toolkit's libraries (wx, GTK, GDK, GL, X11) and none of the audio system's
# (PortAudio, PortMidi, ALSA, JACK: the render plays nothing), while it
# names the plug-in and its bus libraries.
#   command_line_libraries_test.sh RIGWELL MODULE_FOLDER
set -euo pipefail
rigwell="$1"
folder="$2"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# One second of a 440 Hz tone, 44.1 kHz stereo 16-bit.
python3 - "$scratch/in.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    frames = bytearray()
    for i in range(44100):
        v = int(8000 * math.sin(2 * math.pi * 440 * i / 44100))
        frames += struct.pack("<hh", v, v)
    w.writeframes(bytes(frames))
PY
mkdir -p "$scratch/out" "$scratch/registry" "$scratch/config"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u TEROVAN_U2C_SOCKET \
	QUORL_REGISTRY_DIR="$scratch/registry" XDG_CONFIG_HOME="$scratch/config" \
	LD_DEBUG=files LD_DEBUG_OUTPUT="$scratch/ld" \
	"$rigwell" -c -s -n PQ5S -p "$folder" -f "$scratch/in.wav" -r "$scratch/in.wav" -o "$scratch/out" \
	>"$scratch/run.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/run.out" >&2; fail "rigwell -c ended $status"; }
compgen -G "$scratch/out/*.wav" >/dev/null || { cat "$scratch/run.out" >&2; fail "no output file"; }

# Every object the run mapped (the program's one process: -c runs in
# place). A look-up of a module already there (RTLD_NOLOAD) maps nothing:
# only the objects the loader made a link map for count.
loaded="$scratch/loaded.txt"
cat "$scratch"/ld.* | sed -n 's/.*file=\([^ ]*\) \[[0-9]*\];  generating link map.*/\1/p' |
	sort -u >"$loaded"
count=$(wc -l <"$loaded")
echo "libraries loaded: $count"
grep -q '/DulmAudioDSP\.so$' "$loaded" || fail "the plug-in was not loaded"
grep -q 'libbusgate_c\.so$' "$loaded" || fail "the bus library was not loaded"
if grep -E '(^|/)lib(wx_|gtk-3|gdk-3|gdk_pixbuf|GL|GLX|X11|xcb|cairo|pango|QuorlGUILib|busgate_logger|DulmAudioDSPEditor)' "$loaded" >"$scratch/windowed.txt"; then
	echo "window libraries loaded by a command-line run:" >&2
	cat "$scratch/windowed.txt" >&2
	fail "$(wc -l <"$scratch/windowed.txt") window libraries mapped"
fi
if grep -E '(^|/)lib(portaudio|portmidi|porttime|asound|jack)\.' "$loaded" >"$scratch/audio.txt"; then
	echo "audio libraries loaded by a render that plays nothing:" >&2
	cat "$scratch/audio.txt" >&2
	fail "$(wc -l <"$scratch/audio.txt") audio libraries mapped"
fi
echo "PASS"
