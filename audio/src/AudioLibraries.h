// The audio system's libraries (PortAudio with its ALSA and JACK host APIs,
// PortMidi), loaded when a device is first used rather than at program
// start: a run that plays nothing (a command-line render, the program
// that hands over to the windowed one) never maps them.
//
// The library functions the engine calls are defined here and forward to
// the loaded library; while it cannot be loaded they answer as the library
// does when it is not initialised (an error status, no device, no text).
#pragma once

#include <string>

namespace KCAudioLibraries {

enum class Library { PortAudio, PortMidi, Alsa, Jack };

// Loads the library when it is not yet; whether it is loaded. Thread-safe.
bool Load(Library library);
// Why the library could not be loaded: the loader's message, "" once loaded.
std::string LoadError(Library library);

} // namespace KCAudioLibraries
