// Draws into a GLX window as the toolkit's GL canvases do, for the test of
// the leak check with the GL driver (gl_check_test.sh): it makes a context
// on a window of the display, draws a shaded triangle (the software
// rasterizer compiles its shaders), reads the pixels back, and lets go of
// the context and the window, but not of the display, which stays open to
// the end as the toolkit's does. The GL library is opened at run time, as a
// plug-in would. Given "drop-pixels", the paint drops the buffer it read the
// pixels into.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSize = 64;

void* volatile gSink = nullptr;

// The GL functions the probe calls, from the library opened at run time.
struct GL {
    XVisualInfo* (*chooseVisual)(Display*, int, int*);
    GLXContext (*createContext)(Display*, XVisualInfo*, GLXContext, Bool);
    Bool (*makeCurrent)(Display*, GLXDrawable, GLXContext);
    void (*destroyContext)(Display*, GLXContext);
    void (*clear)(GLbitfield);
    void (*clearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*begin)(GLenum);
    void (*end)();
    void (*color3f)(GLfloat, GLfloat, GLfloat);
    void (*vertex2f)(GLfloat, GLfloat);
    void (*finish)();
    void (*readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
};

template <typename Function>
bool Bind(void* library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

bool Open(GL& gl) {
    void* glx = dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL);
    void* opengl = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
    return glx != nullptr && opengl != nullptr && Bind(glx, gl.chooseVisual, "glXChooseVisual") &&
           Bind(glx, gl.createContext, "glXCreateContext") &&
           Bind(glx, gl.makeCurrent, "glXMakeCurrent") &&
           Bind(glx, gl.destroyContext, "glXDestroyContext") && Bind(opengl, gl.clear, "glClear") &&
           Bind(opengl, gl.clearColor, "glClearColor") && Bind(opengl, gl.begin, "glBegin") &&
           Bind(opengl, gl.end, "glEnd") && Bind(opengl, gl.color3f, "glColor3f") &&
           Bind(opengl, gl.vertex2f, "glVertex2f") && Bind(opengl, gl.finish, "glFinish") &&
           Bind(opengl, gl.readPixels, "glReadPixels");
}

// Draws the triangle and reads it back; true when its middle is drawn.
__attribute__((noinline)) bool Paint(const GL& gl, bool dropPixels) {
    gl.clearColor(0, 0, 0, 1);
    gl.clear(GL_COLOR_BUFFER_BIT);
    gl.begin(GL_TRIANGLES);
    gl.color3f(1, 0, 0);
    gl.vertex2f(-1, -1);
    gl.color3f(0, 1, 0);
    gl.vertex2f(1, -1);
    gl.color3f(0, 0, 1);
    gl.vertex2f(0, 1);
    gl.end();
    gl.finish();
    auto* pixels = static_cast<unsigned char*>(std::malloc(kSize * kSize * 4));
    gl.readPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    const unsigned char* middle = pixels + (kSize / 2 * kSize + kSize / 2) * 4;
    const bool drawn = middle[0] != 0 || middle[1] != 0 || middle[2] != 0;
    gSink = pixels;
    gSink = nullptr;
    if (!dropPixels)
        std::free(pixels);
    return drawn;
}

// Overwrites the stack below the caller, where a copy of a dropped pointer
// could still be found.
__attribute__((noinline)) void ClearStack() {
    volatile char scratch[8192];
    for (char& c : const_cast<char(&)[8192]>(scratch))
        c = 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool dropPixels = argc > 1 && std::strcmp(argv[1], "drop-pixels") == 0;
    GL gl{};
    if (!Open(gl)) {
        std::fprintf(stderr, "the GL library could not be opened: %s\n", dlerror());
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("no display\n", stderr);
        return 2;
    }
    int attributes[] = {
        GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    XVisualInfo* visual = gl.chooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr) {
        std::fputs("no GL visual\n", stderr);
        return 2;
    }
    const Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes windowAttributes{};
    windowAttributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    const Window window = XCreateWindow(display, root, 0, 0, kSize, kSize, 0, visual->depth,
                                        InputOutput, visual->visual, CWColormap, &windowAttributes);
    GLXContext context = gl.createContext(display, visual, nullptr, True);
    if (context == nullptr || !gl.makeCurrent(display, window, context)) {
        std::fputs("no GL context\n", stderr);
        return 2;
    }
    const bool drawn = Paint(gl, dropPixels);
    ClearStack();
    gl.makeCurrent(display, None, nullptr);
    gl.destroyContext(display, context);
    XDestroyWindow(display, window);
    XFreeColormap(display, windowAttributes.colormap);
    XFree(visual);
    XSync(display, False);
    std::printf("%s\n", drawn ? "drew the triangle" : "the triangle is not drawn");
    return drawn ? 0 : 3;
}
