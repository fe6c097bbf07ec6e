# shellcheck shell=bash
# The project's source files, for the checks: those git knows (tracked or
# new, not ignored) in a clone, every file under the tree outside the build
# trees and hidden folders in a tree without git (an unpacked archive).
#   project_sources GLOB...   (names relative to the current folder, which
#                              is the top of the tree)
project_sources() {
	local glob
	if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
		git ls-files -co --exclude-standard -- "$@" | while IFS= read -r f; do
			[ -f "$f" ] && printf '%s\n' "$f"
		done
		return 0
	fi
	local names=()
	for glob in "$@"; do
		[ ${#names[@]} -eq 0 ] || names+=(-o)
		names+=(-name "$glob")
	done
	find . \( -path './build*' -o -path './.*' \) -prune -o -type f \( "${names[@]}" \) -print |
		sed 's|^\./||' | LC_ALL=C sort
}

# The names of C++ files: sources, headers and the fragments they include
# (tables, lists of entries, template bodies). The checks read every one.
cxx_globs=('*.c' '*.cc' '*.cpp' '*.cxx' '*.c++' '*.C' '*.h' '*.hh' '*.hpp' '*.hxx' '*.h++' '*.H' '*.inc' '*.def'
	'*.inl' '*.ipp' '*.tpp' '*.tcc' '*.txx' '*.ixx' '*.cppm')
