#!/usr/bin/env bash
# Fails when code outside the foundation's one writer family creates, renames
# or replaces a file by itself (what counts is listed above the matching
# below: renames, opens that may write, fopen in any mode but reading, file
# streams, unique files, links, folders, std::filesystem's copies, truncation, and the
# toolkit's file writers). Such code is to use kvFM's WriteWholeFile /
# KCFileStreamWriter / OpenLockFile / OpenAppendFile / MakeFolders /
# RenameWithoutReplacing
# (foundation/include/foundation/KCFileWriter.h), which keep the rules in one
# place. The places that may do it are named below, each with its reason; it
# also fails when it finds no file to check.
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
	'platform/dimax/src/SystemDeviceLayer.cpp|the bus adapter opens an i2c-dev device node read-write for its transfers; it never creates, truncates or renames a file'
	'foundation/src/core/KUTrace.cpp|the QUORL_TRACE diagnostics file, appended to and never replaced; it is below the writer and must also take a link such as /dev/stderr'
	'*/tests/*|tests plant the files, links and pipes the programs meet, as the user and as the other user'
	'tests/*|the test harness plants files and keeps its own records'
	'bench/*|benchmark programs make their own scratch fixtures in their own scratch folders; nothing of a user is written'
	'sim/*|the simulated board (a test double): its transfer log named by the test and the rename of its listening socket'
	'passthrough/*|the pass-through test plug-in: its call log, named by the tests'
	'tools/*|build-time programs writing the build tree (resource packing), never run by a user on their files'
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

checked=()
for f in "${files[@]}"; do
	is_allowed "$f" || checked+=("$f")
done

