#!/usr/bin/env bash
# Fails when program code outside the foundation's one writer family
# creates, renames, links or replaces a file, makes a folder, a node, a
# socket or a shared-memory object, changes a mode, an owner, times or
# attributes by name, or starts a
# program (which may do any of it), by itself. Such code is to use kvFM's
# WriteWholeFile / KCFileStreamWriter / OpenLockFile / OpenAppendFile /
# OpenTraceFile / MakeFolders / RenameWithoutReplacing
# (foundation/include/foundation/KCFileWriter.h), which keep the rules in one
# place.
#
# It reads what the linker sees, not how the source spells it: the
# undefined symbols of every object of the program targets (from the build
# tree's compile commands and its CMake code model; a target is a test's
# when all its sources are test code, as the layers' check has it). Any
# spelling that ends in a call of the C library's, the toolkits' or the
# image libraries' writers (a macro, an inline wrapper such as wxFopen, a
# namespace alias, a function pointer, syscall(SYS_openat, ...), a lookup
# of the writer's name by dlsym) leaves its symbol there; a system call
# made by an instruction of the object's own (inline assembly) is taken as
# a call of syscall. Each call is
# given to the function in whose source text it is written, by the debug
# information (scripts/lib/place-calls.pl): the same function whatever the
# compiler inlined, at -O0 as at -O2, so the verdict does not depend on the
# optimisation. The exceptions below name one object, one function by its
# whole signature (the namespaces and classes it is written in, then its
# name and parameter list as its definition spells them: an overload, or a
# function of the same text in another namespace, is another function) and
# one symbol each, with the reason. What the linker cannot see (a toolkit writer called through a
# virtual method: Save/SaveFile on an object, the toolkit's config and
# temporary-file classes used inline) is still looked for in the text of
# the program targets' own sources.
#   scripts/check-writers.sh [BUILD_DIR]   (default: build/; built with -g)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd)" || {
	echo "writers: no build tree at ${1:-$root/build}: nothing was checked" >&2
	exit 1
}
cd "$root"

