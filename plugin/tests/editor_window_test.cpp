// The plug-in's editor in a real window, hosted as the host's editor view
// hosts it (a frame with a child OpenGL window whose mouse events go to the
// KP_ entries), against a u2c-sim daemon: the frame's title and icon, the
// view size, a drag of the Balance fader with real pointer events, undo and
// redo from the tool bar, and what the board saw.
#include "display_harness.h"

#include "foundation/RM.h"
#include "foundation/ResConverters.h"
#include "foundation/XMLText.h"
#include "guilib/Presets.h"
#include "guilib/StandardGUI.h"
#include "hosting/PluginInterface.h"
#include "sim/SimDaemon.h"
#include "ui/GMRenderer.h"
#include "ui/GMText.h"
#include "ui/KMWindowManager.h"

#include "DaemonLog.h"
#include "testsupport/XRequestCount.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The driver's list of pixel formats, counted: every walk of the formats
// (the renderer probe) asks for it once. Defined in the program, it stands
// in for the driver's for every library of the process (the editor
// library's copy of the window framework too), and passes the call on.
namespace {
int gFormatWalks = 0;
} // namespace

extern "C" __attribute__((visibility("default"))) GLXFBConfig*
glXGetFBConfigs(Display* display, int screen, int* count) {
    using Real = GLXFBConfig* (*)(Display*, int, int*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "glXGetFBConfigs"));
    ++gFormatWalks;
    return real ? real(display, screen, count) : nullptr;
}

namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {
#define KP_ENTRY(name, params) #name,
#include "hosting/PluginEntryPoints.def"
#undef KP_ENTRY
};

constexpr int kBalance = 122;
constexpr int kConnectivity = 177;
constexpr int kLink = 123;

// A control or tool-bar button of the layout: its rectangle.
struct SRect {
    int top = 0, left = 0, bottom = 0, right = 0;
    int CenterX() const { return (left + right) / 2; }
    int CenterY() const { return (top + bottom) / 2; }
};

bool ParseRect(const std::string& text, SRect& r) {
    std::istringstream in(text);
    char comma = 0;
    return static_cast<bool>(in >> r.top >> comma >> r.left >> comma >> r.bottom >> comma >>
                             r.right);
}

// One control of the layout with the attributes the texts come from.
struct SControl {
    std::string cls, params, label, units, show, text;
    SRect rect;
    int Lead() const { return std::atoi(params.c_str()); }
};

// The layout resource of the module file.
struct SLayout {
    int width = 0, height = 0, collapsed = 0;
    std::vector<std::tuple<std::string, std::string, SRect>> controls; // class, params, rect
    std::vector<SControl> all;
    std::vector<std::pair<std::string, SRect>> buttons;
    std::set<short> images{1}; // the frame's icon, and those the controls name

    SRect Control(const std::string& cls, int param) const {
        for (const auto& [c, p, r] : controls)
            if (c == cls && p == std::to_string(param))
                return r;
        ADD_FAILURE() << "no " << cls << " for " << param;
        return {};
    }
    SRect Button(const std::string& name) const {
        for (const auto& [n, r] : buttons)
            if (n == name)
                return r;
        ADD_FAILURE() << "no button " << name;
        return {};
    }
};

SLayout ReadLayout(const fs::path& module) {
    // Read as data: the module's code never runs here.
    SLayout layout;
    KTResContainerType* container = nullptr;
    EXPECT_EQ(RMOpenResContainer(kvFM::KCStPath(module.string()), 0, container), eNoErr);
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    EXPECT_EQ(GetXMLResource(container, KCFourCC(KV_FOURCC("XGUI")), 1000, root, resource), 0);
    if (root) {
        long w = 0, h = 0, c = 0;
        root->GetAttrib("Width", w);
        root->GetAttrib("Height", h);
        root->GetAttrib("CollapsedHeight", c);
        layout.width = static_cast<int>(w);
        layout.height = static_cast<int>(h);
        layout.collapsed = static_cast<int>(c);
        for (const kvXML::CXMLElement* e : root->children) {
            std::string cls, params, rect, name;
            SRect r;
            if (std::string(e->name.c_str()) == "ToolBar") {
                for (const kvXML::CXMLElement* b : e->children)
                    if (b->GetAttrib("Name", name) && b->GetAttrib("Rect", rect) &&
                        ParseRect(rect, r))
                        layout.buttons.emplace_back(name, r);
            } else if (e->GetAttrib("Class", cls) && e->GetAttrib("Params", params) &&
                       e->GetAttrib("Rect", rect) && ParseRect(rect, r)) {
                layout.controls.emplace_back(cls, params, r);
                SControl c{cls, params, "", "", "", "", r};
                e->GetAttrib("Label", c.label);
                e->GetAttrib("Units", c.units);
                e->GetAttrib("Show", c.show);
                if (!e->GetAttrib("Title", c.text))
                    e->GetAttrib("Text", c.text);
                layout.all.push_back(c);
                std::string images;
                e->GetAttrib("Images", images);
                std::istringstream in(images);
                for (short n = 0; in >> n;) {
                    layout.images.insert(n);
                    in.ignore(1, ',');
                }
            }
        }
    }
    RMReleaseResource(resource);
    RMCloseResContainer(container);
    return layout;
}

// The editor view: the frame, its OpenGL child and the plug-in behind them.
class EditorView {
public:
    EditorView(SPluginEntryPoints& kp, PluginInstance& instance, const SLayout& layout)
        : kp_(kp), instance_(instance) {
        view_ = KURect<short>(0, 0, static_cast<short>(layout.height),
                              static_cast<short>(layout.width));
        KCWinCreateOpts frame;
        frame.kind = kWinKindPlain;
        frame.flags = 0x105;
        frame.title = "editor";
        frame.bounds = KURect<short>(20, 20, static_cast<short>(20 + layout.height),
                                     static_cast<short>(20 + layout.width));
        EXPECT_EQ(KMCreateWindow(frame, frame_), eNoErr);
        KCWinCreateOpts child;
        child.kind = kWinKindOpenGL;
        child.flags = 0x120;
        child.parent = &frame_;
        child.bounds = view_;
        child.handler = &EditorView::Handler;
        child.userData = this;
        EXPECT_EQ(KMCreateWindow(child, child_), eNoErr);
        // Shown as the host shows an editor.
        instance_.window = &child_;
        kp_.KP_SetWindow(&instance_);
        EXPECT_EQ(GMCreateRC(child_), eNoErr);
        kp_.KP_InitHatch(&instance_, &view_);
        kp_.KP_SetRefresh(&instance_, &view_);
        kp_.KP_ActivateWindow(&instance_);
        KMShowWindow(child_);
        KMShowWindow(frame_);
        auto* surface = static_cast<wxWindow*>(child_.deviceContext);
        display::PumpUntil([&] { return surface && surface->IsShownOnScreen(); });
        display::Pump(200);
        Draw();
    }
    ~EditorView() {
        kp_.KP_DeactivateWindow(&instance_);
        GMDisposeRC(child_);
        instance_.window = nullptr;
        kp_.KP_SetWindow(&instance_);
        KMDisposeWindow(child_);
        KMDisposeWindow(frame_);
        display::Pump(20);
    }

    // One idle tick as the host gives it to an editor that shows its own
    // frames: the context bound, the window's place asked, the plug-in's
    // idle (which draws and shows what changed).
    void HostTick() {
        GMBind2RC(child_);
        KURect<short> bounds;
        KMGetWindowBounds(child_, bounds);
        kp_.KP_DoIdle(&instance_);
    }
    // The host's request to draw the whole view again.
    void AskRedraw() { kp_.KP_SetRefresh(&instance_, &view_); }
    // One idle tick of the host: the plug-in's idle and a full redraw.
    void Draw() {
        GMBind2RC(child_);
        kp_.KP_DoIdle(&instance_);
        GMSwapBuffers(child_);
    }
    // The left edge of a horizontal fader's thumb (the light part of its
    // middle row) as a full redraw draws it, from the fader's left; -1 when
    // none shows.
    int ThumbAt(const SRect& fader) {
        const int width = fader.right - fader.left;
        const std::vector<unsigned char> row = RowAt(fader.CenterY(), fader.left, width);
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &row[static_cast<size_t>(x) * 4];
            if (p[0] > 200 && p[1] > 200 && p[2] > 200)
                return x;
        }
        return -1;
    }
    // `width` pixels (RGBA) of row `y` from `left`, as a full redraw draws
    // them.
    std::vector<unsigned char> RowAt(int y, int left, int width) {
        Idle(100);
        kp_.KP_SetRefresh(&instance_, &view_);
        GMBind2RC(child_);
        kp_.KP_DoIdle(&instance_);
        std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
        glReadBuffer(GL_BACK);
        // (Rows count from the drawing surface's lower edge.)
        const int height = Surface()->GetClientSize().GetHeight();
        glReadPixels(left, height - 1 - y, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        GMSwapBuffers(child_);
        return row;
    }
    // Idles for about `ms` milliseconds.
    void Idle(int ms) {
        for (int t = 0; t < ms; t += 30) {
            Draw();
            display::Pump(30);
        }
    }
    void Click(int x, int y) {
        sim_.MouseMove(display::Screen(child_, x, y));
        Idle(60);
        sim_.MouseDown();
        Idle(60);
        sim_.MouseUp();
        Idle(90);
    }
    void Drag(int x, int y, int dx, int steps = 4) {
        Press(x, y);
        for (int step = 1; step <= steps; ++step)
            MoveTo(x + dx * step / steps, y);
        Release();
    }
    void DoubleClick(int x, int y) {
        sim_.MouseMove(display::Screen(child_, x, y));
        Idle(60);
        sim_.MouseDblClick();
        Idle(120);
    }
    // Real key presses: text, and keys (WXK_ codes).
    void Type(const char* text) {
        sim_.Text(text);
        Idle(120);
    }
    void Key(int code) {
        sim_.Char(code);
        Idle(120);
    }
    // The edit field open on the editor's surface (null: none).
    // The line shown beside the open field after a refusal (empty: none).
    std::string FieldRefusal() const {
        wxTextCtrl* edit = Field();
        if (!edit)
            return std::string();
        for (wxWindow* w : edit->GetParent()->GetChildren())
            if (auto* line = dynamic_cast<wxStaticText*>(w); line && line->IsShownOnScreen())
                return line->GetLabelText().utf8_string();
        return std::string();
    }
    wxTextCtrl* Field() const {
        // (On the surface or in a holder there.)
        for (wxWindow* w : Surface()->GetChildren()) {
            if (auto* edit = dynamic_cast<wxTextCtrl*>(w); edit && edit->IsShownOnScreen())
                return edit;
            for (wxWindow* inner : w->GetChildren())
                if (auto* edit = dynamic_cast<wxTextCtrl*>(inner); edit && edit->IsShownOnScreen())
                    return edit;
        }
        return nullptr;
    }
    // The share of the field's pixels on the screen (what the user sees,
    // after the editor's redraws) that are light, as a field's background
    // is; the editor's own background is dark.
    double FieldLightShare() {
        Idle(300);
        wxTextCtrl* edit = Field();
        if (!edit)
            return 0;
        const wxRect r = edit->GetScreenRect().Deflate(3);
        ::Display* d = ::XOpenDisplay(nullptr);
        if (!d || r.IsEmpty())
            return 0;
        XImage* image =
            ::XGetImage(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.width),
                        static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
        size_t light = 0;
        for (int y = 0; image && y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                if ((p & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) > 200)
                    ++light;
            }
        if (image)
            XDestroyImage(image);
        ::XCloseDisplay(d);
        return static_cast<double>(light) / (r.width * r.height);
    }
    // Idles until the field is open (or closed); whether it is.
    bool WaitForField(bool open) {
        for (int waited = 0; waited < 3000 && (Field() != nullptr) != open; waited += 50)
            Idle(50);
        return (Field() != nullptr) == open;
    }
    // Opens the field of the value at (x, y) with a double click; a busy
    // machine may take the two clicks apart, so it is tried again.
    bool OpenFieldAt(int x, int y) {
        for (int tries = 0; tries < 3 && !Field(); ++tries) {
            DoubleClick(x, y);
            WaitForField(true);
        }
        return Field() != nullptr;
    }
    void Press(int x, int y) {
        sim_.MouseMove(display::Screen(child_, x, y));
        Idle(60);
        sim_.MouseDown();
        Idle(60);
    }
    void MoveTo(int x, int y) {
        sim_.MouseMove(display::Screen(child_, x, y));
        Idle(40);
    }
    void Release() {
        sim_.MouseUp();
        Idle(90);
    }
    wxTopLevelWindow* Frame() const { return dynamic_cast<wxTopLevelWindow*>(frame_.windowHandle); }
    void HideFrame() {
        KMHideWindow(frame_);
        display::PumpUntil([&] { return !Surface()->IsShownOnScreen(); });
    }
    void ShowFrame() {
        KMShowWindow(frame_);
        display::PumpUntil([&] { return Surface()->IsShownOnScreen(); });
    }
    // Moves the frame's top-left corner to (x, y) on the screen.
    void MoveFrame(int x, int y) {
        Frame()->Move(x, y);
        display::PumpUntil([&] { return Frame()->GetPosition() == wxPoint(x, y); }, 2000);
    }
    wxWindow* Surface() const { return static_cast<wxWindow*>(child_.deviceContext); }
    double State(int param) {
        double v = -1;
        kp_.KP_GetParamState(&instance_, param, &v);
        return v;
    }

private:
    static bool Handler(void*, KEEventTypes event, KCEventData* data, void* user) {
        auto* self = static_cast<EditorView*>(user);
        switch (event) {
        case eMouseDown:
            self->kp_.KP_DoMouseDown(&self->instance_, data);
            break;
        case eMouseUp:
            self->kp_.KP_DoMouseUp(&self->instance_, data);
            break;
        case eMouseMove:
            self->kp_.KP_DoMouseMove(&self->instance_, data);
            break;
        case eKeyDown: {
            bool handled = false;
            self->kp_.KP_DoKeyDown(&self->instance_, data, &handled);
            return handled;
        }
        default:
            break;
        }
        return false;
    }

    SPluginEntryPoints& kp_;
    PluginInstance& instance_;
    KURect<short> view_;
    KCWindow frame_;
    KCWindow child_;
    wxUIActionSimulator sim_;
};

