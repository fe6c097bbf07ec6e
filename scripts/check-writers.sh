#!/usr/bin/env bash
# Fails when program code outside the foundation's one writer family
# creates, renames, links or replaces a file, makes a folder, a node or a
# socket, or changes a mode by name, by itself. Such code is to use kvFM's
# WriteWholeFile / KCFileStreamWriter / OpenLockFile / OpenAppendFile /
# OpenTraceFile / MakeFolders / RenameWithoutReplacing
# (foundation/include/foundation/KCFileWriter.h), which keep the rules in one
# place.
#
# It reads what the linker sees, not how the source spells it: the
# undefined symbols of every object of the program targets (from the build
# tree's compile commands and its CMake code model; a target is a test's
# when all its sources are test code, as the layers' check has it). Any
# spelling that ends in a call of the C library's or the toolkits' writers
# (a macro, an inline wrapper such as wxFopen, a namespace alias, a function
# pointer, syscall(SYS_openat, ...)) leaves its symbol there. Each symbol is
# given to the function that references it (objdump's relocations), and the
# exceptions below name one object, one function and one symbol each, with
# the reason. What the linker cannot see (a toolkit writer called through a
# virtual method: Save/SaveFile on an object, the toolkit's config and
# temporary-file classes used inline) is still looked for in the text of
# the program targets' own sources.
#   scripts/check-writers.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd)" || {
	echo "writers: no build tree at ${1:-$root/build}: nothing was checked" >&2
	exit 1
}
cd "$root"

# The symbols that write: the C library's calls (and their 64-bit and
# fortified names), GLib's and zlib's file writers, std::filesystem's and
# the file streams', the toolkit's (demangled names, a Perl pattern each).
guarded='^(?:open|open64|openat|openat64|__open_2|__open64_2|__openat_2|__openat64_2|creat|creat64'
guarded+='|fopen|fopen64|freopen|freopen64|rename|renameat|renameat2|link|linkat|symlink|symlinkat'
guarded+='|mkdir|mkdirat|mkfifo|mkfifoat|mknod|mknodat|__xmknod|__xmknodat|truncate|truncate64'
guarded+='|chmod|fchmodat|lchmod|bind|syscall|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkostemps'
guarded+='|mkdtemp|tmpfile|tmpfile64|mktemp|tmpnam|tempnam|posix_spawn_file_actions_addopen'
guarded+='|g_file_set_contents\w*|g_rename|g_fopen|g_freopen|g_open|g_creat|g_mkdir\w*|g_mkdtemp\w*|g_mkstemp\w*|g_chmod'
guarded+='|g_file_replace\w*|g_file_create\w*|g_file_make_directory\w*|g_file_move\w*|g_file_copy\w*'
guarded+='|gzopen|gzopen64|gzdopen'
guarded+=')$|^std::(?:__cxx11::)?(?:filesystem::(?:__cxx11::)?(?:rename|copy|copy_file|copy_symlink|create_directory|create_directories'
guarded+='|create_symlink|create_hard_link|create_directory_symlink|resize_file|permissions)\('
guarded+='|basic_(?:o|io)?fstream<.*>::(?:basic_\w*fstream|open)\(|basic_filebuf<.*>::open\()'
guarded+='|^wx(?:Rename|RenameFile|CopyFile|Mkdir|MkDir|Open|Fopen|Freopen)\('
guarded+='|^wx(?:File|FFile|TempFile|TempFFile|FileConfig|FileOutputStream|FFileOutputStream|FileStream|FFileStream)::wx\w+\('
guarded+='|^wx(?:File|FFile|TextFile)::(?:Create|Open|Write)\(|^wxTemp\w*::Commit\(|^wxXmlDocument::Save\('
guarded+='|^wxImage::SaveFile\(|^wxBitmap::SaveFile\(|^wxFileName::Mkdir\(|^wxDir::Make\('