# The symbols that write: the C library's calls (and their 64-bit and
# fortified names), its program launchers, GLib's, GIO's and zlib's file
# writers and temporary files, cairo's and the image libraries' file
# writers, std::filesystem's and the file streams', the toolkit's (demangled
# names, a Perl pattern each).
guarded='^(?:open|open64|openat|openat64|__open_2|__open64_2|__openat_2|__openat64_2|creat|creat64'
guarded+='|fopen|fopen64|freopen|freopen64|rename|renameat|renameat2|link|linkat|symlink|symlinkat'
guarded+='|mkdir|mkdirat|mkfifo|mkfifoat|mknod|mknodat|__xmknod|__xmknodat|truncate|truncate64'
guarded+='|chmod|fchmodat|lchmod|bind|syscall|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkostemps'
guarded+='|mkdtemp|tmpfile|tmpfile64|mktemp|tmpnam|tempnam|posix_spawn_file_actions_addopen|shm_open|sem_open'
guarded+='|system|popen|posix_spawn|posix_spawnp|execl|execle|execlp|execv|execve|execvp|execvpe|fexecve|execveat'
guarded+='|wordexp|mq_open|g_subprocess_\w+|g_app_info_launch\w*|g_file_set_attribute\w*|cairo_script_create\w*'
guarded+='|g_file_set_contents\w*|g_rename|g_fopen|g_freopen|g_open|g_creat|g_mkdir\w*|g_mkdtemp\w*|g_mkstemp\w*|g_chmod'
guarded+='|g_file_replace\w*|g_file_create\w*|g_file_make_\w+|g_file_move\w*|g_file_copy\w*|g_file_append_to\w*'
guarded+='|g_file_open_tmp|g_file_new_tmp\w*|g_dir_make_tmp|g_file_set_display_name\w*|g_file_trash\w*'
guarded+='|g_key_file_save_to_file|g_bookmark_file_to_file|g_io_channel_new_file|g_spawn_\w+'
guarded+='|gdk_pixbuf_save\w*'
guarded+='|cairo_surface_write_to_png|cairo_pdf_surface_create|cairo_ps_surface_create|cairo_svg_surface_create'
guarded+='|png_init_io|png_image_write_to_file|png_image_write_to_stdio|jpeg_stdio_dest|TIFFOpen'
guarded+='|gzopen|gzopen64|gzdopen'
# The C library's own entries that its other names do not share an address
# with (GLIBC_PRIVATE, yet linkable), its records by name, and the calls
# that change a file's owner, times or attributes by its name.
guarded+='|__open_nocancel|__open64_nocancel|_IO_proc_open|_IO_file_open|_IO_file_fopen|__nss_files_fopen'
guarded+='|open_by_handle_at|__mq_open_2|mkstemps64|mkostemps64|tmpnam_r|updwtmp|updwtmpx|logwtmp'
guarded+='|chown|lchown|fchownat|utime|utimes|utimensat|futimesat|lutimes|setxattr|lsetxattr|removexattr|lremovexattr'
guarded+='|g_desktop_app_info_launch\w*|gtk_show_uri\w*'
# A file made by the C library's table of mounts; an existing file opened by
# GIO to be written in place; GTK's list of recent files, which it rewrites.
guarded+='|setmntent|g_file_open_readwrite\w*|gtk_recent_manager_add_\w+|gtk_recent_manager_move_item'
guarded+=')$|^std::(?:__cxx11::)?(?:(?:experimental::)?filesystem::(?:v1::)?(?:__cxx11::)?(?:rename|copy|copy_file|copy_symlink|create_directory|create_directories'
guarded+='|create_symlink|create_hard_link|create_directory_symlink|resize_file|permissions)\('
guarded+='|(?:experimental::)?filesystem::(?:v1::)?(?:__cxx11::)?last_write_time\([^,]*, std::chrono::'
guarded+='|basic_(?:o|io)?fstream<.*>::(?:basic_\w*fstream|open)\(|basic_filebuf<.*>::open\(|__basic_file<.*>::(?:open|sys_open)\()'
guarded+='|^wx(?:Rename|RenameFile|CopyFile|ConcatFiles|Mkdir|MkDir|Open|Fopen|Freopen|Execute|Shell|GetTempFileName)\('
guarded+='|^wxLaunchDefault(?:Application|Browser)\(|^wxProcess::Open\(|^wxSingleInstanceChecker::Create\('
guarded+='|^wx(?:File|FFile|TempFile|TempFFile|FileConfig|FileOutputStream|FFileOutputStream|FileStream|FFileStream)::wx\w+\('
guarded+='|^wx(?:File|FFile|TextFile)::(?:Create|Open|Write)\(|^wxTemp\w*::Commit\(|^wxXmlDocument::Save\('
guarded+='|^wxImage::SaveFile\(|^wxBitmap::SaveFile\(|^wxFileName::(?:Mkdir|CreateTempFileName|AssignTempFileName|SetPermissions|Touch|SetTimes)\('
# The toolkit's window states, kept in its config file (wxPersistenceManager,
# which wxPersistentRegisterAndRestore and the like use inline).
guarded+='|^wxPersistenceManager::\w+\('
guarded+='|^wxDir::Make\(|^wx(?:SVGFileDC|PostScriptDC)(?:Impl)?::wx\w+\('
# A lookup of a function by its name at run time (dlsym, dlvsym) reaches
# any of the above, in the library it searches or in one it depends on,
# whatever name it is given: each is a call to name below with the place
# its names come from. So is each of the tree's lookups that takes its
# caller's name and passes it on, from another object.
guarded+='|^(?:dlsym|dlvsym)$|^KUGetSymbol\(|^KCNativeProcessFunc::(?:KCNativeProcessFunc|LoadProcessFunc|GetAFunc)\('
guarded+='|^KvLoadedLibrary::Symbol\('

