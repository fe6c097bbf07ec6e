// The headers that most test sources include, precompiled for the test
// programs when KV_TEST_PCH is on (cmake/KvHelpers.cmake,
// kv_test_precompiled_headers: each of their C++ sources under a tests/
// folder starts from it): GoogleTest, the standard library and POSIX
// headers the tests use most, and, in a program that compiles against
// wxWidgets, its most used headers. GTK's, used by few sources, are left
// out: the larger the header, the longer every source takes to load it.
// System headers only: the project's own headers stay where each source
// includes them. A header the source includes again costs nothing (its
// guard is already defined).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<wx/defs.h>) && defined(__WXGTK__)
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#endif
