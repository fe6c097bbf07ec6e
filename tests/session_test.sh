#!/usr/bin/env bash
# The README's run path end to end, on the display of the test run:
# scripts/session.sh starts u2c-sim and the real rigwell with DulmAudioDSP;
# the test switches the plug-in's connection on, moves it to the bus library
# (whose logger opens) and drags a control with real pointer events, finds
# the control's frames in the simulator's transfer log and their decoded
# lines in the logger's traffic pane, erases the EEPROM from the logger
# while the editor stays connected, closes the main window and checks the
# exit status, the saved session and that no process is left. Two more runs
# end with Ctrl-C (SIGINT to the whole process group, as a terminal sends
# it): one restores the connected session and is ended as it starts, one is
# ended while a menu of the editor is open.
#   session_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
src="$1"
bin="$2"
xd="$bin/tests/xdrive"
module="$bin/dulmmodule/DulmAudioDSP.so"
fail_shows=('session*.out')

# A private settings store, session file, single-instance lock and socket.
private_session_home "$scratch"

# Nothing of a finished session runs on: neither its group nor the
# simulator (which has a session of its own), and its socket is gone.
check_nothing_left() {
	local pid="$1"
	if pgrep -s "$pid" >/dev/null; then fail "processes of the session are left: $(pgrep -a -s "$pid")"; fi
	if pgrep -f -- "--socket $TMPDIR/" >/dev/null; then fail "the simulator is left running"; fi
	if compgen -G "$TMPDIR/u2c-sim.*" >/dev/null; then fail "the simulator's socket folder is left"; fi
}

# OUT transfers of the simulator's log at or after a wall-clock time (ms).
frames_since() {
	awk -v t="$1" '$1 >= t && $3 == "OUT"' "$QUORL_SIM_LOG" | wc -l
}
board_reached() {
	[ "$(frames_since 0)" -gt 0 ]
}

# shellcheck source=scripts/lib/settle.sh
source "$src/scripts/lib/settle.sh"
# shellcheck source=scripts/lib/boxes.sh
source "$src/scripts/lib/boxes.sh"

# Waits until the board has been sent no frame of work (the once-a-second
# checks go on) for half a second; fails after 50 s.
wait_quiet() {
	quiet_after_work "$QUORL_SIM_LOG" 0.5 100
}

now_ms() {
	date +%s%3N
}

# --- First run: connect, switch to the bus library's connection (its logger
# opens), drag a band's gain, close the main window. The logger's panes are
# read through the pane-dump module loaded into rigwell's toolkit.
panes="$scratch/panes.txt"
GTK_MODULES="$bin/tests/libkvpanedump.so" KV_PANE_DUMP="$panes" start_session 1
main="$("$xd" wait "Rigwell & Runner" 60)" || fail "the main window did not appear"
editor="$("$xd" wait --prefix "Quorl Audio DulmDSP" 30)" || fail "the editor window did not appear"
"$xd" drawn "$editor" 10 || fail "the editor draws nothing"
# Without a window manager both windows start at the top-left corner: the
# editor goes below the main window's menu bar.
"$xd" move "$editor" 0 60 || fail "cannot move the editor"

# Connectivity on: the plug-in finds the simulated board and chip through
# the bridge library.
read -r x y < <(centre $("$xd" layout-rect "$module" 177))
"$xd" click "$editor" "$x" "$y" || fail "no pointer events"
within 10 board_reached || fail "switching the connection on sent nothing to the board"
close_patch_file_box || fail "the missing patch file was not reported"
wait_quiet || fail "the transfer log never went quiet"

# Utilities, "Set Connection to Terovan Device (Debug)" (the fourth item):
# the connection goes through the bus library, whose logger opens.
choose_utility 4
close_patch_file_box || fail "the missing patch file was not reported (bus library)"
logger="$("$xd" wait --prefix "Terovan DulmLogger" 30)" || fail "the logger window did not appear"
"$xd" move "$logger" 239 435 || fail "cannot move the logger"
settle_after_checks "$QUORL_SIM_LOG" || fail "the connection switch never ended"
within 5 grep -qs "Chip Hardware Ver: QX410x" "$panes" || fail "the logger does not show the chip"

