// xdrive: the window driver for scripts (the whole-system test, the
// README's pictures). Windows are named by their X id, which `wait` prints.
#include "xdrive/XDrive.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Printed by Usage whenever a command is unknown or its arguments do not fit; coordinates in all
// pointer commands are window-relative, as the last line says.
const char kUsage[] =
    "usage: xdrive COMMAND ...\n"
    "  probe                        exit 0 when the display opens\n"
    "  wm SECS                      exit 0 once a window manager runs\n"
    "  popup SECS                   exit 0 once a pop-up window (a menu) shows\n"
    "  wait [--prefix] TITLE SECS   print the id of the viewable window so titled\n"
    "  title WINDOW                 print the window's title\n"
    "  geometry WINDOW              print x y width height (root coordinates)\n"
    "  click WINDOW X Y             press and release button 1 there\n"
    "  drag WINDOW X1 Y1 X2 Y2      drag with button 1; prints the release time (ms)\n"
    "  keys KEYSYM...               press and release keys (X keysym names)\n"
    "  close WINDOW                 ask the window to close (WM_DELETE_WINDOW)\n"
    "  above WINDOW OTHER           exit 0 when WINDOW is stacked above OTHER\n"
    "  move WINDOW X Y              move the window there (root coordinates), raise it\n"
    "  snap WINDOW FILE.png         save the window's pixels\n"
    "  drawn WINDOW SECS            wait until the window shows more than one colour\n"
    "  layout-rect MODULE WHAT      print top left bottom right of the control led\n"
    "                               by parameter WHAT (a number), or of the tool-bar\n"
    "                               button named WHAT, in the module's editor layout\n"
    "Coordinates are relative to the window's top-left corner.\n";

// Misuse exits with 2 and failures exit with 1, so a script can tell a wrong call from a step that
// did not happen.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "xdrive: %s\n", message.c_str());
    return 1;
}

// Whether `done` holds within `seconds`, asked every 20 ms.
bool Within(long seconds, const std::function<bool()>& done) {
    // The loop runs seconds * 50 + 1 times, so with seconds 2 `done` is asked 101 times over about
    // two seconds of sleeps; 0 still asks once, and a negative count never asks and gives false.
    for (long tries = 0; tries <= seconds * 50; ++tries) {
        if (done())
            return true;
        usleep(20000);
    }
    return false;
}

// Base 0 also takes "0x" hex and leading-zero octal ("010" is 8). Trailing text such as "12px" is
// refused, and an empty string is refused explicitly because strtol leaves `end` on its
// terminating zero. `out` is written even when the answer is false.
bool Number(const std::string& text, long& out) {
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    const std::string command = args[0];
    args.erase(args.begin());

    // Layout-rect is answered before the display is opened, so it works without an X server.
    if (command == "layout-rect") {
        if (args.size() != 2)
            return Usage();
        std::string error;
        const auto rect = xdrive::LayoutRect(args[0], args[1], error);
        if (!rect)
            return Fail(error);
        std::printf("%d %d %d %d\n", (*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]);
        return 0;
    }

    // Every later command needs the display; probe only reports whether it opened.
    xdrive::Display display;
    if (command == "probe")
        return display.Ok() ? 0 : 1;
    if (!display.Ok())
        return Fail("cannot open the display");

    if (command == "popup" || command == "wm") {
        long seconds = 0;
        if (args.size() != 1 || !Number(args[0], seconds))
            return Usage();
        if (command == "popup")
            return Within(seconds, [&] { return !display.Popups().empty(); })
                       ? 0
                       : Fail("no pop-up window showed");
        return Within(seconds, [&] { return display.HasWindowManager(); })
                   ? 0
                   : Fail("no window manager runs");
    }

    if (command == "wait") {
        // "--prefix" counts only as the first argument after the command.
        const bool prefix = !args.empty() && args[0] == "--prefix";
        if (prefix)
            args.erase(args.begin());
        long seconds = 0;
        if (args.size() != 2 || !Number(args[1], seconds))
            return Usage();
        const xdrive::WindowId w =
            display.WaitForWindow(args[0], prefix, static_cast<double>(seconds));
        // A window id of 0 means nothing matching became viewable within the time.
        if (w == 0)
            return Fail("no window titled \"" + args[0] + "\" appeared");
        // The id is printed in decimal, a form that Number reads back when a script passes it to
        // the other commands.
        std::printf("%lu\n", w);
        return 0;
    }

    // Keys with no arguments falls through to the window parsing below and ends in Usage.
    if (command == "keys" && !args.empty())
        return display.Keys(args) ? 0 : Fail("unknown key or no XTest");

    long window = 0;
    // The window must be a positive number; a hex id such as 0x1a00003 is accepted too.
    if (args.empty() || !Number(args[0], window) || window <= 0)
        return Usage();
    const auto w = static_cast<xdrive::WindowId>(window);
    // Non-numeric arguments are skipped here. So "click W 10 x" leaves one number, fails the size
    // check and ends in Usage, while snap's file name is checked through args.size() instead.
    std::vector<long> n;
    for (size_t i = 1; i < args.size(); ++i) {
        long value = 0;
        if (Number(args[i], value))
            n.push_back(value);
    }

    if (command == "title" && args.size() == 1) {
        std::printf("%s\n", display.GetTitle(w).c_str());
        return 0;
    }
    if (command == "geometry" && args.size() == 1) {
        const auto g = display.GetGeometry(w);
        if (!g)
            return Fail("no such window");
        std::printf("%d %d %d %d\n", g->x, g->y, g->width, g->height);
        return 0;
    }
    if (command == "click" && n.size() == 2)
        return display.Click(w, int(n[0]), int(n[1])) ? 0 : Fail("no pointer events (XTest)");
    if (command == "drag" && n.size() == 4) {
        const int64_t released =
            display.DragTimed(w, int(n[0]), int(n[1]), int(n[2]), int(n[3]), 10);
        // DragTimed gives 0 when no pointer events could be sent; otherwise it gives the release
        // time that is printed.
        if (released == 0)
            return Fail("no pointer events (XTest)");
        std::printf("%lld\n", static_cast<long long>(released));
        return 0;
    }
    if (command == "above" && n.size() == 1)
        return display.IsAbove(w, static_cast<xdrive::WindowId>(n[0])) ? 0 : 1;
    if (command == "close" && args.size() == 1)
        return display.Close(w) ? 0 : Fail("cannot send to the window");
    if (command == "move" && n.size() == 2)
        return display.Move(w, int(n[0]), int(n[1])) ? 0 : Fail("the window did not move");
    if (command == "snap" && args.size() == 2) {
        const auto picture = display.Snap(w);
        if (!picture)
            return Fail("the window is not on the screen");
        std::string error;
        return xdrive::WritePng(*picture, args[1], error) ? 0 : Fail(error);
    }
    if (command == "drawn" && n.size() == 1) {
        // Snaps are polled until the pixels differ; a window that is not on the screen counts as
        // not drawn yet.
        const bool drawn = Within(n[0], [&] {
            const auto picture = display.Snap(w);
            return picture && !picture->IsUniform();
        });
        return drawn ? 0 : Fail("the window shows one colour only");
    }
    // Reached by any command whose argument count or numbers did not fit one of the branches.
    return Usage();
}
