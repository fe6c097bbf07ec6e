#!/usr/bin/env bash
# The layering and format checks fail on what they guard: each planted fault
# (an include from a layer above, by a relative path, of the test helpers,
# of a windowing library below the layers that show windows, in any C++
# file; a file or a target in a folder of no layer, a layer the table does
# not know; a target that links upwards, depends on a test target, compiles
# another folder's source, has an include folder above it or of the test
# helpers, or links a windowing library under the foundation's wx-backed
# part; a badly formatted file of any C++ name, a file the build read that
# the format check does not; a generated file that its generator would not
# write so) makes its check fail, in a tree without git as
# in a clone, and each check fails when it finds no file. The layer check
# also reads what the compiler opened for each unit and its command's
# include folders: a header of a layer above brought in by any spelling (a
# digraph, a comment across a line break, a library's header macro, a
# linked folder, a test's "../" path, an include folder added to a target's
# options) is found.
# The map of the code (docs/ARCHITECTURE.md) shows the check's own table
# and names every top folder.
#   checks_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# shellcheck source=lib/shell-test.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/shell-test.sh"
src="$1"
bin="$2"

cd "$src"

# The map of the code (docs/ARCHITECTURE.md, "Layers") names, for each
# library, the libraries the check lets it use.
eval "$(sed -n '/^declare -A below=(/,/^)/p' scripts/check-layers.sh)"
sorted() { tr ', ' '\n\n' <<<"$*" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' '; }
declare -A documented=()
while IFS='|' read -r _ _ folder _ uses _; do
	folder=$(sed 's/^ *//; s/ *$//; s|/$||' <<<"$folder")
	uses=$(sed 's/(nothing)//' <<<"$uses")
	case "$folder" in
	foundation/src/fmwx) libs=fmwx ;;
	platform/*) libs=$(sed 's|^platform/||; s/,/ /g' <<<"$folder") ;;
	tools/*) libs=${folder#tools/} ;;
	*) libs=$folder ;;
	esac
	for lib in $libs; do documented[$lib]=$(sorted "$uses"); done
done < <(sed -n '/^| layer | folder | holds | uses | built as |$/,/^$/p' docs/ARCHITECTURE.md | sed '1,2d;/^$/d')
[ ${#documented[@]} -gt 0 ] || fail "docs/ARCHITECTURE.md has no table of the layers with their uses"
for lib in "${!below[@]}"; do
	[ -n "${documented[$lib]+set}" ] || fail "docs/ARCHITECTURE.md does not name the library $lib"
	[ "${documented[$lib]}" = "$(sorted "${below[$lib]}")" ] ||
		fail "docs/ARCHITECTURE.md says $lib uses \"${documented[$lib]}\", the check \"${below[$lib]}\""
done
for lib in "${!documented[@]}"; do
	[ -n "${below[$lib]+set}" ] || fail "docs/ARCHITECTURE.md names $lib, which the check does not know"
done

# The map names every top folder of the tree (as "folder/").
# shellcheck source=../scripts/lib/sources.sh
. "$src/scripts/lib/sources.sh"
while IFS= read -r top; do
	grep -qF "$top/" docs/ARCHITECTURE.md || fail "docs/ARCHITECTURE.md does not name the folder $top/"
done < <(project_sources '*' | sed -n 's|^\([^./][^/]*\)/.*|\1|p' | LC_ALL=C sort -u)

# A copy of the sources and the scripts, without git (as an unpacked
# archive).
tree="$scratch/tree"
mkdir -p "$tree"
{ project_sources "${cxx_globs[@]}" '*CMakeLists.txt'; printf '%s\n' .clang-format; } |
	tar -cf - -T - scripts | tar -xf - -C "$tree"
cd "$tree"

passes() { # command...
	expect_run 0 "on the unchanged tree, $*" "$@"
}
fails_with() { # message command...
	local message="$1"
	shift
	expect_run 1 "$* (expected to fail with \"$message\")" "$@"
	says "$message" "failed without \"$message\": $*"
}
# The layering check reads the includes of the files named only (the
# rest of the tree, which passed it whole, as it is): writes the list for
# its --files.
judged() { # file...
	printf '%s\n' "$@" >"$scratch/judged"
}
# Plants a line at the top of a file, runs the check, puts the file back.
planted() { # file line message
	cp "$1" "$scratch/saved"
	{ printf '%s\n' "$2"; cat "$scratch/saved"; } >"$1"
	judged "$1"
	fails_with "$3" scripts/check-layers.sh --files "$scratch/judged"
	cp "$scratch/saved" "$1"
}
# Plants several lines (FILE|LINE, each at the top of its own file), runs
# the check once on those files (and those of judged_too), and expects each
# message; puts the files back.
judged_too=()
planted_together() { # FILE|LINE... -- message...
	local plant file n=0
	while [ "$1" != -- ]; do
		file=${1%%|*}
		n=$((n + 1))
		cp "$file" "$scratch/saved.$n"
		{ printf '%s\n' "${1#*|}"; cat "$scratch/saved.$n"; } >"$file"
		plant+=("$file")
		shift
	done
	shift
	judged "${plant[@]}" "${judged_too[@]+"${judged_too[@]}"}"
	if scripts/check-layers.sh --files "$scratch/judged" >"$scratch/out" 2>&1; then
		fail "passed, expected \"$1\" and more"
	fi
	local message
	for message in "$@"; do
		grep -qF -- "$message" "$scratch/out" || fail "failed without \"$message\""
	done
	n=0
	for file in "${plant[@]}"; do
		n=$((n + 1))
		cp "$scratch/saved.$n" "$file"
	done
}

# The layering and format cases run in a copy of the tree of their own
# (and a scratch folder of their own), beside the writer and thread-map
# cases when KV_JOBS allows two jobs: one job theirs, the others the rest.
layer_and_format_cases() {
local scratch="$scratch/layers"
mkdir -p "$scratch"
: >"$scratch/none"
cp -a "$tree" "$scratch/tree"
cd "$scratch/tree"
passes scripts/check-layers.sh
# A build tree that compiled only files the check reads.
mkdir -p "$scratch/fbuild"
printf '[{"directory": "%s", "file": "%s"}]\n' "$scratch/fbuild" "$PWD/foundation/src/core/KTErr.cpp" \
	>"$scratch/fbuild/compile_commands.json"
passes scripts/check-format.sh "$scratch/fbuild"
grep -q "no configured build tree" "$scratch/out" 2>/dev/null || true

# Includes, planted at once, each found: from a layer above, by a relative
# path, of the test helpers, and of the foundation's wx-backed part, which
# sits above the rest of the foundation.
planted_together \
	'foundation/src/core/KTErr.cpp|#include "plugin/ParamIndex.h"' \
	'foundation/src/core/KCFourCC.cpp|#include "../../../plugin/include/plugin/ParamIndex.h"' \
	'hosting/include/hosting/PluginInfo.h|#include "testsupport/ScopedEnv.h"' \
	'host/src/main.cpp|#include <xdrive/XDrive.h>' \
	'ui/src/GMText.cpp|#include "sim/Board.h"' \
	'foundation/src/fm/Files.cpp|#include "foundation/KCTimer.h"' -- \
	"foundation/src/core/KTErr.cpp:1: includes a header of plugin/, which sits above foundation/" \
	"foundation/src/core/KCFourCC.cpp:1: includes \"../../../plugin/include/plugin/ParamIndex.h\" by a relative path" \
	"hosting/include/hosting/PluginInfo.h:1: includes the test helper testsupport/ScopedEnv.h" \
	"host/src/main.cpp:1: includes the test helper xdrive/XDrive.h" \
	"ui/src/GMText.cpp:1: includes the test helper sim/Board.h" \
	"foundation/src/fm/Files.cpp:1: includes a header of fmwx/, which sits above foundation/"
grep -qF "move the code into a layer that may use what it needs" "$scratch/out" ||
	fail "the failed layering check does not say what to do"
# A folder's tests may use the test helpers.
printf '#include "testsupport/ScopedEnv.h"\n' >host/tests/planted_test.cpp
judged host/tests/planted_test.cpp
passes scripts/check-layers.sh --files "$scratch/judged"
rm host/tests/planted_test.cpp
# A list of files that is missing, not a file, or names a file the check
# does not know is refused, not taken for a list that judges nothing.
fails_with "--files needs a readable list of files" scripts/check-layers.sh --files
fails_with "--files needs a readable list of files" scripts/check-layers.sh --files "$scratch/no-list"
fails_with "--files needs a readable list of files" scripts/check-layers.sh --files "$scratch"
judged host/src/NoSuchFile.cpp
fails_with "names host/src/NoSuchFile.cpp, which is no source file the check reads" \
	scripts/check-layers.sh --files "$scratch/judged"
# The tables and lists of entries that sources include are read too; a
# windowing library's headers only where windows are shown (those over
# fmwx: the logger's windows, the wx-backed foundation, ui/).
planted_together \
	'hosting/include/hosting/PluginEntryPoints.def|#include "guilib/Algorithm.h"' \
	'busaccess/src/busgate/CommandTableData.inc|#include "loggerui/WxLogger.h"' \
	'audio/src/WavFile.cpp|#include <GL/gl.h>' \
	'foundation/src/core/KTErr.cpp|#include <wx/string.h>' \
	'busaccess/src/busgate/BusGate.cpp|#include <gtk/gtk.h>' \
	'hosting/src/QuorlInfo.cpp|#include <X11/Xlib.h>' \
	'loggerui/src/WxLogger.cpp|#include <gtk/gtk.h>' \
	'foundation/src/fmwx/Timer.cpp|#include <gtk/gtk.h>' \
	'ui/src/GMText.cpp|#include <GL/gl.h>' -- \
	"hosting/include/hosting/PluginEntryPoints.def:1: includes a header of guilib/, which sits above hosting/" \
	"busaccess/src/busgate/CommandTableData.inc:1: includes a header of loggerui/, which sits above busaccess/" \
	"audio/src/WavFile.cpp:1: includes <GL/gl.h> of a windowing library in audio/" \
	"foundation/src/core/KTErr.cpp:1: includes <wx/string.h> of a windowing library in foundation/" \
	"busaccess/src/busgate/BusGate.cpp:1: includes <gtk/gtk.h> of a windowing library in busaccess/" \
	"hosting/src/QuorlInfo.cpp:1: includes <X11/Xlib.h> of a windowing library in hosting/"
for shows in loggerui/src/WxLogger.cpp foundation/src/fmwx/Timer.cpp ui/src/GMText.cpp; do
	if grep -q "^$shows:1:" "$scratch/out"; then fail "a layer that shows windows may not include their headers: $shows"; fi
done

# Template bodies under every C++ name are read; an include is read as the
# preprocessor joins it; one the check cannot place (a header named by a
# macro, an absolute path) is refused, not passed over; the windowing
# libraries beside wx and GTK; a comment beside the '#' is one space to the
# preprocessor and hides no include.
printf '#include <wx/wx.h>\n' >audio/src/Planted.tcc
printf '#include "plugin/ParamIndex.h"\n' >audio/src/Planted.txx
judged_too=(audio/src/Planted.tcc audio/src/Planted.txx)
planted_together \
	"audio/src/WavFile.cpp|#include \\"$'\n'"    \"guilib/Algorithm.h\"" \
	"busaccess/src/busgate/BusGate.cpp|#define H <gtk/gtk.h>"$'\n'"#include H" \
	"hosting/src/QuorlInfo.cpp|#include \"$PWD/host/gui/include/host/gui/GuiApplication.h\"" \
	'platform/registry/src/KVRegistry.cpp|#include <SDL2/SDL.h>' \
	'foundation/src/core/KTErr.cpp|#include <QWidget>' \
	'audio/src/CpuMeter.cpp|#  include <SDL.h>' \
	'foundation/src/core/KCFourCC.cpp|#include <QtWidgets/QApplication>' \
	'busaccess/src/busgate/Capture.cpp|#/**/include "wx/wx.h"' \
	'hosting/src/Plugin.cpp|/* x */ #include "wx/wx.h"' -- \
	"busaccess/src/busgate/Capture.cpp:1: includes <wx/wx.h> of a windowing library in busaccess/" \
	"hosting/src/Plugin.cpp:1: includes <wx/wx.h> of a windowing library in hosting/" \
	"audio/src/Planted.tcc:1: includes <wx/wx.h> of a windowing library in audio/" \
	"audio/src/Planted.txx:1: includes a header of plugin/, which sits above audio/" \
	"audio/src/WavFile.cpp:1: includes a header of guilib/, which sits above audio/" \
	"busaccess/src/busgate/BusGate.cpp:2: includes a header the check cannot resolve (#include H)" \
	"hosting/src/QuorlInfo.cpp:1: includes \"$PWD/host/gui/include/host/gui/GuiApplication.h\" by an absolute path" \
	"platform/registry/src/KVRegistry.cpp:1: includes <SDL2/SDL.h> of a windowing library in registry/" \
	"foundation/src/core/KTErr.cpp:1: includes <QWidget> of a windowing library in foundation/" \
	"audio/src/CpuMeter.cpp:1: includes <SDL.h> of a windowing library in audio/" \
	"foundation/src/core/KCFourCC.cpp:1: includes <QtWidgets/QApplication> of a windowing library in foundation/"
