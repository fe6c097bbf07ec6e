// The graphic manager: hatch, handle store and the layer over OpenGL.
#include "ui/CGraphicManagerAbs.h"

#include <GL/gl.h>

#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/GMRenderer.h"
#include "ui/KCImage.h"
#include "ui/KCWindow.h"

// Holds every resource the manager owns and frees in its destructor: images keyed by resource
// number and container, texts whose image data is deleted with them, and vertex buffers keyed by
// the address of the caller's vertex array.
struct CGraphicManagerAbs::Store {
    std::map<std::pair<short, KTResContainerType*>, TexturedImage*> images;
    std::list<OGLText*> texts;
    std::map<const KCPoint<float>*, OGL_VBO*> vbos;
    std::vector<OGL_VBO*> replacedVBOs; // handles callers may still hold
    KURect<short> hatch;
    // Rendered texts kept by DrawTextCached (also listed in `texts`), by
    // text, colour, font, and the font's quality and size type (which the
    // font's own comparison leaves out).
    std::map<std::tuple<std::string, uint32_t, KCFontInfo, int, int>, void*> cachedTexts;
};

namespace {

constexpr double kPi = 3.14159265358979323846;

// Zero and names that are not live textures are skipped, and the name is always reset to 0, so a
// later TextureRecordFromScene with the same variable generates a fresh texture.
void DeleteTexture(uint32_t& name) {
    if (name != 0 && glIsTexture(name))
        glDeleteTextures(1, &name);
    name = 0;
}

// Emits the four corners in the order top-left, bottom-left, bottom-right, top-right, so the
// current polygon mode decides whether it is filled or outlined.
template <typename T>
void RectPolygon(const KURect<T>& r) {
    glBegin(GL_POLYGON);
    glVertex2d(r.left, r.top);
    glVertex2d(r.left, r.bottom);
    glVertex2d(r.right, r.bottom);
    glVertex2d(r.right, r.top);
    glEnd();
}

// The pushed polygon bit restores the caller's polygon mode after the one rectangle.
template <typename T>
void RectInMode(const KURect<T>& r, GLenum mode) {
    glPushAttrib(GL_CURRENT_BIT | GL_POLYGON_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, mode);
    RectPolygon(r);
    glPopAttrib();
}

// A null array draws nothing; a count of 0 still emits an empty begin/end pair.
template <typename T>
void Strip(GLenum primitive, const KCPoint<T>* points, unsigned count) {
    if (points == nullptr)
        return;
    glBegin(primitive);
    for (unsigned i = 0; i < count; ++i)
        glVertex2d(points[i].x, points[i].y);
    glEnd();
}

void Colour(const KCRGBAColor& c) {
    glColor4ub(c.red, c.green, c.blue, c.alpha);
}

// Pairs point i with its mirror count-1-i, coloured c1 and c2, so the strip fills between the
// first half and the reversed second half. With count 5 the pairs are (0,4) and (1,3) and point 2
// is never drawn; with count 1 the strip is empty.
template <typename T>
void WaveForm(const KCPoint<T>* points, short count, const KCRGBAColor& c1, const KCRGBAColor& c2) {
    if (points == nullptr || count < 1)
        return;
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < count / 2; ++i) {
        Colour(c1);
        glVertex2d(points[i].x, points[i].y);
        Colour(c2);
        glVertex2d(points[count - 1 - i].x, points[count - 1 - i].y);
    }
    glEnd();
}

} // namespace

// ---------------------------------------------------------------------------

CGraphicManagerAbs::CGraphicManagerAbs(KTResContainerType* container)
    : store(new Store()), resContainer(container) {
    KCRendererInfo info;
    // If the renderer query fails the flags stay 0, which turns off smoothing, line stipple and
    // vertex buffers in the methods that test them.
    rendererFlags = GMGetRendererInfo(info) == eNoErr ? info.flags : 0;
}

CGraphicManagerAbs::~CGraphicManagerAbs() {
    // Releasing the hatch first binds the window's context, so the GL objects are released before
    // the wrappers that hold them are deleted.
    if (hatchActive)
        ReleaseHatch();
    for (auto& [key, image] : store->images) {
        // The resource reference is read before the image is deleted because it is reached through
        // the image.
        KTResourceType* resource = image->GetOGLImage()->GetResRef();
        delete image;
        RMReleaseResource(resource);
    }
    for (OGLText* text : store->texts) {
        delete text->GetImageData();
        delete text;
    }
    for (auto& [key, vbo] : store->vbos)
        delete vbo;
    for (OGL_VBO* vbo : store->replacedVBOs)
        delete vbo;
    delete store;
}

