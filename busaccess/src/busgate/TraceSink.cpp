#include "busaccess/busgate/TraceSink.h"

#include "busaccess/MessageService.h"
#include "foundation/KUTrace.h"
#include "foundation/KVProcess.h"

#include <string>

namespace busgate {

void TraceWrite(std::string_view text) {
    busaccess::WriteTrace(text);
}

void DebugTrace(std::string_view text) {
    KUDebugTrace(text);
}

void Beep(unsigned frequency, unsigned milliseconds) {
    // The process's one bell: the bus library rings the sound its logger
    // module installed.
    kvProcess::RingBell();
    DebugTrace("Beep(" + std::to_string(frequency) + "," + std::to_string(milliseconds) + ")\n");
}

void SetBeepSound(std::function<void()> sound) {
    kvProcess::SetBellSound(std::move(sound));
}

} // namespace busgate