# The places that may: object (its source, a path in the tree), function
# (the demangled name of one function; a pattern may stand in its argument
# list only), symbol, then the reason.
allowed=(
	'foundation/src/core/Writer.cpp|kvFM::KCFileStreamWriter::OpenAt(*|openat|the writer family: the temporary file beside the target (O_EXCL, O_NOFOLLOW, 0600)'
	'foundation/src/core/Writer.cpp|kvFM::KCFileStreamWriter::OpenAt(*|open|the writer family: the umask read from /proc/self/status (CurrentUmask), read only'
	'foundation/src/core/Writer.cpp|kvFM::(anonymous namespace)::OpenByWalk(*|openat|the writer family: the lock, log and trace files, in their folder walked and held open'
	'foundation/src/core/Writer.cpp|kvFM::KCFileStreamWriter::Commit()|renameat|the writer family: the commit of a temporary file over its target'
	'foundation/src/core/Writer.cpp|kvFM::RenameWithoutReplacing(int, *|renameat2|the writer family: rename without replacing (RENAME_NOREPLACE)'
	'foundation/src/core/Writer.cpp|kvFM::RenameWithoutReplacing(int, *|linkat|the writer family: rename without replacing where the file system has no RENAME_NOREPLACE'
	'foundation/src/core/Chase.cpp|kvFM::detail::(anonymous namespace)::OpenStep(*|openat|the writer family: the walk of a path, one O_PATH descriptor a component'
	'foundation/src/core/Chase.cpp|kvFM::detail::Chase(*|openat|the writer family: the walk of a path, one O_PATH descriptor a component, and the folder it made opened for its mode'
	'foundation/src/core/Chase.cpp|kvFM::detail::Chase(*|mkdirat|the writer family: the walk makes the missing folders'
	'foundation/src/core/TemporaryFolder.cpp|kvFM::CreateFileInTemporaryFolder(*|openat|the writer family: a file of the user'\''s in the temporary folder held open'
	'foundation/src/core/TemporaryFolder.cpp|kvFM::(anonymous namespace)::Walk(*|mkdirat|the writer family: the user'\''s own temporary folder, 0700, in the folder above it walked and held open'
	'foundation/src/core/KUEndingSignals.cpp|kvEnding::RemoveRegisteredTempFiles()|openat|the registry of temporary files: a kept file'\''s content read (only) before its removal'
	'foundation/src/fm/Files.cpp|kvFM::(anonymous namespace)::NewFileIn(*|openat|a new file by a random name in a folder walked and held open (O_EXCL, O_NOFOLLOW)'
	'foundation/src/fm/Files.cpp|kvFM::(anonymous namespace)::OpenWith(*|open|the file manager'\''s OpenFile/CreateAFile: a regular file opened by its path with the access asked, never a pipe'
	'foundation/src/fm/Files.cpp|kvFM::ReadRegularFileAt(*|openat|reads only (O_RDONLY)'
	'foundation/src/fm/Folders.cpp|kvFM::CreateFileSystemLink(*|symlinkat|the link maker: in the link'\''s folder walked and held open'
	'foundation/src/fm/Folders.cpp|kvFM::CreateFileSystemLink(*|renameat|the link maker: a new link replaces the old one in one step, in the folder held open'
	'foundation/src/elfres/ElfResImage.cpp|kvElfRes::Image::OpenFile(*|open|reads a module'\''s resources only (O_RDONLY)'
	'foundation/src/elfres/ElfResWriter.cpp|kvElfRes::(anonymous namespace)::WriteAllResources(*|open|reads the module it rewrites (O_RDONLY); the new one is written by the writer family'
	'foundation/src/util/KThread.cpp|kvThread::(anonymous namespace)::TaskState(*|fopen|reads a thread'\''s state in /proc ("r")'
	'foundation/src/util/KThread.cpp|kvThread::(anonymous namespace)::KernelKnowsThread(unsigned int)|syscall|tgkill with no signal: whether the kernel still lists a thread; no file'
	'host/src/SingleInstance.cpp|(anonymous namespace)::EnsurePrivateFolder(*|openat|the single-instance folder, made by the walk, opened again (O_RDONLY) for its mode'
	'host/src/SingleInstance.cpp|(anonymous namespace)::Guard::StoreWindow(std::function<void ()>)|bind|the single-instance socket, in the user'\''s own folder of the temporary folder'
	'platform/dimax/src/SystemDeviceLayer.cpp|dimax::(anonymous namespace)::SystemLayer::Open(*|open|the bus adapter opens an i2c-dev device node read-write for its transfers; it never creates, truncates or renames a file'
	'passthrough/src/PassThrough.cpp|(anonymous namespace)::Enter(*|fopen|the pass-through test plug-in'\''s call log, named by the tests'
)

# --- What the build knows ---------------------------------------------------
reply="$build/.cmake/api/v1/reply"
index=$(ls "$reply"/index-*.json 2>/dev/null | LC_ALL=C sort | tail -n 1 || true)
if [ -z "$index" ] || [ ! -f "$build/compile_commands.json" ]; then
	echo "writers: $build has no CMake code model or compile commands (configure it again): nothing was checked" >&2
	exit 1
