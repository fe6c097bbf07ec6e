#!/usr/bin/env bash
# Fails when code outside the foundation's one writer family creates, renames
# or replaces a file by itself: rename/renameat/renameat2, open/openat/creat
# with O_CREAT, fopen/freopen for writing, std::ofstream/std::fstream,
# mkstemp and its kin, link/symlink, std::filesystem's rename and copies, and
# the toolkit's file writers (wxFile, wxFFile, wxFileConfig, wxTextFile,
# wxTempFile, wxFileOutputStream, SaveFile, wxRenameFile, wxCopyFile). Such
# code is to use kvFM's WriteWholeFile / KCFileStreamWriter / OpenLockFile /
# OpenAppendFile / RenameWithoutReplacing (foundation/include/foundation/
# KCFileWriter.h), which keep the rules in one place. The places that may do
# it are named below, each with its reason; it also fails when it finds no
# file to check.
#   scripts/check-writers.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=lib/sources.sh
. "$root/scripts/lib/sources.sh"

# The family itself and the places that may write by themselves: a shell
# pattern of paths, then the reason.
allowed=(
	'foundation/src/core/Writer.cpp|the writer family: whole buffers, streams, lock and log files'
	'foundation/src/core/Chase.cpp|the writer family: the walk of a path, which makes missing folders'
	'foundation/src/core/TemporaryFolder.cpp|the writer family: the temporary folder and the files made in it'
	'foundation/src/fm/Files.cpp|the file manager primitives the family is offered through (CreateAFile, CreateTempFile)'
	'foundation/src/fm/Folders.cpp|the file manager primitives the family is offered through (links, copies)'
	'foundation/src/core/KUTrace.cpp|the QUORL_TRACE diagnostics file, appended to and never replaced; it is below the writer and must also take a link such as /dev/stderr'
	'*/tests/*|tests plant the files, links and pipes the programs meet, as the user and as the other user'
	'tests/*|the test harness plants files and keeps its own records'
	'bench/*|benchmark programs make their own scratch fixtures in their own scratch folders; nothing of a user is written'
	'sim/*|the simulated board (a test double): its transfer log named by the test and the rename of its listening socket'
	'passthrough/*|the pass-through test plug-in: its call log, named by the tests'
	'tools/*|build-time programs writing the build tree (resource packing), never run by a user on their files'
)

# What creates, renames or replaces a file (extended regular expressions).
patterns=(
	'(^|[^A-Za-z0-9_])(rename|renameat|renameat2)[[:space:]]*\('
	'O_CREAT'
	'(^|[^A-Za-z0-9_])creat[[:space:]]*\('
	'(^|[^A-Za-z0-9_])f?re?open[[:space:]]*\([^;]*"[^"]*[wa+][^"]*"'
	'(^|[^A-Za-z0-9_])(std::)?(ofstream|fstream|basic_ofstream)([^A-Za-z0-9_]|$)'
	'(^|[^A-Za-z0-9_])(mkstemp|mkostemp|mkstemps|mkostemps|tmpfile|mktemp)[[:space:]]*\('
	'(^|[^A-Za-z0-9_:.])(link|linkat|symlink|symlinkat)[[:space:]]*\('
	'(^|[^A-Za-z0-9_])(fs|filesystem)::(rename|copy_file|copy|create_symlink|create_hard_link|create_directory_symlink)[[:space:]]*\('
	'(^|[^A-Za-z0-9_])(wxFile|wxFFile|wxFileConfig|wxTextFile|wxTempFile|wxTempFFile|wxFileOutputStream|wxFFileOutputStream|wxRenameFile|wxCopyFile)([^A-Za-z0-9_]|$)'
	'[.>]SaveFile[[:space:]]*\('
)

mapfile -t files < <(project_sources "${cxx_globs[@]}")
if [ ${#files[@]} -eq 0 ]; then
	echo "writers: no source file found under $root: nothing was checked" >&2
	exit 1
fi

is_allowed() { # file
	local entry
	for entry in "${allowed[@]}"; do
		# shellcheck disable=SC2053 # the left side is a pattern
		[[ "$1" == ${entry%%|*} ]] && return 0
	done
	return 1
}

joined=$(
	IFS='|'
	printf '%s' "${patterns[*]}"
)
found=0
checked=0
for f in "${files[@]}"; do
	is_allowed "$f" && continue
	checked=$((checked + 1))
	# Lines of code only: comments and #include lines say nothing.
	while IFS= read -r hit; do
		echo "writers: $f:$hit" >&2
		found=$((found + 1))
	done < <(grep -nE -- "$joined" "$f" | grep -vE '^[0-9]+:[[:space:]]*(//|/?\*|#[[:space:]]*include)' || true)
done
if [ "$checked" -eq 0 ]; then
	echo "writers: every source file is an exception: nothing was checked" >&2
	exit 1
fi
if [ "$found" -gt 0 ]; then
	echo "writers: $found place(s) create, rename or replace a file outside the writer family;" \
		"use kvFM::WriteWholeFile, KCFileStreamWriter, OpenLockFile, OpenAppendFile or" \
		"RenameWithoutReplacing (foundation/include/foundation/KCFileWriter.h), or name the" \
		"place with its reason in scripts/check-writers.sh" >&2
	exit 1
fi
echo "writers: $checked files write only through the writer family"
