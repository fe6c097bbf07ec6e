# The window-free library's calls to its own functions are bound when it is
# linked (guilib/CMakeLists.txt): no dynamic relocation of LIBRARY names a
# function LIBRARY itself defines, so loading it looks up none of them. A
# relocation that names one (the link option lost, a function reached
# through the library's own PLT again) fails, with the first names.
#   cmake -DREADELF=... -DLIBRARY=... -P CheckSelfBoundCalls.cmake
foreach(var READELF LIBRARY)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "FAIL: ${var} is not given")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF} -W --dyn-syms ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE symbols ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "FAIL: ${READELF} cannot read the symbols of ${LIBRARY}: ${error}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF} -W -r ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE relocations ERROR_VARIABLE error)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "FAIL: ${READELF} cannot read the relocations of ${LIBRARY}: ${error}")
endif()

# "  12: 0000000000012340    42 FUNC    GLOBAL DEFAULT   14 name@@VERSION":
# a function the library defines (its section a number, not UND).
string(REPLACE ";" "\\;" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
set(defined_count 0)
foreach(line IN LISTS symbols)
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|IFUNC) +(GLOBAL|WEAK) +[A-Z]+ +[0-9]+ +([^ @]+)")
    set("defines:${CMAKE_MATCH_3}" 1)
    math(EXPR defined_count "${defined_count} + 1")
  endif()
endforeach()
if(defined_count EQUAL 0)
  message(FATAL_ERROR "FAIL: ${LIBRARY} exports no function: nothing to check")
endif()

# "000000000001f0e8  0000012300000007 R_X86_64_JUMP_SLOT  0000000000012340 name + 0":
# a relocation that names a symbol (RELATIVE ones name none).
string(REPLACE ";" "\\;" relocations "${relocations}")
string(REPLACE "\n" ";" relocations "${relocations}")
set(named 0)
set(self)
foreach(line IN LISTS relocations)
  if(line MATCHES "^[0-9a-f]+ +[0-9a-f]+ +R_[A-Z0-9_]+ +[0-9a-f]+ +([^ @]+)")
    math(EXPR named "${named} + 1")
    if(DEFINED "defines:${CMAKE_MATCH_1}")
      list(APPEND self "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
if(named EQUAL 0)
  message(FATAL_ERROR "FAIL: no relocation of ${LIBRARY} names a symbol: the relocations "
                      "were not read")
endif()
if(self)
  list(REMOVE_DUPLICATES self)
  list(LENGTH self count)
  list(SUBLIST self 0 10 first)
  list(JOIN first "\n  " first)
  message(FATAL_ERROR "FAIL: ${count} functions of ${LIBRARY} are looked up at load by the "
                      "library itself, among them:\n  ${first}")
endif()
message(STATUS "none of the ${named} named relocations of ${LIBRARY} is one of its "
               "${defined_count} functions")