fi
codemodel="$reply/$(jq -r '.reply["codemodel-v2"].jsonFile // empty' "$index")"
# The sources the build compiled, by their names in the tree: relative to
# the source folder the build was configured from (this tree, or the one it
# was copied from).
built_from=$(jq -r '.paths.source // empty' "$codemodel")
[ -n "$built_from" ] || built_from="$root"
# The program targets: those that compile code and are not tests' (all
# their sources test code, as the layers' check has it), nor the test
# doubles, benchmarks and build-time programs (sim/, passthrough/, bench/,
# tools/, tests/: they plant and record files of the tests, not a user's).
mapfile -t programs < <(jq -r '.configurations[0].targets[].jsonFile' "$codemodel" | sed "s|^|$reply/|" |
	xargs -d '\n' jq -r --arg root "$built_from/" '[.name, .paths.source,
		([.sources[]? | select(.compileGroupIndex != null) | .path | ltrimstr($root)] | join(" "))] | join("|")' |
	while IFS='|' read -r name folder srcs; do
		[ -n "$srcs" ] || continue
		case "$folder/" in sim/* | passthrough/* | bench/* | tools/* | tests/*) continue ;; esac
		testonly=1
		for s in $srcs; do case "/$s" in */tests/* | /bench/*) ;; *) testonly=0 ;; esac; done
		[ $testonly = 1 ] || printf '%s\n' "$name"
	done)
if [ ${#programs[@]} -eq 0 ]; then
	echo "writers: the build tree $build names no program target: nothing was checked" >&2
	exit 1
fi
# Each object of those targets with its source: "object|source".
mapfile -t objects < <(jq -r '.[] | [.file, .command] | join("|")' "$build/compile_commands.json" |
	perl -ne 'chomp; my ($src, $cmd) = split /\|/, $_, 2; $cmd =~ /\s-o\s+(\S+)/ or next;
		my $o = $1; $o =~ m{CMakeFiles/([^/]+)\.dir/} or next; print "$1|$o|$src\n";' |
	while IFS='|' read -r target object src; do
		for p in "${programs[@]}"; do
			if [ "$p" = "$target" ]; then
				printf '%s|%s\n' "$object" "${src#"$built_from"/}"
				break
			fi
		done
	done)
missing=()
for entry in "${objects[@]}"; do
	[ -f "$build/${entry%%|*}" ] || missing+=("${entry#*|}")
done
if [ ${#objects[@]} -eq 0 ] || [ ${#missing[@]} -gt 0 ]; then
	echo "writers: ${#missing[@]} of ${#objects[@]} objects of the program targets are not built (${missing[*]:0:3} ...): build the tree first; nothing was checked" >&2
	exit 1
fi

# --- The symbols -------------------------------------------------------------
# The exception that allows the call, in `matched`.
is_allowed() { # source function symbol
	local entry rest
	for entry in "${allowed[@]}"; do
		[ "${entry%%|*}" = "$1" ] || continue
		rest=${entry#*|}
		# shellcheck disable=SC2053 # the function is a pattern
		[[ "$2" == ${rest%%|*} ]] || continue
		rest=${rest#*|}
		[ "${rest%%|*}" = "$3" ] || continue
		matched=$entry
		return 0
	done
	return 1
}
found=0
used=()
while IFS='|' read -r src func sym; do
	if is_allowed "$src" "$func" "$sym"; then
		used+=("$matched")
		continue
	fi
	echo "writers: $src: $func calls $sym" >&2
	found=$((found + 1))
done < <(for entry in "${objects[@]}"; do printf '%s\n' "$entry"; done | perl -e '
use strict; use warnings;
my ($build, $guarded) = @ARGV[0, 1];
my $re = qr/$guarded/;
while (my $line = <STDIN>) {
	chomp $line; my ($obj, $src) = split /\|/, $line, 2;
	my %hit;
	open(my $nm, "-|", "nm", "-u", "-C", "--", "$build/$obj") or die "writers: nm: $!\n";
	while (<$nm>) { next unless /^\s+[Uw]\s+(.+?)\s*$/; my $s = $1; $s =~ s/@.*$//; $hit{$s} = 1 if $s =~ $re; }
	close $nm;
	next unless %hit;
	# Which function references each symbol: the relocations of the code.
	my (%by, $func);
	open(my $od, "-|", "objdump", "-dr", "-C", "--no-show-raw-insn", "--", "$build/$obj") or die;
	while (<$od>) {
		if (/^[0-9a-f]+ <(.+)>:$/) { $func = $1; next; }
		next unless /^\s+[0-9a-f]+:\s+R_X86_64_\w+\s+(.+?)(?:[-+]0x[0-9a-f]+)?$/;
		my $s = $1; $s =~ s/@.*$//;
		$by{$s}{$func // "(data)"} = 1 if $hit{$s};
	}
	close $od;
	# One name for a call and its 64-bit, fortified and versioned names.
	my %seen;
	for my $s (sort keys %hit) {
		(my $c = $s) =~ s/^__x?(\w+?)(?:_2)?$/$1/; $c =~ s/64$//;
		my @f = sort keys %{$by{$s} // {}}; @f = ("(data)") unless @f;
		for (@f) { print "$src|$_|$c\n" unless $seen{"$_|$c"}++; }
	}
}' "$build" "$guarded" | LC_ALL=C sort -u)

# Every exception is still needed: one that matches nothing is stale.
for entry in "${allowed[@]}"; do
	hit=0
	for u in "${used[@]+"${used[@]}"}"; do [ "$u" = "$entry" ] && hit=1 && break; done
	if [ $hit = 0 ]; then
		rest=${entry#*|}
		sym=${rest#*|}
		echo "writers: the exception \"${entry%%|*}, ${rest%%|*}, ${sym%%|*}\" matches nothing the program targets call: remove it" >&2
		found=$((found + 1))
	fi
done

# Each exception names one function: a pattern may stand only in its
# argument list, never for a name or a namespace.
for entry in "${allowed[@]}"; do
	rest=${entry#*|}
	func=${rest%%|*}
	name=${func//(anonymous namespace)/anonymous}
	case "${name%%(*}" in
	'' | *[][*?]*)
		echo "writers: the exception \"${entry%%|*}, $func\" names no single function: name it" >&2
		found=$((found + 1))
		;;
	esac
done

# --- What the linker cannot see ----------------------------------------------
# The program targets' own sources and the headers of the tree they
# include, read as text for the toolkit's writers called through a virtual
# method or used inline: Save/SaveFile on an object, the config and
# temporary-file classes.
mapfile -t texts < <({
	for entry in "${objects[@]}"; do printf '%s\n' "${entry#*|}"; done
	git ls-files -co --exclude-standard -- '*.h' '*.hpp' '*.inc' 2>/dev/null || true
} | LC_ALL=C sort -u | while IFS= read -r f; do
	case "$f" in sim/* | passthrough/* | bench/* | tools/* | tests/* | */tests/*.cpp) continue ;; esac
	[ -f "$f" ] && printf '%s\n' "$f"
done)
if [ ${#texts[@]} -eq 0 ]; then
	echo "writers: no source file found under $root: nothing was checked" >&2
	exit 1
fi
text_found=$(perl -e '
my $n = 0;
for my $f (@ARGV) {
	open(my $h, "<", $f) or next; local $/; my $t = <$h>; close $h;
	$t =~ s{("(?:\\.|[^"\\\n])*")|(//[^\n]*|/\*.*?\*/)}{defined $1 ? $1 : ($2 =~ tr/\n//cdr)}gse;
	my $line = 0;
	for my $l (split /\n/, $t) { $line++;
		if ($l =~ /(?:\.|->)\s*(?:Save|SaveFile)\s*\(|\bwx(?:FileConfig|RegConfig|ConfigBase|Config|TempFile|TempFFile|TextFile)\b/) {
			print STDERR "writers: $f:$line: $l\n"; $n++; } } }
print "$n\n";' -- "${texts[@]}")
found=$((found + text_found))

if [ "$found" -gt 0 ]; then
	echo "writers: $found place(s) create, rename or replace a file outside the writer family;" \
		"use kvFM::WriteWholeFile, KCFileStreamWriter, OpenLockFile, OpenAppendFile, MakeFolders or" \
		"RenameWithoutReplacing (foundation/include/foundation/KCFileWriter.h), or name the" \
		"object, function and symbol with its reason in scripts/check-writers.sh" >&2
	exit 1
fi
echo "writers: ${#objects[@]} objects of ${#programs[@]} program targets write only through the writer family"
