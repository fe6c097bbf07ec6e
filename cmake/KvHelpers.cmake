# Shared build settings of the project's own targets.

# This folder: the helpers' own scripts live beside them.
set(KV_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(KV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(KV_WARNINGS_AS_ERRORS)
  list(APPEND KV_WARNINGS -Werror)
endif()
# GCC 12 reports -Wrestrict false positives inside libstdc++'s string code
# at -O2 and above (fixed in GCC 13); they are not our code's warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KV_WARNINGS -Wno-restrict)
endif()
# clang notes every vector passed between functions of another instruction
# set (the filters' AVX paths) as an ABI change, as GCC's -Wpsabi does
# (which those files silence): a note, not a fault of the code.
# clang's -Wall also names a window's own Refresh() beside wx's
# Refresh(bool, rect) as hiding it, and private fields that keep a
# record's layout but are never read: GCC 12's -Wall names neither, and
# both are on purpose here.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND KV_WARNINGS -Wno-psabi -Wno-overloaded-virtual -Wno-unused-private-field)
endif()
# Every program and library is linked by LLVM's lld where it is installed
# (scripts/packages.txt lists it): about a third of GNU ld's CPU time for a
# test program of the sanitizer tree (1.0 s against 3.2 s), with the same
# options. (Debian 12's mold, as fast, gave a program with an empty
# thread-local segment a read-only-after-relocation range that starts in
# the unmapped page before its data, which the loader then fails to
# protect: "cannot apply additional memory protection after relocation".)
find_program(KV_LLD ld.lld)
if(KV_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# Shared libraries name every symbol they need (-Wl,--no-undefined), but
# for clang's sanitizers: their runtime is linked into the program only, so
# a library's calls into it are resolved when the program loads it.
set(KV_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND KV_SANITIZE)
  set(KV_NO_UNDEFINED)
endif()
set(KV_SANITIZE_FLAGS)
if(KV_SANITIZE)
  set(KV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
  # Sanitizer flags apply to everything this project builds, so that
  # shared libraries and the programs loading them agree on the runtime.
  add_compile_options(${KV_SANITIZE_FLAGS})
  add_link_options(${KV_SANITIZE_FLAGS})
endif()
if(KV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # GCC 12 with -fsanitize=thread reports -Wstringop-overflow false
  # positives inside libstdc++'s vector insert (fixed in GCC 13).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND KV_WARNINGS -Wno-stringop-overflow)
  endif()
endif()

# kv_layer(name): the layer of the code in this folder and the folders under
# it (those that declare none of their own), one of the layers of
# scripts/check-layers.sh's table ("tests" and "bench" for the whole-system
# tests and the benchmarks). Each folder that defines targets declares its
# layer on the first line of its CMakeLists.txt; the check reads that line
# and fails on a source or a target in a folder that has none.
function(kv_layer name)
  get_property(declared DIRECTORY PROPERTY KV_LAYER SET)
  get_property(layer DIRECTORY PROPERTY KV_LAYER)
  if(declared AND NOT layer STREQUAL name)
    message(FATAL_ERROR "this folder declares the layers ${layer} and ${name}: one each")
  endif()
  set_property(DIRECTORY PROPERTY KV_LAYER ${name})
endfunction()

# kv_target_defaults(target [TEST]): warnings as errors for the project's
# code. In the sanitizer tree (build/) the code of everything but the test
# programs also records its types and variables (-g; the tree's -g1 records
# lines and functions only): scripts/check-threads.sh reads them for every
# lock, condition, atomic and thread-local object. The variables' locations
# (var-tracking) are left out: no check reads them, and they are most of
# -g's cost over -g1.
function(kv_target_defaults target)
  target_compile_options(${target} PRIVATE ${KV_WARNINGS})
  if(KV_SANITIZE AND NOT "TEST" IN_LIST ARGN)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Debug>:-g>
      $<$<AND:$<CONFIG:Debug>,$<COMPILE_LANG_AND_ID:CXX,GNU>>:-fno-var-tracking -fno-var-tracking-assignments>
      $<$<AND:$<CONFIG:Debug>,$<COMPILE_LANG_AND_ID:C,GNU>>:-fno-var-tracking -fno-var-tracking-assignments>)
  endif()
endfunction()

# kv_add_library(name [STATIC|SHARED] SOURCES ... )
# A library of a subsystem folder: include/ is public, sources are the
# given ones.
function(kv_add_library name kind)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES})
  kv_target_defaults(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
endfunction()

# The test properties of a test that drives a display with pointer and key
# events: it holds a display of its own (CTest's resource "display", handed
# out by scripts/lib/displays.sh); its command goes through
# cmake/OnDisplay.sh, which points it at that display.
set(KV_ON_A_DISPLAY RESOURCE_GROUPS display:1 ENVIRONMENT KV_DISPLAY_TEST=1)

# kv_test_precompiled_headers(target): the test program's C++ sources under
# a tests/ folder start from tests/support/TestPrecompiled.h, compiled once
# (GoogleTest and the wx and GTK headers were most of a test source's
# compile time, parsed again by every source). Any other source of the
# program (none today) compiles as it is, and so does all product code.
# One program of each set of flags that matter to the header compiles it,
# the others of that set take its copy (kv_test_pch_share, below, at the
# end of the configuration, when every target's libraries are known).
# Through ccache, a compile that uses a precompiled header is cached only
# with the sloppiness that allows it (the header's own macros and time
# macros are not seen by ccache; the header is made just before its use):
# the test programs' compiles get it on top of the user's own.
# The sources CMake makes for it (in the build tree) are the program's own:
# the checks that read the targets' sources and what each unit opened
# (scripts/check-layers.sh, scripts/lib/program-objects.sh) know them from
# the build's description (scripts/lib/precompiled.jq) and judge what the
# header's compile opened as opened by every unit that uses it.
# KV_TEST_PCH=OFF compiles every test source whole, as it stands.
option(KV_TEST_PCH "Test programs precompile tests/support/TestPrecompiled.h" ON)
set(KV_TEST_PCH_HEADER ${CMAKE_CURRENT_LIST_DIR}/../tests/support/TestPrecompiled.h)
get_filename_component(KV_TEST_PCH_HEADER ${KV_TEST_PCH_HEADER} ABSOLUTE)
function(kv_test_precompiled_headers target)
  if(NOT KV_TEST_PCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT path MATCHES "/tests/")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  # clang writes the header's time into it, which ccache cannot cache.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
  if(launcher)
    list(GET launcher 0 program)
    get_filename_component(program_name ${program} NAME)
    if(program_name STREQUAL "ccache")
      get_property(sloppiness GLOBAL PROPERTY KV_CCACHE_PCH_SLOPPINESS)
      if(NOT sloppiness)
        execute_process(COMMAND ${program} --get-config sloppiness
                        OUTPUT_VARIABLE own OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        string(REPLACE " " "" own "${own}")
        set(sloppiness pch_defines,time_macros,include_file_mtime,include_file_ctime)
        if(own)
          string(PREPEND sloppiness "${own},")
        endif()
        set_property(GLOBAL PROPERTY KV_CCACHE_PCH_SLOPPINESS ${sloppiness})
      endif()
      set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
                   /usr/bin/env CCACHE_SLOPPINESS=${sloppiness} ${launcher})
    endif()
  endif()
  get_property(pending GLOBAL PROPERTY KV_TEST_PCH_TARGETS)
  if(NOT pending)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kv_test_pch_share)
  endif()
  set_property(GLOBAL APPEND PROPERTY KV_TEST_PCH_TARGETS ${target})
endfunction()

# The compile definitions and options a target compiles with, its own and
# those its libraries pass on (their usage requirements), in `out`.
function(kv_usage_flags target out)
  set(seen "")
  set(queue ${target})
  set(flags "")
  set(own 1)
  while(queue)
    list(POP_FRONT queue item)
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    set(properties INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_LIBRARIES)
    if(own)
      list(APPEND properties COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
      set(own 0)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(values ${item} ${property})
      if(NOT values)
        continue()
      endif()
      if(property MATCHES "LINK_LIBRARIES$")
        foreach(library IN LISTS values)
          # A static library's private libraries pass on no flags.
          if(NOT library MATCHES "^\\$<LINK_ONLY:")
            list(APPEND queue ${library})
          endif()
        endforeach()
      else()
        string(APPEND flags " ${values}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# Run once at the end of the configuration: the test programs whose flags
# agree where the precompiled header can tell (wx's definitions and
# -pthread change what the C library's and wx's headers declare; the
# program's own options) share one copy of it, compiled by the first of
# them. A copy that does not match a program's flags is refused by the
# compiler (-Winvalid-pch, an error with warnings as errors), never used.
function(kv_test_pch_share)
  get_property(targets GLOBAL PROPERTY KV_TEST_PCH_TARGETS)
  foreach(target IN LISTS targets)
    kv_usage_flags(${target} flags)
    # The program's own options, but for -pthread, which counts wherever
    # it comes from.
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options -pthread)
    set(key "${options}")
    foreach(mark __WXGTK__ WXUSINGDLL _FILE_OFFSET_BITS -pthread)
      string(FIND "${flags}" "${mark}" at)
      if(at GREATER -1)
        string(APPEND key " ${mark}")
      endif()
    endforeach()
    string(MD5 key "${key}")
    if(NOT DEFINED host_${key})
      set(host_${key} ${target})
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS $<$<COMPILE_LANGUAGE:CXX>:${KV_TEST_PCH_HEADER}>)
    else()
      set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${host_${key}})
      add_dependencies(${target} ${host_${key}})
    endif()
  endforeach()
endfunction()

# kv_add_test(name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [RESOURCE_LOCK lock...])
# A GoogleTest executable registered with CTest test by test. ENV holds
# NAME=VALUE entries set for discovery and for every run; RESOURCE_LOCK names
# a resource that the tests hold one at a time (kv_display_input: a display
# of their own, above); tests labelled "display" hold a display by default. Tests labelled "tsan" also run
# in the thread-sanitizer build (scripts/tsan.sh), which builds only them:
# the target kv_tsan_tests depends on each such executable.
function(kv_add_test name)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kv_target_defaults(${name} TEST)
  # The test code itself builds unoptimised in the debug trees: a third of
  # its compile time less than at -O1, while the product code it drives
  # keeps the tree's flags (its sanitizers included). Its own code is not
  # checked for undefined behaviour (a quarter of its compile time); its
  # accesses to memory are, and the product's objects keep both checks
  # (but for header code that a test also compiles: the linker may take the
  # test's copy for both).
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(KV_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  kv_test_precompiled_headers(${name})
  if("tsan" IN_LIST ARG_LABELS)
    if(NOT TARGET kv_tsan_tests)
      add_custom_target(kv_tsan_tests)
      # Test code only: the layering check holds it to no layer.
      set_target_properties(kv_tsan_tests PROPERTIES FOLDER tests)
    endif()
    add_dependencies(kv_tsan_tests ${name})
  endif()
  # Every run of the program, its discovery included, goes through
  # cmake/RunGTest.sh, which fails a program that left before googletest's
  # run ended (its premature-exit file): no test passes without running.
  # ENV goes through env(1) after it: a list-valued property does not
  # survive gtest_discover_tests, a launcher reaches discovery and every run.
  # A test that drives a display goes through cmake/OnDisplay.sh first.
  set(launcher ${KV_CMAKE_DIR}/OnDisplay.sh ${KV_CMAKE_DIR}/RunGTest.sh)
  if(ARG_ENV)
    list(APPEND launcher /usr/bin/env ${ARG_ENV})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  # Properties with list values are set after discovery, by a script that
  # CTest includes after the discovered tests.
  # Tests that drive a display run one at a time on it unless told otherwise.
  if("display" IN_LIST ARG_LABELS AND NOT ARG_RESOURCE_LOCK)
    set(ARG_RESOURCE_LOCK kv_display_input)
  endif()
  set(props "")
  if(ARG_LABELS)
    string(APPEND props " LABELS \"${ARG_LABELS}\"")
  endif()
  if("kv_display_input" IN_LIST ARG_RESOURCE_LOCK)
    list(REMOVE_ITEM ARG_RESOURCE_LOCK kv_display_input)
    list(JOIN KV_ON_A_DISPLAY " " on_a_display)
    string(APPEND props " ${on_a_display}")
  endif()
  if(ARG_RESOURCE_LOCK)
    string(APPEND props " RESOURCE_LOCK \"${ARG_RESOURCE_LOCK}\"")
  endif()
  if(props)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${script}
         "if(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES${props})\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# kv_add_fuzz_target(name SOURCES ... LIBS ... [SEEDS folders...]
#                    [SEED_WRITER source [SEED_WRITER_ARGS args...]] [MAX_LEN bytes]):
# a libFuzzer target of a reader. Built only with KV_BUILD_FUZZ and clang,
# into fuzz/ of the build tree, with fuzz/<name>.seeds naming its seed
# folders (real files of the reader), fuzz/<name>.options its options and
# fuzz/<name>.sources its sources;
# scripts/fuzz.sh builds and runs them all (target kv_fuzz_targets). The
# readers' corpus tests replay the same entries in every build.
# SEED_WRITER is a program (linked with LIBS) that the build runs after the
# target, as `writer FOLDER SEED_WRITER_ARGS...`, to write seed files with
# the project's own writers into fuzz/seeds/<name>/. A target without seeds
# is refused: a fuzzer that starts from nothing finds little in seconds.
# MAX_LEN holds the largest seed whole (a longer one is cut).
function(kv_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "MAX_LEN;SEED_WRITER" "SOURCES;LIBS;SEEDS;SEED_WRITER_ARGS" ${ARGN})
  if(NOT KV_BUILD_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  kv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(seeds "")
  foreach(folder ${ARG_SEEDS})
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND seeds "${folder}\n")
  endforeach()
  if(ARG_SEED_WRITER)
    set(written ${CMAKE_BINARY_DIR}/fuzz/seeds/${name})
    add_executable(${name}_seed_writer ${ARG_SEED_WRITER})
    kv_target_defaults(${name}_seed_writer)
    target_link_libraries(${name}_seed_writer PRIVATE ${ARG_LIBS})
    add_dependencies(${name} ${name}_seed_writer)
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E rm -rf ${written}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${written}
                       COMMAND ${name}_seed_writer ${written} ${ARG_SEED_WRITER_ARGS}
                       COMMENT "Writing the seed files of ${name}" VERBATIM)
    string(APPEND seeds "${written}\n")
  endif()
  if(seeds STREQUAL "")
    message(FATAL_ERROR "the fuzz target ${name} has no seeds (SEEDS or SEED_WRITER)")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${seeds}")
  # Its sources: scripts/fuzz.sh fails on a fuzzer's source that no target
  # registered here compiles (it would never run).
  set(sources "")
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(APPEND sources "${source}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.sources "${sources}")
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.options "-max_len=${ARG_MAX_LEN}\n")
  add_dependencies(kv_fuzz_targets ${name})
endfunction()

# kv_passthrough_variant(target): a plug-in library built from the
# pass-through plug-in's source (passthrough/), with the project's warnings;
# not unique-bound, so that closing it really unloads it. The shipped
# PassThrough, and the test plug-ins of hosting's tests and benchmarks.
function(kv_passthrough_variant target)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/passthrough/src/PassThrough.cpp)
  kv_target_defaults(${target})
  target_include_directories(${target} PRIVATE
    ${PROJECT_SOURCE_DIR}/hosting/include ${PROJECT_SOURCE_DIR}/foundation/include
    ${PROJECT_SOURCE_DIR}/ui/include ${PROJECT_SOURCE_DIR}/audio/include)
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
endfunction()

# Every fuzz target, and instrumentation for the code they reach.
if(KV_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_custom_target(kv_fuzz_targets)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# kv_link_sanitizer_defaults(dir): every executable defined in `dir` and the
# folders under it carries the sanitizer tree's settings
# (foundation/sanitizer/SanitizerDefaults.cpp, an object of its own).
function(kv_link_sanitizer_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES kv_sanitizer_defaults)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kv_link_sanitizer_defaults(${sub})
  endforeach()
endfunction()
