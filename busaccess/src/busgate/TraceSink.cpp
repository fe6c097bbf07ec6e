#include "busaccess/busgate/TraceSink.h"

#include "busaccess/MessageService.h"
#include "foundation/KUTrace.h"

#include <mutex>
#include <string>

namespace busgate {

namespace {

std::mutex& SoundMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& Sound() {
    static std::function<void()> sound;
    return sound;
}

} // namespace

void TraceWrite(std::string_view text) {
    busaccess::WriteTrace(text);
}

void DebugTrace(std::string_view text) {
    KUDebugTrace(text);
}

void Beep(unsigned frequency, unsigned milliseconds) {
    {
        std::lock_guard lock(SoundMutex());
        if (Sound())
            Sound()();
    }
    DebugTrace("Beep(" + std::to_string(frequency) + "," + std::to_string(milliseconds) + ")\n");
}

void SetBeepSound(std::function<void()> sound) {
    std::lock_guard lock(SoundMutex());
    Sound() = std::move(sound);
}

} // namespace busgate
