#!/usr/bin/env bash
# Windows that open come to the front, under a window manager that keeps
# windows from stealing the focus (openbox, on a display of this test's own):
# the command list opened from the editor's Utilities menu and the logger
# opened by choosing the bus library's connection.
#   window_order_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
src="$1"
bin="$2"
xd="$bin/tests/xdrive"
module="$bin/dulmmodule/DulmAudioDSP.so"

for program in Xvfb openbox; do
	if ! command -v "$program" >/dev/null; then
		echo "SKIP: $program is not installed"
		exit 77
	fi
done

fail_shows=('*.out')
# The display and its window manager, ended after the sessions on it.
pids=()
at_exit 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done'

# A display of its own: the window manager must not reach the windows of the
# other display tests.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.out" 2>&1 &
pids+=("$!")
within 10 test -s "$scratch/display" || fail "the virtual display did not start"
export DISPLAY=":$(head -n1 "$scratch/display")"
openbox >"$scratch/openbox.out" 2>&1 &
pids+=("$!")
"$xd" wm 20 || fail "the window manager did not start"

private_session_home "$scratch"

# shellcheck source=scripts/lib/boxes.sh
source "$src/scripts/lib/boxes.sh"

# Fails unless window $1 ends up stacked above window $2.
expect_above() {
	within 5 "$xd" above "$1" "$2" || fail "$3"
}

start_session 1
main="$("$xd" wait "Rigwell & Runner" 60)" || fail "the main window did not appear"
editor="$("$xd" wait --prefix "Quorl Audio DulmDSP" 30)" || fail "the editor window did not appear"
"$xd" drawn "$editor" 10 || fail "the editor draws nothing"

# "Show Commander", the sixth item: the command list opens in front of the
# editor whose menu opened it.
choose_utility 6
commander="$("$xd" wait "DulmDSP Commander" 30)" || fail "the command list did not open"
expect_above "$commander" "$editor" "the command list opened behind the editor"
"$xd" close "$commander" || fail "cannot close the command list"

# The connection on, then moved to the bus library: its logger opens in
# front of the editor.
read -r x y < <(centre $("$xd" layout-rect "$module" 177))
"$xd" click "$editor" "$x" "$y" || fail "no pointer events"
close_patch_file_box || fail "the missing patch file was not reported"
choose_utility 4
close_patch_file_box || fail "the missing patch file was not reported (bus library)"
logger="$("$xd" wait --prefix "Terovan DulmLogger" 30)" || fail "the logger window did not appear"
expect_above "$logger" "$editor" "the logger opened behind the editor"
"$xd" close "$main" || fail "cannot close the main window"
wait_session "$session"
[ "$status" = 0 ] || fail "the session ended with $status"
pass "windows that open come to the front"
