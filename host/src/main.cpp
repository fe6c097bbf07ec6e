#include "host/Application.h"
#include "host/FrontEnd.h"
#ifndef KV_RIGWELL_WITHOUT_WINDOWS
#include "host/gui/WindowedFrontEnd.h"
#endif

#include <cstdint>
#include <cstdlib>
#ifdef KV_RIGWELL_WITHOUT_WINDOWS
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#ifdef KV_RIGWELL_WITHOUT_WINDOWS
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_HEAP_IS_GLIBCS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_HEAP_IS_GLIBCS 0
#endif
#endif
#ifndef KV_HEAP_IS_GLIBCS
#define KV_HEAP_IS_GLIBCS 1
#endif

// The heap of a command-line run on transparent huge pages. A small render
// touches about a megabyte of fresh heap (the plug-in's resources and
// parameter records, the file buffers): page by page, each first touch is a
// fault of its own, a quarter of a 1-second render's CPU. Here the
// heap grows once, to two huge pages past the next 2 MB boundary, that span
// is marked for huge pages, and what comes before the boundary is taken by a
// block that is never used (its pages are never touched). Where the system
// gives no huge pages the span is ordinary heap.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeSpan = 2 * kHugePage;
void* gBeforeTheBoundary = nullptr;

void PutTheHeapOnHugePages() {
    if (!KV_HEAP_IS_GLIBCS)
        return;
    // The span stays the heap's: trimming the top would hand it back, and
    // the file buffers (a few hundred kB) come from it rather than from
    // mappings of their own.
    if (::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHugeSpan)) == 0 ||
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHugeSpan)) == 0)
        return;
    const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
    const size_t top = ::mallinfo2().keepcost; // the free space at the heap's end
    if (end == uintptr_t(-1) || top > end)
        return;
    const uintptr_t topStart = end - top;
    // The block up to the boundary: its own header and the next one's fit
    // below it.
    const uintptr_t boundary = (topStart + 4096 + kHugePage - 1) & ~(kHugePage - 1);
    const size_t before = boundary - topStart - 64;
    if (::mallopt(M_TOP_PAD, static_cast<int>(kHugeSpan)) == 0)
        return;
    gBeforeTheBoundary = std::malloc(before);
    ::mallopt(M_TOP_PAD, 128 * 1024); // glibc's default again
    const auto grown = reinterpret_cast<uintptr_t>(::sbrk(0));
    const auto block = reinterpret_cast<uintptr_t>(gBeforeTheBoundary);
    // Only a block taken from the heap's end, and a heap that grew past the
    // boundary in one piece, leave a span of the heap's own to mark.
    if (block < topStart || block >= boundary) {
        std::free(gBeforeTheBoundary);
        gBeforeTheBoundary = nullptr;
        return;
    }
    if (grown == uintptr_t(-1) || grown < boundary + kHugePage)
        return;
    ::madvise(reinterpret_cast<void*>(boundary), (grown - boundary) & ~(kHugePage - 1),
              MADV_HUGEPAGE);
}

} // namespace
#endif

// The program's start chooses its front end: `rigwell` runs without windows
// and hands a run that needs them to `rigwell-gui`; `rigwell-gui` runs with
// its windows.
int main(int argc, char** argv) {
#ifdef KV_RIGWELL_WITHOUT_WINDOWS
    if (const int status = HandOverWhenWindowsAreNeeded(argc, argv); status >= 0)
        return status;
    PutTheHeapOnHugePages();
    UseFrontEnd(HeadlessFrontEnd());
#else
    // The mark is for the program without windows alone: programs started
    // from here (a batch line's tools, say) start afresh.
    ::unsetenv(kHandedOverMark);
    UseFrontEnd(WindowedFrontEnd());
#endif
    return RigwellMain(argc, argv);
}
