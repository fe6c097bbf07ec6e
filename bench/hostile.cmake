# Hostile files: what a hive at its bound, a deeply nested XML file, the
# largest XML tree, a script at its bounds, definitions of a costly merge,
# an ELF file whose resource section claims gigabytes and a POP file at its
# bounds run to the simulated chip cost to read or refuse.
kv_add_bench(bench_hostile SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_hostile.cpp
             LIBS kvregistry kvfoundation_xmlfile kvfoundation_rm kvhosting loggerui_text
                  busgate_core dulmalg i2cbrdg_simbus)
kv_add_resources(bench_hostile ${PROJECT_SOURCE_DIR}/plugin/resources/resources.txt)
