#!/usr/bin/env bash
# A command-line render through the plug-in maps no window library, no
# audio library and no USB library: `rigwell -c` renders a short WAV file
# through DulmAudioDSP (the cancellation test, the file as its own
# reference; no display, no board) and the dynamic loader's record of the
# run names none of the toolkit's libraries (wx, GTK, GDK, GL, X11), none of
# the audio system's (PortAudio, PortMidi, ALSA, JACK: the render plays
# nothing) and neither libusb nor the udev library under it (the render
# looks for no board) and none of the plug-in's bridge libraries (the bus
# library, the USB-to-I2C bridge's and the I2C adapter's: the render never
# connects), while it names the plug-in.
# The same holds for a batch file of such lines (`rigwell -c -s -b FILE`),
# which runs in place; a batch with a line that opens editors (-g) goes to
# the windowed program.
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
render=(-n PQ5S -p "$folder" -f "$scratch/in.wav" -r "$scratch/in.wav" -o "$scratch/out")

# Runs rigwell with the arguments, its dynamic loader's record in
# $scratch/NAME, and lists in $scratch/NAME.txt every object the run mapped
# (the run's one process, the windowed program's too when it is handed
# over: exec keeps the process). A look-up of a module already there
# (RTLD_NOLOAD) maps nothing: only the objects the loader made a link map
# for count. Sets $status to the run's exit status.
traced_run() {
	local name="$1"
	shift
	mkdir -p "$scratch/$name"
	status=0
	env -u DISPLAY -u WAYLAND_DISPLAY -u TEROVAN_U2C_SOCKET \
		QUORL_REGISTRY_DIR="$scratch/registry" XDG_CONFIG_HOME="$scratch/config" \
		LD_DEBUG=files LD_DEBUG_OUTPUT="$scratch/$name/ld" \
		"$rigwell" "$@" >"$scratch/$name.out" 2>&1 || status=$?
	cat "$scratch/$name"/ld.* | sed -n 's/.*file=\([^ ]*\) \[[0-9]*\];  generating link map.*/\1/p' |
		sort -u >"$scratch/$name.txt"
}

window_libraries='(^|/)lib(wx_|gtk-3|gdk-3|gdk_pixbuf|GL|GLX|X11|xcb|cairo|pango|QuorlGUILib|busgate_logger|DulmAudioDSPEditor)'

# The run's list names the plug-in and no window or audio library.
expect_command_line_libraries() {
	local what="$1" loaded="$scratch/$2.txt"
	echo "$what: libraries loaded: $(wc -l <"$loaded")"
	grep -q '/DulmAudioDSP\.so$' "$loaded" || fail "$what: the plug-in was not loaded"
	if grep -E '(^|/)lib(busgate_c|TerovanU2C|i2cbrdg)\.so$' "$loaded" >"$scratch/bridges.txt"; then
		echo "bridge libraries loaded by $what, which never connects:" >&2
		cat "$scratch/bridges.txt" >&2
		fail "$what: $(wc -l <"$scratch/bridges.txt") bridge libraries mapped"
	fi
	if grep -E "$window_libraries" "$loaded" >"$scratch/windowed.txt"; then
		echo "window libraries loaded by $what:" >&2
		cat "$scratch/windowed.txt" >&2
		fail "$what: $(wc -l <"$scratch/windowed.txt") window libraries mapped"
	fi
	if grep -E '(^|/)lib(portaudio|portmidi|porttime|asound|jack)\.' "$loaded" >"$scratch/audio.txt"; then
		echo "audio libraries loaded by $what, which plays nothing:" >&2
		cat "$scratch/audio.txt" >&2
		fail "$what: $(wc -l <"$scratch/audio.txt") audio libraries mapped"
	fi
	if grep -E '(^|/)lib(usb-1\.0|udev)\.' "$loaded" >"$scratch/usb.txt"; then
		echo "USB libraries loaded by $what, which looks for no board:" >&2
		cat "$scratch/usb.txt" >&2
		fail "$what: $(wc -l <"$scratch/usb.txt") USB libraries mapped"
	fi
}

traced_run render -c -s "${render[@]}"
[ "$status" -eq 0 ] || { cat "$scratch/render.out" >&2; fail "rigwell -c ended $status"; }
compgen -G "$scratch/out/*.wav" >/dev/null || { cat "$scratch/render.out" >&2; fail "no output file"; }
expect_command_line_libraries "a command-line render" render

# A batch of two render lines, each with its test index.
rm -f "$scratch/out"/*.wav
quoted=""
for a in "${render[@]}"; do quoted+=" \"$a\""; done
printf -- '-c -i 1%s\n-c -i 2%s\n' "$quoted" "$quoted" >"$scratch/batch.txt"
traced_run batch -c -s -p "$folder" -b "$scratch/batch.txt"
[ "$status" -eq 0 ] || { cat "$scratch/batch.out" >&2; fail "rigwell -c -s -b ended $status"; }
[ "$(grep -c 'Cancellation Test Results' "$scratch/batch.out")" -eq 2 ] ||
	{ cat "$scratch/batch.out" >&2; fail "the batch did not render both lines"; }
expect_command_line_libraries "a batch of command-line renders" batch

# A batch with a line that opens editors is the windowed program's (which,
# without a display, says that its editors cannot be made).
printf -- '-c -i 1%s\n-c -g -n PQ5S -p "%s"\n' "$quoted" "$folder" >"$scratch/gui-batch.txt"
traced_run gui-batch -c -s -p "$folder" -b "$scratch/gui-batch.txt"
grep -Eq '(^|/)libwx_' "$scratch/gui-batch.txt" ||
	{ cat "$scratch/gui-batch.out" >&2; fail "a batch with a -g line did not go to the windowed program"; }
echo "PASS"
