# The file manager's pieces on wxWidgets: the timer on the wx event loop,
# the file dialogs over wx dialogs, the alert box, the screen size and a
# window brought to the front (through GTK, with the display's time). A
# library above the foundation: not in `kvfoundation`, linked only by what
# shows windows (ui/, loggerui/, the plug-in's windows, the host's windows).
find_package(wxWidgets REQUIRED COMPONENTS core base)
find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
kv_foundation_area(fmwx WINDOWED DEPENDS fm LIBS ${wxWidgets_LIBRARIES} X11::X11 PkgConfig::GTK3 TEST_LABELS display)

# wx stays private to this area: its public header includes no wx header.
set(kv_fmwx_targets kvfoundation_fmwx)
if(TARGET foundation_fmwx_tests)
  list(APPEND kv_fmwx_targets foundation_fmwx_tests)
  target_link_libraries(foundation_fmwx_tests PRIVATE ${wxWidgets_LIBRARIES} ${CMAKE_DL_LIBS})
endif()
foreach(target ${kv_fmwx_targets})
  target_include_directories(${target} SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(${target} PRIVATE ${wxWidgets_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${wxWidgets_CXX_FLAGS})
endforeach()
