# shellcheck shell=bash
# The objects of the program targets of a configured and built tree, as
# its compile commands and CMake code model name them: one line
# "object|source" each, the object relative to the build tree, the source
# to the tree it was configured from. The program targets are those that
# compile code and are not tests' (all their sources test code, as the
# layers' check has it), nor the test doubles, benchmarks and build-time
# programs (sim/, passthrough/, bench/, tools/, tests/). CHECK names the
# check in its messages; a tree not configured or not built, or with no
# program target, fails.
#   kv_program_objects CHECK BUILD ROOT   (also sets built_from, the source
#   folder the tree was configured from, and program_targets, their count)
kv_program_objects() {
	local check=$1 build=$2 root=$3
	local reply="$build/.cmake/api/v1/reply" index codemodel entry
	index=$(ls "$reply"/index-*.json 2>/dev/null | LC_ALL=C sort | tail -n 1 || true)
	if [ -z "$index" ] || [ ! -f "$build/compile_commands.json" ]; then
		echo "$check: $build has no CMake code model or compile commands (configure it again): nothing was checked" >&2
		return 1
	fi
	codemodel="$reply/$(jq -r '.reply["codemodel-v2"].jsonFile // empty' "$index")"
	# The sources the build compiled, by their names in the tree: relative to
	# the source folder the build was configured from (this tree, or the one
	# it was copied from).
	built_from=$(jq -r '.paths.source // empty' "$codemodel")
	[ -n "$built_from" ] || built_from="$root"
	local programs missing=()
	# A source CMake made for a precompiled header (scripts/lib/precompiled.jq)
	# is the target's own and says nothing of it: a test program's is in
	# the build tree, not a tests/ folder.
	local made_in
	made_in=$(jq -r '.paths.build // empty' "$codemodel")
	mapfile -t programs < <(jq -r '.configurations[0].targets[].jsonFile' "$codemodel" | sed "s|^|$reply/|" |
		xargs -d '\n' jq -L "$root/scripts/lib" -r --arg root "$built_from/" --arg made_in "$made_in" '
			include "precompiled";
			precompiled_sources($root | rtrimstr("/"); $made_in) as $pch
			| [.name, .paths.source,
			([.sources[]? | select(.compileGroupIndex != null) | select(.path | IN($pch[]) | not)
				| .path | ltrimstr($root)] | join(" "))] | join("|")' |
		while IFS='|' read -r name folder srcs; do
			[ -n "$srcs" ] || continue
			case "$folder/" in sim/* | passthrough/* | bench/* | tools/* | tests/*) continue ;; esac
			testonly=1
			for s in $srcs; do case "/$s" in */tests/* | /bench/*) ;; *) testonly=0 ;; esac; done
			[ $testonly = 1 ] || printf '%s\n' "$name"
		done)
	if [ ${#programs[@]} -eq 0 ]; then
		echo "$check: the build tree $build names no program target: nothing was checked" >&2
		return 1
	fi
	# A unit that compiles a header (a precompiled header, -x c++-header)
	# makes no object the linker reads: its code is in the units that use it.
	mapfile -t program_objects < <(jq -r '.[] | [.file, .command] | join("|")' "$build/compile_commands.json" |
		perl -ne 'chomp; my ($src, $cmd) = split /\|/, $_, 2; $cmd =~ /\s-o\s+(\S+)/ or next;
			next if $cmd =~ /\s-x\s*\S+-header(?:\s|$)/;
			my $o = $1; $o =~ m{CMakeFiles/([^/]+)\.dir/} or next; print "$1|$o|$src\n";' |
		while IFS='|' read -r target object src; do
			for p in "${programs[@]}"; do
				if [ "$p" = "$target" ]; then
					printf '%s|%s\n' "$object" "${src#"$built_from"/}"
					break
				fi
			done
		done)
	for entry in "${program_objects[@]}"; do
		[ -f "$build/${entry%%|*}" ] || missing+=("${entry#*|}")
	done
	if [ ${#program_objects[@]} -eq 0 ] || [ ${#missing[@]} -gt 0 ]; then
		echo "$check: ${#missing[@]} of ${#program_objects[@]} objects of the program targets are not built (${missing[*]:0:3} ...): build the tree first; nothing was checked" >&2
		return 1
	fi
	program_targets=${#programs[@]}
}
