#!/usr/bin/env bash
# Fails when code runs upwards through the layers: the libraries form layers
# (each may use the public headers of those listed under it below, and of
# theirs), and no include, no linked library and no compiled source may
# come from a layer above.
#   scripts/check-layers.sh [--files LIST] [BUILD_DIR]
# --files: the includes read are those of the files LIST names (one a line,
# relative to the top of the tree), of those the check would read; every
# other rule (the layers of every file and folder, the headers' layers by
# their include paths, the targets, what the compiler opened) is applied as
# without it. For the tests of the check, which plant a fault in a few
# files of a tree that otherwise passes.
#
# Each folder declares its layer on the first line of its CMakeLists.txt,
# `kv_layer(<layer>)` (cmake/KvHelpers.cmake); a folder without one has the
# layer of the nearest folder above it that declares one. Every C++ file
# (scripts/lib/sources.sh, cxx_globs) and every target of the project has a
# layer of the table below: one in a folder of no layer fails the check.
#
# Production code (src/ and include/) keeps to the layers, includes through
# the public include paths only (never "../"), never includes the test
# helpers, and includes a windowing library's headers (wx, GTK, GDK, GL,
# X11, SDL, Qt, ...) only in the layers that show windows: those over the
# foundation's wx-backed part (fmwx). An include is read as the
# preprocessor reads it (a backslash-newline joins lines); one the check
# cannot place (a header named by a macro, an absolute path) fails it. A folder's tests may also use the
# simulator and the test helpers; the whole-system tests (tests/) and the
# benchmarks (bench/) may use everything.
#
# With a configured build tree (BUILD_DIR, default build/), the targets
# CMake builds are checked too, from CMake's own description of them (its
# file API, which the top CMakeLists.txt asks for): every library a target
# of the project's code links or depends on sits in its layer or below, no
# test target is among them, every include folder of the source tree it
# compiles with belongs to its layer or one below (never to the test
# helpers), no program or shared library under the foundation's wx-backed
# part links a windowing library (wx, GTK, X11, GL), and a target compiles
# only the sources of its own folder (named exceptions below). A build tree named on the command
# line must carry that description, and its compile commands.
#
# The text of the includes is only a fast first pass: with the build tree,
# what the compiler opened for each unit (the build's dependency records)
# and the include folders of each unit's command are checked by the real
# path of each file, whatever spelling brought it in (below, "What the
# compiler opened").
#
# The check fails when it finds no file to check.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# shellcheck source=lib/sources.sh
. "$root/scripts/lib/sources.sh"
only_files=""
if [ "${1:-}" = --files ]; then
  if [ $# -lt 2 ] || [ ! -f "$2" ] || [ ! -r "$2" ]; then
    echo "layers: --files needs a readable list of files, one a line (relative to the top of the tree): ${2:-none given}" >&2
    exit 1
  fi
  only_files=$(realpath -- "$2")
  shift 2
fi
build="${1:-$root/build}"
build_required=$(($# > 0))

# library: the libraries it builds on directly. The names are the first
# part of an include path ("usb/..." is platform/usb's public header).
declare -A below=(
  [foundation]=""
  [fmwx]="foundation"
  [usb]="foundation"
  [registry]="foundation"
  [ini]="foundation"
  [dimax]="foundation"
  [busaccess]="usb foundation"
  [sim]="busaccess usb dimax"
  [bridge]="busaccess"
  [loggerui]="busaccess ini registry fmwx"
  [ui]="foundation fmwx"
  [audio]="foundation registry"
  [hosting]="audio registry"
  [guilib]="hosting ui"
  [plugin]="guilib bridge loggerui busaccess dimax registry"
  [passthrough]="hosting ui"
  [host]="hosting audio ui registry"
  [kvres]="foundation"
)
# The test helpers: tests/support (testsupport/...), the window driver
# (xdrive/...), the fuzz targets' helpers, and the simulator.
test_helpers="sim testsupport xdrive fuzz"
# Libraries a folder's tests may use beside those: the bus library's daemon
# tests read back through the bridge library what it wrote to the board.
# The test plug-in of hosting's tests draws its editor in a window.
declare -A test_peers=([busaccess]="bridge" [hosting]="ui")
# Layers beside the table, which may use everything: the whole-system tests
# and the helpers of every test, and the benchmarks.
free_layers=" tests bench "
# The include paths of the windowing libraries' headers: their first parts
# (wx, GTK and its C++ binding, GL, X11, SDL, Qt, FLTK, SFML, Allegro,
# Wayland, Vulkan, ...), and the headers they name without a folder (SDL's,
# Qt's class headers, Wayland's, GLFW's, Dear ImGui's).
windowing='^((wx|gtk|gtk-[0-9.]*|gtkmm|gtkmm-[0-9.]*|gdk|gdkmm|gdk-pixbuf|gdkx|GL|GLES[0-9]*|EGL|GLFW|glut|X11|xcb|xkbcommon|epoxy|cairo|cairomm|pango|pangomm|atk|SDL[0-9]*|Qt[A-Za-z0-9]*|FL|SFML|allegro[0-9]*|wayland|vulkan|imgui|Xm)/|(SDL[0-9]*|wayland-[a-z-]*|glfw[0-9]*|imgui|glut|freeglut)\.h$|Qt[A-Za-z]*$|Q[A-Z][A-Za-z]*$)'
# The macros a library's own documentation names its headers by, and the
# headers they stand for: FreeType's (ft2build.h defines them).
declare -A header_macros=([FT_FREETYPE_H]=freetype/freetype.h [FT_TRUETYPE_TABLES_H]=freetype/tttables.h)
# They are trusted by their names: the project defines none of them.
header_macro_names=$(IFS='|' && echo "${!header_macros[*]}")
# The same libraries' files on a link line.
windowing_links='^(lib|-l)(wx_|gtk-|gtkmm|gdk-|gdkmm|X11|xcb|GL|OpenGL|EGL|glfw|glut|SDL|Qt|fltk|sfml-window|sfml-graphics|allegro|wayland-client|wayland-egl|vulkan|epoxy)'

# Sources a target compiles from another folder (folder of the target:
# folder of the sources): the GUI library carries its own copy of the
# foundation.
compiled_elsewhere=" guilib:foundation guilib:fmwx "

# The library together with everything beneath it.
reachable() {
  local seen=" $1 " queue=($1) lib next
  while [ ${#queue[@]} -gt 0 ]; do
    lib=${queue[0]}
    queue=("${queue[@]:1}")
    for next in ${below[$lib]}; do
      case "$seen" in *" $next "*) ;; *) seen+="$next " queue+=("$next") ;; esac
    done
  done
  echo "$seen"
}

# The foundation's wx-backed area is a layer of its own above it: its
# sources, tests and public headers, and its target.
fmwx_headers=" foundation/KCTimer.h foundation/kvFMWx.h foundation/kvWxFront.h "
declare -A target_layer=([kvfoundation_fmwx]=fmwx)
# The test plug-ins of hosting's tests are builds of the pass-through
# plug-in's source (kv_passthrough_variant): they keep to its layer.
target_layer+=([hosting_plugin_complete]=passthrough [hosting_plugin_missing]=passthrough)

status=0
complain() {
  echo "$*" >&2
  status=1
}

# The layers the folders declare: `kv_layer(<layer>)` in their
# CMakeLists.txt.
declare -A declared=()
while IFS= read -r cmakelists; do
  [ "${cmakelists##*/}" = CMakeLists.txt ] || continue
  dir=.
  [[ $cmakelists != */* ]] || dir=${cmakelists%/*}
  mapfile -t layers < <(sed -n 's/^[[:space:]]*kv_layer([[:space:]]*\([^)[:space:]]*\)[[:space:]]*).*/\1/p' "$cmakelists")
  [ ${#layers[@]} -gt 0 ] || continue
  if [ ${#layers[@]} -gt 1 ]; then
    complain "$cmakelists: declares ${#layers[@]} layers (${layers[*]}): a folder has one"
  fi
  layer=${layers[0]}
  if [ "$dir" = . ]; then
    complain "$cmakelists: the top folder declares the layer $layer: each folder declares its own"
    continue
  fi
  if [ -z "${below[$layer]+set}" ]; then
    case "$free_layers" in
    *" $layer "*) ;;
    *)
      complain "$cmakelists: declares the layer $layer, which the table of scripts/check-layers.sh does not know"
      continue
      ;;
    esac
  fi
  declared[$dir]=$layer
done < <(project_sources '*CMakeLists.txt')
if [ ${#declared[@]} -eq 0 ]; then
  echo "layers: no folder under $root declares its layer (kv_layer in its CMakeLists.txt): nothing was checked" >&2
  exit 1
fi

# The layer a file or folder belongs to (empty: none), in lib: the one its
# folder, or the nearest folder above it, declares.
library_of() {
  local path=$1
  case "$path" in
  foundation/src/fmwx | foundation/src/fmwx/* | foundation/tests/fmwx/*) lib=fmwx && return ;;
  foundation/include/foundation/*)
    case "$fmwx_headers" in *" ${path#foundation/include/} "*) lib=fmwx && return ;; esac
    ;;
  esac
  while :; do
    if [ -n "${declared[$path]+set}" ]; then
      lib=${declared[$path]}
      return
    fi
    [[ $path == */* ]] || break
    path=${path%/*}
  done
  lib=""
}

declare -A reach
for lib in "${!below[@]}"; do
  reach[$lib]=$(reachable "$lib")
done

# --- Includes -------------------------------------------------------------
mapfile -t all_files < <(project_sources "${cxx_globs[@]}")
if [ ${#all_files[@]} -eq 0 ]; then
  echo "layers: no source file found under $root: nothing was checked" >&2
  exit 1
fi
# Every file has a layer; those of the whole-system tests and the
# benchmarks are not checked further. A public header is known by its
# include path (what follows include/) and belongs to its file's layer.
files=()
declare -A header_layer=()
for file in "${all_files[@]}"; do
  library_of "$file"
  if [ -z "$lib" ]; then
    complain "$file: has no layer: no folder from its own up declares one (kv_layer(<layer>) on the first line of its CMakeLists.txt; docs/ARCHITECTURE.md, \"Layers\")"
    continue
  fi
  case "$free_layers" in *" $lib "*) continue ;; esac
  files+=("$file")
  case "/$file" in
  */tests/*) ;;
  */include/*) header_layer[${file#*include/}]=$lib ;;
  esac
done
# Only the files named, with --files.
if [ -n "$only_files" ]; then
  declare -A named=()
  while IFS= read -r file; do [ -z "$file" ] || named[$file]=1; done <"$only_files"
  # A name the check does not know would judge nothing and pass.
  declare -A known=()
  for file in "${all_files[@]}"; do known[$file]=1; done
  for file in "${!named[@]}"; do
    [ -n "${known[$file]+set}" ] ||
      complain "layers: --files $only_files names $file, which is no source file the check reads"
  done
  judged=()
  for file in "${files[@]}"; do [ -z "${named[$file]+set}" ] || judged+=("$file"); done
  files=("${judged[@]+"${judged[@]}"}")
fi

# The include lines, as the preprocessor sees them: a line continued by a
# backslash-newline is one line with the next (named by its first line's
# number).
include_lines() {
  awk -v macros="$header_macro_names" '
    FNR == 1 { joined = ""; at = 0 }
    {
      text = $0
      if (at == 0) at = FNR
      if (sub(/\\$/, "", text)) { joined = joined text; next }
      joined = joined text
      # A comment is one space to the preprocessor; one still open on a
      # directive'"'"'s line spans the line break.
      gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", joined)
      if (joined ~ /^[ \t]*(#|%:)/ && joined ~ /\/\*/) { joined = joined " "; next }
      # "%:" is the digraph of "#".
      if (joined ~ /^[ \t]*(#|%:)[ \t]*(include|include_next|import)([^A-Za-z0-9_]|$)/ ||
          joined ~ ("^[ \t]*(#|%:)[ \t]*define[ \t]+(" macros ")([^A-Za-z0-9_]|$)"))
        print FILENAME ":" at ":" joined
      joined = ""; at = 0
    }
  ' "$@"
}

while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  testcode=0
  case "/$file" in */tests/*) testcode=1 ;; esac
  if [[ $text =~ ^[[:space:]]*(#|%:)[[:space:]]*define[[:space:]]+([A-Za-z0-9_]+) ]]; then
    complain "$file:$line: defines ${BASH_REMATCH[2]}, a header macro the check trusts by its name (its library's own)"
    continue
  fi
  # Only a header named in quotes or brackets can be placed in a layer: one
  # named by a macro is refused.
  if [[ $text =~ ^[[:space:]]*(#|%:)[[:space:]]*[a-z_]+[[:space:]]*[\"\<]([^\"\>]*)[\"\>] ]]; then
    target_path=${BASH_REMATCH[2]}
  elif [[ $text =~ ^[[:space:]]*(#|%:)[[:space:]]*[a-z_]+[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*(/[*/].*)?$ ]] &&
    [ -n "${header_macros[${BASH_REMATCH[2]}]+set}" ]; then
    target_path=${header_macros[${BASH_REMATCH[2]}]}
  else
    complain "$file:$line: includes a header the check cannot resolve (${text#"${text%%[![:space:]]*}"}): name it in quotes or brackets, not by a macro"
    continue
  fi
  case "$target_path" in
  /*)
    complain "$file:$line: includes \"$target_path\" by an absolute path: include through the public include paths (\"folder/Header.h\")"
    continue
    ;;
  esac
  if [ $testcode -eq 0 ]; then
    case "$target_path" in
    ../* | */../* | ./*)
      complain "$file:$line: includes \"$target_path\" by a relative path: production code includes through the public include paths"
      continue
      ;;
    esac
  fi
  library_of "$file"
  [ -n "${below[$lib]+set}" ] || continue
  if [ $testcode -eq 0 ] && [[ $target_path =~ $windowing ]]; then
    case "${reach[$lib]}" in
    *" fmwx "*) ;;
    *)
      complain "$file:$line: includes <$target_path> of a windowing library in $lib/: only the layers that show windows (those over fmwx) may"
      continue
      ;;
    esac
  fi
  # A test's header by a relative path: the layer of the folder it names.
  if [ $testcode -eq 1 ]; then
    case "$target_path" in
    ../* | */../* | ./*)
      own=$lib
      library_of "$(realpath -m --relative-to="$root" -- "$root/${file%/*}/$target_path")"
      target=$lib lib=$own
      [ -n "$target" ] && [ -n "${below[$target]+set}" ] || continue
      case " ${reach[$lib]} $test_helpers ${test_peers[$lib]:-} " in *" $target "*) continue ;; esac
      complain "$file:$line: includes a header of $target/, which sits above $lib/"
      continue
      ;;
    esac
  fi
  [[ $target_path == */* ]] || continue
  target=${target_path%%/*}
  if [ $testcode -eq 0 ]; then
    case " $test_helpers " in
    *" $target "*)
      if [ "$target" != "$lib" ]; then
        complain "$file:$line: includes the test helper $target_path: production code never uses the test helpers"
        continue
      fi
      ;;
    esac
  fi
  # The layer of the header: the project's header of that include path,
  # else the library its first part names.
  target=${header_layer[$target_path]:-$target}
  [ -n "${below[$target]+set}" ] || continue
  allowed=${reach[$lib]}
  [ $testcode -eq 0 ] || allowed+=" $test_helpers ${test_peers[$lib]:-} "
  case "$allowed" in *" $target "*) continue ;; esac
  complain "$file:$line: includes a header of $target/, which sits above $lib/"
done < <([ ${#files[@]} -eq 0 ] || printf '%s\n' "${files[@]}" |
  xargs -r -d '\n' bash -c "$(declare -p header_macro_names; declare -f include_lines)"'; include_lines "$@"' include_lines)

# --- The targets CMake builds ----------------------------------------------
reply="$build/.cmake/api/v1/reply"
targets=0
# Whether each target (by its name) is a test's: its sources are test code.
declare -A testonly_named=()
if [ ! -d "$reply" ] && [ $build_required = 1 ]; then
  echo "layers: $build has no CMake code model (configure it again): its targets were not checked" >&2
  exit 1
fi
if [ -d "$reply" ]; then
  index=$(ls "$reply"/index-*.json 2>/dev/null | LC_ALL=C sort | tail -n 1)
  [ -n "$index" ] || { echo "layers: no CMake file-API index in $reply" >&2; exit 1; }
  codemodel="$reply/$(jq -r '.reply["codemodel-v2"].jsonFile // empty' "$index")"
  [ -f "$codemodel" ] || { echo "layers: no CMake code model in $reply" >&2; exit 1; }
  # The source tree the code model describes (its include folders are
  # absolute paths).
  model_root=$(jq -r '.paths.source' "$codemodel")
  model_build=$(jq -r '.paths.build' "$codemodel")
  # One line per target: id, name, kind, folder, its sources, the ids of the
  # targets it depends on, its include folders in the source tree, the
  # libraries on its link line (programs and shared libraries), the headers
  # it precompiles (in the source tree). Its sources leave out those the
  # build generates and those CMake made for a precompiled header
  # (scripts/lib/precompiled.jq): they are the target's own, judged with
  # it (below, "What the compiler opened"), whatever their folder.
  declare -A name_of type_of folder_of testonly_of
  declare -a lines=()
  while IFS='|' read -r id name type folder cmake_folder srcs deps incs links pchs; do
    name_of[$id]=$name
    type_of[$id]=$type
    folder_of[$id]=$folder
    # A test target: it has sources and all of them are test code (in a
    # tests/ folder, or the benchmarks'), or it has none and lives in such
    # a folder, or it only runs commands and its FOLDER property is "tests"
    # (the aggregate of test programs). A target that compiles code is
    # known by its sources' folders alone: neither the folder of its CMake
    # lists nor the mark on it changes anything.
    testonly=0
    [ -z "$srcs" ] || testonly=1
    for s in $srcs; do
      case "/$s" in */tests/* | /bench/*) ;; *) testonly=0 ;; esac
    done
    [ -n "$srcs" ] || case "$folder/" in tests/* | bench/* | */tests/*) testonly=1 ;; esac
    [ "$cmake_folder" != tests ] || [ "$type" != UTILITY ] || testonly=1
    testonly_of[$id]=$testonly
    testonly_named[$name]=$testonly
    lines+=("$id|$srcs|$deps|$incs|$links|$pchs")
  done < <(jq -r '.configurations[0].targets[].jsonFile' "$codemodel" | sed "s|^|$reply/|" |
           xargs -d '\n' jq -L "$root/scripts/lib" -r --arg root "$root/" --arg model "$model_root/" --arg model_build "$model_build" '
                  include "precompiled";
                  precompiled_sources($model | rtrimstr("/"); $model_build) as $pch
                  | [.id, .name, .type, .paths.source, (.folder.name // "-"),
                  ([.sources[]? | select((.isGenerated // false) | not) | select(.path | IN($pch[]) | not) | .path
                    | ltrimstr($root) | select(startswith("/") | not)] | join(" ")),
                  ([.dependencies[]?.id] | join(" ")),
                  ([.compileGroups[]?.includes[]?.path | select(startswith($model)) | ltrimstr($model)]
                    | unique | join(" ")),
                  ([.link.commandFragments[]? | select(.role == "libraries") | .fragment] | join(" ")),
                  ([.compileGroups[]?.precompileHeaders[]?.header | select(startswith($model)) | ltrimstr($model)]
                    | unique | join(" "))]
                 | join("|")')
  for entry in "${lines[@]}"; do
    IFS='|' read -r id srcs deps incs links pchs <<<"$entry"
    [ "${testonly_of[$id]}" = 0 ] || continue
    name=${name_of[$id]}
    library_of "${folder_of[$id]}"
    own=${target_layer[$name]:-$lib}
    if [ -z "$own" ]; then
      # A target that only runs commands (the build's own aggregates).
      [ "${type_of[$id]}" != UTILITY ] || continue
      complain "target $name (${folder_of[$id]}/) has no layer: its folder declares none (kv_layer(<layer>) on the first line of its CMakeLists.txt)"
      continue
    fi
    [ -n "${below[$own]+set}" ] || continue
    targets=$((targets + 1))
    for s in $srcs; do
      case "/$s" in */tests/*) complain "target $name ($own/) compiles the test source $s" && continue ;; esac
      library_of "$s"
      [ "$lib" = "$own" ] && continue
      case "$compiled_elsewhere" in *" $own:$lib "*) continue ;; esac
      complain "target $name ($own/) compiles $s, a source of $lib/: a library of its own that both link keeps the layers visible"
    done
    # An include folder of the source tree brings its headers in without
    # a path naming their library: it belongs to the target's layer or
    # below, and is never the test helpers'.
    for inc in $incs; do
      case "$inc/" in
      tests/support/*) lib=testsupport ;;
      tests/xdrive/*) lib=xdrive ;;
      *) library_of "$inc" ;;
      esac
      [ "$lib" = "$own" ] && continue
      case " $test_helpers " in
      *" $lib "*) complain "target $name ($own/) has the include folder $inc of the test helpers" && continue ;;
      esac
      # A folder of no layer (a build tree inside the source tree, with the
      # files the build generates) holds no library's headers.
      [ -n "$lib" ] || continue
      [ -n "${below[$lib]+set}" ] || continue
      case "${reach[$own]}" in *" $lib "*) continue ;; esac
      complain "target $name ($own/) has the include folder $inc of $lib/, which sits above it"
    done
    # A header it precompiles is opened first by its units: it is held to
    # the target's layer as an include of theirs (the test helpers' and
    # the tests' never).
    for h in $pchs; do
      case "/$h" in
      */tests/*)
        complain "target $name ($own/) precompiles the header $h of the tests: production code never uses test code"
        continue
        ;;
      esac
      library_of "$h"
      [ -n "$lib" ] && [ "$lib" != "$own" ] && [ -n "${below[$lib]+set}" ] || continue
      case "${reach[$own]}" in *" $lib "*) continue ;; esac
      complain "target $name ($own/) precompiles the header $h of $lib/, which sits above it"
    done
    # The windowing libraries (wx, GTK, X11, GL) come with the foundation's
    # wx-backed part: a program or shared library under it links none.
    case "${reach[$own]}" in
    *" fmwx "*) ;;
    *)
      for l in $links; do
        if [[ ${l##*/} =~ $windowing_links ]]; then
          complain "target $name ($own/) links the windowing library ${l##*/}: only what sits on the foundation's wx-backed part (fmwx) may"
        fi
      done
      ;;
    esac
    for d in $deps; do
      dname=${name_of[$d]:-$d}
      if [ "${testonly_of[$d]:-0}" = 1 ]; then
        complain "target $name ($own/) depends on the test target $dname"
        continue
      fi
      # A program another target depends on is run by the build (the
      # resource packer) or by the tests, not linked.
      [ "${type_of[$d]:-}" != EXECUTABLE ] || continue
      library_of "${folder_of[$d]:-}"
      lib=${target_layer[$dname]:-$lib}
      [ -n "${below[$lib]+set}" ] || continue
      case "${reach[$own]}" in *" $lib "*) continue ;; esac
      complain "target $name ($own/) links or depends on $dname of $lib/, which sits above it"
    done
  done
  if [ $targets -eq 0 ]; then
    echo "layers: the code model in $reply names no target of the project's code" >&2
    exit 1
  fi
