// The graph primitives' base, which the parameter records hold: in the
// window-free library (the primitives that draw are the editor library's,
// GraphData.cpp).
#include "guilib/GraphData.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {
std::atomic<uint64_t> viewChanges{0};
} // namespace

uint64_t GetViewChanges() {
    return viewChanges.load(std::memory_order_relaxed);
}

void NoteViewChange() {
    viewChanges.fetch_add(1, std::memory_order_relaxed);
}

KCGraphData* KCGraphData::Clone() const {
    return new (std::nothrow) KCGraphData(*this);
}

KCPoint<float> KCGraphData::PointAt(size_t i, size_t n, float fraction) const {
    const KURect<short>& r = GetDrawableRect();
    const float width = static_cast<float>(r.right - r.left - 1);
    const float height = static_cast<float>(r.bottom - r.top - 1);
    const float x = n > 1 ? r.left + width * static_cast<float>(i) / static_cast<float>(n - 1)
                          : static_cast<float>(r.left);
    return KCPoint<float>(x, r.top + height * (1.0f - std::clamp(fraction, 0.0f, 1.0f)));
}