if grep -q "bad array subscript\|unbound variable" "$scratch/out"; then fail "the layering check broke on an include"; fi
rm audio/src/Planted.tcc audio/src/Planted.txx
judged_too=()

# Every file has a layer: a new folder declares its own.
mkdir -p tools/newtool/src newtop/src
printf '#include "plugin/ParamIndex.h"\n' >tools/newtool/src/y.cpp
printf 'int planted;\n' >newtop/src/a.cpp
judged tools/newtool/src/y.cpp newtop/src/a.cpp
fails_with "tools/newtool/src/y.cpp: has no layer" scripts/check-layers.sh --files "$scratch/judged"
grep -qF "newtop/src/a.cpp: has no layer" "$scratch/out" || fail "a new top folder has a layer"
printf 'kv_layer(newtool)\n' >tools/newtool/CMakeLists.txt
fails_with "tools/newtool/CMakeLists.txt: declares the layer newtool, which the table" \
	scripts/check-layers.sh --files "$scratch/judged"
# A declared layer is the one the folder's code keeps to.
printf 'kv_layer(kvres)\n' >tools/newtool/CMakeLists.txt
printf 'kv_layer(foundation)\n' >newtop/CMakeLists.txt
fails_with "tools/newtool/src/y.cpp:1: includes a header of plugin/, which sits above kvres/" \
	scripts/check-layers.sh --files "$scratch/judged"
printf '#include "foundation/KTErr.h"\n' >tools/newtool/src/y.cpp
passes scripts/check-layers.sh --files "$scratch/judged"
# ... and its public headers are known by their include path.
mkdir -p newtop/include/newtop
printf '#pragma once\n' >newtop/include/newtop/Planted.h
printf 'kv_layer(plugin)\n' >newtop/CMakeLists.txt
planted audio/src/WavFile.cpp '#include "newtop/Planted.h"' \
	"audio/src/WavFile.cpp:1: includes a header of plugin/, which sits above audio/"
rm -rf tools/newtool newtop
# A folder that loses its declaration loses its layer.
cp audio/CMakeLists.txt "$scratch/saved-cmake"
sed -i '/^kv_layer(/d' audio/CMakeLists.txt
judged audio/src/WavFile.cpp
fails_with "audio/src/WavFile.cpp: has no layer" scripts/check-layers.sh --files "$scratch/judged"
cp "$scratch/saved-cmake" audio/CMakeLists.txt

# Formatting: a badly formatted source, and the tables, lists and fragments
# included under every C++ name, all planted at once, each named.
printf 'int  planted( ){return 0;}\n' >foundation/src/core/Planted.cpp
fragments=(busaccess/src/busgate/CommandTableData.inc hosting/include/hosting/PluginEntryPoints.def)
for fragment in "${fragments[@]}"; do
	cp "$fragment" "$scratch/saved.${fragment##*/}"
	printf 'int  planted( ){return 0;}\n' >>"$fragment"
done
fails_with "foundation/src/core/Planted.cpp" scripts/check-format.sh
for fragment in foundation/src/core/Planted.cpp "${fragments[@]}"; do
	grep -q "^  clang-format -i .*$fragment" "$scratch/out" ||
		fail "the failed format check does not name the command that formats $fragment"
done
for fragment in "${fragments[@]}"; do
	cp "$scratch/saved.${fragment##*/}" "$fragment"
done
rm foundation/src/core/Planted.cpp
# A file the build compiled or included under a name the check does not
# read fails it (the same build tree with only checked files passed above).
printf 'int  planted( ){return 0;}\n' >foundation/src/core/Planted.icc
printf '[{"directory": "%s", "file": "%s"}]\n' "$scratch/fbuild" "$PWD/foundation/src/core/Planted.icc" \
	>"$scratch/fbuild/compile_commands.json"
fails_with "format: foundation/src/core/Planted.icc is compiled or included by the build" \
	scripts/check-format.sh "$scratch/fbuild"
rm foundation/src/core/Planted.icc
# Without the style, nothing is checked.
mv .clang-format "$scratch/clang-format"
fails_with "no .clang-format" scripts/check-format.sh
mv "$scratch/clang-format" .clang-format

# The same checks in a clone see the same files.
git init -q . && git add -A >/dev/null
planted foundation/src/core/KTErr.cpp '#include "guilib/Algorithm.h"' "includes a header of guilib/"
passes scripts/check-layers.sh
rm -rf .git

