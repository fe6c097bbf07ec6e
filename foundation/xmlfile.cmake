# XML files: the file forms of the tree builder and writer, XML files,
# preference files, and file-manager paths as element text.
kv_foundation_area(xmlfile DEPENDS xml fm TEST_LIBS kv_testsupport)

# A libFuzzer target for the XML tree builder and writer.
kv_add_fuzz_target(xml_fuzz SOURCES tests/xmlfile/fuzz/xml_fuzz.cpp LIBS kvfoundation_xml
                   SEEDS ${PROJECT_SOURCE_DIR}/hosting/resources)