# The first band on, its gain dragged up: the band's frames reach the board
# and the logger names them, with the new gain.
read -r x y < <(centre $("$xd" layout-rect "$module" 0))
"$xd" click "$editor" "$x" "$y"
wait_quiet || fail "the transfer log never went quiet"
read -r x y < <(centre $("$xd" layout-rect "$module" 2))
before="$(now_ms)"
"$xd" drag "$editor" "$x" "$y" $((x + 30)) "$y" >/dev/null || fail "no pointer events"
gain_lines() {
	local n
	n="$(grep -c '// Gain: [1-9]' "$panes" 2>/dev/null)" || true
	echo "${n:-0}"
}
gain_raised() {
	[ "$(gain_lines)" -gt 0 ]
}
within 5 gain_raised || true
band_frames="$(awk -v t="$before" '$1 >= t && $3 == "OUT" && / 00 A1 05$/' "$QUORL_SIM_LOG" | wc -l)"
[ "$band_frames" -gt 0 ] || fail "the drag sent no band frames to the board"
gain_raised || fail "the logger shows no raised gain: $(grep -c 'Load PEQ Start' "$panes") band loads"

# An EEPROM erase from the logger, with the editor open and connected: the
# erase holds the bus library's lock for its whole length while the host's
# timers go on (the plug-in's once-a-second device check, which the busy bus
# refuses). The erase runs to its end, its box comes up, and the session goes
# on: the editor keeps its connection and its checks reach the chip again.
button_centre() { # ID: the logger button's centre in the logger window
	awk -v id="#$1" 'index($0, "@@ Terovan DulmLogger") == 1 && $(NF - 4) == id {
		print $(NF - 3) + int($(NF - 1) / 2), $(NF - 2) + int($NF / 2); exit }' "$panes" 2>/dev/null
}
erase_shown() {
	[ -n "$(button_centre 1011)" ]
}
within 5 erase_shown || true
read -r x y < <(button_centre 1011) || fail "the logger shows no Erase button"
"$xd" move "$logger" 239 435 || fail "cannot raise the logger"
"$xd" click "$logger" "$x" "$y" || fail "no pointer events"
# The erase ends with its box: "Erase EEPROM device" when it went through,
# "EEPROM Write" when a write failed.
box=""
title=""
for _ in $(seq 60); do
	for title in "Erase EEPROM device" "EEPROM Write"; do
		box="$("$xd" wait "$title" 0 2>/dev/null)" && break 2
	done
	sleep 1
done
[ -n "$box" ] || fail "the erase never ended: the session hangs"
box_text() {
	sed -n "s/^-- $1: //p" "$panes" 2>/dev/null | tr '\n' ' '
}
[ "$title" = "Erase EEPROM device" ] ||
	fail "the erase failed: its box is \"$title\": $(box_text "$title")"
within 5 grep -qs -- "-> Erase EEPROM device ... " "$panes" || fail "the logger does not show the erase"
# The box's caption is the same for a failed verify: the logger's steps say
# whether the erased device read back erased.
erase_verified() {
	awk '/-> Erase EEPROM device \.\.\. Done\./ { erased = 1 }
		erased && /-> Verify \.\.\. Done\./ { verified = 1 } END { exit !verified }' "$panes" 2>/dev/null
}
within 5 erase_verified || fail "the erase did not verify: $(grep -o -- '-> [A-Z][^>]*' "$panes" | tail -4 | tr '\n' '|')"
"$xd" close "$box" || fail "cannot close the erase box"
"$xd" drawn "$editor" 10 || fail "the editor draws nothing after the erase"
# The editor's once-a-second check reaches the chip again.
after="$(now_ms)"
chip_alive() {
	[ "$(awk -v t="$after" '$1 >= t && $3 == "OUT" && / 73 03 00 00 00 .. B7 ..$/' "$QUORL_SIM_LOG" | wc -l)" -gt 0 ]
}
# What the chip was sent since a time (ms), for a failure's message: each
# command's three bytes (the board's C6 frames) with its second since then,
# runs of the same command counted; and the message boxes open now.
chip_story() { # since
	awk -v t="$1" '$1 >= t && $3 == "OUT" && $4 == "C6" {
		printf "%.1fs %s %s %s\n", ($1 - t) / 1000, $(NF - 2), $(NF - 1), $NF }' "$QUORL_SIM_LOG" |
		uniq -c -f 1 | tail -60 | sed 's/^ */  /'
	echo "  boxes open: $(sed -n 's/^-- //p' "$panes" 2>/dev/null | tr '\n' ' ')"
}
within 10 chip_alive || fail "the editor lost its chip during the erase; sent since the erase's end:
$(chip_story "$after")"