// The last write of a command to the chip ("00 C9 .."), empty when none.
std::string LastWrite(const std::string& log, const std::string& prefix) {
    std::string last;
    for (const std::string& w : dulmtest::ChipWrites(log))
        if (w.compare(0, prefix.size(), prefix) == 0)
            last = w;
    return last;
}

// Every parameter the editor shows has a control, every image a control
// names is in the module, and every control and button lies in the view.
TEST(EditorLayout, CoversTheParametersAndNamesOnlyExistingImages) {
    RMInit(0);
    const SLayout layout = ReadLayout(DULM_MODULE_PATH);
    ASSERT_GT(layout.width, 0);
    EXPECT_EQ(layout.collapsed, 556);
    // Not on the editor: storage only, and the System Configuration's own.
    std::set<int> wanted;
    for (int i = 0; i < 200; ++i)
        if (i != 78 && i != 83 && i != 85 && i != 194 && i != 114 && i != 115 &&
            !(i >= 165 && i <= 176))
            wanted.insert(i);
    std::set<int> images;
    for (const auto& [cls, params, r] : layout.controls) {
        std::istringstream in(params);
        for (int p = 0; in >> p;) {
            wanted.erase(p);
            in.ignore(1, ',');
        }
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= layout.width &&
                    r.bottom <= layout.height && r.left < r.right && r.top < r.bottom)
            << cls << " " << params;
    }
    EXPECT_TRUE(wanted.empty()) << "no control for " << *wanted.begin();
    for (const auto& [name, r] : layout.buttons)
        EXPECT_TRUE(r.right <= layout.width && r.bottom <= layout.collapsed) << name;
    EXPECT_EQ(layout.Control("Popup", 86).right > 0, true); // rebuilt by that class name
    EXPECT_GT(layout.Control("Text", 198).right, 0);
    EXPECT_GT(layout.Button("Utilities").right, 0);
    // Each image number resolves to a PNG of the module, icon 1 included.
    KTResContainerType* container = nullptr;
    ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(DULM_MODULE_PATH), 0, container), eNoErr);
    for (short n : layout.images) {
        KTResourceType* resource = nullptr;
        EXPECT_EQ(RMGetAResource(container, KCFourCC(KV_FOURCC("PNG_")), n, resource, nullptr),
                  eNoErr)
            << n;
        void* data = nullptr;
        if (resource && RMGetResData(resource, data) == eNoErr && data) {
            EXPECT_EQ(std::memcmp(data, "\x89PNG", 4), 0) << n;
        }
        RMReleaseResource(resource);
    }
    RMCloseResContainer(container);
    RMDispose();
}

// The number of states each parameter's control steps through: a toggle
// scale's resolution, 1001 for continuous scales; none without a scale.
std::vector<int> StateCounts(const fs::path& module) {
    std::vector<int> counts;
    KTResContainerType* container = nullptr;
    EXPECT_EQ(RMOpenResContainer(kvFM::KCStPath(module.string()), 0, container), eNoErr);
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    EXPECT_EQ(GetXMLResource(container, KCFourCC(KV_FOURCC("XPRM")), 1000, root, resource), 0);
    auto child = [](const kvXML::CXMLElement& e, const char* name) -> const kvXML::CXMLElement* {
        for (const kvXML::CXMLElement* c : e.children)
            if (std::string(c->name.c_str()) == name)
                return c;
        return nullptr;
    };
    if (!root)
        return counts;
    for (const kvXML::CXMLElement* p : root->children) {
        const kvXML::CXMLElement* scale = child(*p, "Scale");
        const kvXML::CXMLElement* type = scale ? child(*scale, "ScaleType") : nullptr;
        const kvXML::CXMLElement* resolution = scale ? child(*scale, "Resolution") : nullptr;
        if (!type || !resolution)
            counts.push_back(0);
        else if (type->text == "toggle")
            counts.push_back(static_cast<int>(std::atof(resolution->text.c_str())));
        else if (type->text == "StereoScale")
            counts.push_back(3);
        else if (type->text == "LowFreqScale")
            counts.push_back(11);
        else
            counts.push_back(1001);
    }
    RMReleaseResource(resource);
    RMCloseResContainer(container);
    return counts;
}

// A text or control as drawn: what it is and where.
struct SInk {
    std::string what;
    SRect r;
    int owner; // the control it belongs to (-1: none)
    bool Overlaps(const SInk& o) const {
        return r.left < o.r.right && o.r.left < r.right && r.top < o.r.bottom && o.r.top < r.bottom;
    }
    bool Inside(const SRect& box) const {
        return r.left >= box.left && r.right <= box.right && r.top >= box.top &&
               r.bottom <= box.bottom;
    }
};

std::ostream& operator<<(std::ostream& out, const SInk& i) {
    return out << '"' << i.what << "\" at " << i.r.top << "," << i.r.left << "," << i.r.bottom
               << "," << i.r.right;
}