// The window stored here is what ClearHatch, LimitDrawToRect and text rendering rely on; until
// this is called they run without it.
void CGraphicManagerAbs::InitHatch(KCWindow& w, const KURect<short>& rect) {
    window = &w;
    store->hatch = rect;
    hatchActive = true;
}

KURect<short> CGraphicManagerAbs::GetHatch() const {
    return store->hatch;
}

// Moves the hatch to the origin first, so p becomes its new top-left corner instead of being added
// to the old one.
void CGraphicManagerAbs::MoveHatch(const KCPoint<short>& p) {
    store->hatch.MoveToOrigin();
    store->hatch.Offset(p);
}

// Adds the hatch's top-left corner: with the hatch at left 10, top 20, the point (5,5) becomes
// (15,25). The sums are narrowed to short.
void CGraphicManagerAbs::HatchToLocal(const KCPoint<short>& in, KCPoint<short>& out) const {
    out = KCPoint<short>(short(in.x + store->hatch.left), short(in.y + store->hatch.top));
}

void CGraphicManagerAbs::LocalToHatch(const KCPoint<short>& in, KCPoint<short>& out) const {
    out = KCPoint<short>(short(in.x - store->hatch.left), short(in.y - store->hatch.top));
}

// Replaces any current model-view transformation with a plain translation to the hatch, so later
// coordinates are relative to its top-left corner.
void CGraphicManagerAbs::GotoHatch() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(store->hatch.left, store->hatch.top, 0);
}

void CGraphicManagerAbs::ClearHatch() {
    const KURect<short>& h = store->hatch;
    // A hatch over the whole window is cleared with no scissor box: the
    // driver clears the buffer as a whole, where a box smaller than the
    // buffer makes it draw a rectangle (a software renderer compiles a
    // program for that first). A surface with no size yet (not laid out)
    // is never taken as covered: its drawable has a size of its own.
    int width = 0, height = 0;
    if (window != nullptr && GMGetSurfaceSize(*window, width, height) && width > 0 && height > 0 &&
        h.left <= 0 && h.top <= 0 && h.right >= width && h.bottom >= height) {
        glPushAttrib(GL_SCISSOR_BIT);
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
        glPopAttrib();
        return;
    }
    // Otherwise the clear is confined by a scissor box covering the hatch from its own origin;
    // passing false makes LimitDrawToRect add the hatch offset itself.
    LimitDrawToRect(KURect<short>(0, 0, h.Height(), h.Width()), false);
    glClear(GL_COLOR_BUFFER_BIT);
    UnLimitDrawToRect();
}

void CGraphicManagerAbs::ReleaseHatch() {
    // The window's context is bound so the textures and buffers below are released in it; it is
    // unbound again only when the manager is not embedded.
    if (window != nullptr && window->renderingContext != nullptr)
        GMBind2RC(*window);
    for (auto& [key, image] : store->images)
        image->ReleaseTextures();
    for (OGLText* text : store->texts)
        text->ReleaseTexture();
    for (auto& [key, vbo] : store->vbos)
        vbo->Release();
    for (OGL_VBO* vbo : store->replacedVBOs)
        vbo->Release();
    if (!embedded && window != nullptr)
        GMUnBind2RC(*window);
    hatchActive = false;
    // With no window, text rendering returns early until InitHatch is called again.
    window = nullptr;
}

// --- clipping, stencil, transformations --------------------------------------

