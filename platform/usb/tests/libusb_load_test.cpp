// libusb is loaded by the first USB backend, not at the start of the
// process; where it cannot be loaded, the backend finds no board and the
// trace says why, once.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace {

struct ShellRun {
    int status = -1;
    std::string out;
};

// The command's standard output with its standard error after it.
ShellRun RunShell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 4096> buffer;
    while (size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.out.append(buffer.data(), got);
    run.status = ::pclose(pipe);
    return run;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(LibusbLoad, TheFirstBackendLoadsIt) {
    const ShellRun run = RunShell(std::string("env -u QUORL_TRACE ") + LIBUSB_PROBE);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("before: not mapped\nafter: mapped, "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("cannot be loaded"), std::string::npos) << run.out;
}

TEST(LibusbLoad, AMissingLibraryFindsNoBoardAndIsSaidOnce) {
    if (std::system("unshare -r -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no user namespaces to hide the library in";
    // The file the loader would map, hidden behind an empty one.
    void* library = ::dlopen("libusb-1.0.so.0", RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    link_map* map = nullptr;
    ASSERT_EQ(::dlinfo(library, RTLD_DI_LINKMAP, &map), 0);
    const std::string file = map->l_name;
    ::dlclose(library);
    const ShellRun run =
        RunShell("env -u QUORL_TRACE unshare -r -m sh -c 'mount --bind /dev/null \"" + file +
                 "\" && exec \"" + LIBUSB_PROBE + "\"'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("after: not mapped, 0 boards"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "USB boards: the USB library libusb-1.0.so.0 cannot be loaded: "), 1u)
        << run.out;
    EXPECT_NE(run.out.find("; no USB board is looked for\n"), std::string::npos) << run.out;
}
