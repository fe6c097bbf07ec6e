# shellcheck shell=bash
# Sourced by the scripts that configure a build tree (needs $root).
#
# configure_once DIR OPTION...: configures the tree DIR with Ninja and the
# CMake options given, unless it was configured with those already (and with
# the same $configure_also, e.g. the package list it was built against) and
# its cache still holds them. A tree configured anew runs $before_configure
# first (e.g. the package install), when set. The file-API query of the
# layering check is laid before the configure, as CMake answers only
# queries it finds at its start. The tree's flags are then judged
# (tree_flags).
# shellcheck source=ci.sh
. "$(dirname "${BASH_SOURCE[0]}")/ci.sh"
configure_once() {
	local dir="$1"
	shift
	local stamp="$dir/.kv-configured" wanted
	wanted="$(printf '%s\n' "$@" "${configure_also:-}")"
	if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] &&
		tree_flags "$dir" given "$@" >/dev/null 2>&1; then
		tree_flags "$dir" "$@"
		return
	fi
	rm -f "$stamp"
	if [ -n "${before_configure:-}" ]; then
		echo "configure: $dir: checking the packages ($before_configure)"
		kv_saying_while "configure: $dir: checking the packages" "$before_configure"
	fi
	mkdir -p "$dir/.cmake/api/v1/query"
	: >"$dir/.cmake/api/v1/query/codemodel-v2"
	echo "configure: $dir: configuring ($*)"
	kv_saying_while "configure: $dir: configuring" cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
	echo "configure: $dir: configured"
	printf '%s\n' "$wanted" >"$stamp"
	tree_flags "$dir" "$@"
}

# kv_saying_while WHAT COMMAND...: runs the command, and says WHAT with the
# time taken every 30 s while it runs (on standard error, so that a caller's
# redirection of the command's output leaves it); its status is the
# command's. A configure under load takes minutes, with nothing printed.
kv_saying_while() {
	local what="$1" began=$SECONDS said=$SECONDS pid status=0
	shift
	"$@" &
	pid=$!
	while kill -0 "$pid" 2>/dev/null; do
		# By the clock: a second's sleep takes longer on a loaded machine.
		if [ $((SECONDS - said)) -ge 25 ]; then
			echo "$what: still at it after $((SECONDS - began)) s" >&2
			said=$SECONDS
		fi
		sleep 1
	done
	wait "$pid" || status=$?
	return "$status"
}

# The value of a tree's cache entry (empty: none); a cache that cannot be
# read is said, with the entry asked.
cache_entry() { # dir name
	sed -n "/^$2:[A-Z]*=/{s///p;q}" "$1/CMakeCache.txt" ||
		{
			echo "configure: $1/CMakeCache.txt: cannot read its entry $2" >&2
			return 1
		}
}

# tree_flags DIR [given] OPTION...: what a tree is built with, from its own
# cache. Each option given (-DNAME=VALUE) holds its value there; the flags
# a tree's first configure takes from the environment (CFLAGS, CXXFLAGS,
# LDFLAGS, a toolchain file), which no later configure changes, are empty.
# Each one that is not is named; under CI (scripts/lib/ci.sh) the tree is
# refused: it builds something other than what the scripts say. A compiler
# launcher is named; ccache changes nothing that is built, any other
# launcher is judged as those flags are. With
# "given", only the options given are judged (silently, by the status).
tree_flags() { # dir [given] option...
	local dir="$1" only_given=0 option name value found status=0
	shift
	if [ "${1:-}" = given ]; then
		only_given=1
		shift
	fi
	[ -f "$dir/CMakeCache.txt" ] || return 1
	local -A given=()
	for option in "$@"; do
		[[ $option == -D*=* ]] || continue
		name=${option#-D}
		name=${name%%=*}
		name=${name%%:*}
		value=${option#*=}
		given[$name]=1
		found=$(cache_entry "$dir" "$name") || return 1
		case "$name" in
		CMAKE_*_COMPILER)
			[ "$(realpath -e -- "$(command -v "$value")" 2>/dev/null)" = \
				"$(realpath -e -- "$(command -v "$found")" 2>/dev/null)" ] &&
				continue
			;;
		*) [ "$found" = "$value" ] && continue ;;
		esac
		echo "configure: $dir holds $name=$found, where the scripts give $value" >&2
		status=1
	done
	[ "$only_given" = 0 ] || return $status
	for name in CMAKE_C_FLAGS CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS \
		CMAKE_MODULE_LINKER_FLAGS CMAKE_STATIC_LINKER_FLAGS CMAKE_TOOLCHAIN_FILE; do
		[ -z "${given[$name]+set}" ] || continue
		found=$(cache_entry "$dir" "$name") || return 1
		[ -n "$found" ] || continue
		echo "configure: $dir is built with $name=$found, which no script gave (its first configure took it from the environment)" >&2
		status=1
	done
	for name in CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
		found=$(cache_entry "$dir" "$name") || return 1
		[ -n "$found" ] || continue
		echo "configure: $dir compiles through $name=$found"
		if ! kv_is_ccache "$found"; then
			echo "configure: $dir compiles through $found, which is not ccache: it may build something else" >&2
			status=1
		fi
	done
	if [ "$status" != 0 ] && kv_in_ci; then
		echo "configure: under CI a tree is built only as the scripts say: remove $dir and run again" >&2
		return 1
	fi
	return 0
}