# The targets CMake builds: the build tree's own description, changed.
model="$scratch/build/.cmake/api/v1/reply"
mkdir -p "$model"
cp "$bin"/.cmake/api/v1/reply/*.json "$model/" || fail "the build tree $bin has no CMake code model"
# The compile commands of a few units, pointed at this copy (the build tree
# keeps no dependency records of them here: each is preprocessed by its own
# command), beside the code model.
units=(busaccess/src/U2CFrame.cpp busaccess/src/FrameLink.cpp busaccess/src/MessageService.cpp
	busaccess/src/BridgeDriver.cpp busaccess/src/busgate/BusGate.cpp busaccess/tests/frame_test.cpp)
# Writes the compile commands of those units; UNIT|OPTION entries add an
# option to a unit's command, as target_compile_options would.
unit_commands() { # [UNIT|OPTION...]
	local entry extra='{}'
	for entry in "$@"; do
		extra=$(jq --arg f "$PWD/${entry%%|*}" --arg o "${entry#*|}" '.[$f] = $o' <<<"$extra")
	done
	# (What lies in the build tree stays there: a test's precompiled header.)
	jq --arg from "$src/" --arg to "$PWD/" --arg made "$bin/" --argjson extra "$extra" --args '
		[.[] | select(.file | ltrimstr($from) | IN($ARGS.positional[]))
		     | (.file, .command) |= (split($made) | map(split($from) | join($to)) | join($made))
		     | .file as $f | .command |= (split(" ") | .[0:1] + [$extra[$f] // empty] + .[1:] | join(" "))]
	' "${units[@]}" <"$bin/compile_commands.json" >"$scratch/build/compile_commands.json"
	[ "$(jq length "$scratch/build/compile_commands.json")" = ${#units[@]} ] ||
		fail "the build tree $bin does not compile ${units[*]}"
}
unit_commands
passes scripts/check-layers.sh "$scratch/build"
grep -q "targets link and compile within their layers" "$scratch/out" || fail "the targets were not checked"
grep -q "the ${#units[@]} units compiled open only what their layers may" "$scratch/out" ||
	fail "what the compiler opened was not checked"
# The changed descriptions of the targets are checked with the compile
# commands of one unit (each unit is preprocessed again at each run).
all_units=("${units[@]}")
units=("${units[0]}")
unit_commands
file_of() { # target name
	local codemodel
	codemodel="$model/$(jq -r '.reply["codemodel-v2"].jsonFile' "$(ls "$model"/index-*.json | tail -n 1)")"
	echo "$model/$(jq -r --arg n "$1" '.configurations[0].targets[] | select(.name == $n) | .jsonFile' "$codemodel")"
}
id_of() { jq -r .id "$(file_of "$1")"; }
# Changes several targets' descriptions (TARGET|JQ-FILTER, applied in
# turn), runs the check once, expects each message; puts the files back.
targets_changed() { # TARGET|FILTER... -- message...
	local f n=0 message
	local -a changed=()
	while [ "$1" != -- ]; do
		f="$(file_of "${1%%|*}")"
		if [ ! -e "$scratch/orig.${f##*/}" ]; then
			cp "$f" "$scratch/orig.${f##*/}"
			changed+=("$f")
		fi
		jq "${1#*|}" "$f" >"$scratch/changed" && mv "$scratch/changed" "$f"
		shift
	done
	shift
	if scripts/check-layers.sh --files "$scratch/none" "$scratch/build" >"$scratch/out" 2>&1; then fail "passed, expected \"$1\" and more"; fi
	for message in "$@"; do
		grep -qF -- "$message" "$scratch/out" || fail "failed without \"$message\""
	done
	for f in "${changed[@]}"; do
		mv "$scratch/orig.${f##*/}" "$f"
	done
}
target_changed() { # target jq-filter message
	local f
	f="$(file_of "$1")"
	cp "$f" "$scratch/saved"
	jq "$2" "$scratch/saved" >"$f"
	fails_with "$3" scripts/check-layers.sh --files "$scratch/none" "$scratch/build"
	cp "$scratch/saved" "$f"
}
# All changed in one description, each found: a dependency upwards and on
# a test target, another folder's source and a test source, the platform's
# libraries and the tools checked as any other, a windowing library linked
# below the foundation's wx-backed part, and include folders that reach a
# header without its library's name in the path.
model_root="$(jq -r .paths.source "$model/$(jq -r '.reply["codemodel-v2"].jsonFile' "$(ls "$model"/index-*.json | tail -n 1)")")"
targets_changed \
	"kvfoundation_core|.dependencies += [{id: \"$(id_of QuorlGUILib)\"}]" \
	"kvui|.dependencies += [{id: \"$(id_of kv_wxtestmain)\"}]" \
	'kvfoundation_core|.sources += [{path: "hosting/src/QuorlInfo.cpp"}]' \
	'kvaudio|.sources += [{path: "audio/tests/fixtures/planted.cpp"}]' \
	"kvregistry|.dependencies += [{id: \"$(id_of kvaudio)\"}]" \
	'kvres|.link.commandFragments += [{fragment: "/usr/lib/x86_64-linux-gnu/libX11.so", role: "libraries"}]' \
	'TerovanU2C|.link.commandFragments += [{fragment: "-lwx_baseu-3.2", role: "libraries"}]' \
	'kvaudio|.link.commandFragments += [{fragment: "/usr/lib/x86_64-linux-gnu/libSDL2-2.0.so", role: "libraries"}]' \
	"kvfoundation_core|.compileGroups[0].includes += [{path: \"$model_root/plugin/include/plugin\"}]" \
	"kvhosting|.compileGroups[0].includes += [{path: \"$model_root/tests/support/include\"}]" \
	"kvaudio|.compileGroups[0].precompileHeaders = [{header: \"$model_root/tests/support/TestPrecompiled.h\"}]" \
	"kvregistry|.compileGroups[0].precompileHeaders = [{header: \"$model_root/hosting/include/hosting/Plugin.h\"}]" -- \
	"target kvfoundation_core (foundation/) links or depends on QuorlGUILib of guilib/, which sits above it" \
	"target kvui (ui/) depends on the test target kv_wxtestmain" \
	"target kvfoundation_core (foundation/) compiles hosting/src/QuorlInfo.cpp, a source of hosting/" \
	"target kvaudio (audio/) compiles the test source audio/tests/fixtures/planted.cpp" \
	"target kvregistry (registry/) links or depends on kvaudio of audio/, which sits above it" \
	"target kvres (kvres/) links the windowing library libX11.so" \
	"target TerovanU2C (bridge/) links the windowing library -lwx_baseu-3.2" \
	"target kvaudio (audio/) links the windowing library libSDL2-2.0.so" \
	"target kvfoundation_core (foundation/) has the include folder plugin/include/plugin of plugin/, which sits above it" \
	"target kvhosting (hosting/) has the include folder tests/support/include of the test helpers" \
	"target kvaudio (audio/) precompiles the header tests/support/TestPrecompiled.h of the tests" \
	"target kvregistry (registry/) precompiles the header hosting/include/hosting/Plugin.h of hosting/, which sits above it"
# A program marked as a test (its FOLDER property) is still held to its
# layer: only a target that runs commands may carry the mark.
targets_changed \
	"u2c-sim|.folder = {name: \"tests\"}" \
	"u2c-sim|.compileGroups[0].includes += [{path: \"$model_root/plugin/include\"}]" -- \
	"target u2c-sim (sim/) has the include folder plugin/include of plugin/, which sits above it"
# Nor does a CMake source folder under tests/ make a program a test: a
# target that compiles code is known by its sources' folders.
targets_changed \
	"u2c-sim|.paths.source = \"sim/tests\"" \
	"u2c-sim|.compileGroups[0].includes += [{path: \"$model_root/plugin/include\"}]" -- \
	"target u2c-sim (sim/) has the include folder plugin/include of plugin/, which sits above it"
# A target in a folder of no layer.
target_changed kvaudio '.paths.source = "newtop"' "target kvaudio (newtop/) has no layer"
# A named build tree without the description is not passed over.
fails_with "has no CMake code model" scripts/check-layers.sh --files "$scratch/none" "$scratch/nowhere"

# --- What the compiler opened (layers from the build's own facts) ----------
# Each way of bringing a header of a layer above into a unit, whatever the
# line spells, planted at once and each found by what the compiler opened:
# the digraph, a comment across the line break between '#' and include, a
# macro named as a library's header macro, a folder under busaccess's
# include folder that links into plugin's, a test's path through "../", and
# plugin's include folder added to a unit's command (target_compile_options)
# with an include without a folder. The first three units are given
# plugin's include folder too, as a unit needs for them to compile at all.
units=("${all_units[@]}")
ln -s ../../../plugin/include/plugin busaccess/include/busaccess/chip
ln -s "$scratch/build" build
unit_commands "busaccess/src/U2CFrame.cpp|-I$PWD/plugin/include" "busaccess/src/FrameLink.cpp|-I$PWD/plugin/include" \
	"busaccess/src/MessageService.cpp|-I$PWD/plugin/include" \
	"busaccess/src/busgate/BusGate.cpp|-I$PWD/plugin/include/plugin"
planted_together \
	'busaccess/src/U2CFrame.cpp|%:include "plugin/ChipRegisters.h"' \
	$'busaccess/src/FrameLink.cpp|#/* a comment\n*/include "plugin/ChipRegisters.h"' \
	$'busaccess/src/MessageService.cpp|#define FT_FREETYPE_H "plugin/ChipRegisters.h"\n#include FT_FREETYPE_H' \
	'busaccess/src/BridgeDriver.cpp|#include "busaccess/chip/TickClock.h"' \
	'busaccess/tests/frame_test.cpp|#include "../../plugin/include/plugin/TickClock.h"' \
	'busaccess/src/busgate/BusGate.cpp|#include "TickClock.h"' -- \
	"busaccess/src/U2CFrame.cpp: the compiler opened plugin/include/plugin/ChipRegisters.h of plugin/, which sits above busaccess/" \
	"busaccess/src/FrameLink.cpp: the compiler opened plugin/include/plugin/ChipRegisters.h of plugin/, which sits above busaccess/" \
	"busaccess/src/MessageService.cpp: the compiler opened plugin/include/plugin/ChipRegisters.h of plugin/, which sits above busaccess/" \
	"busaccess/src/BridgeDriver.cpp: the compiler opened plugin/include/plugin/TickClock.h of plugin/, which sits above busaccess/" \
	"busaccess/tests/frame_test.cpp: the compiler opened plugin/include/plugin/TickClock.h of plugin/, which sits above busaccess/" \
	"busaccess/src/busgate/BusGate.cpp: its compile command has the include folder plugin/include/plugin of plugin/, which sits above busaccess/" \
	"busaccess/src/busgate/BusGate.cpp: the compiler opened plugin/include/plugin/TickClock.h of plugin/, which sits above busaccess/"
