# The sources CMake made for a target's precompiled header, as its code
# model (the file API's description of one target) names them: those in the
# build tree ($build, the code model's paths.build; $src its paths.source,
# to which a source's path is relative when it lies under it) that it
# compiles with a precompiled header of the target's own (the header's own
# compile: a unit that opens that header first), or that it lists as the
# header itself (a source of no compile, in the group CMake keeps for it;
# a program that takes another's copy lists that one's). They belong to the
# target that lists them: neither their folder nor their being outside
# the tests' folders says anything of the target.
#   jq -L scripts/lib 'include "precompiled"; precompiled_sources($src; $build)'
# gives an array of their paths as the code model spells them.
def precompiled_sources($src; $build):
  . as $t
  | [ $t.sources[]?
      | select((if (.path | startswith("/")) then .path else $src + "/" + .path end) | startswith($build + "/"))
      | select((.compileGroupIndex != null
                and (($t.compileGroups[.compileGroupIndex].precompileHeaders // []) | length > 0))
               or (.compileGroupIndex == null and .sourceGroupIndex != null
                   and $t.sourceGroups[.sourceGroupIndex].name == "Precompile Header File"))
      | .path ];
