// Reads one file as WAV the ways the host does, and touches every sample it
// hands out, so that a sanitizer sees every bad access.
#pragma once

#include "audio/WavFile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The reader's status. At most `maxFrames` frames are read.
inline KTErr ExerciseWavFile(const std::string& path, int64_t maxFrames = 4096) {
    cWavFileRead file{kvFM::KCStPath(path)};
    if (!file.IsValid())
        return file.GetError();
    const int64_t frames = std::min(file.GetNumSamples(), maxFrames) + 3; // past the end too
    const int32_t channels = file.GetNumChans();
    std::vector<float> planar(size_t(frames * channels));
    file.ReadFramesAsFloat(0, frames, planar.data(), frames);
    file.ReadFramesAsFloat(std::max<int64_t>(file.GetNumSamples() - 1, 0), 2, planar.data(),
                           frames);
    KTUninitBuffer<unsigned char> raw;
    int64_t got = 0;
    if (file.ReadRawFrames(0, frames, raw, got) == eNoErr)
        file.ConvertRawFrames(raw.data(), got, planar.data(), frames);
    volatile float sum = 0.0f;
    for (float sample : planar)
        sum = sum + sample;
    return file.GetError();
}
