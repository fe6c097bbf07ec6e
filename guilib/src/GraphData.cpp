// Drawing and copying of the graph primitives (the editor library's; their
// base is the window-free library's, GraphDataBase.cpp).
#include "guilib/GraphData.h"

#include "ui/CGraphicManagerAbs.h"

#include <algorithm>
#include <new>

namespace {
// A new copy of `self` in its own class, or null when memory runs out.
template <typename T>
T* CloneOf(const T& self) {
    // Nothrow new gives null instead of throwing when memory runs out.
    return new (std::nothrow) T(self);
}
} // namespace

KCDrawGraph_ColorRect* KCDrawGraph_ColorRect::Clone() const {
    return CloneOf(*this);
}

void KCDrawGraph_ColorRect::DrawSelf() {
    // Blending is on only around the fill, so the fill colour's alpha takes effect and later
    // drawing is unaffected.
    if (CGraphicManagerAbs* gm = GetGM()) {
        gm->EnableBlending();
        gm->SetColor(fill_);
        gm->DrawSolidRect(GetDrawableRect());
        gm->DisableBlending();
    }
}

KCDrawGraph_Polygon* KCDrawGraph_Polygon::Clone() const {
    return CloneOf(*this);
}

void KCDrawGraph_Polygon::DrawSelf() {
    CGraphicManagerAbs* gm = GetGM();
    // At least two points are needed for a line.
    if (!gm || points_.size() < 2)
        return;
    std::vector<KCPoint<float>> outline;
    outline.reserve(points_.size() + 1);
    for (const sPointDescription& p : points_)
        outline.emplace_back(p.x, p.y);
    // Repeating the first point closes the outline: three points give four vertices.
    outline.push_back(outline.front());
    gm->SetColor(outline_);
    gm->SetLineThickness(thickness_);
    gm->DrawLineStrip(outline.data(), static_cast<unsigned>(outline.size()));
}

KCDrawGraph_LineStrip* KCDrawGraph_LineStrip::Clone() const {
    return CloneOf(*this);
}

void KCDrawGraph_LineStrip::DrawSelf() {
    CGraphicManagerAbs* gm = GetGM();
    const std::vector<float>& data = GetData();
    if (!gm || data.size() < 2)
        return;
    std::vector<KCPoint<float>> points;
    points.reserve(data.size());
    // Each sample is a fraction of the height clamped to 0..1 by PointAt, with samples spread
    // evenly across the width; in a rect with left 0 and right 101, sample 2 of 5 lands at x 50,
    // and a value of 0.25 in a rect with top 0 and bottom 101 lands at y 75.
    for (size_t i = 0; i < data.size(); ++i)
        points.push_back(PointAt(i, data.size(), data[i]));
    if (antialias_)
        gm->EnableLineAntialiasing();
    gm->SetColor(color_);
    gm->SetLineThickness(thickness_);
    gm->DrawLineStrip(points.data(), static_cast<unsigned>(points.size()));
    // Antialiasing is turned back off so it does not carry over to other drawing.
    if (antialias_)
        gm->DisableLineAntialiasing();
}

KCDrawGraph_Text* KCDrawGraph_Text::Clone() const {
    return CloneOf(*this);
}

void KCDrawGraph_Text::DrawSelf() {
    CGraphicManagerAbs* gm = GetGM();
    if (!gm)
        return;
    const KURect<short>& r = GetDrawableRect();
    for (const sTextItem& item : items_) {
        // Each item's position is relative to the rect's top-left corner and is drawn in the
        // graphic manager's current font.
        const KCPoint<short> at(static_cast<short>(r.left + item.where.x),
                                static_cast<short>(r.top + item.where.y));
        gm->DrawTextCached(gm->GetFontInfo(), item.text.c_str(), item.color, at);
    }
}

KCDrawGraph_ClippedTexture* KCDrawGraph_ClippedTexture::Clone() const {
    return CloneOf(*this);
}

void KCDrawGraph_ClippedTexture::FinishCreate(CGraphicManagerAbs* gm) {
    KCGraphData::FinishCreate(gm);
    // The image is registered once here; with no graphic manager or an image number of 0 it stays
    // null and DrawSelf draws nothing.
    image_ = gm && imageNumber_ ? gm->RegisterImageFromResID(imageNumber_) : nullptr;
}

void KCDrawGraph_ClippedTexture::DrawSelf() {
    if (CGraphicManagerAbs* gm = GetGM(); gm && image_)
        gm->DrawImageScaled(image_, GetDrawableRect(), part_);
}

KCDrawGraph_GradientPipe* KCDrawGraph_GradientPipe::Clone() const {
    return CloneOf(*this);
}

void KCDrawGraph_GradientPipe::DrawSelf() {
    CGraphicManagerAbs* gm = GetGM();
    const size_t n = size();
    if (!gm || n < 2)
        return;
    std::vector<KCPoint<float>> strip;
    strip.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // The bounds are stored in thousandths, so 500 becomes 0.5 of the height.
        strip.push_back(PointAt(i, n, static_cast<float>(lower_[i]) / 1000.0f));
        strip.push_back(PointAt(i, n, static_cast<float>(upper_[i]) / 1000.0f));
    }
    gm->SetColor(color_);
    // Lower and upper points alternate, so each pair of neighbouring columns forms two triangles
    // of the band; n columns give 2n vertices.
    gm->StartDrawTriangleStrip();
    for (const KCPoint<float>& p : strip)
        gm->SetVertex(p);
    gm->EndDrawSection();
}

KCDrawGraph_LineSeries* KCDrawGraph_LineSeries::Clone() const {
    return CloneOf(*this);
}

void KCDrawGraph_LineSeries::DrawSelf() {
    CGraphicManagerAbs* gm = GetGM();
    if (!gm)
        return;
    for (const sLineDescription& line : lines_) {
        // Each line is drawn in its own colour.
        gm->SetColor(line.color);
        gm->DrawStraightLine(line.from, line.to);
    }
}

KCDrawGraph_SurroundScope* KCDrawGraph_SurroundScope::Clone() const {
    return CloneOf(*this);
}
