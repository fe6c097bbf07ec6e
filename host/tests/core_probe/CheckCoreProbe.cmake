# Builds the core's probes (host/CMakeLists.txt): PROBE must compile,
# PROBE_WINDOWS (the calls of PROBE_CALLS with the windows' headers in
# reach) must compile, PROBE_CALLS must not, and its compiler must refuse
# every name of WINDOW_CALLS. The compilers speak plain ASCII (LC_ALL=C), so that their
# quotes are the ones matched below.
#   cmake -DBUILD_DIR=... -DPROBE=... -DPROBE_CALLS=... -DPROBE_WINDOWS=...
#         -DWINDOW_CALLS=a;b -P CheckCoreProbe.cmake
foreach(var BUILD_DIR PROBE PROBE_CALLS PROBE_WINDOWS WINDOW_CALLS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "FAIL: ${var} is not given")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "FAIL: a source of the core does not compile with the core's own "
                      "settings (${PROBE}): a header of the windows is within its reach, or "
                      "the front end has no answer to one of its calls:\n${out}")
endif()

# A name the windows do not declare (renamed, gone) would be refused
# whatever the core could reach.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE_WINDOWS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "FAIL: the calls the core must not make do not compile with the "
                      "windows' headers in reach either (${PROBE_WINDOWS}): they no longer "
                      "name the windows' own functions:\n${out}")
endif()

# The build of the failing probe starts afresh each time: no object of an
# earlier build stands in for it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE_CALLS}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "FAIL: a source of the core that calls the windows' own functions "
                      "compiles (${PROBE_CALLS}):\n${out}")
endif()
set(missed)
foreach(name IN LISTS WINDOW_CALLS)
  # The name itself refused, not named in a hint of another's refusal.
  # GCC: "error: '::StartToolkit' has not been declared"; clang: "error: no
  # member named 'StartToolkit' in the global namespace".
  if(NOT out MATCHES "error: '::${name}' has not been declared"
     AND NOT out MATCHES "error: no (member|type) named '${name}' in the global namespace")
    list(APPEND missed ${name})
  endif()
endforeach()
if(missed)
  message(FATAL_ERROR "FAIL: the core's compiler did not refuse ${missed}:\n${out}")
endif()
list(LENGTH WINDOW_CALLS count)
message(STATUS "the core compiles through its front end, and each of the ${count} window "
               "names it tries is refused")
