# shellcheck shell=bash
# Whether the run is under CI: CI set to anything but empty, 0, false or no
# (as CI services set it). Under CI no stage may be left out and no test
# may skip itself for a reason CI should never meet (tests/ci_skips.txt).
kv_in_ci() {
	case "${CI:-}" in "" | 0 | false | False | FALSE | no) return 1 ;; esac
	return 0
}
