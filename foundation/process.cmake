# The process's one state, in the shared library libkvprocess.so: the
# ending signals' handler, the registry of temporary files, the "ending"
# flag and the count of files being made (KUEndingSignals.h), the temporary
# folders held open, the trace's lock and its lines said once, the file
# dialogs' service and the bell (KVProcess.h). Every module carries its own
# copy of the rest of the foundation, but reaches these here: each shipped
# object links this library and finds it beside itself ($ORIGIN, where the
# build copies it too) or in the build's folder, and the dynamic linker maps
# it once per process. Nothing else of the foundation is in it, but the
# status codes' table, a hidden copy of its own.
add_library(kvprocess SHARED ${CMAKE_CURRENT_SOURCE_DIR}/src/process/KUEndingSignals.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/src/process/ProcessState.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/src/core/KTErr.cpp)
kv_target_defaults(kvprocess)
target_include_directories(kvprocess PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kvprocess PRIVATE Threads::Threads)
target_link_options(kvprocess PRIVATE ${KV_NO_UNDEFINED})

# kv_beside_process(target...): a shipped shared object that may be copied
# into another folder (the plug-in's) finds libkvprocess.so beside itself.
function(kv_beside_process)
  foreach(target ${ARGN})
    set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH "\$ORIGIN")
    set_property(TARGET ${target} APPEND PROPERTY INSTALL_RPATH "\$ORIGIN")
  endforeach()
endfunction()

# A program that loads the library with dlopen and lets it go: what the
# handler took is put back (a program of its own, without the foundation).
if(KV_BUILD_TESTS)
  add_executable(kvprocess_unload_test tests/process/unload_test.cpp)
  kv_target_defaults(kvprocess_unload_test)
  target_link_libraries(kvprocess_unload_test PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(kvprocess_unload_test PRIVATE KV_PROCESS_PATH="$<TARGET_FILE:kvprocess>")
  add_dependencies(kvprocess_unload_test kvprocess)
  add_test(NAME foundation_process_unload COMMAND kvprocess_unload_test)
  add_test(NAME foundation_process_handler_kept_at_exit COMMAND kvprocess_unload_test exit)
  set_tests_properties(foundation_process_unload foundation_process_handler_kept_at_exit
                       PROPERTIES LABELS foundation TIMEOUT 60)
endif()