# The text's first pass sees the plain ones too.
for message in "busaccess/src/U2CFrame.cpp:1: includes a header of plugin/" \
	"busaccess/src/FrameLink.cpp:1: includes a header of plugin/" \
	"busaccess/src/MessageService.cpp:1: defines FT_FREETYPE_H, a header macro the check trusts by its name" \
	"busaccess/tests/frame_test.cpp:1: includes a header of plugin/"; do
	grep -qF -- "$message" "$scratch/out" || fail "the text's first pass did not say \"$message\""
done
rm busaccess/include/busaccess/chip build
unit_commands
judged "${units[@]}"
passes scripts/check-layers.sh --files "$scratch/judged" "$scratch/build"
# A named build tree without compile commands is not passed over.
mv "$scratch/build/compile_commands.json" "$scratch/commands.json"
fails_with "has no compile commands" scripts/check-layers.sh --files "$scratch/none" "$scratch/build"
mv "$scratch/commands.json" "$scratch/build/compile_commands.json"

# Precompiled headers, in a copy of the whole build tree (its files links to
# the real one, its dependency records the build's own; beside links to
# the source tree's folders, where the records' relative paths lead). The
# test programs' headers and the sources CMake made for them are theirs:
# the tree as built passes.
pbuild="$scratch/pch/build"
mkdir -p "$pbuild"
for top in "$src"/*; do [ "$top" = "$src/build" ] || ln -s "$top" "$scratch/pch/"; done
cp -as "$bin/." "$pbuild/"
pch_unit=$(jq -r 'first(.[] | select(.command | test(" -x c\\+\\+-header ")) | .command) // empty' "$bin/compile_commands.json")
[[ $pch_unit =~ \ -include\ ([^ ]+)\ -o\ ([^ ]+)\  ]] || fail "the build tree $bin compiles no precompiled header"
header=${BASH_REMATCH[1]} pch_obj=${BASH_REMATCH[2]}
passes "$src/scripts/check-layers.sh" --files "$scratch/none" "$pbuild"
pch_commands() { # jq-filter: the build's compile commands, changed
	rm -f "$pbuild/compile_commands.json"
	jq "$1" "$bin/compile_commands.json" >"$pbuild/compile_commands.json"
}
# A product unit that opens a test program's precompiled header first reads
# the compiled copy, and its record names none of the header's files: what
# the header's compile opened is judged as the unit's own all the same.
pch_commands "map(if .file == \"$src/busaccess/src/U2CFrame.cpp\" then .command |= sub(\" -o \"; \" -include $header -o \") else . end)"
grep -qF -- "-include $header -o" "$pbuild/compile_commands.json" || fail "the build tree $bin does not compile busaccess/src/U2CFrame.cpp"
fails_with "busaccess/src/U2CFrame.cpp: its precompiled header ${header#"$src"/} opened tests/support/TestPrecompiled.h of the tests: production code never uses test code" \
	"$src/scripts/check-layers.sh" --files "$scratch/none" "$pbuild"
# The header's own compile is the code of the target that compiles it: a
# product library's is product code, wherever CMake wrote its source.
pch_commands "map(.command |= (split(\" -o $pch_obj \") | join(\" -o busaccess/CMakeFiles/u2cframe.dir/cmake_pch.hxx.gch \")))"
pch_src=${pch_unit##* }
fails_with "${pch_src#"$src"/}: the compiler opened tests/support/TestPrecompiled.h of the tests: production code never uses test code" \
	"$src/scripts/check-layers.sh" --files "$scratch/none" "$pbuild"
cd "$tree"
}
jobs=${KV_JOBS:-2}
jobs_given=${KV_JOBS-}
layers_job=""
if [ "$jobs" -gt 1 ]; then
	# In a process group of its own, so that an end of this script (a
	# failed case) ends the checks the job runs, not only its subshell.
	set -m
	layer_and_format_cases &
	layers_job=$!
	set +m
	trap '[ -z "$layers_job" ] || kill -- -"$layers_job" 2>/dev/null || true; rm -rf "$scratch"' EXIT
	export KV_JOBS=$((jobs - 1))
else
	layer_and_format_cases
fi

# --- The writer check -------------------------------------------------------
# It reads what the linker sees: each spelling of a write, a launch or a
# lookup below, compiled into an object of a program target (a copy of the
# build tree whose other files are links to the real one), makes it fail
# naming the call; the build tree as it is passes; a tree without the
# build's description, or with an object of a program target missing, is
# no pass.
writer_src=audio/src/WavFile.cpp
object_of() { # source: its object, from the build's compile commands
	jq -r --arg f "$src/$1" '[.[] | select(.file == $f) | .command][0] // empty' "$bin/compile_commands.json" |
		sed -n 's/.* -o \([^ ]*\) .*/\1/p'
}
writer_obj=$(object_of "$writer_src")
[ -n "$writer_obj" ] || fail "no object of $writer_src in the build's compile commands"
passes scripts/check-writers.sh "$bin"
# The C library is found in the linker's list however long the list is
# after it (read whole: a reader that stopped at the match would end the
# list's writer by a broken pipe, and the check with it, without a word),
# and by a user whose PATH names no folder of ldconfig (sbin).
libc_line=$({ ldconfig -p || /sbin/ldconfig -p; } 2>/dev/null | sed -n '/libc\.so\.6 .*x86-64/p' | sed -n 1p)
[ -n "$libc_line" ] || fail "the linker's list names no C library"
mkdir -p "$scratch/long-list"
stand_in "$scratch/long-list/ldconfig" "printf '%s\\n' '$libc_line'" \
	"awk 'BEGIN { for (i = 0; i < 5000; i++) printf \"\\tlibplanted%d.so (libc6,x86-64) => /nowhere/libplanted%d.so\\n\", i, i }'"
passes env PATH="$scratch/long-list:$PATH" scripts/check-writers.sh "$bin"
no_sbin=$(tr ':' '\n' <<<"$PATH" | while IFS= read -r d; do [ -x "$d/ldconfig" ] || printf '%s:' "$d"; done)
passes env PATH="${no_sbin%:}" scripts/check-writers.sh "$bin"
wbuild="$scratch/writers-build"
mkdir -p "$wbuild"
cp -as "$bin/." "$wbuild/"
mkdir -p "$scratch/writers/plugin/include/plugin/tests"
printf '%s\n' '#include <cstdio>' \
	'inline int PlantedRename(const char* a, const char* b) { return std::rename(a, b); }' \
	>"$scratch/writers/plugin/include/plugin/tests/planted.h"