void CGraphicManagerAbs::LimitDrawToRect(const KURect<short>& rect, bool useTransformation) {
    // The scissor state is pushed here and popped by UnLimitDrawToRect, so every call needs
    // exactly one matching UnLimitDrawToRect, including on the early return below.
    glPushAttrib(GL_SCISSOR_BIT);
    glEnable(GL_SCISSOR_TEST);
    // Window coordinates count from the bottom of the viewport's drawing,
    // which sits at the top of a canvas clipped shorter than the drawing.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // For example, a viewport at y 100 with height 600 gives 700; with no viewport height the
    // window's bounds are used, and with no window the height is 0.
    const int windowHeight =
        window ? (viewport[3] > 0 ? viewport[1] + viewport[3] : window->bounds.Height()) : 0;
    if (!useTransformation) {
        const KURect<short>& h = store->hatch;
        // Flips to GL's bottom-up window rows: with a window height of 600, a hatch top of 50 and
        // a rect bottom of 100, the box starts at row 450.
        glScissor(h.left + rect.left, windowHeight - h.top - rect.bottom, rect.Width(),
                  rect.Height());
        return;
    }
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // Only the translation part of the model-view matrix is used, truncated to whole pixels;
    // scaling or rotation in the matrix does not change the box.
    const int tx = int(m[12]), ty = int(m[13]);
    const int left = rect.left + tx, right = rect.right + tx;
    const int top = rect.top + ty, bottom = rect.bottom + ty;
    glScissor(left, windowHeight - bottom, right - left, bottom - top);
}

void CGraphicManagerAbs::UnLimitDrawToRect() {
    glPopAttrib();
}

// The test never passes, so nothing reaches the colour buffer, but the fail operation increments
// the stencil for every pixel drawn until UseStencilCapture is called.
void CGraphicManagerAbs::TurnStencilCaptureOn() {
    glClearStencil(0);
    glEnable(GL_STENCIL_TEST);
    glClear(GL_STENCIL_BUFFER_BIT);
    glStencilFunc(GL_NEVER, 0, 0);
    glStencilOp(GL_INCR, GL_INCR, GL_INCR);
}

