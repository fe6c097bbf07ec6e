// What the process holds once, whichever of its modules asks. The host, the
// plug-in and its editor module, the GUI library, the bus library and its
// logger module, the bridge library: each carries its own copy of the
// foundation (what a module owns stays its own: its resources, its
// preferences), and every copy reaches these through the one shared library
// libkvprocess.so, which each shipped object links and finds beside itself
// ($ORIGIN) or in the build's folder. The dynamic linker maps it once per
// process, whatever loads it first. The ending signals' handler and the
// registry of temporary files (KUEndingSignals.h) are there too.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// What libkvprocess.so exports; everything else in it stays hidden.
#ifndef KV_PROCESS_API
#define KV_PROCESS_API __attribute__((visibility("default")))
#endif

namespace kvFM {
class KCDialogService;
}

namespace kvProcess {

// The trace's lock: a call's text is written whole and in order, whichever
// module writes it.
KV_PROCESS_API std::mutex& TraceLock();

// True the first time the process is told `line` (the trace's lines said
// once), false ever after.
KV_PROCESS_API bool FirstTimeSaid(std::string_view line);

// Holds the temporary folder open on `fd` (its text `text`) for the rest of
// the process, so that a descriptor handed out stays valid while it is
// used: answers the descriptor already held for that very folder (and
// closes `fd`), or `fd`, held from now on.
KV_PROCESS_API int HoldFolder(int fd, const std::string& text);

// The file dialogs' service (not owned); null uninstalls. Set answers the
// previous one.
KV_PROCESS_API kvFM::KCDialogService* SetDialogService(kvFM::KCDialogService* service);
KV_PROCESS_API kvFM::KCDialogService* GetDialogService();
// Uninstalls `service` if it is the installed one (its module goes away).
KV_PROCESS_API void ForgetDialogService(kvFM::KCDialogService* service);

// The bell: the sound the windows installed (none: silent), rung on the
// ringing thread under the sound's lock.
KV_PROCESS_API void SetBellSound(std::function<void()> sound);
KV_PROCESS_API void RingBell();

} // namespace kvProcess