wx_flags=$(wx-config --cxxflags)
glib_flags=$(pkg-config --cflags glib-2.0)
gio_flags=$(pkg-config --cflags gio-2.0)
cairo_flags=$(pkg-config --cflags cairo)
gtk_flags=$(pkg-config --cflags gtk+-3.0)
planted_spellings=( # FLAGS|EXPECTED SYMBOL|SOURCE
	"$wx_flags|fopen|#include <wx/wx.h>
FILE* Planted(const wxString& p) { return wxFopen(p, \"w\"); }"
	"$wx_flags|rename|#include <wx/wx.h>
int Planted(const wxString& a, const wxString& b) { return wxRename(a, b); }"
	"$wx_flags|open|#include <wx/filefn.h>
#include <fcntl.h>
int Planted(const wxString& p) { return wxOpen(p, O_WRONLY | O_CREAT, 0600); }"
	"$glib_flags|g_file_set_contents|#include <glib.h>
int Planted(const char* p) { return g_file_set_contents(p, \"x\", 1, nullptr); }"
	"$glib_flags|rename|#include <glib/gstdio.h>
int Planted(const char* a, const char* b) { return g_rename(a, b); }"
	"$glib_flags|fopen|#include <glib/gstdio.h>
FILE* Planted(const char* p) { return g_fopen(p, \"w\"); }"
	"$glib_flags|open|#include <glib/gstdio.h>
#include <fcntl.h>
int Planted(const char* p) { return g_open(p, O_WRONLY | O_CREAT, 0600); }"
	"|gzopen|#include <zlib.h>
gzFile Planted(const char* p) { return gzopen(p, \"wb\"); }"
	"|std::filesystem::rename(|#include <filesystem>
namespace q = std::filesystem;
void Planted(const q::path& a, const q::path& b) { q::rename(a, b); }"
	"|syscall|#include <sys/syscall.h>
#include <unistd.h>
long Planted(const char* p) { return syscall(SYS_openat, -100, p, 0101, 0600); }"
	"|open|#include <fcntl.h>
int (*planted)(const char*, int, ...) = &::open;"
	"|posix_spawn_file_actions_addopen|#include <fcntl.h>
#include <spawn.h>
int Planted(posix_spawn_file_actions_t* a, const char* p) { return posix_spawn_file_actions_addopen(a, 1, p, O_WRONLY | O_CREAT, 0600); }"
	"|rename|#include <cstdio>
bool Planted(bool ok, const char* a, const char* b) { return ok and not std::rename(a, b); }"
	"-I$scratch/writers/plugin/include|rename|#include \"plugin/tests/planted.h\"
int Planted() { return PlantedRename(\"a\", \"b\"); }"
	# A writer looked up by its name and called through the pointer.
	"|dlsym(\"rename\")|#include <dlfcn.h>
using Rename = int (*)(const char*, const char*);
int Planted(const char* a, const char* b) { return reinterpret_cast<Rename>(dlsym(RTLD_DEFAULT, \"rename\"))(a, b); }"
	# A name made at run time, by dlsym itself or by the tree's lookup of
	# a loaded module's functions.
	"|dlsym|#include <dlfcn.h>
#include <string>
using Rename = int (*)(const char*, const char*);
int Planted(const char* a, const char* b) { const std::string n = std::string(\"re\") + a; return reinterpret_cast<Rename>(dlsym(RTLD_DEFAULT, n.c_str()))(a, b); }"
	"-I$src/foundation/include|KUGetSymbol(|#include \"foundation/KUDLL.h\"
#include <string>
void* Planted(KTNativeDLLRefType* m, const char* a) { return KUGetSymbol(m, (std::string(\"re\") + a).c_str()); }"
	# Programs started to write: by a shell, a pipe, a spawn, the toolkit.
	"|system|#include <cstdlib>
int Planted() { return std::system(\"mv a.tmp a\"); }"
	"|popen|#include <cstdio>
FILE* Planted() { return popen(\"cat > f\", \"w\"); }"
	"|posix_spawnp|#include <spawn.h>
int Planted(pid_t* pid, char* const* env) { char* const argv[] = {(char*)\"cp\", (char*)\"a\", (char*)\"b\", nullptr}; return posix_spawnp(pid, \"cp\", nullptr, nullptr, argv, env); }"
	"$wx_flags|wxExecute(|#include <wx/utils.h>
long Planted() { return wxExecute(\"cp a b\", wxEXEC_SYNC); }"
	"$wx_flags|wxLaunchDefaultBrowser(|#include <wx/utils.h>
bool Planted() { return wxLaunchDefaultBrowser(\"file:///tmp/x\"); }"
	"$wx_flags|wxFileName::CreateTempFileName(|#include <wx/filename.h>
wxString Planted() { return wxFileName::CreateTempFileName(\"rigwell\"); }"
	# GLib's and GIO's temporary files and savers, cairo's, shared memory.
	"$glib_flags|g_file_open_tmp|#include <glib.h>
int Planted(char** name) { return g_file_open_tmp(\"rigwellXXXXXX\", name, nullptr); }"
	"$glib_flags|g_key_file_save_to_file|#include <glib.h>
bool Planted(GKeyFile* k) { return g_key_file_save_to_file(k, \"a.ini\", nullptr); }"
	"$gio_flags|g_file_append_to|#include <gio/gio.h>
GFileOutputStream* Planted(GFile* f) { return g_file_append_to(f, G_FILE_CREATE_NONE, nullptr, nullptr); }"
	"$cairo_flags|cairo_surface_write_to_png|#include <cairo.h>
int Planted(cairo_surface_t* s) { return cairo_surface_write_to_png(s, \"shot.png\"); }"
	"|shm_open|#include <fcntl.h>
#include <sys/mman.h>
int Planted() { return shm_open(\"/rigwell\", O_CREAT | O_RDWR, 0600); }"
	"|mq_open|#include <fcntl.h>
#include <mqueue.h>
mqd_t Planted() { return mq_open(\"/rigwell\", O_CREAT | O_RDWR, 0600, nullptr); }"
	# Other names the C library gives the same calls (the same address).
	"|open|extern \"C\" int __open(const char*, int, ...);
int Planted(const char* p) { return __open(p, 0101, 0600); }"
	"|_IO_popen|extern \"C\" void* _IO_popen(const char*, const char*);
void* Planted() { return _IO_popen(\"cat > f\", \"w\"); }"
	# A word expansion runs a shell.
	"|wordexp|#include <wordexp.h>
int Planted(wordexp_t* w, const char* words) { return wordexp(words, w, 0); }"
	# The C library's private entry, a change of owner by name, the
	# toolkit's drawing into a file.
	"|open_nocancel|extern \"C\" int __open_nocancel(const char*, int, ...);
int Planted(const char* p) { return __open_nocancel(p, 0101, 0600); }"
	"$wx_flags|wxSVGFileDCImpl::wxSVGFileDCImpl(|#include <wx/wx.h>
#include <wx/dcsvg.h>
void Planted() { wxSVGFileDC dc(\"shot.svg\", 10, 10); }"
	# A file's times changed by its name, by the standard library and the
	# toolkit; a file made by the C library's table of mounts; an existing
	# file opened to be written in place by GIO; the toolkit's window states
	# kept in its config file, GTK's list of recent files.
	"|std::filesystem::last_write_time(|#include <filesystem>
void Planted(const std::filesystem::path& p) { std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now()); }"
	"$wx_flags|wxFileName::Touch(|#include <wx/filename.h>
bool Planted(const wxString& p) { return wxFileName(p).Touch(); }"
	"|setmntent|#include <mntent.h>
FILE* Planted(const char* p) { return setmntent(p, \"w\"); }"
	"$gio_flags|g_file_open_readwrite|#include <gio/gio.h>
GFileIOStream* Planted(GFile* f) { return g_file_open_readwrite(f, nullptr, nullptr); }"
	"$wx_flags|wxPersistenceManager::|#include <wx/wx.h>
#include <wx/persist/toplevel.h>
bool Planted(wxTopLevelWindow* w) { return wxPersistentRegisterAndRestore(w, \"main\"); }"
	"$gtk_flags|gtk_recent_manager_add_item|#include <gtk/gtk.h>
gboolean Planted(const char* uri) { return gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri); }"
	# A system call made by inline assembly names no symbol: its
	# instruction is the call.
	"|syscall|long Planted(const char* p) { long r; asm volatile(\"syscall\" : \"=a\"(r) : \"a\"(257L), \"D\"(-100L), \"S\"(p), \"d\"(0101L) : \"rcx\", \"r11\", \"memory\"); return r; }"
	# (The last spelling is also compiled without debug information and
	# without flags, below.)
	"|chown|#include <unistd.h>
int Planted(const char* p) { return chown(p, 0, 0); }"
)
# Each spelling in an object of its own (of product code with no
# exception), all checked by one run of the check.
hosts=(busaccess/src/FrameLink.cpp busaccess/src/BridgeDriver.cpp busaccess/src/MessageService.cpp
	audio/src/AudioFileIO.cpp audio/src/AudioLibraryMessages.cpp audio/src/CpuMeter.cpp audio/src/FileReadAhead.cpp
	audio/src/KCAsioDrivers.cpp audio/src/KCAudioFileSampleSource.cpp audio/src/KCAudioIODevice.cpp
	audio/src/KCMidiDeviceManager.cpp audio/src/KCOnTheFlySRC.cpp audio/src/KCPortAudioSession.cpp
	audio/src/KCSampleChain.cpp audio/src/KCSampleGraph.cpp audio/src/KCSampleSinks.cpp audio/src/KCSampleSources.cpp
	audio/src/WavFile.cpp hosting/src/QuorlInfo.cpp hosting/src/HostingText.cpp hosting/src/BufferDescriptors.cpp
	hosting/src/ComponentInfo.cpp hosting/src/DSPReqRes.cpp hosting/src/FileRefusal.cpp hosting/src/HostCallbacks.cpp
	hosting/src/NativeProcessMemory.cpp hosting/src/PlugInCategory.cpp hosting/src/PluginInfo.cpp
	busaccess/src/U2CFrame.cpp hosting/src/PluginLoadSpec.cpp hosting/src/ProcessorSpec.cpp hosting/src/ProcCodeDesc.cpp
	hosting/src/StemFormats.cpp plugin/src/ChipRegisters.cpp plugin/src/TickClock.cpp plugin/src/DebugTrace.cpp
	hosting/src/Plugin.cpp hosting/src/PluginScanner.cpp hosting/src/ProcessCodeManager.cpp hosting/src/ShellPreferences.cpp
	plugin/src/ChipTransport.cpp plugin/src/ConnectI2C.cpp)
[ ${#hosts[@]} -ge ${#planted_spellings[@]} ] || fail "fewer objects than planted spellings"
# They are compiled KV_JOBS at a time, each with the debug information the
# check places calls by, as the tree's.
n=0
for entry in "${planted_spellings[@]}"; do
	flags=${entry%%|*}
	rest=${entry#*|}
	code=${rest#*|}
	printf '%s\n' "$code" >"$scratch/planted.$n.cpp"
	obj=$(object_of "${hosts[$n]}")
	[ -n "$obj" ] || fail "no object of ${hosts[$n]} in the build's compile commands"
	rm -f "$wbuild/$obj"
	printf '%s\n' "c++ -std=c++20 -O1 -g1 $flags -c $scratch/planted.$n.cpp -o $wbuild/$obj 2>$scratch/planted.$n.err && touch $scratch/planted.$n.ok"
	n=$((n + 1))
done | xargs -d '\n' -P "${KV_JOBS:-2}" -I{} sh -c '{}' || true
n=0
for entry in "${planted_spellings[@]}"; do
	rest=${entry#*|}
	[ -f "$scratch/planted.$n.ok" ] || { cp "$scratch/planted.$n.err" "$scratch/out"; fail "the planted spelling does not compile: ${rest#*|}"; }
	n=$((n + 1))
done
status=0
scripts/check-writers.sh "$wbuild" >"$scratch/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the writer check passed the planted writes"
n=0
for entry in "${planted_spellings[@]}"; do
	rest=${entry#*|}
	symbol=${rest%%|*}
	grep -F -- "writers: ${hosts[$n]}: " "$scratch/out" | grep -cF -- " calls $symbol" >/dev/null ||
		fail "the writer check did not name the call $symbol in ${hosts[$n]}: ${rest#*|}"
	obj=$(object_of "${hosts[$n]}")
	rm -f "$wbuild/$obj"
	ln -s "$bin/$obj" "$wbuild/$obj"
	n=$((n + 1))
done
grep -qF "use kvFM::WriteWholeFile" "$scratch/out" || fail "the failed writer check does not say what to use"
# An object built without debug information cannot be placed: no pass.
c++ -std=c++20 -O1 -c "$scratch/planted.$((${#planted_spellings[@]} - 1)).cpp" -o "$wbuild/$writer_obj"
fails_with "no debug information" scripts/check-writers.sh "$wbuild"
rm -f "$wbuild/$writer_obj"
ln -s "$bin/$writer_obj" "$wbuild/$writer_obj"

# The sources of the exceptions, compiled again by their own commands (the
# copy of this tree, another optimisation, no sanitizer) into the copy of
# the build.
excepted=()
while IFS= read -r f; do excepted+=("$f"); done < <(sed -n "/^allowed=(/,/^)/s/^\t'\([^|]*\)|.*/\1/p" scripts/check-writers.sh | LC_ALL=C sort -u)
[ ${#excepted[@]} -gt 0 ] || fail "the writer check names no exception"
compiler=()
if command -v ccache >/dev/null; then compiler=(ccache); fi
recompile() { # optimisation source...
	local level="$1" f obj cmd
	shift
	for f in "$@"; do
		obj=$(object_of "$f")
		[ -n "$obj" ] || fail "no object of $f in the build's compile commands"
		cmd=$(jq -r --arg f "$src/$f" '[.[] | select(.file == $f) | .command][0] // empty' "$bin/compile_commands.json")
		# A source the copy changed is compiled from the copy; one it did not,
		# from the same text where the build has it (so that the compiler
		# cache knows it again at the next run).
		cmp -s "$src/$f" "$f" || cmd=${cmd//" $src/$f"/" $PWD/$f"}
		cmd=${cmd//" -o $obj "/" -o $wbuild/$obj "}
		cmd=${cmd//" -O1 "/" $level "}
		# Without the sanitizers' instrumentation, which only slows the
		# compile: the calls and what inlines them are the program's.
		cmd=$(sed -E 's/ -f(no-)?sanitize[-=a-z,]*//g' <<<"$cmd")
		rm -f "$wbuild/$obj"
		printf '%s\n' "cd $bin && ${compiler[*]} $cmd"
	done | xargs -d '\n' -P "${KV_JOBS:-2}" -I{} sh -c '{}' >"$scratch/out" 2>&1 ||
		fail "the excepted sources do not compile at $level"
}
restore_objects() { # source...
	local f obj
	for f in "$@"; do
		obj=$(object_of "$f")
		rm -f "$wbuild/$obj"
		ln -s "$bin/$obj" "$wbuild/$obj"
	done
}
# The verdict does not depend on what the compiler inlines: the tree passes
# with the exceptions' sources built at -O0 (their calls in lambdas and
# helpers of their own), at -O2 (an excepted function inlined into another)
# and without inlining.
for level in -O0 -O2 "-O1 -fno-inline"; do
	recompile "$level" "${excepted[@]}"
	scripts/check-writers.sh "$wbuild" >"$scratch/out" 2>&1 ||
		fail "the writer check fails the tree built at $level"
done
restore_objects "${excepted[@]}"
# An exception names one function: a new overload of an excepted name
# (called by it, so that it is inlined into it) is not excused, whatever
# the optimisation; nor a function of another namespace spelled as an
# excepted one (the two are refused as one name for two functions); nor a
# helper of the file's that an excepted function
# calls (and the compiler inlines into it); nor code after the excepted
# function's body and before the next function (the initializer of a
# variable of the namespace, a lambda there), which is in no function; nor
# a function spelled as an excepted one in another namespace of the file.
files_src=foundation/src/fm/Files.cpp
cp "$files_src" "$scratch/files.cpp"
# The planted calls are reached on a condition the compiler cannot know
# (the callers' flags it knows, and would drop them as dead code), and each
# opens in its own way, so that no two calls are merged into one.
planted_overload='
[[maybe_unused]] const int gPlantedLog = ::getenv("KV_PLANTED_LOG") ? ::open(::getenv("KV_PLANTED_LOG"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
[[maybe_unused]] const int gPlantedTrace = [] { return ::getenv("KV_PLANTED_TRACE") ? ::open(::getenv("KV_PLANTED_TRACE"), O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1; }();

KTErr OpenWith(const char* path, int& fdOut) {
    fdOut = ::openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fdOut < 0 ? ConvertErrorPOSIX(errno) : eNoErr;
}

int PlantedHelper(const char* path) {
    return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

} // namespace
namespace planted {
KTErr OpenRegular(const std::string& text, int flags, KTErr folderError, int& fdOut, struct stat& st) {
    fdOut = ::open(text.c_str(), flags | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fdOut < 0 || ::fstat(fdOut, &st) != 0 ? folderError : eNoErr;
}
int ReadRegularFileAt(int folderFd, const std::string& name, std::string& out, uint64_t maxBytes) {
    out.clear();
    return ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, maxBytes > 0 ? 0600 : 0644);
}
} // namespace planted
namespace {

KTErr OpenWith(const std::string& text, int extraFlags, KEPermitions permission, int& fdOut) {
    if (::getenv("KV_PLANTED_READ")) {
        std::string out;
        fdOut = planted::ReadRegularFileAt(AT_FDCWD, text, out, 0);
    }
    if (const char* planted = ::getenv("KV_PLANTED"))
        return *planted == 0x31 ? OpenWith(text.c_str(), fdOut)
                                : (fdOut = PlantedHelper(text.c_str())) < 0 ? ConvertErrorPOSIX(errno) : eNoErr;
'
PLANT="$planted_overload" perl -0pi -e \
	's/\nKTErr OpenWith\(const std::string& text, int extraFlags, KEPermitions permission, int& fdOut\) \{\n/$ENV{PLANT}/' \
	"$files_src"
grep -q PlantedHelper "$files_src" || fail "the overload was not planted in $files_src"
for level in -O0 -O2; do
	recompile "$level" "$files_src"
	status=0
	scripts/check-writers.sh "$wbuild" >"$scratch/out" 2>&1 || status=$?
	[ "$status" -ne 0 ] || fail "the writer check passed a new overload of an excepted function at $level"
	grep -qF "writers: $files_src: kvFM::(anonymous namespace)::OpenWith(const char* path, int& fdOut) calls openat (at $files_src:" "$scratch/out" ||
		fail "the writer check did not name the new overload at $level"
	grep -qF "writers: $files_src: kvFM::(anonymous namespace)::PlantedHelper(const char* path) calls open (at $files_src:" "$scratch/out" ||
		fail "the writer check did not name the helper inlined into an excepted function at $level"
	grep -qF "writers: $files_src: kvFM::planted::OpenRegular(const std::string& text, int flags, KTErr folderError, int& fdOut, struct stat& st) calls open (at $files_src:" "$scratch/out" ||
		fail "the writer check excused a function of an exception's signature in another namespace at $level"
	grep -qF "writers: $files_src: kvFM::planted::ReadRegularFileAt(int folderFd, const std::string& name, std::string& out, uint64_t maxBytes) calls openat (at $files_src:" "$scratch/out" ||
		fail "the writer check excused a function of another namespace spelled as an excepted one at $level"
	for planted in gPlantedLog gPlantedTrace; do
		grep -qF "writers: $files_src: (outside any function) calls open (at $files_src:$(grep -n "$planted" "$files_src" | cut -d: -f1))" \
			"$scratch/out" || fail "the writer check did not name the call of $planted's initializer at $level"
	done
done
cp "$scratch/files.cpp" "$files_src"
restore_objects "$files_src"
passes scripts/check-writers.sh "$wbuild"
# An exception names a function by its whole signature, never a pattern.
cp scripts/check-writers.sh "$scratch/check-writers.sh"
sed -i "s/^\t'foundation\/src\/fm\/Files.cpp|\([^|]*\)OpenRegular([^|]*|/\t'foundation\/src\/fm\/Files.cpp|\1OpenRegular*|/" scripts/check-writers.sh
grep -qF "Files.cpp|kvFM::(anonymous namespace)::OpenRegular*|" scripts/check-writers.sh || fail "the exception was not made a pattern"
fails_with "names no function by its signature" scripts/check-writers.sh "$bin"
cp "$scratch/check-writers.sh" scripts/check-writers.sh
# Nor by the name the placing gives code in no function, which would excuse
# every call of the symbol there.
sed -i "s/^\t'foundation\/src\/fm\/Files.cpp|[^|]*ReadRegularFileAt([^|]*|/\t'foundation\/src\/fm\/Files.cpp|(outside any function)|/" \
	scripts/check-writers.sh
grep -qF "Files.cpp|(outside any function)|" scripts/check-writers.sh || fail "the exception was not given the name of no function"
fails_with "names no function by its signature" scripts/check-writers.sh "$bin"
cp "$scratch/check-writers.sh" scripts/check-writers.sh
# A toolkit writer called through a virtual method leaves no symbol: the
# program targets' own text is read for it, wherever its folder is (a
# temporary file's stream committed through its base class's Close too).
cp "$writer_src" "$scratch/writer.text"
{
	printf '%s\n' 'static bool planted = image.SaveFile("tweaks.png");'
	printf '%s\n' 'static wxTempFileOutputStream* plantedStream = nullptr;'
	cat "$scratch/writer.text"
} >"$writer_src"
status=0
scripts/check-writers.sh "$bin" >"$scratch/out" 2>&1 || status=$?
cp "$scratch/writer.text" "$writer_src"
[ "$status" -ne 0 ] || fail "the writer check passed a toolkit writer called by its method"
grep -qF "writers: $writer_src:1:" "$scratch/out" || fail "the writer check did not name the toolkit writer's line"
grep -qF "writers: $writer_src:2:" "$scratch/out" || fail "the writer check did not name the temporary file's stream"
# No description of the build, or an object of a program target missing.
fails_with "nothing was checked" scripts/check-writers.sh "$scratch/nowhere"
rm -f "$wbuild/$writer_obj"
fails_with "nothing was checked" scripts/check-writers.sh "$wbuild"
# --- End of the writer check -------------------------------------------------

# --- The thread map ------------------------------------------------------------
# Proved against what the compiler saw (a copy of the build tree whose
# other files are links to the real one): the tree as it is passes; a new
# lock in a product class with no row (also one held in a std::optional, a
# POSIX semaphore, an atomic of a type of nested templates, a class derived
# from a lock and one with a lock as its private base, a condition held by
# std::unique_ptr), a unit that makes an object atomic through
# std::atomic_ref, a mapped
# program whose tsan label was taken out (the labels as CTest reads them
# from the build), a row naming a test that does not exist and rows giving
# one thread to a lock (in other words than "one thread") each fail,
# planted at once, each named.
mkdir -p docs
cp "$src/docs/ARCHITECTURE.md" docs/
[ ! -f "$src/scripts/check-threads.pending" ] || cp "$src/scripts/check-threads.pending" scripts/
passes scripts/check-threads.sh "$bin"
tbuild="$scratch/threads-build"
mkdir -p "$tbuild"
cp -as "$bin/." "$tbuild/"
lock_src=audio/src/CpuMeter.cpp
lock_obj=$(object_of "$lock_src")
[ -n "$lock_obj" ] || fail "no object of $lock_src in the build's compile commands"
cp "$lock_src" "$scratch/lock.cpp"
planted_line=$(($(wc -l <"$lock_src") + 11))
printf '%s\n' '#include <atomic>' '#include <chrono>' '#include <mutex>' '#include <optional>' '#include <semaphore.h>' '#include <shared_mutex>' \
	'namespace kvaudio {' 'struct PlantedLock : std::mutex {};' 'class PlantedQueue {' 'public:' '    std::mutex planted;' '    std::optional<std::mutex> maybe;' \
	'    sem_t gate;' '    std::atomic<std::chrono::nanoseconds> spent{};' '    std::once_flag started;' '    PlantedLock held;' '    int depth = 0;' '};' 'PlantedQueue gPlantedQueue;' \
	'class PlantedGuarded : private std::shared_mutex {};' 'PlantedGuarded gPlantedGuarded;' \
	'} // namespace kvaudio' '#include <condition_variable>' '#include <memory>' 'namespace kvaudio {' \
	'struct PlantedHolder {' '    std::unique_ptr<std::condition_variable> later;' '};' 'PlantedHolder gPlantedHolder;' \
	'void PlantedStore(int& x) { std::atomic_ref<int>(x).store(1); }' '} // namespace kvaudio' >>"$lock_src"
cmd=$(jq -r --arg f "$src/$lock_src" '[.[] | select(.file == $f) | .command][0] // empty' "$bin/compile_commands.json")
cmd=${cmd//" $src/$lock_src"/" $PWD/$lock_src"}
cmd=${cmd//" -o $lock_obj "/" -o $tbuild/$lock_obj "}
cmd=$(sed -E 's/ -f(no-)?sanitize[-=a-z,]*//g' <<<"$cmd")
rm -f "$tbuild/$lock_obj"
(cd "$bin" && eval "$cmd") >"$scratch/out" 2>&1 || fail "the planted lock does not compile"
cp "$scratch/lock.cpp" "$lock_src"
# The program's labels as CMake wrote them for CTest, without tsan.
unlabelled=kvini_tests
props=$(find "$bin" -name "${unlabelled}_properties.cmake" -print -quit)
[ -n "$props" ] || fail "the build has no properties of $unlabelled for CTest"
testfile="$(dirname "$props")/CTestTestfile.cmake"
rel=${testfile#"$bin"/}
rm -f "$tbuild/$rel"
sed "s|$props|$scratch/unlabelled.cmake|" "$testfile" >"$tbuild/$rel"
sed 's/;tsan"/"/; s/"tsan;/"/' "$props" >"$scratch/unlabelled.cmake"
grep -q tsan "$scratch/unlabelled.cmake" && fail "the tsan label of $unlabelled was not taken out"
# A row naming a test that does not exist; a row of a lock given one thread.
cp docs/ARCHITECTURE.md "$scratch/map.md"
gone_line=$(grep -n '^| `.*| `kvini_tests`' docs/ARCHITECTURE.md | sed -n 1p | cut -d: -f1)
[ -n "$gone_line" ] || fail "the thread map has no row of objects naming kvini_tests"
lock_line=$(grep -n '^| `[^|]*| [^|]* | `' docs/ARCHITECTURE.md | grep -v kvini_tests | sed -n 1p | cut -d: -f1)
lock_line2=$(grep -n '^| `[^|]*| [^|]* | `' docs/ARCHITECTURE.md | grep -v kvini_tests | sed -n 2p | cut -d: -f1)
sed -i "${gone_line}s/\`[A-Za-z][A-Za-z]*\.[A-Za-z*]*\`/\`Profile.NoSuchCase\`/" docs/ARCHITECTURE.md
sed -i "${lock_line}s/^\(|[^|]*|\)[^|]*|/\1 the main thread only |/" docs/ARCHITECTURE.md
sed -i "${lock_line2}s/^\(|[^|]*|\)[^|]*|/\1 the GUI thread alone |/" docs/ARCHITECTURE.md
grep -q 'Profile.NoSuchCase' docs/ARCHITECTURE.md || fail "the row of kvini_tests names no test case to replace"
status=0
scripts/check-threads.sh "$tbuild" >"$scratch/out" 2>&1 || status=$?
cp "$scratch/map.md" docs/ARCHITECTURE.md
[ "$status" -ne 0 ] || fail "the thread-map check passed the planted faults"
for message in "$lock_src:$planted_line: the lock \`kvaudio::PlantedQueue::planted\` has no row" \
	"$lock_src:$((planted_line + 1)): the lock \`kvaudio::PlantedQueue::maybe\` has no row" \
	"$lock_src:$((planted_line + 2)): the condition \`kvaudio::PlantedQueue::gate\` has no row" \
	"$lock_src:$((planted_line + 3)): the atomic \`kvaudio::PlantedQueue::spent\` has no row" \
	"$lock_src:$((planted_line + 4)): the lock \`kvaudio::PlantedQueue::started\` has no row" \
	"$lock_src:$((planted_line + 5)): the lock \`kvaudio::PlantedQueue::held\` has no row" \
	"$lock_src:$((planted_line + 10)): the lock \`kvaudio::gPlantedGuarded\` has no row" \
	"$lock_src:$((planted_line + 16)): the condition \`kvaudio::PlantedHolder::later\` has no row" \
	"$lock_src: uses std::atomic_ref<int>, which makes atomic an object whose type does not say so" \
	"docs/ARCHITECTURE.md:$lock_line2: the row says one thread reaches the" \
	"docs/ARCHITECTURE.md:$gone_line: the test \`Profile.NoSuchCase\` does not exist" \
	"docs/ARCHITECTURE.md:$gone_line: the test \`$unlabelled\` is not labelled tsan" \
	"docs/ARCHITECTURE.md:$lock_line: the row says one thread reaches the"; do
	grep -qF -- "$message" "$scratch/out" || fail "the thread-map check did not say \"$message\""
done
# A named build tree without the description is not passed over.
fails_with "nothing was checked" scripts/check-threads.sh "$scratch/nowhere"
# --- End of the thread map ---------------------------------------------------
if [ -n "$layers_job" ]; then
	wait "$layers_job" || fail "the layering and format cases failed (their message above)"
	layers_job=""
	if [ -n "$jobs_given" ]; then export KV_JOBS=$jobs_given; else unset KV_JOBS; fi
fi

# Generated files: a full copy of the tree, each generator run again.
gtree="$scratch/generated"
mkdir -p "$gtree"
(cd "$src" && project_sources '*' | tar -cf - -T -) | tar -xf - -C "$gtree"
(
	cd "$gtree"
	passes scripts/check-generated.sh
	# A hand edit of a generated file, a file a generator writes that the
	# tree lacks, and a generator outside the list: all at once, each named.
	inc=busaccess/src/busgate/CommandTableData.inc
	sed -i 's/"Set Leveler"/"Set Levelr"/' "$inc"
	rm loggerui/resources/rotation_0.png
	printf 'open("Planted.xml", "w").write("x")\n' >plugin/resources/make_planted.py
	fails_with "$inc differs from what its generator writes" scripts/check-generated.sh
	for message in "loggerui/resources/rotation_0.png is written by a generator but not part of the tree" \
		"plugin/resources/make_planted.py is not in the list of generators"; do
		grep -qF -- "$message" "$scratch/out" || fail "the generated files' check did not say \"$message\""
	done
	# The generator's input changed without its output.
	cp "$src/$inc" "$inc"
	cp "$src/loggerui/resources/rotation_0.png" loggerui/resources/
	rm plugin/resources/make_planted.py
	sed -i 's/"Set Soft Mute"/"Set Hard Mute"/' busaccess/tools/command_table.md
	fails_with "$inc differs from what its generator writes" scripts/check-generated.sh
	cp "$src/busaccess/tools/command_table.md" busaccess/tools/
	passes scripts/check-generated.sh
	# What the generator writes is formatted as the format check wants it.
	clang-format --dry-run -Werror "$inc" >"$scratch/out" 2>&1 || fail "the generated $inc is not formatted"
	if grep -q "clang-format off" "$inc"; then fail "$inc is exempt from the format check"; fi
)

# A test source that no target compiles never runs: the build's compile
# commands name it, or the check fails naming it.
passes scripts/check-units.sh "$bin"
printf 'TEST(Orphan, NeverRuns) { FAIL(); }\n' >platform/ini/tests/orphan_test.cpp
fails_with "platform/ini/tests/orphan_test.cpp is compiled by no target" scripts/check-units.sh "$bin"
rm platform/ini/tests/orphan_test.cpp
fails_with "has no compile commands" scripts/check-units.sh "$scratch"
# A case that returns before its first assertion on a condition of the
# machine passes having checked nothing: refused, in a source and in a
# header of the tests, however it leaves (a return of a void expression, a
# goto, a macro that returns or names one that does, under googletest's
# other name for TEST or a macro of the tests for it, after a SUCCEED()
# that checks nothing, in the block of an attribute or of a case label); a
# return of a lambda (also in a macro), or after an assertion, is not, nor
# a goto to a label before the case's assertion.
ini_test=$(find platform/ini/tests -name '*_test.cpp' | LC_ALL=C sort | sed -n 1p)
cp "$ini_test" "$scratch/ini_test.cpp"
line=$(($(wc -l <"$ini_test") + 5))
cat >>"$ini_test" <<'CPP'
TEST(Planted, OnlyAsRoot) {
    auto empty = [](const std::string& s) { if (s.empty()) return; };
    empty("");
    if (::geteuid() != 0) { // a comment: return;
        return;
    }
    EXPECT_EQ(1, 2);
}
TEST(Planted, AfterItsCheck) {
    ASSERT_EQ(1, 1);
    if (::geteuid() != 0)
        return;
}
#define PLANTED_ONLY_AS_ROOT \
    if (::geteuid() != 0)    \
        return
GTEST_TEST(Planted, OtherName) {
    if (::geteuid() != 0)
        return;
    EXPECT_EQ(1, 2);
}
TEST(Planted, AfterSucceed) {
    SUCCEED();
    if (::geteuid() != 0)
        return;
    EXPECT_EQ(1, 2);
}
TEST(Planted, VoidExpression) {
    if (::geteuid() != 0)
        return void();
    EXPECT_EQ(1, 2);
}
TEST(Planted, Jump) {
    if (::geteuid() != 0)
        goto end;
    EXPECT_EQ(1, 2);
end:;
}
TEST(Planted, InAMacro) {
    PLANTED_ONLY_AS_ROOT;
    EXPECT_EQ(1, 2);
}
#define PLANTED_UNLESS_ROOT PLANTED_ONLY_AS_ROOT
#define PLANTED_TEST(suite, name) TEST(suite, name)
#define PLANTED_COUNT_IF(v, cond) std::count_if((v).begin(), (v).end(), [](int x) { return cond; })
TEST(Planted, Unlikely) {
    if (::geteuid() != 0) [[unlikely]] {
        return;
    }
    EXPECT_EQ(1, 2);
}
TEST(Planted, CaseBlock) {
    switch (::geteuid()) {
    case 0:
        break;
    default: {
        return;
    }
    }
    EXPECT_EQ(1, 2);
}
TEST(Planted, InAMacroOfAMacro) {
    PLANTED_UNLESS_ROOT;
    EXPECT_EQ(1, 2);
}
PLANTED_TEST(Planted, UnderATestMacro) {
    if (::geteuid() != 0)
        return;
    EXPECT_EQ(1, 2);
}
TEST(Planted, JumpWithin) {
    int found = -1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i * j == 2) {
                found = i;
                goto done;
            }
done:
    EXPECT_EQ(found, 1);
}
TEST(Planted, MacroOfALambda) {
    const std::vector<int> v{1, 2, 3};
    const auto above = PLANTED_COUNT_IF(v, x > 1);
    EXPECT_EQ(above, 2);
}
CPP
printf 'TEST_F(PlantedFixture, NoDisplay) {\n    if (!display::Ready()) return;\n    ADD_FAILURE();\n}\n' \
	>platform/ini/tests/PlantedCases.h
fails_with "units: $ini_test:$line: Planted.OnlyAsRoot returns before its first assertion" scripts/check-units.sh "$bin"
grep -qF "units: platform/ini/tests/PlantedCases.h:2: PlantedFixture.NoDisplay returns before its first assertion" \
	"$scratch/out" || fail "the bare return of a header's case was not found"
if grep -q "AfterItsCheck" "$scratch/out"; then fail "a return after the case's assertion was refused"; fi
if grep -q "JumpWithin" "$scratch/out"; then fail "a goto to a label before the case's assertion was refused"; fi
if grep -q "MacroOfALambda" "$scratch/out"; then fail "a macro whose lambda returns was taken for a way out"; fi
for planted in OtherName AfterSucceed VoidExpression Jump InAMacro Unlikely CaseBlock InAMacroOfAMacro UnderATestMacro; do
	grep -q "units: $ini_test:[0-9]*: Planted.$planted returns before its first assertion" "$scratch/out" ||
		fail "the way out of Planted.$planted before its first assertion was not found"
done
cp "$scratch/ini_test.cpp" "$ini_test"
rm platform/ini/tests/PlantedCases.h
passes scripts/check-units.sh "$bin"
# Every source of a fuzz/ folder is compiled by the fuzz tree (here its
# compile commands, as a configure writes them, naming every one): one that
# defines a fuzzer's entry point and that no target compiles is named.
fuzz_tree="$scratch/fuzz-build"
mkdir -p "$fuzz_tree"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$PWD" >"$fuzz_tree/CMakeCache.txt"
find . -path '*/fuzz/*' -name '*.cpp' | sed 's|^\./||' |
	jq -R --arg dir "$PWD" '{directory: $dir, file: ($dir + "/" + .), command: "c++ -c x"}' | jq -s . \
	>"$fuzz_tree/compile_commands.json"
passes scripts/check-units.sh --fuzz "$fuzz_tree"
printf 'extern "C" int\nLLVMFuzzerTestOneInput(const unsigned char*, unsigned long) {\n    return 0;\n}\n' \
	>audio/tests/fuzz/planted_fuzz.cpp
fails_with "units: audio/tests/fuzz/planted_fuzz.cpp is compiled by no target of $fuzz_tree" \
	scripts/check-units.sh --fuzz "$fuzz_tree"
rm audio/tests/fuzz/planted_fuzz.cpp

# No file to check.
names=()
for glob in "${cxx_globs[@]}"; do names+=(${names[0]+-o} -name "$glob"); done
find . -path ./scripts -prune -o -type f \( "${names[@]}" \) -print | xargs rm -f
fails_with "no source file found" scripts/check-layers.sh
fails_with "no source file found" scripts/check-format.sh
fails_with "no source file found" scripts/check-writers.sh "$bin"
fails_with "no test source found" scripts/check-units.sh "$bin"
fails_with "no fuzz target's source found" scripts/check-units.sh --fuzz "$fuzz_tree"
pass "every planted fault was found"