fi

# --- What the compiler opened ----------------------------------------------
# The build's own facts, with a build tree that has its compile commands
# (compile_commands.json): for every translation unit, the include folders
# and forced includes of its command (-I, -isystem, -iquote, -idirafter,
# -include, -imacros: whatever set them, target_compile_options too), and
# the files the compiler opened for it (the dependency records ninja keeps,
# `ninja -t deps`; a unit without a valid record, changed since it was
# built, is preprocessed again by its own command with -M). Each file, by
# its real path (links resolved), belongs to its folder's layer, whatever
# spelling brought it in (a digraph, a comment, a macro, a relative path, a
# folder without the library's name). A unit opens only files of its own
# layer and of those under it, a folder's tests also the test helpers'
# (and their peers'); production code opens no file of a tests/ folder and
# no windowing library's header below the layers that show windows. A
# unit's include folders are held to the layer of the target compiling it
# (its folder in the build tree, or the target's own layer above).
commands="$build/compile_commands.json"
units=0
if [ ! -f "$commands" ] && [ $build_required = 1 ]; then
  echo "layers: $build has no compile commands (compile_commands.json; configure it again): what the compiler opened was not checked" >&2
  exit 1
fi
# The shell words of a command, one a line (quotes and backslashes as the
# shell reads them).
shell_words='
  function words(s, out,   n, i, c, w, q, inw) {
    n = 0; w = ""; q = ""; inw = 0
    for (i = 1; i <= length(s); i++) {
      c = substr(s, i, 1)
      if (q == "\x27") { if (c == "\x27") q = ""; else w = w c; continue }
      if (c == "\\") { i++; w = w substr(s, i, 1); inw = 1; continue }
      if (q == "\"") { if (c == "\"") q = ""; else w = w c; continue }
      if (c == "\x27" || c == "\"") { q = c; inw = 1; continue }
      if (c == " " || c == "\t") { if (inw) out[++n] = w; w = ""; inw = 0; continue }
      w = w c; inw = 1
    }
    if (inw) out[++n] = w
    return n
  }
  function absolute(path, dir) { return path ~ /^\// ? path : dir "/" path }
'
if [ -f "$commands" ]; then
  facts=$(mktemp -d)
  trap 'rm -rf "$facts"' EXIT
  build_real=$(realpath -m -- "$build")
  root_real=$(realpath -m -- "$root")
  # Per unit (named by its object file, as ninja names it): U obj dir file;
  # I obj folder; F obj forced-include; A obj argument (the command, without
  # its output, for a unit preprocessed again); H obj header, for a unit
  # that compiles a header (-x c++-header, as CMake compiles a precompiled
  # header: its source opens the header first, -include, and the units
  # that take the result open it first too).
  jq -j '.[] | .directory, "\u0001", .file, "\u0001", (.command // (.arguments | map(@sh) | join(" "))), "\n"' "$commands" |
    awk -F '\001' "$shell_words"'
      {
        dir = $1; n = words($3, w); obj = ""; language = ""; first = ""
        # An option given to the compiler proper (clang'"'"'s -Xclang OPTION)
        # counts as given.
        for (i = 1; i <= n; i++) {
          if (w[i] == "-o" && i < n) obj = w[i + 1]
          if (w[i] == "-x" && i < n) language = w[i + 1]
          else if (w[i] ~ /^-x./) language = substr(w[i], 3)
          if (w[i] == "-include" && i < n && first == "")
            first = absolute(w[i + 1] == "-Xclang" && i + 1 < n ? w[i + 2] : w[i + 1], dir)
        }
        if (obj == "") next
        print "U\t" obj "\t" dir "\t" absolute($2, dir)
        if (language ~ /-header$/ && first != "") print "H\t" obj "\t" first
        for (i = 1; i <= n; i++) {
          a = w[i]
          if (a == "-o") { i++; continue }
          if (a == "-c") continue
          print "A\t" obj "\t" a
          if (a ~ /^-(I|isystem|iquote|idirafter|include|imacros)$/ && i < n) {
            kind = a == "-include" || a == "-imacros" ? "F" : "I"
            if (w[i + 1] == "-Xclang" && i + 1 < n) print "A\t" obj "\t" w[++i]
            print kind "\t" obj "\t" absolute(w[i + 1], dir)
            print "A\t" obj "\t" w[++i]
          } else if (a ~ /^-I./) print "I\t" obj "\t" absolute(substr(a, 3), dir)
          else if (a ~ /^-isystem./) print "I\t" obj "\t" absolute(substr(a, 9), dir)
          else if (a ~ /^-iquote./) print "I\t" obj "\t" absolute(substr(a, 8), dir)
        }
      }' >"$facts/units"
  # The files opened, from ninja's records (D obj file); the units with a
  # valid record (V obj).
  if [ -f "$build/build.ninja" ]; then
    ninja -C "$build" -t deps 2>/dev/null |
      awk -v build="$build" "$shell_words"'
        /^[^ ].*: #deps [0-9]+, deps mtime [0-9]+ \((VALID|STALE)\)$/ {
          obj = substr($0, 1, index($0, ": #deps") - 1); valid = $NF == "(VALID)"
          if (valid) print "V\t" obj
          next
        }
        /^    / && valid { print "D\t" obj "\t" absolute(substr($0, 5), build) }
      ' >"$facts/deps" || true
  fi
  touch "$facts/deps"
  # A record is stale too when a file it names changed after its unit's
  # object was written (a source edited since the build).
  awk -F '\t' -v build="$build" '$1 == "V" { print build "/" $2 } $1 == "D" { print $3 }' "$facts/deps" | LC_ALL=C sort -u |
    xargs -d '\n' -r stat -L -c '%.9Y %n' -- 2>/dev/null >"$facts/mtimes" || true
  awk -F '\t' -v build="$build" '
    function newer(a, b,   x, y) {
      split(a, x, "."); split(b, y, ".")
      if (length(x[1]) != length(y[1])) return length(x[1]) > length(y[1])
      return x[1] x[2] > y[1] y[2]
    }
    FILENAME ~ /mtimes$/ { at = index($0, " "); mtime[substr($0, at + 1)] = substr($0, 1, at - 1); next }
    $1 == "V" { valid[$2] = 1; object[$2] = mtime[build "/" $2] }
    $1 == "D" && ($2 in valid) && !($3 in mtime && object[$2] != "" && !newer(mtime[$3], object[$2])) { stale[$2] = 1 }
    { kept[NR] = $0 }
    END { for (i = 1; i <= NR; i++) if (i in kept) { split(kept[i], f, "\t"); if (!(f[2] in stale)) print kept[i] } }
  ' "$facts/mtimes" "$facts/deps" >"$facts/fresh"
  mv "$facts/fresh" "$facts/deps"
  # Units without a valid record: preprocessed again.
  awk -F '\t' 'FILENAME ~ /deps$/ { if ($1 == "V") valid[$2] = 1; next } $1 == "U" && !($2 in valid) { print $2 "\t" $3 }' \
    "$facts/deps" "$facts/units" >"$facts/stale"
  while IFS=$'\t' read -r obj dir; do
    mapfile -t args < <(awk -F '\t' -v obj="$obj" '$1 == "A" && $2 == obj { print substr($0, length($1 $2) + 3) }' "$facts/units")
    if ! (cd "$dir" && "${args[@]}" -M -MF "$facts/one.d") >"$facts/one.err" 2>&1; then
      complain "layers: the compile command of $obj fails to preprocess its unit: $(head -n 3 "$facts/one.err")"
      continue
    fi
    awk -v obj="$obj" -v dir="$dir" "$shell_words"'
      { sub(/\\$/, ""); text = text " " $0 }
      END {
        sub(/^[^:]*:/, "", text); gsub(/\\ /, "\001", text)
        n = split(text, w, /[ \t]+/)
        for (i = 1; i <= n; i++) if (w[i] != "") { gsub(/\001/, " ", w[i]); print "D\t" obj "\t" absolute(w[i], dir) }
      }' "$facts/one.d" >>"$facts/deps"
  done <"$facts/stale"
  # Every path named, by its real path, and the layer of its folder.
  awk -F '\t' '$1 ~ /^[UIFD]$/ { print ($1 == "U" ? $4 : $3) }' "$facts/units" "$facts/deps" | LC_ALL=C sort -u >"$facts/paths"
  xargs -d '\n' -r realpath -m -- <"$facts/paths" >"$facts/real"
  [ "$(wc -l <"$facts/paths")" = "$(wc -l <"$facts/real")" ] || { echo "layers: the paths the build names could not be resolved" >&2; exit 1; }
  # path, real path, its layer ("" none, "@window" a windowing library's
  # header, "-" generated in a build tree), whether it is test code, the
  # real path in the tree.
  declare -A layer_of_real=()
  while IFS=$'\t' read -r path real; do
    if [ -z "${layer_of_real[$real]+set}" ]; then
      rel="" lib="" testfile=0
      case "$real/" in
      "$build_real"/*) lib=- ;;
      "$root_real"/*)
        rel=${real#"$root_real"/}
        case "$rel" in
        build*) lib=- ;;
        tests/support | tests/support/*) lib=testsupport ;;
        tests/xdrive | tests/xdrive/*) lib=xdrive ;;
        *) library_of "$rel" ;;
        esac
        case "/$rel/" in */tests/*) testfile=1 ;; esac
        ;;
      *) [[ ! $real =~ ^/usr/(local/)?(include|lib/[^/]*/wx/include)/(wx-[0-9.]+|gtk-[0-9.]+|gtkmm-[0-9.]+|gdk-pixbuf-[0-9.]+|X11|xcb|GL|GLES[0-9]*|EGL|GLFW|SDL[0-9]*|qt[0-9]*|x86_64-linux-gnu/qt[0-9]*|wayland|vulkan|epoxy|gtk3-unicode-[0-9.]+)/ ]] || lib=@window ;;
      esac
      layer_of_real[$real]="$lib"$'\t'"$testfile"$'\t'"$rel"
    fi
    printf '%s\t%s\t%s\n' "$path" "$real" "${layer_of_real[$real]}"
  done < <(paste "$facts/paths" "$facts/real") >"$facts/layers"
  # A precompiled header: what its own compile opened (H obj header, above)
  # every unit that opens the same header first (-include, by its real
  # path, whatever the spelling) opened too. Such a unit's compiler reads
  # the precompiled copy, and its own record names none of it: each file is
  # judged as that unit's (D obj file header), a product unit's as product
  # code whoever compiled the header.
  awk -F '\t' '
    FNR == 1 { file++ }
    file == 1 { real[$1] = $2; next }
    file == 2 { if ($1 == "H") { pch[real[$3]] = $2; shown[$2] = real[$3] } next }
    file == 3 { if ($1 == "F" && (real[$3] in pch) && pch[real[$3]] != $2) users[pch[real[$3]]] = users[pch[real[$3]]] "\001" $2; next }
    $1 == "D" && ($2 in users) {
      n = split(substr(users[$2], 2), u, "\001")
      for (i = 1; i <= n; i++) print "D\t" u[i] "\t" $3 "\t" shown[$2]
    }
  ' "$facts/layers" "$facts/units" "$facts/units" "$facts/deps" >"$facts/through"
  # Per unit: the layer of its file, whether it is test code, the layer of
  # the target that compiles it. A header's own compile (H) is the code of
  # the target that compiles it (its folder's layer, its own test code when
  # its sources are: the code model, above; "" unknown), whatever the
  # folder of the source CMake made for it.
  declare -A compiles_header=()
  while IFS=$'\t' read -r _ obj _; do compiles_header[$obj]=1; done < <(grep '^H' "$facts/units" || true)
  while IFS=$'\t' read -r _ obj dir file; do
    units=$((units + 1))
    target=${obj%%.dir/*}
    target=${target##*/CMakeFiles/}
    folder=${obj%%/CMakeFiles/*}
    [[ $obj == */CMakeFiles/* ]] || folder=.
    library_of "$folder"
    own_test=-
    [ -z "${compiles_header[$obj]+set}" ] || own_test=${testonly_named[$target]:-0}
    printf 'T\t%s\t%s\t%s\n' "$obj" "${target_layer[$target]:-$lib}" "$own_test"
  done < <(grep '^U' "$facts/units") >"$facts/targets"
  for lib in "${!reach[@]}"; do printf 'R\t%s\t%s\n' "$lib" "${reach[$lib]}"; done >"$facts/reach"
  for lib in "${!test_peers[@]}"; do printf 'P\t%s\t%s\n' "$lib" "${test_peers[$lib]}"; done >>"$facts/reach"
  while IFS= read -r line; do complain "$line"; done < <(
    awk -F '\t' -v helpers=" $test_helpers " -v free="$free_layers" -v root="$root_real" '
      FILENAME ~ /reach$/ { if ($1 == "R") reach[$2] = $3; else peers[$2] = $3; next }
      FILENAME ~ /layers$/ { lay[$1] = $3; testf[$1] = $4; rel[$1] = $5; next }
      FILENAME ~ /targets$/ { tlayer[$2] = $3; towns[$2] = $4; next }
      $1 == "U" {
        f = $4; ulayer[$2] = lay[f]; utest[$2] = testf[f]; uname[$2] = rel[f] != "" ? rel[f] : f
        if (towns[$2] != "-") { ulayer[$2] = tlayer[$2]; utest[$2] = towns[$2] }
        next
      }
      function judge(obj, path, by, what,   own, o, allowed, k, h, j) {
        own = by == "unit" ? ulayer[obj] : tlayer[obj]
        if (own == "" || index(free, " " own " ") || !(own in reach)) return
        o = lay[path]
        if (o == "" || o == "-") return
        if (o == "@window") {
          if (!utest[obj] && index(reach[own], " fmwx ") == 0)
            print uname[obj] ": " what " " path ", a windowing library'"'"'s header, in " own "/: only the layers that show windows (those over fmwx) may"
          return
        }
        if (!utest[obj] && testf[path]) {
          print uname[obj] ": " what " " rel[path] " of the tests: production code never uses test code"
          return
        }
        if (o == own) return
        allowed = reach[own]
        # Tests use the helpers and their peers, and with them what those use.
        if (utest[obj]) {
          k = split(helpers " " peers[own], h, " ")
          allowed = allowed " " helpers " " peers[own] " "
          for (j = 1; j <= k; j++) if (h[j] in reach) allowed = allowed reach[h[j]]
        }
        if (index(allowed, " " o " ")) return
        if (index(helpers, " " o " ")) {
          print uname[obj] ": " what " " rel[path] " of the test helpers (" o "/): production code never uses the test helpers"
          return
        }
        if (o in reach) print uname[obj] ": " what " " rel[path] " of " o "/, which sits above " own "/"
      }
      $1 == "D" && $4 == "" && !seen[$2 SUBSEP $3]++ { judge($2, $3, "unit", "the compiler opened") }
      $1 == "D" && $4 != "" && !seen[$2 SUBSEP $3]++ {
        judge($2, $3, "unit", "its precompiled header " (index($4, root "/") == 1 ? substr($4, length(root) + 2) : $4) " opened")
      }
      $1 == "I" { judge($2, $3, "folder", "its compile command has the include folder") }
      $1 == "F" { judge($2, $3, "folder", "its compile command includes first") }
    ' "$facts/reach" "$facts/layers" "$facts/targets" "$facts/units" "$facts/deps" "$facts/through" | LC_ALL=C sort -u)
  if [ $units -eq 0 ]; then
    echo "layers: the compile commands of $build name no unit: what the compiler opened was not checked" >&2
    exit 1
  fi
fi

if [ $status -ne 0 ]; then
  echo "layers: each library may use only those under it (the table at the top of scripts/check-layers.sh; docs/ARCHITECTURE.md, \"Layers\"): move the code into a layer that may use what it needs, and include public headers by their path (\"folder/Header.h\")" >&2
fi
if [ $status -eq 0 ]; then
  if [ $targets -gt 0 ]; then
    echo "layers: no include runs upwards (${#files[@]} files); $targets targets link and compile within their layers; the $units units compiled open only what their layers may"
  else
    echo "layers: no include runs upwards (${#files[@]} files); no configured build tree in $build, targets not checked"
  fi
fi
exit $status
