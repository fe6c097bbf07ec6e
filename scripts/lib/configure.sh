# shellcheck shell=bash
# Sourced by the scripts that configure a build tree (needs $root).
#
# configure_once DIR OPTION...: configures the tree DIR with Ninja and the
# CMake options given, unless it was configured with those already (and with
# the same $configure_also, e.g. the package list it was built against). A
# tree configured anew runs $before_configure first (e.g. the package
# install), when set. The file-API query of the layering check is laid
# before the configure, as CMake answers only queries it finds at its start.
configure_once() {
	local dir="$1"
	shift
	local stamp="$dir/.kv-configured" wanted
	wanted="$(printf '%s\n' "$@" "${configure_also:-}")"
	if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
		return 0
	fi
	rm -f "$stamp"
	if [ -n "${before_configure:-}" ]; then "$before_configure"; fi
	mkdir -p "$dir/.cmake/api/v1/query"
	: >"$dir/.cmake/api/v1/query/codemodel-v2"
	cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
	printf '%s\n' "$wanted" >"$stamp"
}