# Closing the logger only hides it; choosing the ticked Utilities item
# "Set Connection to Terovan Device (Debug)" again shows it again.
"$xd" close "$logger" || fail "cannot close the logger"
logger_hidden() {
	! "$xd" wait --prefix "Terovan DulmLogger" 0 >/dev/null 2>&1
}
within 5 logger_hidden || fail "the logger's close box did not hide it"
again="$(now_ms)"
choose_utility 4
"$xd" wait --prefix "Terovan DulmLogger" 30 >/dev/null ||
	fail "choosing the connection in use again did not show the logger"
# The link opened anew reset the chip: the plug-in configures it again, to
# its end ("Setup Completed").
close_patch_file_box || fail "the chip was not configured again after the logger came back"
settle_after_checks "$QUORL_SIM_LOG" || fail "the connection never settled after the logger came back"
[ "$(awk -v t="$again" '$1 >= t && $3 == "OUT" && / 00 AC 00$/' "$QUORL_SIM_LOG" | wc -l)" -gt 0 ] ||
	fail "the chip was left unconfigured after the logger came back"
after="$(now_ms)"
within 10 chip_alive || fail "the editor lost its chip when the logger came back; sent since the logger was asked for:
$(chip_story "$again")"

"$xd" close "$main" || fail "cannot close the main window"
wait_session "$session"
[ "$status" = 0 ] || fail "the session ended with $status"
check_nothing_left "$session"
grep -q "<FileID Value=\"$module\"/>" "$prefs" || fail "the session file does not hold the plug-in"
[ -f "$QUORL_SIM_LOG" ] || fail "the transfer log is gone"
grep -q "simulator stopped; its transfer log: $QUORL_SIM_LOG" "$scratch/session1.out" ||
	fail "the script did not say where the transfer log is"

# --- The last session restored at the start, connected: the connection's
# full run reports the missing patch file in a box over the editor, as a
# Connect clicked by hand does; nothing of it goes to the terminal.
sed -i 's|<LoadPrevSession Value="false"/>|<LoadPrevSession Value="true"/>|' "$prefs"
start_session R
main="$("$xd" wait "Rigwell & Runner" 60)" || fail "the main window did not appear (restored run)"
box="$("$xd" wait "POP File" 60)" ||
	fail "the restored session's missing patch file was not shown in a box"
"$xd" close "$box" || fail "cannot close the patch file box (restored run)"
if grep -q '^POP File' "$scratch/sessionR.out"; then
	fail "the restored session's patch file message went to the terminal"
fi
"$xd" close "$main" || fail "cannot close the main window (restored run)"
wait_session "$session"
[ "$status" = 0 ] || fail "the restored session ended with $status"
check_nothing_left "$session"

# --- Second run: the last session restored, connected, and Ctrl-C in the
# terminal as soon as the main window shows, while the plug-in's box about
# the missing patch file still waits to be shown: everything ends cleanly.
sed -i 's|<LoadPrevSession Value="false"/>|<LoadPrevSession Value="true"/>|' "$prefs"
touch -d '1 hour ago' "$prefs"
marker="$(stat -c %Y "$prefs")"
start_session 2
"$xd" wait "Rigwell & Runner" 60 >/dev/null || fail "the main window did not appear (second run)"
kill -INT -- "-$session"
wait_session "$session"
[ "$status" = 0 ] || fail "Ctrl-C ended the session with $status"
check_nothing_left "$session"
[ "$(stat -c %Y "$prefs")" -gt "$marker" ] || fail "Ctrl-C did not save the session"

# --- Third run: Ctrl-C while the editor's Utilities menu is open.
sed -i 's|<LoadPrevSession Value="true"/>|<LoadPrevSession Value="false"/>|' "$prefs"
start_session 3
"$xd" wait "Rigwell & Runner" 60 >/dev/null || fail "the main window did not appear (third run)"
editor="$("$xd" wait --prefix "Quorl Audio DulmDSP" 30)" || fail "the editor window did not appear (third run)"
"$xd" drawn "$editor" 10 || fail "the editor draws nothing (third run)"
"$xd" move "$editor" 0 60 || fail "cannot move the editor"
read -r x y < <(centre $("$xd" layout-rect "$module" Utilities))
"$xd" click "$editor" "$x" "$y"
"$xd" popup 10 || fail "the Utilities menu did not open (third run)"
kill -INT -- "-$session"
wait_session "$session"
[ "$status" = 0 ] || fail "Ctrl-C with the Utilities menu open ended the session with $status"
check_nothing_left "$session"
pass "the README's run path, end to end"