# The C library exports some of its calls under more names than one
# (__open, _IO_fopen, _IO_popen): a name at the address of a guarded
# function is that function, whatever it is called.
# (The linker's list read whole: a reader that stopped at the first match
# would end ldconfig by a broken pipe, and this script with it, without a
# word; ldconfig is in sbin, which a user's PATH may not name.)
libc=$({ ldconfig -p || /sbin/ldconfig -p; } 2>/dev/null |
	awk '/libc\.so\.6 .*x86-64/ && !found { print $NF; found = 1 }' || true)
[ -n "$libc" ] || libc=/lib/x86_64-linux-gnu/libc.so.6
aliases=$(nm -D --defined-only "$libc" 2>/dev/null | perl -e '
	my $re = qr/$ARGV[0]/;
	my (%names, %guarded);
	while (<STDIN>) {
		next unless /^([0-9a-f]+)\s+[TtWwi]\s+([^@\s]+)/;
		my ($at, $name) = ($1, $2);
		push @{ $names{$at} }, $name;
		$guarded{$at} = 1 if $name =~ $re;
	}
	my %alias;
	for my $at (keys %guarded) { $alias{$_} = 1 for grep { $_ !~ $re } @{ $names{$at} }; }
	print join("|", map { quotemeta } sort keys %alias);' "$guarded")
if [ -z "$aliases" ]; then
	echo "writers: the C library ($libc) lists no other name of a guarded call: nothing was checked" >&2
	exit 1
fi
guarded+="|^(?:$aliases)\$"

# The places that may: object (its source, a path in the tree), function
# (its whole signature: the namespaces and classes it is written in, as
# the debug information names them, then its definition's text from its
# name to the end of its parameter list, whitespace made single spaces: the
# function the call is written in, whatever inlines it or it inlines),
# symbol, then the reason.
allowed=(
	'foundation/src/core/Writer.cpp|kvFM::KCFileStreamWriter::OpenAt(int startFd, const std::string& name, const KSWriteOptions& options)|openat|the writer family: the temporary file beside the target (O_EXCL, O_NOFOLLOW, 0600)'
	'foundation/src/core/Writer.cpp|kvFM::(anonymous namespace)::CurrentUmask()|open|the writer family: the umask read from /proc/self/status, read only'
	'foundation/src/core/Writer.cpp|kvFM::(anonymous namespace)::OpenByWalk(int startFd, const std::string& path, int flags, mode_t mode, WalkOpen how, int& fd, std::string* why = nullptr)|openat|the writer family: the lock, log and trace files, in their folder walked and held open'
	'foundation/src/core/Writer.cpp|kvFM::KCFileStreamWriter::OpenInPlace(detail::Chased& where, const std::string& name, const KSWriteOptions& options)|openat|the writer family: a file the user may write, in a folder that takes no new file, opened to be written in place (no creation, O_NOFOLLOW)'
	'foundation/src/core/Writer.cpp|kvFM::OpenCharacterDevice(const std::string& path, int& fd, std::string* why)|openat|the writer family: a character device (the bus adapter'\''s i2c-dev node) reached by the walk, opened read-write for its transfers; no creation, O_NOFOLLOW, refused unless a character device'
	'foundation/src/core/Writer.cpp|kvFM::KCFileStreamWriter::Commit()|renameat|the writer family: the commit of a temporary file over its target'
	'foundation/src/core/Writer.cpp|kvFM::RenameWithoutReplacing(int fromFolderFd, const char* from, int toFolderFd, const char* to)|renameat2|the writer family: rename without replacing (RENAME_NOREPLACE)'
	'foundation/src/core/Writer.cpp|kvFM::RenameWithoutReplacing(int fromFolderFd, const char* from, int toFolderFd, const char* to)|linkat|the writer family: rename without replacing where the file system has no RENAME_NOREPLACE'
	'foundation/src/core/Chase.cpp|kvFM::detail::(anonymous namespace)::OpenStep(int at, const char* name, const std::string& text, Step& step)|openat|the writer family: the walk of a path, one O_PATH descriptor a component'
	'foundation/src/core/Chase.cpp|kvFM::detail::Chase(int startFd, const std::string& path, bool toLeafAsked, const ChaseRules& rules, Chased& out)|openat|the writer family: the walk of a path, one O_PATH descriptor a component'
	'foundation/src/core/Chase.cpp|kvFM::detail::Chase(int startFd, const std::string& path, bool toLeafAsked, const ChaseRules& rules, Chased& out)|mkdirat|the writer family: the walk makes the missing folders'
	'foundation/src/core/Chase.cpp|kvFM::detail::(anonymous namespace)::SetMadeFolderMode(int at, const char* name, unsigned mode)|openat|the writer family: the folder the walk made, opened (O_RDONLY, O_NOFOLLOW) for its mode'
	'foundation/src/core/TemporaryFolder.cpp|kvFM::CreateFileInTemporaryFolder(const std::string& name, bool exclusive, int& fd)|openat|the writer family: a file of the user'\''s in the temporary folder held open'
	'foundation/src/core/TemporaryFolder.cpp|kvFM::CreateFolderInTemporaryFolder(const std::string& prefix, std::string& path)|mkdirat|the writer family: a folder of the user'\''s own, 0700, in the temporary folder held open'
	'foundation/src/core/TemporaryFolder.cpp|kvFM::(anonymous namespace)::Walk(int at, const std::string& shown, const std::string& text, bool make, detail::Chased& where, std::string& why)|mkdirat|the writer family: the user'\''s own temporary folder, 0700, in the folder above it walked and held open'
	'foundation/src/process/KUEndingSignals.cpp|kvEnding::(anonymous namespace)::RemoveSlotFile(Slot& entry)|openat|the registry of temporary files: a kept file'\''s content read (only) before its removal'
	'foundation/src/fm/Files.cpp|kvFM::(anonymous namespace)::NewFileIn(int folder, const std::string& text, KTOpenFileType*& file, KTPathType*& path)|openat|a new file by a random name in a folder walked and held open (O_EXCL, O_NOFOLLOW)'
	'foundation/src/fm/Files.cpp|kvFM::(anonymous namespace)::OpenRegular(const std::string& text, int flags, KTErr folderError, int& fdOut, struct stat& st)|open|the file manager'\''s OpenFile/CreateAFile: a regular file opened by its path with the access asked, never a pipe'
	'foundation/src/fm/Files.cpp|kvFM::ReadRegularFileAt(int folderFd, const std::string& name, std::string& out, uint64_t maxBytes)|openat|reads only (O_RDONLY)'
	'foundation/src/fm/Folders.cpp|kvFM::CreateFileSystemLink(KTPathType* target, KECreateFlags, KTPathType*& link)|symlinkat|the link maker: in the link'\''s folder walked and held open'
	'foundation/src/fm/Folders.cpp|kvFM::CreateFileSystemLink(KTPathType* target, KECreateFlags, KTPathType*& link)|renameat|the link maker: a new link replaces the old one in one step, in the folder held open'
	'foundation/src/elfres/ElfResImage.cpp|kvElfRes::Image::OpenFile(const std::filesystem::path& file, std::unique_ptr<Image>& out)|open|reads a module'\''s resources only (O_RDONLY)'
	'foundation/src/elfres/ElfResWriter.cpp|kvElfRes::(anonymous namespace)::WriteAllResources(const std::filesystem::path& file, const std::vector<Resource>& resources)|open|reads the module it rewrites (O_RDONLY); the new one is written by the writer family'
	'foundation/src/util/KThread.cpp|kvThread::(anonymous namespace)::TaskState(thread_id id)|fopen|reads a thread'\''s state in /proc ("r")'
	'foundation/src/util/KThread.cpp|kvThread::(anonymous namespace)::KernelKnowsThread(thread_id id)|syscall|tgkill with no signal: whether the kernel still lists a thread; no file'
	'host/src/SingleInstance.cpp|(anonymous namespace)::EnsurePrivateFolder(const std::string& folder)|openat|the single-instance folder, made by the walk, opened again (O_RDONLY) for its mode'
	'host/src/SingleInstance.cpp|(anonymous namespace)::Guard::StoreWindow(std::function<void()> onFront)|bind|the single-instance socket, in the user'\''s own folder of the temporary folder'
	'host/src/HandOver.cpp|HandOverWhenWindowsAreNeeded(int argc, char** argv)|execv|rigwell becomes the windowed program beside it (this program'\''s folder only), with the same arguments; nothing is written'
	'passthrough/src/PassThrough.cpp|(anonymous namespace)::WriteCallLog(std::string_view line)|fopen|the pass-through test plug-in'\''s call log, named by the tests'
	'foundation/src/fm/DLL.cpp|KUGetSymbol(KTNativeDLLRefType* ref, const char* name)|dlsym|a loaded module'\''s function by its caller'\''s name: each caller from another object is named here'
	'foundation/src/fm/DLL.cpp|KUGetSymbol(KTNativeDLLRefType* ref, const std::string& name, void*& address)|dlsym|a loaded module'\''s function by its caller'\''s name: each caller from another object is named here'
	'hosting/src/PluginInstanceProxy.cpp|KCNativeProcessFunc::GetAFunc(const std::string& name)|KUGetSymbol(KTNativeDLLRefType*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, void*&)|a plug-in'\''s process function, by the name the plug-in itself gives (its "sPFN" information)'
	'hosting/src/PluginLoader.cpp|CPluginLoaderDL::Load(const QuorlComponentInfo& component)|KUGetSymbol(KTNativeDLLRefType*, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, void*&)|a plug-in'\''s entry points, by the fixed names of the entry table'
	'hosting/src/VellixClient.cpp|LoadVellixClient()|KUGetSymbol(KTNativeDLLRefType*, char const*)|the client library'\''s entry points, by the fixed names of its table (kEntryNames)'
	'audio/src/AudioLibraries.cpp|KCAudioLibraries::(anonymous namespace)::Find(Library library, const char* name)|dlsym|the audio libraries'\'' functions, by the names of this file'\''s table only (its callers are in this file)'
	'plugin/src/module/BridgeLibraries.cpp|(anonymous namespace)::Find(const Library& library, const char* name)|dlsym|the bridge libraries'\'' functions, by the names of this file'\''s table only (its callers are in this file)'
	'platform/usb/src/Libusb.cpp|kvusb::detail::(anonymous namespace)::Load()|dlsym|libusb'\''s functions, by the literal names of this file'\''s table ("libusb_" and the function)'
	'plugin/src/module/EntryPoints.cpp|(anonymous namespace)::LoadEditorModule()|dlsym|the editor module'\''s one entry point, by its fixed name'
	'loggerui/src/busgate_c/busgate_exports.cpp|(anonymous namespace)::LoadWxLogger(busgate::BusGate& bus)|dlsym|the logger windows'\'' one entry point, by its fixed name'
	'passthrough/src/PassThrough.cpp|(anonymous namespace)::ClearWindow(const PluginInstance* instance)|dlsym|the pass-through test plug-in'\''s three GL functions, by their literal names'
	'foundation/sanitizer/ExitRelease.cpp|KvLoadedLibrary::Symbol(const char* name) const|dlsym|the sanitizer trees'\'' exit work: a loaded library'\''s function by its caller'\''s name: each caller from another object is named here'
	'foundation/sanitizer/FontRelease.cpp|(anonymous namespace)::ReleaseFontMap()|KvLoadedLibrary::Symbol(char const*) const|the sanitizer trees'\'' font release at exit: GLib'\''s and Pango'\''s functions, by literal names'
	'foundation/sanitizer/FontRelease.cpp|KvReleaseFontsAtExit()|KvLoadedLibrary::Symbol(char const*) const|the sanitizer trees'\'' font release at exit: fontconfig'\''s FcFini, by its literal name'
)

