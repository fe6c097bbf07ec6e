// Quitting from outside the windows: a request that ends every open modal
// box and every loop, and the wake-up through which a signal handler makes
// that request on the GUI thread.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/weakref.h>

#include "KMWindows.h"
#include "ui/KMWindowManager.h"

namespace {

bool quitRequested = false;
volatile std::sig_atomic_t quitSignalled = 0;
// The wake-up: the signal handler writes a byte, the toolkit's main context
// (which every loop turns, a native message box's too) reads it.
int wakeUpRead = -1;
volatile std::sig_atomic_t wakeUpWrite = -1;

// Keeps the modal dialogs that are open, so that a quit can end them; once
// quitting, a dialog that is about to open returns at once, as cancelled.
class OpenDialogs : public wxModalDialogHook {
public:
    void EndAll() {
        // The innermost first; ending one may end the loop of another.
        const std::vector<wxWeakRef<wxDialog>> open(dialogs.rbegin(), dialogs.rend());
        for (const wxWeakRef<wxDialog>& dialog : open)
            if (dialog)
                End(*dialog.get());
    }

protected:
    int Enter(wxDialog* dialog) override {
        if (KMIsQuitRequested())
            return wxID_CANCEL;
        dialogs.emplace_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        const auto it = std::find_if(dialogs.rbegin(), dialogs.rend(),
                                     [dialog](const auto& d) { return d.get() == dialog; });
        if (it != dialogs.rend())
            dialogs.erase(std::next(it).base());
    }

private:
    // A dialog in the toolkit's own modal loop ends through it; a native
    // message box runs the system dialog's loop, which ends with a response.
    static void End(wxDialog& dialog) {
        if (dialog.IsModal()) {
            dialog.EndModal(wxID_CANCEL);
            return;
        }
        GtkWidget* widget = dialog.GetHandle();
        if (widget != nullptr && GTK_IS_DIALOG(widget))
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    }

    std::vector<wxWeakRef<wxDialog>> dialogs;
};

OpenDialogs& Dialogs() {
    static OpenDialogs* dialogs = [] {
        auto* made = new OpenDialogs();
        made->Register();
        return made;
    }();
    return *dialogs;
}

gboolean OnWakeUp(gint fd, GIOCondition, gpointer) {
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    KMRequestQuit();
    return G_SOURCE_CONTINUE;
}

} // namespace

void KMRequestQuit() {
    quitRequested = true;
    Dialogs().EndAll();
    KMWindows::CancelTrackedPopup();
    KMWindows::EndAllLoops();
}

bool KMIsQuitRequested() {
    return quitRequested || quitSignalled != 0;
}

bool KMPrepareSignalQuit() {
    Dialogs(); // dialogs are followed from now on
    if (wakeUpRead >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (g_unix_fd_add(fds[0], G_IO_IN, &OnWakeUp, nullptr) == 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    wakeUpRead = fds[0];
    wakeUpWrite = fds[1];
    return true;
}

void KMSignalQuit() {
    const int savedErrno = errno;
    quitSignalled = 1;
    const int fd = wakeUpWrite;
    if (fd >= 0) {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