// Every text the editor draws, measured with the editor's font where the
// library draws it (a label: above its control, its lowest row 2 pixels
// over the control; a value, a menu's choice, a caption, a section's title
// or a button's name: centred in its box), at the widest value each control
// can show: no text overlaps another text or a control that is not its own,
// none runs out of its box, and nothing straddles the collapsed editor's
// lower edge. Every parameter's value text is read from the plug-in itself.
// The module as a host loads it, its instance with an editor that has no
// window: the words and values it shows.
class HeadlessEditor : public ::testing::Test {
protected:
    void SetUp() override {
        RMInit(0);
        layout = ReadLayout(DULM_MODULE_PATH);
        registry_ = fs::temp_directory_path() / ("dulm_layout_test." + std::to_string(::getpid()));
        fs::create_directories(registry_);
        ::setenv("QUORL_REGISTRY_DIR", registry_.c_str(), 1);
        module_ = ::dlopen(DULM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        void** slots = reinterpret_cast<void**>(&kp);
        for (size_t i = 0; i < kPluginEntryPointCount; ++i)
            ASSERT_NE(slots[i] = ::dlsym(module_, kNames[i]), nullptr);
        instance.module = static_cast<KTNativeContainerType*>(module_);
        instance.componentInfo.componentSubType = KCFourCC(KV_FOURCC("PQ5S"));
        ASSERT_EQ(kp.KP_CreateInstance(&instance), 0);
        // The editor answers for the values it shows in a form of its own.
        ASSERT_EQ(kp.KP_CreateGUI(&instance), 0);
        ASSERT_EQ(kp.KP_InitGUI(&instance), 0);
        // The editor object is made when the host first asks something of
        // it (here its size), as a host opening it would.
        KURect<short> view;
        ASSERT_EQ(kp.KP_GetViewRect(&instance, &view), 0);
    }
    void TearDown() override {
        if (instance.algorithm) {
            EXPECT_EQ(kp.KP_DeleteInstance(&instance), 0);
        }
        if (module_)
            ::dlclose(module_);
        ::unsetenv("QUORL_REGISTRY_DIR");
        fs::remove_all(registry_);
        RMDispose();
    }
    // The text the editor shows for a state of a parameter.
    std::string ValueText(int param, double state) {
        char text[256] = {};
        kp.KP_TranslateController(&instance, param, state, text, sizeof text);
        return std::string(text);
    }

    SLayout layout;
    SPluginEntryPoints kp;
    PluginInstance instance;

private:
    fs::path registry_;
    void* module_ = nullptr;
};

TEST_F(HeadlessEditor, NoTextOverlapsAnotherOrAControlAndNoneIsCut) {
    REQUIRE_DISPLAY();
    const std::vector<int> states = StateCounts(DULM_MODULE_PATH);
    ASSERT_EQ(states.size(), 200u);
    auto valueText = [&](int param, double state) { return ValueText(param, state); };

    KCFontInfo font; // the library's drawing font
    auto measure = [&](const std::string& text) {
        KCPoint<short> size;
        GMGetTextWidthInPixels(font, text.c_str(), size);
        return size;
    };
    const int line = measure(" ").y;
    ASSERT_GT(line, 8);
    auto inBox = [&](const std::string& text, const SRect& box, int inset, int owner) {
        const int top = box.top + (box.bottom - box.top - line) / 2;
        return SInk{text,
                    SRect{top, box.left + inset, top + line, box.left + inset + measure(text).x},
                    owner};
    };

    std::vector<SInk> texts, controls;
    std::vector<std::pair<SInk, SRect>> boxed; // a text and the box it must stay in
    for (size_t k = 0; k < layout.all.size(); ++k) {
        const SControl& c = layout.all[k];
        const int owner = static_cast<int>(k);
        if (c.cls == "Section") {
            const SRect bar{c.rect.top, c.rect.left, c.rect.top + 20, c.rect.right};
            boxed.emplace_back(inBox(c.text, bar, 6, -1), bar);
            continue;
        }
        if (c.cls == "Caption") {
            boxed.emplace_back(inBox(c.text, c.rect, 0, -1), c.rect);
            continue;
        }
        if (!c.label.empty()) {
            const int top = c.rect.top - 2 - line;
            texts.push_back(
                SInk{c.label, SRect{top, c.rect.left, top + line, c.rect.left + measure(c.label).x},
                     -1});
        }
        // The widest text the control can show.
        std::string widest;
        const int param = c.Lead();
        const int count = param >= 0 && param < 200 ? std::max(states[param], 1) : 1;
        if (c.cls == "Text" || c.cls == "Popup")
            for (int s = 0; s < (param == 86 ? 5 : count); ++s) {
                std::string text = c.show == "Label" ? "Patch File: <None>" : valueText(param, s);
                if (!text.empty() && !c.units.empty())
                    text += " " + c.units;
                if (measure(text).x > measure(widest).x)
                    widest = text;
            }
        if (c.cls == "Text") {
            boxed.emplace_back(inBox(widest, c.rect, 0, owner), c.rect);
            continue; // a value text's box is only its text
        }
        if (c.cls == "Popup")
            boxed.emplace_back(inBox(widest, c.rect, 3, owner), c.rect);
        if (c.cls == "Button")
            boxed.emplace_back(inBox(c.text, c.rect, 3, owner), c.rect);
        controls.push_back(SInk{c.cls + " " + c.params, c.rect, owner});
    }
    for (const auto& [name, r] : layout.buttons) {
        boxed.emplace_back(inBox(name, r, 3, -2), r);
        controls.push_back(SInk{"button " + name, r, -2});
    }
    for (const auto& [text, box] : boxed) {
        EXPECT_TRUE(text.Inside(box)) << text << " runs out of its box";
        texts.push_back(text);
    }

    for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(texts[i].Overlaps(texts[j])) << texts[i] << " overlaps " << texts[j];
        for (const SInk& c : controls)
            if (c.owner != texts[i].owner || c.owner == -1) {
                EXPECT_FALSE(texts[i].Overlaps(c)) << texts[i] << " overlaps " << c;
            }
    }
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            if (controls[i].what.rfind("Graph", 0) != 0 ||
                controls[j].what.rfind("Graph", 0) != 0) {
                EXPECT_FALSE(controls[i].Overlaps(controls[j]))
                    << controls[i] << " overlaps " << controls[j];
            }
    std::vector<SInk> everything = texts;
    everything.insert(everything.end(), controls.begin(), controls.end());
    for (const SControl& c : layout.all)
        if (c.cls == "Section")
            everything.push_back(SInk{"section " + c.text, c.rect, -1});
    for (const SInk& i : everything) {
        EXPECT_TRUE(i.Inside(SRect{0, 0, layout.height, layout.width})) << i << " leaves the view";
        EXPECT_FALSE(i.r.top < layout.collapsed && i.r.bottom > layout.collapsed)
            << i << " is cut by the collapsed editor's edge";
    }
}

// The editor's XML is its layout: written from the editor the layout
// resource made, every Control carries each attribute the resource gave it
// (the plug-in's own too: a value's units and form, a section's title, a
// caption's text and colour), and the written tree, read back, writes the
// same text again.
TEST_F(HeadlessEditor, ItsXMLIsItsWholeLayout) {
    auto* editor = static_cast<CStandardGUI_X*>(instance.gui);
    ASSERT_NE(editor, nullptr);
    kvXML::CXMLElement holder("Holder", "");
    const kvXML::CXMLElement* written = editor->WriteToXML(&holder);
    ASSERT_NE(written, &holder);

    KTResContainerType* container = nullptr;
    ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(DULM_MODULE_PATH), 0, container), eNoErr);
    kvXML::CXMLElement* layoutRoot = nullptr;
    KTResourceType* resource = nullptr;
    ASSERT_EQ(GetXMLResource(container, KCFourCC(KV_FOURCC("XGUI")), 1000, layoutRoot, resource),
              0);
    auto controls = [](const kvXML::CXMLElement& root) {
        std::vector<const kvXML::CXMLElement*> v;
        for (const kvXML::CXMLElement* e : root.children)
            if (std::string(e->name.c_str()) == "Control")
                v.push_back(e);
        return v;
    };
    const auto given = controls(*layoutRoot), made = controls(*written);
    ASSERT_EQ(made.size(), given.size());
    for (size_t k = 0; k < given.size(); ++k)
        for (const KTXMLAttribute& a : given[k]->GetAttribVec()) {
            std::string value;
            EXPECT_TRUE(made[k]->GetAttrib(a.name.c_str(), value) && value == a.value.c_str())
                << "Control " << k << " " << a.name.c_str() << "=\"" << a.value.c_str()
                << "\" is written as \"" << value << "\"";
        }
    RMReleaseResource(resource);

    std::string text, again;
    ASSERT_EQ(kvXML::WriteElementText(*written, text), 0);
    editor->ReadFromXML(written);
    ASSERT_EQ(editor->GetNumControllers(), static_cast<long>(given.size()));
    kvXML::CXMLElement second("Holder", "");
    ASSERT_EQ(kvXML::WriteElementText(*editor->WriteToXML(&second), again), 0);
    EXPECT_EQ(again, text);
}

// Each switch says what it does when lit: an enable switch (its value
// non-zero: the block is in) is named "... on", the master bypass
// "Bypass all". Values show what they are: the output gains as steps of
// 0 to 128, the balance by its side, the ratio as n:1, the stereo low
// frequency as the chip's setting (no level), frequencies as whole hertz,
// a value at zero without a sign.
TEST_F(HeadlessEditor, SwitchesAndValuesSayWhatTheyDo) {
    auto label = [&](const char* cls, int param) {
        for (const SControl& c : layout.all)
            if (c.cls == cls && c.Lead() == param)
                return c.label;
        ADD_FAILURE() << "no " << cls << " for " << param;
        return std::string();
    };
    const std::pair<int, const char*> switches[] = {
        {125, "PEQ on"},    {126, "Bass on"},   {127, "Treble on"}, {128, "Stereo on"},
        {129, "Volume on"}, {154, "Dialog on"}, {90, "Bypass all"},
    };
    for (const auto& [param, name] : switches) {
        EXPECT_EQ(label("Toggle", param), name) << param;
        // Lit is state 1, the value 1: an enable's block is in.
        EXPECT_EQ(ValueText(param, 1), "In") << param;
    }
    // The chip's modules: each switch takes its module out while lit (the
    // chip's bypass bits).
    const std::pair<int, const char*> modules[] = {
        {157, "Bypass high-pass"}, {158, "Bypass crossover"}, {159, "Bypass stereo"},
        {160, "Bypass dialog"},    {161, "Bypass bass"},      {162, "Bypass treble"},
        {163, "Bypass volume"},
    };
    for (const auto& [param, name] : modules)
        EXPECT_EQ(label("Toggle", param), name) << param;
    // The System Configuration dialog's button says what it sets up ("&&"
    // draws one "&").
    EXPECT_EQ(label("Button", 131), "Codec && I/O");
    for (const SControl& c : layout.all) {
        if (c.cls == "Button") {
            EXPECT_EQ(c.text, "Setup...");
        }
    }

    auto units = [&](int param) {
        for (const SControl& c : layout.all)
            if (c.cls == "Text" && c.Lead() == param)
                return c.units;
        return std::string("(none)");
    };
    struct Case {
        int param;
        double state;
        const char* text;
        const char* units;
    } cases[] = {
        {75, 500, "64", "of 128"},   {76, 1000, "128", "of 128"}, {122, 500, "Centre", ""},
        {122, 0, "L 45", ""},        {122, 1000, "R 45", ""},     {181, 0, "1:1", ""},
        {181, 1000, "10:1", ""},     {92, 0, "0 dB", "(none)"}, // a menu
        {92, 10, "10 dB", "(none)"}, {111, 1000, "20000", "Hz"},  {112, 0, "20", "Hz"},
        {113, 0, "20", "Hz"},        {2, 504, "0.0", "dB"}, // a hair below zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValueText(c.param, c.state), c.text) << c.param << " at " << c.state;
        EXPECT_EQ(units(c.param), c.units) << c.param;
    }
}

