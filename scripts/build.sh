#!/usr/bin/env bash
# Installs the Debian packages, configures and builds the project.
#   scripts/build.sh [test|release]   (default: test)
# "test" is the sanitizer build in build/, "release" the optimised build in
# build-release/ (benchmarks included). KV_JOBS limits the parallel jobs
# (default: one per core).
# A tree is configured once: a later call only builds what changed (the
# build itself configures again when a CMakeLists.txt changed). The packages
# are installed and the tree configured again when the tree's options or
# the package list differ from those it was configured with.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-test}"

case "$kind" in
test)
	dir="$root/build"
	# -g1: line tables and function names, all a sanitizer's report and a
	# backtrace need, at about two thirds of -g's compile time.
	flags=(-DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_TESTS=ON
		-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKV_WARNINGS_AS_ERRORS=ON)
	;;
release)
	dir="$root/build-release"
	flags=(-DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON
		-DKV_WARNINGS_AS_ERRORS=ON)
	;;
*)
	echo "usage: $0 [test|release]" >&2
	exit 2
	;;
esac

# shellcheck source=lib/configure.sh
. "$root/scripts/lib/configure.sh"
# A tree is configured again, after the packages are installed, when the
# package list changed too.
configure_also="$(cat "$root/scripts/packages.txt")"
before_configure="$root/scripts/install-deps.sh"
configure_once "$dir" "${flags[@]}"
cmake --build "$dir" -j "${KV_JOBS:-$(nproc)}"
