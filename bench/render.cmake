# The whole `rigwell -c` render through DulmAudioDSP and through the
# pass-through plug-in beside sox on the same file, and the libraries
# DulmAudioDSP's render loads. A timed program (not Google Benchmark): it
# measures whole processes from outside.
add_executable(bench_render ${CMAKE_CURRENT_LIST_DIR}/bench_render.cpp)
kv_target_defaults(bench_render)
add_dependencies(bench_render rigwell DulmAudioDSP PassThrough)
target_link_libraries(bench_render PRIVATE kvfoundation_core)
target_compile_definitions(bench_render PRIVATE
  KV_BENCH_RIGWELL="$<TARGET_FILE:rigwell>"
  KV_BENCH_DULM_FOLDER="$<TARGET_FILE_DIR:DulmAudioDSP>"
  KV_BENCH_PASSTHROUGH_FOLDER="$<TARGET_FILE_DIR:PassThrough>")