// The module copied into a folder of its own (with a POP file and an empty
// command list), loaded as the host loads it, against a u2c-sim daemon; the
// instance made up to its editor.
class EditorSession : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        dir_ = fs::temp_directory_path() / ("dulm_editor_test." + std::to_string(::getpid()));
        const fs::path mod = dir_ / "module";
        fs::create_directories(mod);
        fs::create_directories(dir_ / "registry");
        for (const auto& entry : fs::directory_iterator(fs::path(DULM_MODULE_PATH).parent_path()))
            fs::copy_file(entry.path(), mod / entry.path().filename());
        std::ofstream(mod / "DL6000_5.05.pop", std::ios::binary) << "00 A5 00\r\n";
        std::ofstream(mod / "Commander.xml") << "<Commander/>\n";

        daemon_ = std::make_unique<u2csim::SimDaemon>(U2C_SIM_PATH);
        ASSERT_TRUE(daemon_->ready());
        ::setenv("TEROVAN_U2C_SOCKET", daemon_->socketPath().c_str(), 1);
        ::setenv("QUORL_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        RMInit(0);
        layout = ReadLayout(mod / "DulmAudioDSP.so");
        ASSERT_GT(layout.width, 0);

        module_ = ::dlopen((mod / "DulmAudioDSP.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        void** slots = reinterpret_cast<void**>(&kp);
        for (size_t i = 0; i < kPluginEntryPointCount; ++i)
            ASSERT_NE(slots[i] = ::dlsym(module_, kNames[i]), nullptr);
        instance = std::make_unique<PluginInstance>();
        instance->module = static_cast<KTNativeContainerType*>(module_);
        instance->componentInfo.componentSubType = KCFourCC(KV_FOURCC("PQ5S"));
        ASSERT_EQ(kp.KP_CreateInstance(instance.get()), 0);
        ASSERT_EQ(kp.KP_InitAlgToHardware(instance.get(), nullptr, 0, 48000), 0);
        ASSERT_EQ(kp.KP_CreateGUI(instance.get()), 0);
        ASSERT_EQ(kp.KP_InitGUI(instance.get()), 0);
    }
    void TearDown() override {
        if (!display::Ready())
            return;
        if (instance && instance->algorithm) {
            EXPECT_EQ(kp.KP_DeleteInstance(instance.get()), 0);
        }
        instance.reset();
        // The closed windows (with the library's handlers) go before the library.
        KMDeleteDisposedWindows();
        if (module_)
            ::dlclose(module_);
        if (daemon_) {
            EXPECT_EQ(daemon_->stop(), 0);
        }
        ::unsetenv("TEROVAN_U2C_SOCKET");
        ::unsetenv("QUORL_REGISTRY_DIR");
        RMDispose();
        fs::remove_all(dir_);
    }
    std::string Log() const { return daemon_->logPath(); }
    // The board gone: its daemon ends.
    void PullBoard() {
        EXPECT_EQ(daemon_->stop(), 0);
        daemon_.reset();
    }
    // Connectivity on through its switch; the idle check finds the board.
    // (A busy machine may map the window late: the click is tried again.)
    void Connect(EditorView& editor) {
        const SRect link = layout.Control("Toggle", kConnectivity);
        for (int tries = 0; tries < 5 && editor.State(kConnectivity) != 1.0; ++tries)
            editor.Click(link.CenterX(), link.CenterY());
        ASSERT_EQ(editor.State(kConnectivity), 1.0);
        for (int waited = 0; waited < 10000 && editor.State(kLink) != 1.0; waited += 100)
            editor.Idle(100);
        ASSERT_EQ(editor.State(kLink), 1.0);
    }

    SLayout layout;
    SPluginEntryPoints kp;
    std::unique_ptr<PluginInstance> instance;

private:
    fs::path dir_;
    std::unique_ptr<u2csim::SimDaemon> daemon_;
    void* module_ = nullptr;
};

// The pixel formats are walked once per process: the program's window
// framework and the editor library's copy of it share one renderer record,
// so the editor shown in the program's window probes nothing again.
TEST_F(EditorSession, TheRendererIsProbedOncePerProcess) {
    {
        EditorView editor(kp, *instance, layout);
        editor.Idle(100);
    }
    EXPECT_EQ(gFormatWalks, 1);
}

TEST_F(EditorSession, DragUndoRedoReachTheBoardAndTheFrameIsSetUp) {
    KURect<short> view;
    kp.KP_GetViewRect(instance.get(), &view);
    {
        EditorView editor(kp, *instance, layout);
        EXPECT_EQ(view, KURect<short>(0, 0, static_cast<short>(layout.height),
                                      static_cast<short>(layout.width)));
        ASSERT_NE(editor.Frame(), nullptr);
        EXPECT_EQ(editor.Frame()->GetTitle().utf8_string(), "Quorl Audio DulmDSP");
        EXPECT_FALSE(editor.Frame()->GetIcons().IsEmpty());

        // Before any connection (the window set up, no chip found yet) every
        // value and every menu shows a text, the sub-woofer bands' types
        // included, but those of bands 8-10 (parameters 35-49): without a
        // chip they are not there.
        for (const SControl& c : layout.all)
            if ((c.cls == "Text" && c.show.empty()) || c.cls == "Popup") {
                char text[256] = {};
                kp.KP_TranslateController(instance.get(), c.Lead(), editor.State(c.Lead()), text,
                                          sizeof text);
                if (c.Lead() >= 35 && c.Lead() <= 49) {
                    EXPECT_STREQ(text, "") << c.cls << " " << c.params;
                } else {
                    EXPECT_STRNE(text, "") << c.cls << " " << c.params;
                }
            }

        Connect(editor);

        // The Balance fader dragged far past its right end stops at 240.
        const SRect balance = layout.Control("Slider", kBalance);
        EXPECT_EQ(editor.State(kBalance), 500.0);
        editor.Drag(balance.CenterX(), balance.CenterY(), 3 * (balance.right - balance.left));
        EXPECT_EQ(editor.State(kBalance), 1000.0);
        EXPECT_EQ(LastWrite(Log(), "00 C9"), "00 C9 00");

        const SRect undo = layout.Button("Undo");
        editor.Click(undo.CenterX(), undo.CenterY());
        EXPECT_EQ(editor.State(kBalance), 500.0);
        EXPECT_EQ(LastWrite(Log(), "00 C9"), "00 C9 78");
        const SRect redo = layout.Button("Redo");
        editor.Click(redo.CenterX(), redo.CenterY());
        EXPECT_EQ(editor.State(kBalance), 1000.0);
        EXPECT_EQ(LastWrite(Log(), "00 C9"), "00 C9 00");
        // The release sends the value shown once more: the board holds it
        // whatever a drag step could not deliver.
        auto balanceWrites = [&] {
            const auto writes = dulmtest::ChipWrites(Log());
            return std::count_if(writes.begin(), writes.end(),
                                 [](const std::string& w) { return w.rfind("00 C9", 0) == 0; });
        };
        editor.Press(balance.CenterX(), balance.CenterY());
        editor.MoveTo(balance.left, balance.CenterY());
        // (A busy machine may deliver the move late.)
        for (int waited = 0; waited < 3000 && LastWrite(Log(), "00 C9") == "00 C9 00";
             waited += 100)
            editor.Idle(100);
        const std::string shown = LastWrite(Log(), "00 C9");
        ASSERT_NE(shown, "00 C9 00");
        const auto moved = balanceWrites();
        editor.Release();
        for (int waited = 0; waited < 3000 && balanceWrites() == moved; waited += 100)
            editor.Idle(100);
        EXPECT_EQ(balanceWrites(), moved + 1);
        EXPECT_EQ(LastWrite(Log(), "00 C9"), shown);
    }
}

// Switch on the tool bar makes the other setup active and sends its
// values: with the chip connected it opens no dialog and resets no chip,
// back and forth; nor does Reset, or Undo of the reset.
TEST_F(EditorSession, SwitchOpensNoDialogAndResetsNoChip) {
    EditorView editor(kp, *instance, layout);
    Connect(editor);
    editor.Idle(300);
    // Any modal dialog that comes up is noted and closed.
    std::vector<std::string> dialogs;
    wxTimer watcher;
    watcher.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal()) {
                dialogs.push_back(dialog->GetTitle().utf8_string());
                dialog->EndModal(wxID_CANCEL);
            }
    });
    watcher.Start(50);
    auto resets = [&] {
        const auto writes = dulmtest::ChipWrites(Log());
        return std::count(writes.begin(), writes.end(), std::string("00 C5 00"));
    };
    const auto before = resets();
    auto setup = [&] {
        KCFourCC type;
        kp.KP_GetActiveSetupType(instance.get(), &type);
        return type;
    };
    const KCFourCC first = setup();
    bool switched = false;
    for (const char* name : {"Switch", "Switch", "Reset", "Undo"}) {
        const SRect b = layout.Button(name);
        editor.Click(b.CenterX(), b.CenterY());
        editor.Idle(300);
        switched = switched != (std::string(name) == "Switch");
        EXPECT_EQ(setup() == first, !switched) << name;
    }
    watcher.Stop();
    EXPECT_TRUE(dialogs.empty()) << dialogs.front();
    EXPECT_EQ(resets(), before);
    EXPECT_EQ(editor.State(kConnectivity), 1.0);
}

// A fader's thumb sits at the place of its value: the Q of left band 1 and
// of sub-woofer band 1 (both shelves, both limited to 1.41 whatever the Q
// scale a shelf gets) sit at one place; a band of the type "Shape 4" or
// "Shape 5", on any channel, has neither gain nor Q: their faders show no value and no thumb
// and take no drag.
TEST_F(EditorSession, FadersSitAtTheirValuesAndAQWithoutEffectIsDisabled) {
    EditorView editor(kp, *instance, layout);
    // The whole editor ("Collapse" off): the sub-woofer bands lie below.
    kp.KP_UpdatePar(instance.get(), 124, 0, nullptr);
    editor.Idle(300);
    const SRect left = layout.Control("Slider", 4), sub = layout.Control("Slider", 188);
    char leftText[64] = {}, subText[64] = {};
    kp.KP_TranslateController(instance.get(), 4, editor.State(4), leftText, sizeof leftText);
    kp.KP_TranslateController(instance.get(), 188, editor.State(188), subText, sizeof subText);
    ASSERT_STREQ(leftText, "1.41");
    ASSERT_STREQ(subText, "1.41");
    const int leftThumb = editor.ThumbAt(left), subThumb = editor.ThumbAt(sub);
    ASSERT_GE(leftThumb, 0);
    EXPECT_NEAR(subThumb, leftThumb, 1);

    // Left band 2 becomes "Shape 4", right band 1 "Shape 5", sub-woofer
    // band 1 "Shape 5": every channel alike.
    constexpr int kBand2Type = 6, kBand2Gain = 7, kBand2Q = 9, kSub1Type = 185, kSub1Gain = 186;
    constexpr int kRight1Type = 51, kRight1Gain = 52, kRight1Q = 54;
    kp.KP_UpdatePar(instance.get(), kBand2Type, 3, nullptr);
    kp.KP_UpdatePar(instance.get(), kRight1Type, 4, nullptr);
    kp.KP_UpdatePar(instance.get(), kSub1Type, 4, nullptr);
    editor.Idle(200);
    for (int index : {kBand2Q, kBand2Gain, kRight1Gain, kRight1Q, kSub1Gain}) {
        SCOPED_TRACE(index);
        char text[64] = {'x'};
        kp.KP_TranslateController(instance.get(), index, editor.State(index), text, sizeof text);
        EXPECT_STREQ(text, "");
        const SRect fader = layout.Control("Slider", index);
        EXPECT_EQ(editor.ThumbAt(fader), -1);
        const double before = editor.State(index);
        editor.Drag(fader.CenterX(), fader.CenterY(), fader.right - fader.left);
        EXPECT_EQ(editor.State(index), before);
    }
}

