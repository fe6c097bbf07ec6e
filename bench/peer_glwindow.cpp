// The peer of rigwell's start and idle in bench_session: a minimal wx
// program with one OpenGL window (a frame holding a GL canvas, made the way
// our windows are made), which draws a two-coloured picture when painted and
// does nothing else. With --tick MS it also runs a timer of that period on
// its event loop, made as rigwell's idle timer is (a GLib timeout) and doing
// nothing: what such a timer alone costs an idle program.
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include <GL/gl.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

wxGLAttributes CanvasAttributes() {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().EndList();
    return attributes;
}

wxGLContextAttrs ContextAttributes() {
    wxGLContextAttrs attributes;
    attributes.PlatformDefaults().CompatibilityProfile().EndList();
    return attributes;
}

class Canvas : public wxGLCanvas {
public:
    explicit Canvas(wxWindow* parent)
        : wxGLCanvas(parent, CanvasAttributes()), attributes_(ContextAttributes()),
          context_(this, nullptr, &attributes_) {
        Bind(wxEVT_PAINT, &Canvas::Paint, this);
    }

private:
    void Paint(wxPaintEvent&) {
        wxPaintDC dc(this);
        SetCurrent(context_);
        const wxSize size = GetClientSize();
        glViewport(0, 0, size.x, size.y);
        glClearColor(0.1f, 0.1f, 0.12f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, size.x / 2, size.y / 2);
        glClearColor(0.2f, 0.4f, 0.6f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        SwapBuffers();
    }
    wxGLContextAttrs attributes_;
    wxGLContext context_;
};

unsigned gTickMs = 0; // 0: no timer

gboolean Tick(gpointer) {
    return G_SOURCE_CONTINUE;
}

class PeerApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame =
            new wxFrame(nullptr, wxID_ANY, "Peer GL window", wxDefaultPosition, wxSize(800, 600));
        new Canvas(frame);
        frame->Show();
        if (gTickMs > 0)
            g_timeout_add_full(G_PRIORITY_DEFAULT, gTickMs, &Tick, nullptr, nullptr);
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(PeerApp);

namespace {

// The period of --tick MS (or --tick=MS), `text` being nothing when the
// option ends the arguments; 0, said on stderr, when it is not one of 1 to
// 60000 ms.
unsigned TickPeriod(const char* text) {
    char* end = nullptr;
    const long ms = text != nullptr ? std::strtol(text, &end, 10) : 0;
    if (text != nullptr && end != text && *end == '\0' && ms >= 1 && ms <= 60000)
        return static_cast<unsigned>(ms);
    if (text == nullptr)
        std::fprintf(stderr, "peer_glwindow: --tick wants a period of 1 to 60000 ms after it\n");
    else
        std::fprintf(stderr, "peer_glwindow: --tick wants a period of 1 to 60000 ms, not \"%s\"\n",
                     text);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // --tick MS is ours, wherever it stands: taken out before the toolkit
    // sees the arguments (it would pass over one it does not know, and the
    // peer would run without its timer).
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if (std::strcmp(argv[i], "--tick") == 0) {
            value = i + 1 < argc ? argv[++i] : nullptr;
        } else if (std::strncmp(argv[i], "--tick=", 7) == 0) {
            value = argv[i] + 7;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        gTickMs = TickPeriod(value);
        if (gTickMs == 0)
            return 2;
    }
    argv[kept] = nullptr;
    return wxEntry(kept, argv);
}
