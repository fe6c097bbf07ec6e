// The trace sink: debugger-style output and beeps. Trace text goes to the
// file named by QUORL_TRACE (appended), or to stderr; debugger output only
// to that file.
#pragma once

#include <functional>
#include <string_view>

namespace busgate {

void TraceWrite(std::string_view text);
// Debugger output: to the QUORL_TRACE file when it is set, nowhere
// otherwise, so the terminal stays quiet.
void DebugTrace(std::string_view text);
// An audible signal: the sound the windows installed (the display's bell),
// and the debugger output "Beep(<hz>,<ms>)".
void Beep(unsigned frequency, unsigned milliseconds);
// Installs the sound of a beep, called on the beeping thread; none: silent.
void SetBeepSound(std::function<void()> sound);

} // namespace busgate