// Closes the next modal dialog with a click of the pointer on its button
// `id` once it is up (polled from the modal loop by a timer), keeping its
// title. A dialog whose button cannot be clicked is ended, not left open.
// A settings folder of the test's own for the presets it saves, named by
// XDG_CONFIG_HOME while it lives; the variable is put back and the folder
// removed however the test ends (an ASSERT returns early).
class CScratchConfig {
public:
    explicit CScratchConfig(const std::string& name)
        : folder_(fs::temp_directory_path() / (name + "." + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    ~CScratchConfig() {
        if (hadOld_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    CScratchConfig(const CScratchConfig&) = delete;
    CScratchConfig& operator=(const CScratchConfig&) = delete;

private:
    fs::path folder_;
    std::string old_;
    bool hadOld_ = false;
};

class CDialogCloser {
public:
    explicit CDialogCloser(int id) : id_(id) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Check(); });
        timer_.Start(20);
    }
    ~CDialogCloser() { timer_.Stop(); }
    std::string title;
    bool clicked = false;

private:
    void Check() {
        wxDialog* dialog = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal())
                dialog = d;
        if (!dialog)
            return;
        timer_.Stop();
        title = dialog->GetTitle().utf8_string();
        wxWindow* button = dialog->FindWindow(id_);
        if (!button || !display::PumpUntil([&] { return button->IsShownOnScreen(); }, 3000)) {
            ADD_FAILURE() << "no button " << id_ << " to click";
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        // The press that opened the dialog is let go first, as the user
        // lets it go before clicking in the dialog.
        wxUIActionSimulator pointer;
        pointer.MouseUp();
        display::Pump(60);
        pointer.MouseMove(
            button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
        display::Pump(60);
        pointer.MouseClick();
        clicked = true;
    }

    int id_;
    wxTimer timer_;
};

// "Setup..." under "Codec & I/O" opens the System Configuration dialog;
// closed with OK or with Cancel, the button is up again (its parameter 0,
// drawn with its raised face), and the next click opens the dialog again.
TEST_F(EditorSession, TheCodecSetupButtonIsUpAgainAfterItsDialog) {
    EditorView editor(kp, *instance, layout);
    const SRect button = layout.Control("Button", 131);
    const auto raised = [&] {
        // A pixel of the face beside the words: dark while up.
        const std::vector<unsigned char> p = editor.RowAt(button.top + 3, button.left + 3, 1);
        return p[0] < 128 && p[1] < 128 && p[2] < 128;
    };
    ASSERT_TRUE(raised());
    for (int end : {1, 2}) { // OK, Cancel
        SCOPED_TRACE(end);
        CDialogCloser closer(end);
        editor.Click(button.CenterX(), button.CenterY());
        for (int waited = 0; waited < 5000 && !closer.clicked; waited += 100)
            editor.Idle(100);
        ASSERT_TRUE(closer.clicked);
        EXPECT_EQ(closer.title, "System Configuration");
        editor.Idle(300);
        EXPECT_EQ(editor.State(131), 0.0);
        EXPECT_TRUE(raised());
    }
}

// The once-a-second check of the chip ({00 B7 14}, "14 B7 00" on the bus)
// runs only while some of the editor can be seen: not while its frame is
// hidden, nor while the frame lies off the screen; it resumes once the
// editor is back in view.
TEST_F(EditorSession, TheDeviceCheckRunsOnlyWhileTheEditorCanBeSeen) {
    EditorView editor(kp, *instance, layout);
    Connect(editor);
    auto checks = [&] {
        const auto writes = dulmtest::ChipWrites(Log());
        return std::count(writes.begin(), writes.end(), std::string("14 B7 00"));
    };
    for (bool hide : {true, false}) {
        SCOPED_TRACE(hide ? "hidden" : "off the screen");
        if (hide)
            editor.HideFrame();
        else
            editor.MoveFrame(-3000, -3000);
        editor.Idle(300);
        const auto before = checks();
        editor.Idle(2500);
        EXPECT_EQ(checks(), before);
        if (hide)
            editor.ShowFrame();
        else
            editor.MoveFrame(20, 20);
        for (int waited = 0; waited < 5000 && checks() == before; waited += 100)
            editor.Idle(100);
        EXPECT_GT(checks(), before);
    }
}

// A shown editor whose values do not change asks the X server nothing in
// its idle ticks (no window's place, no drawing), and draws again at the
// host's request.
TEST_F(EditorSession, AnIdleEditorAsksTheXServerNothing) {
    EditorView editor(kp, *instance, layout);
    for (int tick = 0; tick < 20; ++tick) {
        editor.HostTick();
        display::Pump(30);
    }
    wxtest::XRequestCount requests;
    ASSERT_TRUE(requests.Ok());
    for (int tick = 0; tick < 60; ++tick) {
        editor.HostTick();
        display::Pump(10);
    }
    EXPECT_EQ(requests.Count(), 0u) << "in 60 idle ticks";
    requests.Restart();
    editor.AskRedraw();
    editor.HostTick();
    EXPECT_GT(requests.Count(), 0u) << "a redraw sends its frame";
}

// The host's idle tick keeps the board connected and the editor still:
// no tick asks a control whether it changed. What changes is drawn at the
// next tick: the link lamp the plug-in's idle lights when the board
// answers and puts out when it is gone, a value and a setup the host sets.
TEST_F(EditorSession, AnIdleEditorLooksAtNoControlAndDrawsEachChangeAtTheNextTick) {
    EditorView editor(kp, *instance, layout);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    auto tick = [&] {
        kp.KP_MetersReadFromDSP(instance.get());
        editor.HostTick();
    };
    // The controller number of a control is its place in the layout.
    auto controller = [&](const std::string& cls, int param) {
        for (size_t i = 0; i < layout.controls.size(); ++i)
            if (std::get<0>(layout.controls[i]) == cls &&
                std::get<1>(layout.controls[i]) == std::to_string(param))
                return static_cast<int32_t>(i);
        ADD_FAILURE() << "no " << cls << " for " << param;
        return int32_t{-1};
    };
    auto covers = [&](const SRect& r) {
        const KURect<short> area = gui->GetLastRedrawArea();
        return area.left <= r.left && area.top <= r.top && area.right >= r.right &&
               area.bottom >= r.bottom;
    };
    std::string lampClass;
    SRect lamp;
    for (const auto& [cls, params, rect] : layout.controls)
        if (params == std::to_string(kLink)) {
            lampClass = cls;
            lamp = rect;
        }
    ASSERT_FALSE(lampClass.empty());

    // The connection switched on by the host; the lamp lights at the idle
    // check that finds the board, and is drawn in that tick.
    kp.KP_SetControllerValue(instance.get(), controller("Toggle", kConnectivity), 1.0);
    ASSERT_EQ(editor.State(kConnectivity), 1.0);
    bool lit = false;
    for (int waited = 0; waited < 10000 && !lit; waited += 30) {
        const uint64_t draws = gui->GetRedrawCount();
        tick();
        lit = editor.State(kLink) == 1.0;
        if (lit) {
            EXPECT_GT(gui->GetRedrawCount(), draws);
            EXPECT_TRUE(covers(lamp)) << "the lamp was not drawn when it lit";
        }
        display::Pump(30);
    }
    ASSERT_TRUE(lit);

    // 3 s of ticks: the device check runs each second and finds the board.
    for (int t = 0; t < 10; ++t) {
        tick();
        display::Pump(30);
    }
    const uint64_t scans = gui->GetScanCount();
    for (int t = 0; t < 100; ++t) {
        tick();
        display::Pump(30);
    }
    EXPECT_EQ(gui->GetScanCount(), scans) << "in 100 idle ticks";
    ASSERT_EQ(editor.State(kLink), 1.0);

    const auto& [faderClass, faderParams, fader] =
        *std::find_if(layout.controls.begin(), layout.controls.end(),
                      [](const auto& c) { return std::get<0>(c) == "Slider"; });
    const int32_t faderNumber = controller(faderClass, std::atoi(faderParams.c_str()));
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a value the host set",
         [&] { kp.KP_SetControllerValue(instance.get(), faderNumber, 0.8); }},
        {"the setup the host chose",
         [&] { kp.KP_SetActiveSetupType(instance.get(), KCFourCC(KV_FOURCC("setB"))); }},
        {"the setup the host chose back",
         [&] { kp.KP_SetActiveSetupType(instance.get(), KCFourCC(KV_FOURCC("setA"))); }},
    };
    for (const Case& c : cases) {
        for (int t = 0; t < 3; ++t)
            tick();
        const uint64_t draws = gui->GetRedrawCount();
        c.change();
        tick();
        EXPECT_GT(gui->GetRedrawCount(), draws) << c.what;
        EXPECT_TRUE(covers(fader)) << c.what << " was not drawn at the next tick";
    }

    // The board gone: the plug-in's idle check finds it silent and puts the
    // lamp out, in a tick that no call of the host came before.
    for (int t = 0; t < 3; ++t)
        tick();
    PullBoard();
    bool out = false;
    for (int waited = 0; waited < 5000 && !out; waited += 30) {
        const uint64_t draws = gui->GetRedrawCount();
        tick();
        out = editor.State(kLink) == 0.0;
        if (out) {
            EXPECT_GT(gui->GetRedrawCount(), draws) << "after " << waited << " ms";
            EXPECT_TRUE(covers(lamp)) << "the lamp was not drawn when it went out";
        }
        display::Pump(30);
    }
    EXPECT_TRUE(out);
}

// The writes the board saw from the `from`-th on.
std::vector<std::string> WritesFrom(const std::string& log, size_t from) {
    const std::vector<std::string> all = dulmtest::ChipWrites(log);
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                    all.end());
}

// The writes since `from` that values made: without the idle's device
// check ("00 B7 14" on the bus, sent once a second).
std::vector<std::string> ValueWritesFrom(const std::string& log, size_t from) {
    std::vector<std::string> writes = WritesFrom(log, from);
    writes.erase(std::remove(writes.begin(), writes.end(), "14 B7 00"), writes.end());
    return writes;
}

size_t CountWrites(const std::vector<std::string>& writes, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(writes.begin(), writes.end(), [&](const std::string& w) {
            return w.compare(0, prefix.size(), prefix) == 0;
        }));
}

