#!/usr/bin/env bash
# The layering and format checks fail on what they guard: each planted fault
# (an include from a layer above, by a relative path, of the test helpers;
# a target that links upwards, depends on a test target, compiles another
# folder's source, has an include folder above it or of the test helpers,
# or links a windowing library under the foundation's wx-backed part; a
# badly formatted file) makes its check fail, in a tree
# without git as in a clone, and each check fails when it finds no file.
# The map of the code (docs/ARCHITECTURE.md) shows the check's own table.
#   checks_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"
bin="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
	echo "FAIL: $*" >&2
	[ -f "$scratch/out" ] && cat "$scratch/out" >&2
	exit 1
}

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

# A copy of the sources and the scripts, without git (as an unpacked
# archive).
# shellcheck source=../scripts/lib/sources.sh
. "$src/scripts/lib/sources.sh"
tree="$scratch/tree"
mkdir -p "$tree"
{ project_sources '*.h' '*.hpp' '*.c' '*.cpp' '*.inc'; printf '%s\n' .clang-format; } |
	tar -cf - -T - scripts | tar -xf - -C "$tree"
cd "$tree"

passes() { # what
	"$@" >"$scratch/out" 2>&1 || fail "the unchanged tree fails: $*"
}
fails_with() { # message command...
	local message="$1"
	shift
	if "$@" >"$scratch/out" 2>&1; then fail "passed, expected \"$message\": $*"; fi
	grep -qF -- "$message" "$scratch/out" || fail "failed without \"$message\": $*"
}
# Plants a line at the top of a file, runs the check, puts the file back.
planted() { # file line message
	cp "$1" "$scratch/saved"
	{ printf '%s\n' "$2"; cat "$scratch/saved"; } >"$1"
	fails_with "$3" scripts/check-layers.sh
	cp "$scratch/saved" "$1"
}

passes scripts/check-layers.sh
passes scripts/check-format.sh
grep -q "no configured build tree" "$scratch/out" 2>/dev/null || true

# Includes.
planted foundation/src/core/KTErr.cpp '#include "plugin/ParamIndex.h"' \
	"foundation/src/core/KTErr.cpp:1: includes a header of plugin/, which sits above foundation/"
grep -qF "move the code into a layer that may use what it needs" "$scratch/out" ||
	fail "the failed layering check does not say what to do"
planted foundation/src/core/KTErr.cpp '#include "../../../plugin/include/plugin/ParamIndex.h"' \
	"foundation/src/core/KTErr.cpp:1: includes \"../../../plugin/include/plugin/ParamIndex.h\" by a relative path"
planted hosting/include/hosting/PluginInfo.h '#include "testsupport/ScopedEnv.h"' \
	"hosting/include/hosting/PluginInfo.h:1: includes the test helper testsupport/ScopedEnv.h"
planted host/src/main.cpp '#include <xdrive/XDrive.h>' \
	"host/src/main.cpp:1: includes the test helper xdrive/XDrive.h"
planted ui/src/GMText.cpp '#include "sim/Board.h"' \
	"ui/src/GMText.cpp:1: includes the test helper sim/Board.h"
# The foundation's wx-backed part sits above the rest of the foundation.
planted foundation/src/fm/Files.cpp '#include "foundation/KCTimer.h"' \
	"foundation/src/fm/Files.cpp:1: includes a header of fmwx/, which sits above foundation/"
# A folder's tests may use the test helpers.
printf '#include "testsupport/ScopedEnv.h"\n' >host/tests/planted_test.cpp
passes scripts/check-layers.sh
rm host/tests/planted_test.cpp

# Formatting.
printf 'int  planted( ){return 0;}\n' >foundation/src/core/Planted.cpp
fails_with "Planted.cpp" scripts/check-format.sh
grep -qF "clang-format -i foundation/src/core/Planted.cpp" "$scratch/out" ||
	fail "the failed format check does not name the command that formats the file"
rm foundation/src/core/Planted.cpp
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
passes scripts/check-layers.sh "$scratch/build"
grep -q "targets link and compile within their layers" "$scratch/out" || fail "the targets were not checked"
file_of() { # target name
	local codemodel
	codemodel="$model/$(jq -r '.reply["codemodel-v2"].jsonFile' "$(ls "$model"/index-*.json | tail -n 1)")"
	echo "$model/$(jq -r --arg n "$1" '.configurations[0].targets[] | select(.name == $n) | .jsonFile' "$codemodel")"
}
id_of() { jq -r .id "$(file_of "$1")"; }
target_changed() { # target jq-filter message
	local f
	f="$(file_of "$1")"
	cp "$f" "$scratch/saved"
	jq "$2" "$scratch/saved" >"$f"
	fails_with "$3" scripts/check-layers.sh "$scratch/build"
	cp "$scratch/saved" "$f"
}
target_changed kvfoundation_core ".dependencies += [{id: \"$(id_of QuorlGUILib)\"}]" \
	"target kvfoundation_core (foundation/) links or depends on QuorlGUILib of guilib/, which sits above it"
target_changed kvui ".dependencies += [{id: \"$(id_of kv_wxtestmain)\"}]" \
	"target kvui (ui/) depends on the test target kv_wxtestmain"
target_changed kvfoundation_core '.sources += [{path: "hosting/src/QuorlInfo.cpp"}]' \
	"target kvfoundation_core (foundation/) compiles hosting/src/QuorlInfo.cpp, a source of hosting/"
target_changed kvaudio '.sources += [{path: "audio/tests/fixtures/planted.cpp"}]' \
	"target kvaudio (audio/) compiles the test source audio/tests/fixtures/planted.cpp"
# The platform's libraries and the tools are checked as any other.
target_changed kvregistry ".dependencies += [{id: \"$(id_of kvaudio)\"}]" \
	"target kvregistry (registry/) links or depends on kvaudio of audio/, which sits above it"
# The windowing libraries come with the foundation's wx-backed part only.
target_changed kvres '.link.commandFragments += [{fragment: "/usr/lib/x86_64-linux-gnu/libX11.so", role: "libraries"}]' \
	"target kvres (kvres/) links the windowing library libX11.so"
target_changed TerovanU2C '.link.commandFragments += [{fragment: "-lwx_baseu-3.2", role: "libraries"}]' \
	"target TerovanU2C (bridge/) links the windowing library -lwx_baseu-3.2"
# Include folders: a header reached without its library's name in the path.
model_root="$(jq -r .paths.source "$model/$(jq -r '.reply["codemodel-v2"].jsonFile' "$(ls "$model"/index-*.json | tail -n 1)")")"
target_changed kvfoundation_core ".compileGroups[0].includes += [{path: \"$model_root/plugin/include/plugin\"}]" \
	"target kvfoundation_core (foundation/) has the include folder plugin/include/plugin of plugin/, which sits above it"
target_changed kvhosting ".compileGroups[0].includes += [{path: \"$model_root/tests/support/include\"}]" \
	"target kvhosting (hosting/) has the include folder tests/support/include of the test helpers"
# A named build tree without the description is not passed over.
fails_with "has no CMake code model" scripts/check-layers.sh "$scratch/nowhere"

# No file to check.
find . -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.hpp' -o -name '*.inc' | grep -v '^./scripts' | xargs rm -f
fails_with "no source file found" scripts/check-layers.sh
fails_with "no source file found" scripts/check-format.sh
echo "checks: every planted fault was found"