# Each file is read whole, its comments and #include lines blanked, and cut
# into statements (up to ';', '{' or '}'), so a call spread over lines is
# seen as one. A statement is named with the line it starts on when it:
# - renames (rename, renameat, renameat2, std::filesystem::rename);
# - opens with open/openat (and their 64-bit names) with flags that may write
#   (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND) or with flags that are not
#   a literal read-only set (a variable could carry anything), or names
#   O_CREAT or O_TMPFILE anywhere, or calls creat;
# - opens with fopen/freopen/fopen64 in any mode but a literal "r", "rb",
#   "re" or "rbe";
# - makes a file stream or buffer (ofstream, fstream, filebuf and their
#   basic_ forms), a unique file (mkstemp and kin, tmpfile, mktemp), a link
#   (link, linkat, symlink, symlinkat), a node (mkfifo, mknod), or truncates
#   a file by name (truncate);
# - makes a folder (mkdir, mkdirat, mkdtemp, std::filesystem's
#   create_directory and create_directories, GLib's g_mkdir kin, the
#   toolkit's wxMkdir, wxDir::Make and any Mkdir), which the writer's walk
#   does (kvFM::MakeFolders) without following another user's link;
# - uses std::filesystem's copies, links and resize_file;
# - uses the toolkit's file writers: wxFile, wxFFile, wxTextFile, every
#   wxTemp... class, the file output streams, every wxConfig... and
#   wxFileConfig/wxRegConfig, wxRenameFile, wxCopyFile, wxXmlDocument, and
#   Save/SaveFile called on an object.
found=0
if [ ${#checked[@]} -gt 0 ]; then
	found=$(perl -e '
use strict; use warnings;
my $found = 0;
my $ro = qr/^\s*(?:O_RDONLY|O_CLOEXEC|O_NOFOLLOW|O_DIRECTORY|O_NONBLOCK|O_NDELAY|O_NOCTTY|O_PATH|O_LARGEFILE|O_NOATIME|O_DIRECT|O_SYNC|O_DSYNC|O_RSYNC|[|()\s])*$/;
my $romode = qr/^\s*"(?:r|rb|re|rbe)"\s*$/;
# The arguments of the call whose "(" is at $pos in $s, split at top-level commas.
sub args { my ($s, $pos) = @_; my ($depth, $cur, @a) = (0, "");
	for my $i ($pos .. length($s) - 1) { my $c = substr($s, $i, 1);
		if ($c eq "(") { $depth++; next if $depth == 1; }
		elsif ($c eq ")") { $depth--; if ($depth == 0) { push @a, $cur; return @a; } }
		elsif ($c eq "," && $depth == 1) { push @a, $cur; $cur = ""; next; }
		$cur .= $c if $depth >= 1; }
	push @a, $cur; return @a; }
# Whether the name after $before is one of our own (a member or a variable
# declared with that name), not the C library call: a class other than std
# before "::", or a type before it.
sub declared { my ($before) = @_;
	return $1 ne "std" if $before =~ /(\w+)::$/;
	return 0 if $before =~ /::$/;
	return 1 if $before =~ /(?<!-)>\s+$/ || $before =~ /[\w>]\s*[&*]\s*$/;
	return ($1 !~ /^(?:return|co_return|throw|else|do|case)$/) if $before =~ /\b(\w+)\s+$/;
	return 0; }
sub writes { my ($st) = @_;
	return 1 if $st =~ /\b(?:rename|renameat|renameat2)\s*\(/;
	return 1 if $st =~ /\b(?:O_CREAT|O_TMPFILE)\b/;
	return 1 if $st =~ /\bcreat\s*\(/;
	while ($st =~ /(?<![\w.]|->)(open|openat|open64|openat64)\s*\(/g) {
		my $end = pos($st); next if declared(substr($st, 0, $-[0])); my @a = args($st, $end - 1);
		my $flags = $a[$1 =~ /^openat/ ? 2 : 1];
		return 1 if !defined $flags || $flags =~ /\b(?:O_WRONLY|O_RDWR|O_TRUNC|O_APPEND)\b/ || $flags !~ $ro;
		pos($st) = $end; }
	while ($st =~ /(?<![\w.]|->)(fopen|fopen64|freopen|freopen64)\s*\(/g) {
		my $end = pos($st); next if declared(substr($st, 0, $-[0])); my @a = args($st, $end - 1);
		return 1 if !defined $a[1] || $a[1] !~ $romode;
		pos($st) = $end; }
	return 1 if $st =~ /\b(?:ofstream|fstream|basic_ofstream|basic_fstream|filebuf|basic_filebuf|wfilebuf)\b/;
	return 1 if $st =~ /\b(?:mkstemp|mkostemp|mkstemps|mkostemps|tmpfile|tmpfile64|mktemp|tmpnam|tempnam)\s*\(/;
	return 1 if $st =~ /(?<![\w.]|->)(?:link|linkat|symlink|symlinkat|mkfifo|mkfifoat|mknod|mknodat|truncate|truncate64)\s*\(/;
	return 1 if $st =~ /\b(?:copy_file|copy_symlink|create_symlink|create_hard_link|create_directory_symlink|resize_file)\s*\(/;
	return 1 if $st =~ /\b(?:create_directory|create_directories)\s*\(/;
	while ($st =~ /(?<![\w.]|->)(mkdir|mkdirat)\s*\(/g) {
		my $end = pos($st); next if declared(substr($st, 0, $-[0])); return 1; }
	return 1 if $st =~ /\b(?:mkdtemp|g_mkdtemp|g_mkdtemp_full|g_mkdir_with_parents|g_mkdir)\s*\(/;
	return 1 if $st =~ /\bwxMkdir\b|\bwxMkDir\b|\bMkdir\s*\(|\bwxDir::Make\b/;
	return 1 if $st =~ /\b(?:fs|filesystem)::copy\s*\(/;
	return 1 if $st =~ /\b(?:wxFile|wxFFile|wxTextFile|wxFileOutputStream|wxFFileOutputStream|wxFileStream|wxFFileStream|wxFileConfig|wxRegConfig|wxRenameFile|wxCopyFile|wxXmlDocument)\b/;
	return 1 if $st =~ /\bwx(?:Temp\w*|Config\w*)\b/;
	return 1 if $st =~ /(?:\.|->)\s*(?:Save|SaveFile)\s*\(/;
	return 0; }
for my $f (@ARGV) {
	open(my $h, "<", $f) or die "writers: $f cannot be read: $!\n";
	local $/; my $t = <$h>; close $h;
	# Comments to blanks (newlines kept), strings and characters kept.
	$t =~ s{("(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27)|(//[^\n]*|/\*.*?\*/)}
	       {defined $1 ? $1 : ($2 =~ tr/\n//cdr =~ s/^/ /r)}gse;
	$t =~ s{^([ \t]*#[ \t]*include\b[^\n]*)}{" " x length $1}gme;
	my $line = 1;
	for my $piece (split /(?<=[;{}])/, $t) {
		if ($piece =~ /\S/) {
			my ($lead) = $piece =~ /^(\s*)/;
			my $at = $line + ($lead =~ tr/\n//);
			(my $st = $piece) =~ s/\s+/ /g; $st =~ s/^ | $//g;
			if (writes($st)) {
				$st = substr($st, 0, 160) . " ..." if length $st > 164;
				print STDERR "writers: $f:$at:$st\n"; $found++; } }
		$line += ($piece =~ tr/\n//); }
}
print "$found\n";
' -- "${checked[@]}")
fi
if [ ${#checked[@]} -eq 0 ]; then
	echo "writers: every source file is an exception: nothing was checked" >&2
	exit 1
fi
if [ "$found" -gt 0 ]; then
	echo "writers: $found place(s) create, rename or replace a file outside the writer family;" \
		"use kvFM::WriteWholeFile, KCFileStreamWriter, OpenLockFile, OpenAppendFile, MakeFolders or" \
		"RenameWithoutReplacing (foundation/include/foundation/KCFileWriter.h), or name the" \
		"place with its reason in scripts/check-writers.sh" >&2
	exit 1
fi
echo "writers: ${#checked[@]} files write only through the writer family"