// A value typed into the editor: a double click on Band 1's frequency text
// opens a field over it with the value's text all selected; 1000 and Return
// send the band's frames with the code of 1000 Hz (0x48) and make one undo
// step. Text the parameter cannot take changes nothing and leaves the field
// open; Escape closes it and sends nothing. Return on a fader opens the
// same field; units after the number are taken; the balance takes its
// formula (30 gives 200).
TEST_F(EditorSession, ValuesTypedIntoTheEditorReachTheBoard) {
    EditorView editor(kp, *instance, layout);
    Connect(editor);
    editor.Idle(300);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    auto value = [&](int param) {
        char text[64] = {};
        kp.KP_TranslateController(instance.get(), param, editor.State(param), text, sizeof text);
        return std::string(text);
    };
    const SRect freqText = layout.Control("Text", 3);
    ASSERT_EQ(value(3), "32");

    // Escape: nothing changes and nothing goes to the board.
    editor.DoubleClick(freqText.CenterX(), freqText.CenterY());
    ASSERT_TRUE(editor.WaitForField(true));
    wxTextCtrl* field = editor.Field();
    EXPECT_EQ(field->GetValue().utf8_string(), "32");
    long from = -1, to = -1;
    field->GetSelection(&from, &to);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 2);
    // It shows over the editor, which keeps drawing.
    EXPECT_GT(editor.FieldLightShare(), 0.5);
    size_t before = dulmtest::ChipWrites(Log()).size();
    editor.Type("1000");
    editor.Key(WXK_ESCAPE);
    ASSERT_TRUE(editor.WaitForField(false));
    editor.Idle(300);
    EXPECT_EQ(value(3), "32");
    EXPECT_EQ(CountWrites(WritesFrom(Log(), before), "05 A1 00") +
                  CountWrites(WritesFrom(Log(), before), "00 A1 05"),
              0u);

    // Text that is no value: refused, the field stays open and flashes.
    editor.DoubleClick(freqText.CenterX(), freqText.CenterY());
    ASSERT_TRUE(editor.WaitForField(true));
    before = dulmtest::ChipWrites(Log()).size();
    const uint64_t refused = gui->GetTextEntryRefusals();
    editor.Type("abc");
    editor.Key(WXK_RETURN);
    editor.Idle(200);
    EXPECT_EQ(gui->GetTextEntryRefusals(), refused + 1);
    EXPECT_NE(editor.Field(), nullptr);
    EXPECT_EQ(value(3), "32");

    // 1000 and Return: the band's frames with the code of 1000 Hz.
    const size_t undoBefore = gui->GetUndoManagerRef()->GetUndoStackSize();
    editor.Type("1000");
    editor.Key(WXK_RETURN);
    ASSERT_TRUE(editor.WaitForField(false));
    editor.Idle(300);
    EXPECT_EQ(value(3), "1024"); // the scale's nearest step
    const std::vector<std::string> sent = WritesFrom(Log(), before);
    bool coded = false;
    for (const std::string& w : sent)
        coded = coded || w.rfind("00 00 00 00 00 01 00 00 48", 0) == 0 ||
                w.rfind("00 00 00 01 00 00 48 00 00", 0) == 0;
    EXPECT_TRUE(coded) << ::testing::PrintToString(sent);
    EXPECT_EQ(gui->GetUndoManagerRef()->GetUndoStackSize(), undoBefore + 1);

    // Return on the focused fader opens the field; a unit after the number
    // is taken.
    kp.KP_UpdatePar(instance.get(), 0, 1, nullptr); // band 1 in
    editor.Idle(200);
    const SRect gain = layout.Control("Slider", 2);
    editor.Click(gain.CenterX(), gain.CenterY());
    editor.Key(WXK_RETURN);
    ASSERT_TRUE(editor.WaitForField(true));
    editor.Type("-3.5dB");
    editor.Key(WXK_RETURN);
    ASSERT_TRUE(editor.WaitForField(false));
    EXPECT_EQ(value(2), "-3.5");

    // The balance: 30 gives 200 ("00 C9 28" on the bus).
    const SRect balance = layout.Control("Text", kBalance);
    editor.DoubleClick(balance.CenterX(), balance.CenterY());
    ASSERT_TRUE(editor.WaitForField(true));
    editor.Type("30");
    editor.Key(WXK_RETURN);
    ASSERT_TRUE(editor.WaitForField(false));
    editor.Idle(300);
    EXPECT_EQ(LastWrite(Log(), "00 C9"), "00 C9 28");
}

// "DontUpdateWhileDrag": a drag of Sub 1 Gain sends the sub-woofer sequence
// once, at the release, while its value follows the pointer; a drag of
// Band 1's gain (no flag) updates the board at each step.
TEST_F(EditorSession, AFlaggedFaderUpdatesTheBoardOnceAtTheEndOfItsDrag) {
    EditorView editor(kp, *instance, layout);
    // The whole editor ("Collapse" off): the sub-woofer bands lie below.
    kp.KP_UpdatePar(instance.get(), 124, 0, nullptr);
    Connect(editor);
    editor.Idle(300);
    constexpr int kSub1Gain = 186;
    const SRect sub = layout.Control("Slider", kSub1Gain);
    size_t before = dulmtest::ChipWrites(Log()).size();
    const double start = editor.State(kSub1Gain);
    editor.Press(sub.left + 5, sub.CenterY());
    std::vector<double> seen;
    for (int step = 1; step <= 10; ++step) {
        editor.MoveTo(sub.left + 5 + step * (sub.right - sub.left - 10) / 10, sub.CenterY());
        seen.push_back(editor.State(kSub1Gain));
    }
    // The value follows the pointer, the board hears nothing yet.
    EXPECT_NE(seen.back(), start);
    EXPECT_EQ(CountWrites(WritesFrom(Log(), before), "01 F4 01"), 0u);
    editor.Release();
    editor.Idle(300);
    EXPECT_EQ(CountWrites(WritesFrom(Log(), before), "01 F4 01"), 1u);

    kp.KP_UpdatePar(instance.get(), 0, 1, nullptr); // band 1 in: its gain reaches the chip
    editor.Idle(200);
    const SRect band = layout.Control("Slider", 2);
    before = dulmtest::ChipWrites(Log()).size();
    editor.Drag(band.left + 5, band.CenterY(), band.right - band.left - 10, 10);
    editor.Idle(300);
    EXPECT_GE(CountWrites(WritesFrom(Log(), before), "00 D8 00") +
                  CountWrites(WritesFrom(Log(), before), "05 D8 00"),
              5u);
}

// Keys and faders act visibly: the bass faders "HP freq" and "Sub" show
// their thumb at their minimum; an arrow key on a frequency fader moves one
// step of the value shown (one code of the chip) and sends the band once
// per press; Tab passes over the faders a "Shape 4" band has no use for.
TEST_F(EditorSession, KeysAndFadersActVisibly) {
    EditorView editor(kp, *instance, layout);
    // The whole editor ("Collapse" off): the bass faders lie below.
    kp.KP_UpdatePar(instance.get(), 124, 0, nullptr);
    Connect(editor);
    editor.Idle(300);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    auto value = [&](int param) {
        char text[64] = {};
        kp.KP_TranslateController(instance.get(), param, editor.State(param), text, sizeof text);
        return std::string(text);
    };
    // Both live: the high-pass switched on, a speaker with a sub-woofer.
    kp.KP_UpdatePar(instance.get(), 139, 1, nullptr);
    kp.KP_UpdatePar(instance.get(), 87, 1, nullptr);
    editor.Idle(300);
    for (int param : {135, 113}) {
        SCOPED_TRACE(param);
        ASSERT_EQ(editor.State(param), 0.0); // at 20 Hz
        const SRect fader = layout.Control("Slider", param);
        EXPECT_GE(editor.ThumbAt(fader), 0);
        const double before = editor.State(param);
        editor.Drag(fader.CenterX(), fader.CenterY(), 20);
        EXPECT_NE(editor.State(param), before);
        EXPECT_GE(editor.ThumbAt(fader), 0);
    }

    const SRect freq = layout.Control("Slider", 3);
    editor.Click(freq.CenterX(), freq.CenterY());
    ASSERT_EQ(value(3), "32");
    const size_t before = dulmtest::ChipWrites(Log()).size();
    for (const char* shown : {"34", "36", "38"}) {
        editor.Key(WXK_RIGHT);
        EXPECT_EQ(value(3), shown);
    }
    editor.Idle(300);
    EXPECT_EQ(CountWrites(WritesFrom(Log(), before), "00 D8 00"), 3u);
    // A gain step of 0.1 dB moves the value shown, but the chip's gain code
    // (about 0.28 dB a step) only at the third press: one band write.
    kp.KP_UpdatePar(instance.get(), 0, 1, nullptr); // band 1 in
    editor.Idle(200);
    const SRect gain = layout.Control("Slider", 2);
    editor.Click(gain.CenterX(), gain.CenterY());
    ASSERT_EQ(value(2), "0.0");
    const size_t gainBefore = dulmtest::ChipWrites(Log()).size();
    for (const char* shown : {"0.1", "0.2", "0.3"}) {
        editor.Key(WXK_RIGHT);
        EXPECT_EQ(value(2), shown);
    }
    editor.Idle(300);
    EXPECT_EQ(CountWrites(WritesFrom(Log(), gainBefore), "00 D8 00"), 1u);

    // Band 2 as "Shape 4": its gain and Q take no input, and Tab passes them.
    kp.KP_UpdatePar(instance.get(), 6, 3, nullptr);
    editor.Idle(300);
    const SRect freq2 = layout.Control("Slider", 8);
    editor.Click(freq2.CenterX(), freq2.CenterY());
    ASSERT_NE(gui->GetFocus(), nullptr);
    ASSERT_EQ(gui->GetFocus()->GetLeadParamIndex(), 8u);
    editor.Key(WXK_TAB);
    EXPECT_NE(gui->GetFocus()->GetLeadParamIndex(), 9u); // the Q
    wxUIActionSimulator keys;
    keys.Char(WXK_TAB, wxMOD_SHIFT);
    editor.Idle(120);
    keys.Char(WXK_TAB, wxMOD_SHIFT);
    editor.Idle(120);
    EXPECT_NE(gui->GetFocus()->GetLeadParamIndex(), 7u); // the gain
    EXPECT_EQ(gui->GetFocus()->GetLeadParamIndex(), 6u); // the type
}

// A value typed in the unit the editor shows with it is taken, in any case
// ("5 kHz" for a value in Hz too); a unit the control does not show is
// refused and nothing reaches the board. Each row is typed into the field
// a double click on the value's text opens, then Return.
TEST_F(EditorSession, TypedValuesTakeTheUnitShownAndNoOther) {
    EditorView editor(kp, *instance, layout);
    kp.KP_UpdatePar(instance.get(), 124, 0, nullptr); // the whole editor
    Connect(editor);
    editor.Idle(300);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    auto value = [&](int param) {
        char text[64] = {};
        kp.KP_TranslateController(instance.get(), param, editor.State(param), text, sizeof text);
        return std::string(text);
    };
    constexpr int kTrebleFreq = 111, kBassAmount = 119, kOutLeft = 75;
    const struct {
        int param;
        const char* typed;
        double shown;    // -1: refused, the value stays
        bool sends;      // the board hears the value taken
        const char* why; // a refusal's line beside the field ({}: the value it opened with)
    } cases[] = {
        {kTrebleFreq, "5 kHz", 5000, true, ""},
        {kTrebleFreq, "6000 hz", 6000, true, ""},
        {kTrebleFreq, "7000 dB", -1, false, "type a number, e.g. {} Hz"},
        {kTrebleFreq, "7000 %", -1, false, "type a number, e.g. {} Hz"},
        {kTrebleFreq, "5,5 kHz", -1, false, "use a point: 5.5 kHz"},
        {kBassAmount, "50 %", 50, false, ""},
        {kBassAmount, "60 dB", -1, false, "type a number, e.g. {} %"},
        {kBassAmount, "40%", 40, false, ""},
        {kOutLeft, "60 of 128", 60, false, ""},
        {kOutLeft, "62 dB", -1, false, "type a number, e.g. {} of 128"},
        {kOutLeft, "62 Hz", -1, false, "type a number, e.g. {} of 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.param) + " \"" + c.typed + "\"");
        const std::string before = value(c.param);
        const uint64_t refusals = gui->GetTextEntryRefusals();
        const SRect text = layout.Control("Text", c.param);
        ASSERT_TRUE(editor.OpenFieldAt(text.CenterX(), text.CenterY()));
        // The value the field opens with.
        const std::string opened = editor.Field()->GetValue().utf8_string();
        const size_t from = dulmtest::ChipWrites(Log()).size();
        editor.Type(c.typed);
        editor.Key(WXK_RETURN);
        editor.Idle(300);
        if (c.shown >= 0) {
            EXPECT_TRUE(editor.WaitForField(false));
            EXPECT_EQ(gui->GetTextEntryRefusals(), refusals);
            // (The value's nearest step.)
            EXPECT_NEAR(std::atof(value(c.param).c_str()), c.shown, 10) << value(c.param);
            if (c.sends) {
                EXPECT_GE(ValueWritesFrom(Log(), from).size(), 1u);
            }
        } else {
            EXPECT_EQ(gui->GetTextEntryRefusals(), refusals + 1);
            EXPECT_NE(editor.Field(), nullptr);
            // The field says what it takes, the value it shows as the example.
            std::string why = c.why;
            if (const size_t at = why.find("{}"); at != std::string::npos)
                why.replace(at, 2, opened);
            EXPECT_EQ(editor.FieldRefusal(), why);
            editor.Key(WXK_ESCAPE);
            EXPECT_TRUE(editor.WaitForField(false));
            EXPECT_EQ(value(c.param), before);
            EXPECT_EQ(ValueWritesFrom(Log(), from), std::vector<std::string>{});
        }
    }
}

