# The real rigwell with DulmAudioDSP against u2c-sim on a display, beside a
# minimal wx + OpenGL program: start to the editor's first frame, the idle
# editor's CPU and X requests, and a drag's last move to its frames at the
# board. A timed program (not Google Benchmark): it measures whole
# processes from outside.
find_package(wxWidgets REQUIRED COMPONENTS gl core base)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV_PEER_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_executable(peer_glwindow ${CMAKE_CURRENT_LIST_DIR}/peer_glwindow.cpp)
kv_target_defaults(peer_glwindow)
target_include_directories(peer_glwindow SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(peer_glwindow PRIVATE ${wxWidgets_DEFINITIONS})
target_compile_options(peer_glwindow PRIVATE ${wxWidgets_CXX_FLAGS})
target_link_libraries(peer_glwindow PRIVATE ${wxWidgets_LIBRARIES} OpenGL::GL PkgConfig::KV_PEER_GLIB)

add_executable(bench_session ${CMAKE_CURRENT_LIST_DIR}/bench_session.cpp)
kv_target_defaults(bench_session)
target_link_libraries(bench_session PRIVATE kvxdrive u2csim X11::X11 X11::Xtst)
add_dependencies(bench_session rigwell DulmAudioDSP u2c-sim peer_glwindow)
target_compile_definitions(bench_session PRIVATE
  KV_BENCH_RIGWELL="$<TARGET_FILE:rigwell>"
  KV_BENCH_U2C_SIM="$<TARGET_FILE:u2c-sim>"
  KV_BENCH_PEER="$<TARGET_FILE:peer_glwindow>"
  KV_BENCH_MODULES="$<TARGET_FILE_DIR:DulmAudioDSP>")
