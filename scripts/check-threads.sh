#!/usr/bin/env bash
# Proves the thread map (docs/ARCHITECTURE.md, section "Threads", its table
# of objects) against the code. It lists every lock, condition, atomic and
# thread-local object of the product code from what the compiler saw: the
# debug information of every object of the program targets (the sanitizer
# tree builds their code with -g; scripts/lib/sync-objects.pl reads each
# class member, static member, namespace and function variable whose type
# is one, through typedefs, qualifiers, arrays, the standard holders of a
# value (std::optional, std::pair, std::tuple, std::variant) and a class's
# bases, and every thread-local variable). It fails when
#   - such an object has no row (by its name: Class::member,
#     namespace::variable, Function::variable, anonymous namespaces left
#     out; a name two files declare each for itself is followed by its
#     file: "gMutex (platform/registry/src/KVRegistry.cpp)"), or a row
#     names one the code no longer declares;
#   - a row names no test, or a test (a program, or a test by its name, `*`
#     for any part) that CTest of the built tree does not know or that is
#     not labelled tsan (the labels as CTest has them, so that a program
#     whose label was taken out fails here, not silently in scripts/tsan.sh);
#   - a row says "one thread" (or "the main thread only", "a single
#     thread"...) of a lock, condition or atomic: such an object
#     exists to be shared, and only a thread-local object (each thread its
#     own) may be given one thread.
# What it does not prove: that the named test drives the object from two
# threads (the tests' own failure with the lock taken out shows that), nor
# objects reached only through the heap (a std::mutex made by new or held
# in a container is not a declared variable).
# scripts/check-threads.pending lists objects that have no row, each with
# why (a lock no second thread of ours reaches, a race no test can show):
# each is named in the log with its reason; one without a reason, or with a
# row, fails.
#   scripts/check-threads.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd)" || {
	echo "threads: no build tree at ${1:-$root/build}: nothing was checked" >&2
	exit 1
}
cd "$root"
map="docs/ARCHITECTURE.md"

# shellcheck source=lib/program-objects.sh
. "$root/scripts/lib/program-objects.sh"
kv_program_objects threads "$build" "$root" || exit 1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Each object's declarations, "object|kind|name|file:line" (the debug
# information of a source with the toolkit's headers is some megabytes of
# text), kept in the build tree by the object's content
# (scripts/lib/cached-syncs.pl): a run after the first reads only the
# objects built again, KV_JOBS at a time.
if ! for entry in "${program_objects[@]}"; do printf '%s\n' "${entry%%|*}"; done | LC_ALL=C sort -u |
	perl "$root/scripts/lib/cached-syncs.pl" "$build/.kv-threads-cache" "${KV_JOBS:-$(nproc)}" \
		"$build" "$root" "$built_from" >"$work/found"; then
	echo "threads: the objects' declarations could not be read: nothing was checked" >&2
	exit 1
fi

(cd "$build" && ctest --show-only=json-v1) >"$work/tests"
read -r count faults < <(perl "$root/scripts/lib/thread-map.pl" "$work/found" "$map" "$work/tests" "$build" \
	"$root/scripts/check-threads.pending")
if [ "$faults" -gt 0 ]; then
	echo "threads: $faults fault(s) in the thread map of $map against the code (table \"objects | reached by | under ThreadSanitizer\")" >&2
	exit 1
fi
echo "threads: $count locks, conditions, atomics and thread-local objects of ${#program_objects[@]} objects of $program_targets program targets each have their row and tsan-labelled test"
