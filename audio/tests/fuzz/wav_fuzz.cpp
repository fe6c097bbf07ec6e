// libFuzzer entry of the WAV reader: each input becomes a file of its own.
#include "ExerciseWav.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/wav_fuzz_" + std::to_string(getpid()) + ".wav";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    ExerciseWavFile(path);
    std::remove(path.c_str());
    return 0;
}
