# Status codes and value types; the one writer of files (whole buffers and
# streams written beside their target, paths walked through descriptors,
# the temporary folder held open) and the ending signals with the registry
# of temporary files they remove, which are the process's: they live in
# libkvprocess.so (process.cmake), which this area links. Its tests also
# run under the thread sanitizer: the registry's slots, the temporary folder
# and the trace's lines said once are shared by every thread that writes.
kv_foundation_area(core LIBS kvprocess Threads::Threads ${CMAKE_DL_LIBS} TEST_LIBS kv_testsupport
                   TEST_LABELS tsan)