// Whatever a field shows is taken back: an output mixer at its bottom
// opens with "-Inf", which Return (and "-Inf dB") takes without a change;
// "-inf" typed over another level brings the mixer down to its bottom,
// on the board too.
TEST_F(EditorSession, AFieldTakesBackTheTextItShows) {
    EditorView editor(kp, *instance, layout);
    Connect(editor);
    editor.Idle(300);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    constexpr int kMixer = 101;
    kp.KP_UpdatePar(instance.get(), kMixer, 0, nullptr); // -80 dB
    editor.Idle(200);
    const SRect text = layout.Control("Text", kMixer);
    const uint64_t refusals = gui->GetTextEntryRefusals();
    for (const char* typed : {"", "-Inf dB", "-20 dB", "-INF"}) {
        SCOPED_TRACE(typed);
        const double before = editor.State(kMixer);
        ASSERT_TRUE(editor.OpenFieldAt(text.CenterX(), text.CenterY()));
        if (!*typed) {
            EXPECT_EQ(editor.Field()->GetValue().utf8_string(), "-Inf");
        } else {
            editor.Type(typed);
        }
        const size_t from = dulmtest::ChipWrites(Log()).size();
        editor.Key(WXK_RETURN);
        EXPECT_TRUE(editor.WaitForField(false));
        editor.Idle(300);
        EXPECT_EQ(gui->GetTextEntryRefusals(), refusals);
        if (std::string(typed) == "-20 dB") {
            EXPECT_NE(editor.State(kMixer), before);
            EXPECT_GE(ValueWritesFrom(Log(), from).size(), 1u);
        } else if (std::string(typed) == "-INF") {
            EXPECT_EQ(editor.State(kMixer), 0.0);
            EXPECT_GE(ValueWritesFrom(Log(), from).size(), 1u);
        } else {
            EXPECT_EQ(editor.State(kMixer), before);
        }
    }
}

// The balance shows one step for several values: its field opened over
// 121 (step 0) takes its own text back without moving it to 120, and the
// sides as the value text shows them ("L 12", "Centre", "R 12") are typed
// in any case; each opens again with a text that takes it back unchanged.
TEST_F(EditorSession, TheBalanceFieldTakesBackItsTextAndTheSidesShown) {
    EditorView editor(kp, *instance, layout);
    Connect(editor);
    editor.Idle(300);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    auto shown = [&] {
        char text[64] = {};
        kp.KP_TranslateController(instance.get(), kBalance, editor.State(kBalance), text,
                                  sizeof text);
        return std::string(text);
    };
    const SRect text = layout.Control("Text", kBalance);
    const uint64_t refusals = gui->GetTextEntryRefusals();
    // Types `typed` (nothing: Return on the text it opened with) and closes.
    auto enter = [&](const char* typed) {
        EXPECT_TRUE(editor.OpenFieldAt(text.CenterX(), text.CenterY()));
        if (*typed)
            editor.Type(typed);
        editor.Key(WXK_RETURN);
        editor.Idle(200);
    };
    kp.KP_UpdatePar(instance.get(), kBalance, 505, nullptr); // 121.2: step 0
    editor.Idle(200);
    ASSERT_EQ(shown(), "Centre");
    const struct {
        const char* typed;
        const char* shows;
    } cases[] = {{"", "Centre"}, {"L 12", "L 12"},     {"", "L 12"},  {"r12", "R 12"},
                 {"", "R 12"},   {"centre", "Centre"}, {"-7", "L 7"}, {"", "L 7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\"");
        const double before = editor.State(kBalance);
        const size_t from = dulmtest::ChipWrites(Log()).size();
        enter(c.typed);
        EXPECT_TRUE(editor.WaitForField(false));
        EXPECT_EQ(gui->GetTextEntryRefusals(), refusals);
        EXPECT_EQ(shown(), c.shows);
        if (!*c.typed) {
            EXPECT_EQ(editor.State(kBalance), before);
            EXPECT_EQ(CountWrites(ValueWritesFrom(Log(), from), "00 C9"), 0u);
        }
    }
    // A side with a sign, or another letter, is refused.
    for (const char* typed : {"L -3", "Left"}) {
        SCOPED_TRACE(typed);
        const double before = editor.State(kBalance);
        enter(typed);
        EXPECT_NE(editor.Field(), nullptr);
        editor.Key(WXK_ESCAPE);
        EXPECT_TRUE(editor.WaitForField(false));
        EXPECT_EQ(editor.State(kBalance), before);
    }
}

// Every value field of the editor takes back the text it opens with, at
// either end of its parameter's range and just past its middle, alone and
// with the unit shown, and its value stays as it was.
TEST_F(EditorSession, EveryValueFieldTakesBackWhatItShows) {
    EditorView editor(kp, *instance, layout);
    kp.KP_UpdatePar(instance.get(), 124, 0, nullptr); // the whole editor
    editor.Idle(300);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    const std::vector<sCONTROL_PARAM>& params = *gui->GetAlg()->GetParamVector();
    size_t tried = 0;
    for (size_t i = 0; gui->GetControl(i); ++i) {
        cControl_X* c = gui->GetControl(i);
        if (!c->CanEnterText() || c->IsReadOnly())
            continue;
        const unsigned long param = c->WhichParamIndexCanEnterText();
        const int top = params[param].numStates - 1;
        for (const double state : {0.0, 1.0 * std::min(top, top / 2 + 1), 1.0 * top}) {
            kp.KP_UpdatePar(instance.get(), static_cast<int>(param), static_cast<int>(state),
                            nullptr);
            editor.Draw();
            const double set = editor.State(static_cast<int>(param));
            for (const bool withUnit : {false, true}) {
                SCOPED_TRACE(std::to_string(param) + " at " + std::to_string(set) +
                             (withUnit ? " with " + gui->ShownUnitOf(param) : ""));
                if (!gui->OpenTextEntry(c))
                    continue; // a value without effect now takes no text
                ++tried;
                const std::string shown = gui->GetTextEntryText();
                if (withUnit) {
                    ASSERT_NE(editor.Field(), nullptr);
                    editor.Field()->SetValue(
                        wxString::FromUTF8(shown + " " + gui->ShownUnitOf(param)));
                }
                EXPECT_TRUE(gui->EndTextEntry(CTextEntryField::eApply)) << shown;
                EXPECT_EQ(editor.State(static_cast<int>(param)), set) << shown;
                std::string after;
                gui->GetAlg()->TranslateParam(param, editor.State(static_cast<int>(param)), after);
                EXPECT_EQ(after, shown);
            }
        }
        display::Pump(1);
    }
    EXPECT_GT(tried, 100u);
}

// Keys act only on controls the user sees. Collapsed: from Band 1's gain,
// Shift+Tab three times passes the switches below the frame's edge and
// Space changes nothing there; a fader focused before the editor collapsed
// over it takes no arrow key, and Tab goes on among the controls shown.
TEST_F(EditorSession, KeysNeverActOnControlsOutOfSight) {
    EditorView editor(kp, *instance, layout);
    Connect(editor);
    editor.Idle(300);
    auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
    ASSERT_EQ(editor.State(124), 1.0); // collapsed
    auto inSight = [&](const cControl_X* c) {
        return c && (c->GetBounds().top + c->GetBounds().bottom) / 2 < layout.collapsed;
    };
    // The states of every parameter only controls out of sight show.
    auto hiddenStates = [&] {
        std::set<unsigned long> seen, hidden;
        for (size_t i = 0; gui->GetControl(i); ++i)
            for (unsigned long p : gui->GetControl(i)->GetParamIndices())
                (inSight(gui->GetControl(i)) ? seen : hidden).insert(p);
        std::vector<double> states;
        for (unsigned long p : hidden)
            if (!seen.count(p))
                states.push_back(editor.State(static_cast<int>(p)));
        return states;
    };
    const std::vector<double> before = hiddenStates();
    const SRect gain = layout.Control("Slider", 2);
    editor.Click(gain.CenterX(), gain.CenterY());
    wxUIActionSimulator keys;
    for (int i = 0; i < 3; ++i) {
        keys.Char(WXK_TAB, wxMOD_SHIFT);
        editor.Idle(120);
        ASSERT_NE(gui->GetFocus(), nullptr);
        EXPECT_TRUE(inSight(gui->GetFocus())) << gui->GetFocus()->GetLeadParamIndex();
    }
    size_t from = dulmtest::ChipWrites(Log()).size();
    editor.Key(WXK_SPACE);
    editor.Key(WXK_RETURN);
    editor.Key(WXK_ESCAPE);
    editor.Idle(300);
    EXPECT_EQ(hiddenStates(), before);
    if (std::string(gui->GetFocus()->GetControlClass()) == "Slider") {
        EXPECT_EQ(ValueWritesFrom(Log(), from), std::vector<std::string>{});
    }

    // Bass amount focused while expanded, then collapsed.
    kp.KP_UpdatePar(instance.get(), 124, 0, nullptr);
    editor.Idle(300);
    constexpr int kBassAmount = 119;
    const SRect amount = layout.Control("Slider", kBassAmount);
    editor.Click(amount.CenterX(), amount.CenterY());
    ASSERT_EQ(gui->GetFocus()->GetLeadParamIndex(), static_cast<unsigned long>(kBassAmount));
    kp.KP_UpdatePar(instance.get(), 124, 1, nullptr); // as a preset or the host collapses it
    editor.Idle(300);
    const double amountBefore = editor.State(kBassAmount);
    from = dulmtest::ChipWrites(Log()).size();
    for (int key : {WXK_RIGHT, WXK_UP, WXK_SPACE}) {
        editor.Key(key);
        // (A key the editor leaves may move the window's focus: a click
        // between the sections gives it back and chooses no control.)
        editor.Click(100, 274);
    }
    editor.Idle(300);
    EXPECT_EQ(editor.State(kBassAmount), amountBefore);
    EXPECT_EQ(ValueWritesFrom(Log(), from), std::vector<std::string>{});
    ASSERT_EQ(gui->GetFocus()->GetLeadParamIndex(), static_cast<unsigned long>(kBassAmount));
    editor.Key(WXK_TAB);
    EXPECT_TRUE(inSight(gui->GetFocus())) << gui->GetFocus()->GetLeadParamIndex();
}