# --- What the build knows ---------------------------------------------------
# The objects of the program targets, "object|source" each.
# shellcheck source=lib/program-objects.sh
. "$root/scripts/lib/program-objects.sh"
kv_program_objects writers "$build" "$root" || exit 1
objects=("${program_objects[@]}")

# --- The symbols -------------------------------------------------------------
# The exception that allows the call, in `matched`: the object's source,
# the function and the symbol, each whole.
is_allowed() { # source function symbol
	local entry rest
	for entry in "${allowed[@]}"; do
		[ "${entry%%|*}" = "$1" ] || continue
		rest=${entry#*|}
		[ "${rest%%|*}" = "$2" ] || continue
		rest=${rest#*|}
		[ "${rest%%|*}" = "$3" ] || continue
		matched=$entry
		return 0
	done
	return 1
}
# Each object's calls placed (scripts/lib/place-calls.pl), the results kept
# in the build tree by the object's content (scripts/lib/cached-calls.pl):
# a run after the first reads only the objects built again. A placing that
# fails checks nothing.
placed=$(mktemp)
trap 'rm -f "$placed"' EXIT
if ! for entry in "${objects[@]}"; do printf '%s\n' "$entry"; done |
	perl "$root/scripts/lib/cached-calls.pl" "$build/.kv-writers-cache" "${KV_JOBS:-$(nproc)}" \
		"$build" "$guarded" "$root" "$built_from" >"$placed"; then
	echo "writers: the calls of the objects could not be placed: nothing was checked" >&2
	exit 1
fi
found=0
used=()
# The places where the excused functions are declared, by source and
# function: an exception names one function, and two functions of a source
# spelled alike (one in another namespace or class) are not told apart.
declare -A declared_at=()
while IFS='|' read -r src func sym where declared; do
	if is_allowed "$src" "$func" "$sym"; then
		used+=("$matched")
		case " ${declared_at["$src|$func"]-} " in
		*" $declared "*) ;;
		*) declared_at["$src|$func"]+=" $declared" ;;
		esac
		continue
	fi
	echo "writers: $src: $func calls $sym${where:+ (at $where)}" >&2
	found=$((found + 1))
