# Resources in ELF files: the reader of the resource section and the single
# writer shared by the resource packer and the resource manager.
kv_foundation_area(elfres DEPENDS core)

if(TARGET foundation_elfres_tests)
  # Small real ELF files for the tests to copy and rewrite: a shared library
  # and a program.
  add_library(elfres_fixture_lib SHARED tests/elfres/fixtures/fixture_lib.cpp)
  add_executable(elfres_fixture_exe tests/elfres/fixtures/fixture_exe.cpp)
  add_dependencies(foundation_elfres_tests elfres_fixture_lib elfres_fixture_exe)
  target_compile_definitions(foundation_elfres_tests PRIVATE
    KV_FIXTURE_LIB="$<TARGET_FILE:elfres_fixture_lib>"
    KV_FIXTURE_EXE="$<TARGET_FILE:elfres_fixture_exe>")
endif()

# A libFuzzer target for the ELF and index parser, from files the writer
# wrote into a small shared library (and the index's bounds one step past).
kv_add_fuzz_target(elfres_fuzz SOURCES tests/elfres/fuzz/elfres_fuzz.cpp LIBS kvfoundation_elfres
                   SEED_WRITER tests/elfres/fuzz/elfres_seeds.cpp
                   SEED_WRITER_ARGS $<TARGET_FILE:elfres_seed_lib> MAX_LEN 65536)
if(TARGET elfres_fuzz)
  add_library(elfres_seed_lib SHARED tests/elfres/fixtures/fixture_lib.cpp)
  add_dependencies(elfres_fuzz_seed_writer elfres_seed_lib)
  target_include_directories(elfres_fuzz_seed_writer PRIVATE src/elfres)
endif()
