# Status codes and value types; the one writer of files (whole buffers and
# streams written beside their target, paths walked through descriptors,
# the temporary folder held open) and the ending signals with the registry
# of temporary files they remove.
kv_foundation_area(core LIBS Threads::Threads ${CMAKE_DL_LIBS})
