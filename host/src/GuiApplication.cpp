#include "host/gui/GuiApplication.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/toplevel.h>

#include "foundation/KCStFile.h"
#include "foundation/KUEndingSignals.h"
#include "foundation/kvFMWx.h"
#include "host/Application.h"
#include "host/CmdLineOptions.h"
#include "host/PluginRunner.h"
#include "host/gui/PluginRunnerView.h"
#include "ui/KMWindowManager.h"

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <sys/stat.h>

// Xlib's macros come after every C++ header that they could break.
#include <X11/Xlib.h>

namespace {

class RigwellApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

bool toolkitStarted = false;

// SIGINT, SIGTERM or SIGHUP end the session as closing the main window does,
// whatever box is open: the box ends as cancelled, the loops return, and the
// normal shutdown follows. The hook stays to the end of the process, so
// that further signals of the three, in any mix, during the shutdown (and
// after it, while the process ends) end it once, with the session saved.
// The same signal a second time ends the program at once, leaving no
// temporary file of a write under way behind (the one ending-signal
// handler's work when the hook lets the signal go).
const int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t quitSignalsSeen[std::size(kQuitSignals)] = {};

bool OnQuitSignal(int signal) noexcept {
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (kQuitSignals[i] != signal)
            continue;
        if (quitSignalsSeen[i])
            return false;
        quitSignalsSeen[i] = 1;
        KMSignalQuit();
        return true;
    }
    return false; // any other ending signal ends the program
}

void CatchQuitSignals() {
    // A windowed program started in the background of a script (which
    // ignores SIGINT) still closes on the three: they get the one handler
    // like the other ending signals.
    for (int signal : kQuitSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
            current.sa_handler == SIG_IGN)
            ::signal(signal, SIG_DFL);
    }
    kvEnding::AddEndingHook(&OnQuitSignal);
}

// A connection of our own to the display, held until the toolkit has its
// own: an X server whose last client leaves resets itself, and a toolkit
// connecting during that reset finds no display.
class DisplayHold {
public:
    DisplayHold() : display(XOpenDisplay(nullptr)) {}
    ~DisplayHold() {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;
    bool IsOpen() const { return display != nullptr; }

private:
    Display* display;
};

// Without a desktop session bus (a virtual display, a remote login) the
// desktop settings store cannot be reached, and every file chooser would
// say so on the terminal as it tries to save its own settings: they are
// then kept in memory for the session. A store the user named stays.
void KeepDesktopSettingsInMemoryWithoutABus() {
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (isSet("GSETTINGS_BACKEND") || isSet("DBUS_SESSION_BUS_ADDRESS"))
        return;
    struct stat info {};
    if (isSet("XDG_RUNTIME_DIR") &&
        ::stat((std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus").c_str(), &info) == 0 &&
        S_ISSOCK(info.st_mode))
        return;
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

} // namespace

bool StartToolkit(const char* argv0) {
    if (toolkitStarted)
        return true;
    KeepDesktopSettingsInMemoryWithoutABus();
    // The toolkit reports a missing display in a dialog of its own: look
    // first, quietly, and keep the look's connection until the toolkit holds
    // one.
    const DisplayHold hold;
    if (!hold.IsOpen())
        return false;
    wxApp::SetInstance(new RigwellApp());
    int argc = 1;
    char* argv[] = {const_cast<char*>(argv0), nullptr};
    {
        // The toolkit's threads (GLib's main-context, bus and settings
        // workers) start here and keep the mask they start with: the ending
        // signals stay the main thread's.
        const kvEnding::KCEndingSignalsHeld held;
        if (!wxEntryStart(argc, argv)) {
            wxEntryCleanup();
            return false;
        }
        if (!wxTheApp->CallOnInit()) {
            wxEntryCleanup();
            return false;
        }
    }
    // The file and folder dialogs (WAV files, plug-in folders, preferences).
    if (kvFM::GetDialogService() == nullptr)
        kvFM::InstallWxDialogService();
    toolkitStarted = true;
    return true;
}

bool IsToolkitStarted() {
    return toolkitStarted;
}

void StopToolkit() {
    if (!toolkitStarted)
        return;
    toolkitStarted = false;
    wxTheApp->OnExit();
    wxEntryCleanup();
}

void KCIdleTimer::YourCallbackFunc() {
    owner.Idle();
}

bool IsQuitRequested() {
    return KMIsQuitRequested();
}

KTErr StartGuiSession(KCPluginRunner& runner) {
    // A signal during the start ends the boxes the start shows and the loop
    // before it runs (a program started in the background of a script
    // ignores SIGINT until it says otherwise).
    KMPrepareSignalQuit();
    CatchQuitSignals();
    KTErr status = runner.Init();
    // With a view: the device menus and the default devices (the JACK
    // server's when one runs) come from the device list.
    if (status == eNoErr && !GetCmdLineOptions().exclusive)
        runner.ListAudioDevices();
    if (status == eNoErr)
        status = runner.StartSession();
    // A failed start is shut down too, with the handlers in place.
    return status;
}

KTErr RunGuiLoop(KCApplicationBase& owner, KCPluginRunnerViewBase& view) {
    KCIdleTimer timer(owner);
    timer.Start();
    const KTErr result = view.RunEventLoop();
    timer.Stop();
    // The handlers stay: the shutdown that follows saves the session.
    return result;
}

void RequestMainWindowToFront() {
    if (wxTheApp == nullptr)
        return;
    // Runs on the guard's thread: the window is looked up on the GUI thread,
    // so a request during shutdown finds nothing to raise.
    wxTheApp->CallAfter([] {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* top = dynamic_cast<wxTopLevelWindow*>(window);
            if (top != nullptr && top->IsShown() &&
                top->GetTitle().utf8_string() == KCPluginRunnerView::kMainWindowTitle) {
                top->Iconize(false);
                top->Raise();
                return;
            }
        }
    });
}
