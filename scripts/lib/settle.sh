# shellcheck shell=bash
# Sourced by scripts that drive a session against u2c-sim.
#
# work_frames LOG: how many frames the board was sent that are neither reads
# nor the once-a-second device checks (the plug-in's, and the bus library's
# version and status reads): the frames of some work.
work_frames() {
	awk '$3 == "OUT" && $4 != "C5" && !/ (14 B7|00 B7|00 B8) 00$|00 B1 0A$/' "$1" | wc -l
}

# quiet_after_work LOG SECONDS TRIES: waits until no frame of work came for
# SECONDS; fails after TRIES looks. The checks go on meanwhile, however slow
# the machine: they do not count.
quiet_after_work() {
	local log="$1" pause="$2" tries="$3" last=-1 now
	for _ in $(seq "$tries"); do
		now="$(work_frames "$log")"
		[ "$now" = "$last" ] && return 0
		last="$now"
		sleep "$pause"
	done
	return 1
}

# settle_after_checks LOG: waits (bounded) until the board has seen nothing
# but reads and the once-a-second device checks for 1.2 s. After a connection
# switch, the reset that the first check runs (the factory values included)
# is over. Fails when the board is still busy after 48 s.
settle_after_checks() {
	quiet_after_work "$1" 1.2 40
}