// A field left with Tab never stays over a control the keys then move:
// "abc" and Tab keep the field and its focus (Right moves the cursor in
// it, not the fader, and nothing reaches the board); the field losing the
// focus to another window closes it with the value as it was.
TEST_F(EditorSession, ALeftFieldNeverStaysOverALiveControl) {
    EditorView editor(kp, *instance, layout);
    Connect(editor);
    editor.Idle(300);
    auto value = [&](int param) {
        char text[64] = {};
        kp.KP_TranslateController(instance.get(), param, editor.State(param), text, sizeof text);
        return std::string(text);
    };
    const SRect freqText = layout.Control("Text", 3);
    ASSERT_TRUE(editor.OpenFieldAt(freqText.CenterX(), freqText.CenterY()));
    editor.Type("abc");
    size_t from = dulmtest::ChipWrites(Log()).size();
    editor.Key(WXK_TAB);
    editor.Key(WXK_RIGHT);
    editor.Key(WXK_RIGHT);
    editor.Idle(300);
    EXPECT_EQ(value(3), "32");
    EXPECT_EQ(ValueWritesFrom(Log(), from), std::vector<std::string>{});
    // Still typing into the field: it has the keys.
    ASSERT_NE(editor.Field(), nullptr);
    EXPECT_EQ(wxWindow::FindFocus(), editor.Field());
    editor.Type("1");
    EXPECT_EQ(editor.Field()->GetValue().utf8_string(), "abc1");
    // A valid text and Tab: taken, the field closes.
    editor.Field()->SelectAll();
    editor.Type("1000");
    editor.Key(WXK_TAB);
    ASSERT_TRUE(editor.WaitForField(false));
    EXPECT_EQ(value(3), "1024");

    // The focus going to another window (a field of the editor's frame)
    // closes a refused field.
    auto* elsewhere = new wxTextCtrl(editor.Frame(), wxID_ANY, "", wxPoint(0, 0), wxSize(60, 20));
    display::PumpUntil([&] { return elsewhere->IsShownOnScreen(); });
    ASSERT_TRUE(editor.OpenFieldAt(freqText.CenterX(), freqText.CenterY()));
    editor.Type("abc");
    from = dulmtest::ChipWrites(Log()).size();
    elsewhere->SetFocus();
    EXPECT_TRUE(editor.WaitForField(false));
    editor.Idle(300);
    EXPECT_EQ(value(3), "1024");
    EXPECT_EQ(ValueWritesFrom(Log(), from), std::vector<std::string>{});
    elsewhere->Destroy();
}

// Answers the boxes that come up modally, one step per box in turn, with
// real keys and clicks; each box's title (and the text its field proposed)
// is kept.
class CBoxScript {
public:
    using Step = std::function<void(wxDialog&)>;
    explicit CBoxScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Check(); });
        timer_.Start(50);
    }
    ~CBoxScript() { timer_.Stop(); }
    bool Done() const { return next_ == steps_.size(); }
    std::vector<std::string> titles, proposals;

    // Types `text` over the field's text, then Return.
    static Step Type(const std::string& text, std::vector<std::string>* proposals) {
        return [text, proposals](wxDialog& d) {
            for (wxWindow* w : d.GetChildren())
                if (auto* field = dynamic_cast<wxTextCtrl*>(w))
                    proposals->push_back(field->GetValue().utf8_string());
            wxUIActionSimulator keys;
            keys.Char('A', wxMOD_CONTROL);
            keys.Text(text.c_str());
            keys.Char(WXK_RETURN);
        };
    }
    // A click of the pointer on the button `id`.
    static Step Click(int id) {
        return [id](wxDialog& d) {
            wxWindow* button = d.FindWindow(id);
            if (!button) {
                ADD_FAILURE() << "no button " << id << " in \"" << d.GetTitle() << "\"";
                d.EndModal(wxID_CANCEL);
                return;
            }
            wxUIActionSimulator pointer;
            pointer.MouseMove(
                button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
            display::Pump(60);
            pointer.MouseClick();
        };
    }

private:
    void Check() {
        wxDialog* dialog = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && d->IsShownOnScreen())
                dialog = d;
        if (!dialog || dialog == last_)
            return;
        last_ = dialog;
        titles.push_back(dialog->GetTitle().utf8_string());
        if (next_ >= steps_.size()) {
            ADD_FAILURE() << "an unexpected box: " << titles.back();
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        display::Pump(100); // the box takes the keys once it is up
        steps_[next_++](*dialog);
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    wxDialog* last_ = nullptr;
    wxTimer timer_;
};

// Presets as a user meets them: "Save Preset" asks the name (proposing
// "User Preset"), a name taken asks whether to replace it, a delete asks
// first (No keeps the preset); Next steps to "Full Reset - Process Only",
// which leaves the board connected; a user preset saved while connected
// loads connected. The boxes are answered with real keys and clicks.
TEST_F(EditorSession, PresetsAreNamedDeletesAskedAndStepsKeepTheBoard) {
    const CScratchConfig config("dulm_presets");
    {
        EditorView editor(kp, *instance, layout);
        Connect(editor);
        editor.Idle(300);
        auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
        CPresetsManager* presets = gui->GetAlg()->GetPresetsManager();
        ASSERT_NE(presets, nullptr);
        const CPublicAlg alg(gui->GetAlg());

        // Next: "Full Reset - Process Only" resets Band 1's gain and keeps
        // the board connected.
        kp.KP_UpdatePar(instance.get(), 2, 700, nullptr);
        const SRect next = layout.Button("Next");
        editor.Click(next.CenterX(), next.CenterY());
        editor.Idle(500);
        EXPECT_EQ(presets->GetCurrentPreset().GetPresetName(), "Full Reset - Process Only");
        EXPECT_NE(editor.State(2), 700.0);
        EXPECT_EQ(editor.State(kConnectivity), 1.0);
        EXPECT_EQ(editor.State(kLink), 1.0);

        // Saved under a name of the user's.
        std::vector<std::string> proposals;
        {
            CBoxScript boxes({CBoxScript::Type("Warm", &proposals)});
            kp.KP_UpdatePar(instance.get(), 2, 800, nullptr);
            EXPECT_EQ(presets->RunSaveMenuCommand(alg, CPresetsManager::kCmdSavePreset), 0);
            EXPECT_TRUE(boxes.Done());
            EXPECT_EQ(boxes.titles, std::vector<std::string>{"Save Preset"});
        }
        ASSERT_EQ(proposals, std::vector<std::string>{"User Preset"});
        ASSERT_NE(presets->FindUserPreset("Warm"), nullptr);
        // The same name again: replaced once Yes is clicked.
        {
            CBoxScript boxes({CBoxScript::Type("Warm", &proposals), CBoxScript::Click(wxID_YES)});
            kp.KP_UpdatePar(instance.get(), 2, 900, nullptr);
            EXPECT_EQ(presets->RunSaveMenuCommand(alg, CPresetsManager::kCmdSavePreset), 0);
            EXPECT_TRUE(boxes.Done());
            EXPECT_EQ(boxes.titles, (std::vector<std::string>{"Save Preset", "Save Preset"}));
        }
        ASSERT_EQ(presets->UserPresets().size(), 1u);

        // Loaded while the board is off, the preset saved while it was on
        // connects it again.
        const SRect link = layout.Control("Toggle", kConnectivity);
        editor.Click(link.CenterX(), link.CenterY());
        ASSERT_EQ(editor.State(kConnectivity), 0.0);
        EXPECT_EQ(
            presets->RunLoadMenuCommand(
                alg, CPresetsManager::kCmdUserBase +
                         static_cast<long>(presets->FindUserPreset("Warm")->GetPresetIndex())),
            0);
        EXPECT_NEAR(editor.State(2), 900.0, 0.5);
        EXPECT_EQ(editor.State(kConnectivity), 1.0);
        for (int waited = 0; waited < 10000 && editor.State(kLink) != 1.0; waited += 100)
            editor.Idle(100);
        EXPECT_EQ(editor.State(kLink), 1.0);

        // A delete asks first: No keeps the preset, Yes deletes it.
        const long deleteWarm = CPresetsManager::kCmdDeleteBase;
        {
            CBoxScript boxes({CBoxScript::Click(wxID_NO)});
            EXPECT_EQ(presets->RunLoadMenuCommand(alg, deleteWarm), eUserCanceled);
            EXPECT_EQ(boxes.titles, std::vector<std::string>{"Delete User Preset"});
        }
        EXPECT_NE(presets->FindUserPreset("Warm"), nullptr);
        {
            CBoxScript boxes({CBoxScript::Click(wxID_YES)});
            EXPECT_EQ(presets->RunLoadMenuCommand(alg, deleteWarm), 0);
            EXPECT_TRUE(boxes.Done());
        }
        EXPECT_EQ(presets->FindUserPreset("Warm"), nullptr);
    }
}

// "Full Reset - Process Only" keeps what the System Configuration dialog
// sets (analog input, sample rate, the serial-audio word, the clock and
// the codec set-up), each set away from its reset value first, and no full
// reset of the chip follows its load from the tool bar's Next.
TEST_F(EditorSession, ProcessOnlyKeepsTheSystemSetUp) {
    const CScratchConfig config("dulm_process_only");
    {
        EditorView editor(kp, *instance, layout);
        std::vector<int> setUp = {86, 88, 114, 115};
        for (int p = 165; p <= 176; ++p)
            setUp.push_back(p);
        std::vector<double> set;
        for (int p : setUp) {
            const int state = editor.State(p) == 0.0 ? 1 : 0;
            kp.KP_UpdatePar(instance.get(), p, state, nullptr);
            set.push_back(editor.State(p));
        }
        Connect(editor);
        editor.Idle(300);
        auto* gui = static_cast<CStandardGUI_X*>(instance->gui);
        kp.KP_UpdatePar(instance.get(), 2, 700, nullptr);
        const size_t from = dulmtest::ChipWrites(Log()).size();
        const SRect next = layout.Button("Next");
        editor.Click(next.CenterX(), next.CenterY());
        editor.Idle(500);
        ASSERT_EQ(gui->GetAlg()->GetPresetsManager()->GetCurrentPreset().GetPresetName(),
                  "Full Reset - Process Only");
        EXPECT_NE(editor.State(2), 700.0); // a processing value is reset
        for (size_t i = 0; i < setUp.size(); ++i)
            EXPECT_EQ(editor.State(setUp[i]), set[i]) << setUp[i];
        EXPECT_EQ(CountWrites(WritesFrom(Log(), from), "00 C5 00"), 0u); // no chip reset
    }
}

} // namespace
