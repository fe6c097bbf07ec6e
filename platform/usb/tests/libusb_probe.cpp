// Makes the system's source of boards twice, with no simulated board named,
// and lists its boards; says on standard output whether libusb was mapped
// before the first and after the last.
#include "usb/BulkPipe.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

int main() {
    ::unsetenv("TEROVAN_U2C_SOCKET");
    const auto mapped = [] {
        return ::dlopen("libusb-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD) != nullptr ? "mapped"
                                                                               : "not mapped";
    };
    std::printf("before: %s\n", mapped());
    size_t boards = 0;
    for (int i = 0; i < 2; ++i)
        boards += kvusb::SystemBackend()->listBoards().size();
    std::printf("after: %s, %zu boards\n", mapped(), boards);
    return 0;
}