done < <(LC_ALL=C sort -u "$placed")

for key in "${!declared_at[@]}"; do
	read -r -a places <<<"${declared_at[$key]}"
	if [ ${#places[@]} -gt 1 ]; then
		echo "writers: ${key%%|*}: two functions spell ${key#*|} (declared at ${places[*]}): an exception cannot tell them apart; give one another name" >&2
		found=$((found + 1))
	fi
done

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

# Each exception names one function by its whole signature, as its
# definition spells it: its name and its parameter list, never a pattern,
# nor the name the placing gives code in no function ("(outside any
# function)", "(data)", "(unknown)"), which would excuse every such call.
no_function='^\([a-z ]*\)$'
for entry in "${allowed[@]}"; do
	rest=${entry#*|}
	func=${rest%%|*}
	if [[ $func =~ $no_function || ! ($func == *'('*')' || $func == *'('*') const') ]]; then
		echo "writers: the exception \"${entry%%|*}, $func\" names no function by its signature (name and parameters, as its definition spells them): name it" >&2
		found=$((found + 1))
	fi
done

# --- What the linker cannot see ----------------------------------------------
# The program targets' own sources and the headers of the tree they
# include, read as text for the toolkit's writers called through a virtual
# method or used inline: Save/SaveFile on an object, the config and
# temporary-file classes.
mapfile -t texts < <({
	for entry in "${objects[@]}"; do printf '%s\n' "${entry#*|}"; done
	git ls-files -co --exclude-standard -- '*.h' '*.hh' '*.hpp' '*.hxx' '*.inc' '*.inl' '*.ipp' '*.tpp' 2>/dev/null || true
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
		if ($l =~ /(?:\.|->)\s*(?:Save|SaveFile)\s*\(|\bSaveFile\b|&\s*[\w:]*::Save\b|\bwx(?:FileConfig|RegConfig|ConfigBase|Config|Temp\w*|TextFile)\b/) {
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
echo "writers: ${#objects[@]} objects of $program_targets program targets write only through the writer family"
