# XML files: the file forms of the tree builder and writer, XML files and
# preference files.
kv_foundation_area(xmlfile DEPENDS xml fm TEST_LIBS kv_testsupport)

# A libFuzzer target for the XML tree builder and writer (needs clang).
if(KV_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(xml_fuzz tests/xmlfile/fuzz/xml_fuzz.cpp)
  target_link_libraries(xml_fuzz PRIVATE kvfoundation_xml)
  target_compile_options(xml_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(xml_fuzz PRIVATE -fsanitize=fuzzer)
endif()