void CGraphicManagerAbs::UseStencilCapture(EStencilFunc f) {
    // Only the low stencil bit is compared, so a pixel drawn once (value 1) counts as inside,
    // while one drawn twice (value 2) counts as outside.
    glStencilFunc(f == eStencilOutside ? GL_NOTEQUAL : GL_EQUAL, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void CGraphicManagerAbs::DisableStencil() {
    glDisable(GL_STENCIL_TEST);
}

// Must be paired with RestoreLastTransformation, which pops the same model-view stack.
void CGraphicManagerAbs::SaveTransformationState() {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
}

void CGraphicManagerAbs::RestoreLastTransformation() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void CGraphicManagerAbs::Scaled(double x, double y, double z) {
    glScaled(x, y, z);
}

void CGraphicManagerAbs::Translated(double x, double y, double z) {
    glTranslated(x, y, z);
}

void CGraphicManagerAbs::GetModelViewMatrix(float* matrix) {
    glGetFloatv(GL_MODELVIEW_MATRIX, matrix);
}

// --- primitives and state ------------------------------------------------------

void CGraphicManagerAbs::StartDrawPoints() {
    glBegin(GL_POINTS);
}
void CGraphicManagerAbs::StartDrawLines() {
    glBegin(GL_LINES);
}
void CGraphicManagerAbs::StartDrawLineStrip() {
    glBegin(GL_LINE_STRIP);
}
void CGraphicManagerAbs::StartDrawTriangleStrip() {
    glBegin(GL_TRIANGLE_STRIP);
}
void CGraphicManagerAbs::StartDrawTriangles() {
    glBegin(GL_TRIANGLES);
}
void CGraphicManagerAbs::StartDrawPolygons() {
    glBegin(GL_POLYGON);
}
void CGraphicManagerAbs::EndDrawSection() {
    glEnd();
}
void CGraphicManagerAbs::SetVertex(short x, short y) {
    glVertex2s(x, y);
}
void CGraphicManagerAbs::SetVertex(const KCPoint<short>& p) {
    glVertex2s(p.x, p.y);
}
void CGraphicManagerAbs::SetVertex(const KCPoint<float>& p) {
    glVertex2f(p.x, p.y);
}
void CGraphicManagerAbs::EnableBlending() {
    glEnable(GL_BLEND);
}
void CGraphicManagerAbs::DisableBlending() {
    glDisable(GL_BLEND);
}

void CGraphicManagerAbs::EnableXorMode() {
    // The pushed bits let DisableXorMode restore the logic-op state and current colour. XOR with
    // white inverts the pixels, so drawing the same shape twice restores them.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glEnable(GL_COLOR_LOGIC_OP);
    glColor4f(1, 1, 1, 1);
    glLogicOp(GL_XOR);
}

void CGraphicManagerAbs::DisableXorMode() {
    glPopAttrib();
}

void CGraphicManagerAbs::EnablePolygonMode() {
    // Pushes the polygon bit so changes made with SetPolygonMode are undone by DisablePolygonMode.
    glPushAttrib(GL_CURRENT_BIT | GL_POLYGON_BIT);
}
void CGraphicManagerAbs::DisablePolygonMode() {
    glPopAttrib();
}
void CGraphicManagerAbs::SetPolygonMode(EFace face, EPolygonMode mode) {
    // The enum values are passed straight to GL, so EFace and EPolygonMode values must equal GL's
    // face and mode constants.
    glPolygonMode(face, mode);
}

namespace {

// When the renderer lacks the capability, the call neither enables nor disables it.
void Switch(bool allowed, GLenum capability, bool on) {
    if (!allowed)
        return;
    if (on)
        glEnable(capability);
    else
        glDisable(capability);
}

} // namespace

void CGraphicManagerAbs::EnablePointAntialiasing() {
    Switch(rendererFlags & eRendererSmoothing, GL_POINT_SMOOTH, true);
}
void CGraphicManagerAbs::DisablePointAntialiasing() {
    Switch(rendererFlags & eRendererSmoothing, GL_POINT_SMOOTH, false);
}
void CGraphicManagerAbs::EnableLineAntialiasing() {
    Switch(rendererFlags & eRendererSmoothing, GL_LINE_SMOOTH, true);
}
void CGraphicManagerAbs::DisableLineAntialiasing() {
    Switch(rendererFlags & eRendererSmoothing, GL_LINE_SMOOTH, false);
}
void CGraphicManagerAbs::EnablePolygonAntialiasing() {
    Switch(rendererFlags & eRendererSmoothing, GL_POLYGON_SMOOTH, true);
}
void CGraphicManagerAbs::DisablePolygonAntialiasing() {
    Switch(rendererFlags & eRendererSmoothing, GL_POLYGON_SMOOTH, false);
}
void CGraphicManagerAbs::SetPointSize(float size) {
    glPointSize(size);
}

void CGraphicManagerAbs::SetLinePattern(int factor, unsigned short pattern) {
    // Without stipple support the pattern is ignored and lines stay solid. Once enabled, stippling
    // stays on until DisableLinePattern.
    if (!(rendererFlags & eRendererLineStipple))
        return;
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(factor, pattern);
}

void CGraphicManagerAbs::DisableLinePattern() {
    Switch(rendererFlags & eRendererLineStipple, GL_LINE_STIPPLE, false);
}

void CGraphicManagerAbs::SetLineThickness(float width) {
    // A zero or negative width falls back to 1 pixel.
    glLineWidth(width <= 0 ? 1.0f : width);
}

void CGraphicManagerAbs::SetClearColor(const KCRGBAColor& c) {
    // Scales each 0–255 channel to 0–1, so 255 gives 1.0 and 128 gives about 0.502.
    glClearColor(c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f, c.alpha / 255.0f);
}
void CGraphicManagerAbs::SetColorUB(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    glColor4ub(r, g, b, a);
}
void CGraphicManagerAbs::SetColorUB(uint8_t r, uint8_t g, uint8_t b) {
    glColor3ub(r, g, b);
}
void CGraphicManagerAbs::SetColorF(float r, float g, float b, float a) {
    glColor4f(r, g, b, a);
}
void CGraphicManagerAbs::SetColorF(float r, float g, float b) {
    glColor3f(r, g, b);
}
void CGraphicManagerAbs::SetColor(const KCRGBAColor& c) {
    Colour(c);
}

// --- shapes ------------------------------------------------------------------------

void CGraphicManagerAbs::DrawLineStrip(const KCPoint<short>* p, unsigned n) {
    Strip(GL_LINE_STRIP, p, n);
}
void CGraphicManagerAbs::DrawLineStrip(const KCPoint<float>* p, unsigned n) {
    Strip(GL_LINE_STRIP, p, n);
}
void CGraphicManagerAbs::DrawStraightLine(const KCPoint<short>& a, const KCPoint<short>& b) {
    const KCPoint<short> points[] = {a, b};
    Strip(GL_LINES, points, 2);
}
void CGraphicManagerAbs::DrawStraightLine(const KCPoint<float>& a, const KCPoint<float>& b) {
    const KCPoint<float> points[] = {a, b};
    Strip(GL_LINES, points, 2);
}
void CGraphicManagerAbs::DrawPolygon(const KCPoint<float>* p, unsigned n) {
    Strip(GL_POLYGON, p, n);
}

void CGraphicManagerAbs::DrawTriangleStrip(const KCPoint<float>* p, unsigned n,
                                           const KURect<short>& rect, EFillDirection direction) {
    // Each point is paired with a point at the same x on the rect's top or bottom edge, filling
    // the area between the curve and that edge. For p = (3,40) filled to a top of 10, the vertices
    // are (3,40) and (3,10).
    if (p == nullptr)
        return;
    const float base = direction == eFillToTop ? rect.top : rect.bottom;
    glBegin(GL_TRIANGLE_STRIP);
    for (unsigned i = 0; i < n; ++i) {
        glVertex2f(p[i].x, p[i].y);
        glVertex2f(p[i].x, base);
    }
    glEnd();
}

void CGraphicManagerAbs::DrawTriangleStrip(const KCPoint<short>* p, unsigned n,
                                           const KURect<short>& rect, EFillDirection direction) {
    if (p == nullptr)
        return;
    const short base = direction == eFillToTop ? rect.top : rect.bottom;
    glBegin(GL_TRIANGLE_STRIP);
    for (unsigned i = 0; i < n; ++i) {
        glVertex2s(p[i].x, p[i].y);
        glVertex2s(p[i].x, base);
    }
    glEnd();
}

void CGraphicManagerAbs::DrawRect(const KURect<short>& r) {
    RectPolygon(r);
}
void CGraphicManagerAbs::DrawRect(const KURect<float>& r) {
    RectPolygon(r);
}
void CGraphicManagerAbs::DrawWireRect(const KURect<short>& r) {
    RectInMode(r, GL_LINE);
}
void CGraphicManagerAbs::DrawWireRect(const KURect<float>& r) {
    RectInMode(r, GL_LINE);
}
void CGraphicManagerAbs::DrawSolidRect(const KURect<short>& r) {
    RectInMode(r, GL_FILL);
}
void CGraphicManagerAbs::DrawSolidRect(const KURect<float>& r) {
    RectInMode(r, GL_FILL);
}

namespace {

template <typename T>
void XorRect(const KURect<T>& r, const KCLinePattern* pattern, uint32_t rendererFlags) {
    // Pushing these bits restores the polygon mode, logic op and colour after the rectangle is
    // drawn.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
    glEnable(GL_COLOR_LOGIC_OP);
    glColor4f(1, 1, 1, 1);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    // The pattern is applied only when one is given and the renderer supports stippling.
    if (pattern != nullptr && (rendererFlags & eRendererLineStipple)) {
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(pattern->GetFactor(), pattern->GetPattern());
    }
    glLogicOp(GL_XOR);
    RectPolygon(r);
    glPopAttrib();
}

} // namespace

void CGraphicManagerAbs::DrawXorWireRect(const KURect<short>& r) {
    XorRect(r, nullptr, rendererFlags);
}
void CGraphicManagerAbs::DrawXorWireRect(const KURect<float>& r) {
    XorRect(r, nullptr, rendererFlags);
}
void CGraphicManagerAbs::DrawXorWireRect(const KURect<short>& r, const KCLinePattern& p) {
    XorRect(r, &p, rendererFlags);
}
void CGraphicManagerAbs::DrawXorWireRect(const KURect<float>& r, const KCLinePattern& p) {
    XorRect(r, &p, rendererFlags);
}

void CGraphicManagerAbs::DrawOval(const KURect<short>& r, unsigned segments, double start,
                                  double sweep) {
    // With zero segments nothing is drawn, which also avoids the division by segments below.
    if (segments == 0)
        return;
    glPushAttrib(GL_CURRENT_BIT | GL_POLYGON_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The half-axes use integer division, so a width of 7 gives a = 3.
    const int a = (r.right - r.left) / 2, b = (r.bottom - r.top) / 2;
    glTranslated(r.left + a, r.top + b, 0);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2d(0, 0);
    for (unsigned k = 0; k <= segments; ++k) {
        // Start and sweep are in degrees. Subtracting a quarter turn puts 0 degrees at the top of
        // the oval and 90 at its right. The loop runs segments + 1 times so the last vertex closes
        // the arc: 4 segments over 360 give 0, 90, 180, 270 and 360.
        const double theta = (start + k * sweep / segments) * 2 * kPi / 360;
        glVertex2d(a * std::cos(theta - kPi / 2), b * std::sin(theta - kPi / 2));
    }
    glEnd();
    glPopMatrix();
    glPopAttrib();
}

void CGraphicManagerAbs::DrawOval(const KURect<short>& r) {
    // Draws a full filled oval with 100 segments.
    DrawOval(r, 100, 0, 360);
}

void CGraphicManagerAbs::DrawWaveForm(const KCPoint<short>* p, short n, const KCRGBAColor& c1,
                                      const KCRGBAColor& c2) {
    WaveForm(p, n, c1, c2);
}

void CGraphicManagerAbs::DrawWaveForm(const KCPoint<float>* p, short n, const KCRGBAColor& c1,
                                      const KCRGBAColor& c2) {
    WaveForm(p, n, c1, c2);
}

void CGraphicManagerAbs::DrawWaveForm_TS_Style(const KCPoint<short>* p, short n,
                                               const KCRGBAColor& c1, const KCRGBAColor& c2) {
    if (p == nullptr || n < 1)
        return;
    glBegin(GL_TRIANGLE_STRIP);
    // The vertex x is the index i, not the point's x. The two vertices of each pair come from the
    // point's y and x measured against 500: p[i] = (700,300) gives (i,200) in c2 and (i,200) in
    // c1.
    for (int i = 0; i < n; ++i) {
        Colour(c2);
        glVertex2i(i, 500 - p[i].y);
        Colour(c1);
        glVertex2i(i, p[i].x - 500);
    }
    glEnd();
}

// --- scene textures --------------------------------------------------------------

void CGraphicManagerAbs::TextureRecordFromScene(unsigned& name, const KURect<short>& rect) {
    // The texture size is KMPowerOfTwo of the rect's width and height, each at least 1.
    const GLsizei W = GLsizei(KMPowerOfTwo(uint32_t(std::max<int>(rect.Width(), 1))));
    const GLsizei H = GLsizei(KMPowerOfTwo(uint32_t(std::max<int>(rect.Height(), 1))));
    const int HH = store->hatch.Height();
    // GL reads rows from the bottom, so y places the copied block's top edge at the rect's top:
    // with a hatch height of 400, a rect top of 50 and H = 128, y = 222, so the block's top is at
    // 400 - 350 = 50.
    const int x = rect.left, y = HH - rect.top - H;
    // The first call creates and sizes the texture; later calls copy into the existing one at
    // offset 0,0 with the current W and H.
    if (name == 0) {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, x, y, W, H, 0);
    } else {
        glBindTexture(GL_TEXTURE_2D, name);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, W, H);
    }
}

void CGraphicManagerAbs::TextureDraw(unsigned& name, const KURect<short>& r) {
    const double w = r.Width(), h = r.Height();
    // W and H must match the sizes TextureRecordFromScene used for the same rect, so only the w/W
    // by h/H part of the texture is shown. For a width of 100 and W = 128, s reaches 0.78125.
    const double W = KMPowerOfTwo(uint32_t(std::max<int>(r.Width(), 1)));
    const double H = KMPowerOfTwo(uint32_t(std::max<int>(r.Height(), 1)));
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name);
    glBegin(GL_QUADS);
    // t = 1 is the top of the texture because the copy was read bottom-up.
    glTexCoord2d(0, 1);
    glVertex2d(r.left, r.top);
    glTexCoord2d(0, 1 - h / H);
    glVertex2d(r.left, r.bottom);
    glTexCoord2d(w / W, 1 - h / H);
    glVertex2d(r.right, r.bottom);
    glTexCoord2d(w / W, 1);
    glVertex2d(r.right, r.top);
    glEnd();
    // Texturing is switched off and the texture unbound so later untextured drawing is unaffected.
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void CGraphicManagerAbs::TextureDispose(unsigned& name) {
    DeleteTexture(name);
}

// --- images ------------------------------------------------------------------------

void* CGraphicManagerAbs::RegisterImageFromResID(short number, KTResContainerType* container) {
    // Images are cached per number and container pair, so repeated calls return the same handle. A
    // failed load caches nothing, so the next call tries again.
    const auto key = std::make_pair(number, container);
    if (auto it = store->images.find(key); it != store->images.end())
        return it->second;
    OGLImage* image = nullptr;
    if (PNGResToOGLImageConvertor::GetImageFromResource(container, number, image) != eNoErr)
        return nullptr;
    auto* handle = new TexturedImage(*image);
    store->images[key] = handle;
    return handle;
}

void* CGraphicManagerAbs::RegisterImageFromResID(short number) {
    return RegisterImageFromResID(number, resContainer);
}

void CGraphicManagerAbs::DrawImage(void* image, const KCPoint<short>& where) {
    auto* t = static_cast<TexturedImage*>(image);
    // Draws the whole image from its own origin.
    t->Draw(where, KURect<short>(0, 0, short(t->GetHeight()), short(t->GetWidth())));
}

void CGraphicManagerAbs::DrawImage(void* image, const KCPoint<short>& where,
                                   const KURect<short>& part) {
    static_cast<TexturedImage*>(image)->Draw(where, part);
}

void CGraphicManagerAbs::DrawImageScaled(void* image, const KURect<short>& destination,
                                         const KURect<short>& part) {
    static_cast<TexturedImage*>(image)->Draw(destination, part);
}

bool CGraphicManagerAbs::IsPixelTransparent(void* image, const KCPoint<short>& point) {
    // Only a fully transparent pixel (alpha 0) counts as transparent.
    return static_cast<TexturedImage*>(image)->GetAlpha(point) == 0;
}

void CGraphicManagerAbs::GetImageSize(void* image, KCPoint<short>& size) {
    size = static_cast<TexturedImage*>(image)->GetImageSize();
}

// --- texts -----------------------------------------------------------------------------

KTErr CGraphicManagerAbs::PrepareText(void*& text, const KCPoint<short>& size) {
    // The image is allocated at KMPowerOfTwo of the requested size, at 4 bytes per pixel.
    const uint32_t W = KMPowerOfTwo(uint32_t(size.x)), H = KMPowerOfTwo(uint32_t(size.y));
    // The image keeps its byte count in 32 bits.
    if (uint64_t(W) * H * 4 > uint64_t(INT32_MAX))
        return eMemNewFailed;
    // An existing text whose image already has these dimensions is reused with only its size
    // updated.
    if (text != nullptr) {
        const ImageData* data = static_cast<OGLText*>(text)->GetImageData();
        if (data->GetWidth() == W && data->GetHeight() == H) {
            static_cast<OGLText*>(text)->SetSize(size);
            return eNoErr;
        }
    }
    std::unique_ptr<ImageData> data;
    std::unique_ptr<OGLText> made;
    // The new text is listed inside the try block; if the push throws, the unique pointers free
    // both objects.
    try {
        data = std::make_unique<ImageData>(int(W), int(H), 32, -1);
        made = std::make_unique<OGLText>(*data, size);
        store->texts.push_back(made.get());
    } catch (const std::bad_alloc&) {
        return eMemNewFailed;
    }
    // The old text is freed only after the new one exists, so a failed allocation leaves the
    // caller's handle as it was.
    UnRegisterText(text);
    data.release();
    text = made.release();
    return eNoErr;
}

template <typename Text>
KTErr CGraphicManagerAbs::RenderAnyText(void*& text, const Text* string, const KCFontInfo& font,
                                        const KCRGBAColor& colour, ETextJustification justification,
                                        const KCPoint<short>& size) {
    // An empty size or a missing window returns success without touching text, which may therefore
    // still be null.
    if (size.x < 1 || size.y < 1 || window == nullptr)
        return eNoErr;
    if (KTErr err = PrepareText(text, size); err != eNoErr)
        return err;
    auto* t = static_cast<OGLText*>(text);
    GMRenderText(*window, font, string, colour, justification, KURect<short>(0, 0, size.y, size.x),
                 *t->GetImageData());
    // Releases any texture made from the image's earlier contents, which the rendering above has
    // just replaced.
    t->ReleaseTexture();
    return eNoErr;
}

KTErr CGraphicManagerAbs::RenderText(void*& text, const char* string, const KCFontInfo& font,
                                     const KCRGBAColor& colour, ETextJustification justification,
                                     const KCPoint<short>& size) {
    return RenderAnyText(text, string, font, colour, justification, size);
}

KTErr CGraphicManagerAbs::RenderText(void*& text, const wchar_t* string, const KCFontInfo& font,
                                     const KCRGBAColor& colour, ETextJustification justification,
                                     const KCPoint<short>& size) {
    return RenderAnyText(text, string, font, colour, justification, size);
}

void CGraphicManagerAbs::UnRegisterText(void*& text) {
    if (text == nullptr)
        return;
    // A handle not found in the list is not deleted, but the caller's pointer is still cleared.
    for (auto it = store->texts.begin(); it != store->texts.end(); ++it) {
        if (*it == text) {
            OGLText* found = *it;
            found->ReleaseTexture();
            delete found->GetImageData();
            delete found;
            store->texts.erase(it);
            break;
        }
    }
    text = nullptr;
}

void CGraphicManagerAbs::DrawRenderedText(void* text, const KCPoint<short>& where) {
    static_cast<OGLText*>(text)->Draw(where);
}

void CGraphicManagerAbs::DrawTextUnOptimized(const KCFontInfo& font, const char* string,
                                             const KCRGBAColor& colour,
                                             const KCPoint<short>& where) {
    // Renders into a temporary text, draws it, then frees it. Nothing is drawn if rendering
    // produced no text.
    KCPoint<short> size;
    GMGetTextWidthInPixels(font, string, size);
    void* text = nullptr;
    RenderText(text, string, font, colour, eTextJustificationLeft, size);
    if (text != nullptr)
        DrawRenderedText(text, where);
    UnRegisterText(text);
}

void CGraphicManagerAbs::DrawTextCached(const KCFontInfo& font, const char* string,
                                        const KCRGBAColor& colour, const KCPoint<short>& where) {
    // A font sized by the screen's resolution draws at the resolution of
    // the moment, as it measures: its renderings are not kept.
    if (font.GetFontSizeType() == eFontSizeLogicalDPI) {
        DrawTextUnOptimized(font, string, colour, where);
        return;
    }
    constexpr size_t kMostCachedTexts = 1024;
    // Packs the colour with red in the low byte: red 0x11, green 0x22, blue 0x33, alpha 0xFF give
    // 0xFF332211.
    const uint32_t rgba = static_cast<uint32_t>(colour.red) | colour.green << 8 |
                          colour.blue << 16 | static_cast<uint32_t>(colour.alpha) << 24;
    auto key = std::make_tuple(std::string(string), rgba, font, int(font.GetFontQuality()),
                               int(font.GetFontSizeType()));
    auto it = store->cachedTexts.find(key);
    if (it == store->cachedTexts.end()) {
        // When 1024 renderings are cached, all of them are freed and the cache starts empty,
        // rather than evicting single entries.
        if (store->cachedTexts.size() >= kMostCachedTexts) {
            for (auto& [k, text] : store->cachedTexts)
                UnRegisterText(text);
            store->cachedTexts.clear();
        }
        KCPoint<short> size;
        GMGetTextWidthInPixels(font, string, size);
        void* text = nullptr;
        RenderText(text, string, font, colour, eTextJustificationLeft, size);
        // A failed or empty rendering is not cached, so the same text is tried again on the next
        // call.
        if (text == nullptr)
            return;
        it = store->cachedTexts.emplace(std::move(key), text).first;
    }
    DrawRenderedText(it->second, where);
}

// --- vertex buffers ----------------------------------------------------------------

bool CGraphicManagerAbs::IsVBOSupported() const {
    return (rendererFlags & eRendererVertexBuffers) != 0;
}

void* CGraphicManagerAbs::RegisterVBO(const KCPoint<float>* vertices, unsigned count) {
    auto* vbo = new OGL_VBO(vertices, count);
    // Buffers are keyed by the vertex array's address. Registering the same array again keeps the
    // older buffer in replacedVBOs, because callers may still hold it. It stays there until the
    // destructor, and ReleaseHatch releases it along with the current ones.
    OGL_VBO*& slot = store->vbos[vertices];
    if (slot != nullptr)
        store->replacedVBOs.push_back(slot);
    slot = vbo;
    return vbo;
}

void CGraphicManagerAbs::UpdateVBO(void* vbo, unsigned first, unsigned count) {
    static_cast<OGL_VBO*>(vbo)->Update(first, count);
}

void CGraphicManagerAbs::DrawVBO(void* vbo, unsigned first, unsigned count) {
    static_cast<OGL_VBO*>(vbo)->Draw(first, count);
}
