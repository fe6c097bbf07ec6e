// A library with a thread-local block of its own, loaded by dtls_probe: the
// C library gives each thread's copy of it a heap block, on first use.
#include <cstddef>

namespace {
thread_local char tBlock[32];
}

extern "C" __attribute__((visibility("default"))) char* KvDtlsBlock() {
    return tBlock;
}

extern "C" __attribute__((visibility("default"))) std::size_t KvDtlsBlockSize() {
    return sizeof tBlock;
}
