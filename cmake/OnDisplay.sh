#!/usr/bin/env bash
# Runs a test's command (the arguments) on its display. A test that drives
# a display with pointer and key events (KV_DISPLAY_TEST=1, set by
# KV_ON_A_DISPLAY in cmake/KvHelpers.cmake) runs on the display CTest
# handed it (scripts/lib/displays.sh lists them); run without one (ctest by
# hand, with no resource file), it waits for the other such tests of this
# source tree and runs alone on $DISPLAY. Any other command runs as it is.
set -u
if [ "${KV_DISPLAY_TEST:-0}" = 1 ] && [ -z "${KV_DISPLAY_HELD:-}" ]; then
	if [ -n "${CTEST_RESOURCE_GROUP_COUNT:-}" ]; then
		given="${CTEST_RESOURCE_GROUP_0_DISPLAY:-}"
		if ! [[ "$given" =~ ^id:d([0-9]+),slots:1$ ]]; then
			echo "FAIL: CTest handed this test no display it knows (\"$given\")" >&2
			exit 1
		fi
		export DISPLAY=":${BASH_REMATCH[1]}"
	else
		KV_DISPLAY_HELD=1 exec flock "${BASH_SOURCE[0]}" "$@"
	fi
fi
exec "$@"
