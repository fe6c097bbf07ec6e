// Puts a loaded library's thread-local block at 16 bytes past a page
// boundary, where the sanitizer runtime's __tls_get_addr interceptor takes
// it for an old glibc's block with a header (why that kills the leak
// check's tracer: foundation/sanitizer/SanitizerDefaults.cpp), and
// stores the only pointer to a heap block in it. With "leak", it also leaks
// 55 bytes.
//   dtls_probe LIBRARY [leak]
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void* volatile gSink = nullptr;

__attribute__((noinline)) void Leak(std::size_t size) {
    gSink = std::malloc(size);
    gSink = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dtls_probe LIBRARY [leak]\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "dtls_probe: %s\n", dlerror());
        return 2;
    }
    auto block = reinterpret_cast<char* (*)()>(dlsym(library, "KvDtlsBlock"));
    auto blockSize = reinterpret_cast<std::size_t (*)()>(dlsym(library, "KvDtlsBlockSize"));
    if (block == nullptr || blockSize == nullptr) {
        std::fprintf(stderr, "dtls_probe: %s has no thread-local block\n", argv[1]);
        return 2;
    }
    // Blocks of the thread-local block's size come one after another at a
    // fixed stride: take them until the next one would start 16 past a page.
    std::vector<void*> taken;
    taken.reserve(1 << 16);
    std::uintptr_t previous = 0;
    std::intptr_t stride = 0;
    for (int i = 0; i < (1 << 16); ++i) {
        void* p = std::malloc(blockSize());
        taken.push_back(p);
        auto at = reinterpret_cast<std::uintptr_t>(p);
        if (previous != 0)
            stride = static_cast<std::intptr_t>(at - previous);
        previous = at;
        if (stride != 0 && (at + stride) % 4096 == 16)
            break;
    }
    char* mine = block();
    void* held = std::malloc(77);
    std::memcpy(mine, &held, sizeof held);
    held = nullptr;
    // Unbuffered: the tracer's crash ends the program before buffers are
    // written.
    std::fprintf(stderr, "dtls_probe: thread-local block at page offset %lu\n",
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(mine) % 4096));
    if (argc > 2 && std::strcmp(argv[2], "leak") == 0)
        Leak(55);
    for (void* p : taken)
        std::free(p);
    return 0;
}
