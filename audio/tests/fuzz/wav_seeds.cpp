// Writes the WAV reader's seed files with the project's own writer: every
// depth the host writes, one, two and six channels, the plain and the
// variant header; then the chunk walk's bound, a file with as many chunks
// before its data as the reader walks and one with one more.
//   wav_seeds FOLDER
#include "audio/WavFile.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool Write(const std::string& path, int32_t bits, int32_t channels, int32_t format,
           int64_t frames) {
    std::vector<float> planar(size_t(frames * channels));
    for (size_t i = 0; i < planar.size(); ++i)
        planar[i] = float(std::sin(double(i) * 0.3) * 0.9);
    cWavFileWrite w(path);
    w.SetBitDepth(bits);
    w.SetNumChans(channels);
    w.SetSampleRate(44100);
    w.SetFileFormat(format);
    w.SetNumSamples(frames);
    return w.SaveSampleDataFromFloat(planar.data()) == eNoErr && w.Close() == eNoErr;
}

std::vector<char> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file at path with empty chunks between its format and its data: the
// data chunk is the (chunks + 2)th chunk the reader walks.
bool WithChunksBeforeData(const std::string& path, const std::string& out, int chunks) {
    std::vector<char> bytes = Read(path);
    if (bytes.size() < 44)
        return false;
    std::vector<char> filler;
    for (int i = 0; i < chunks; ++i)
        filler.insert(filler.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    bytes.insert(bytes.begin() + 36, filler.begin(), filler.end());
    const uint32_t riff = uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i)
        bytes[size_t(4 + i)] = char((riff >> (8 * i)) & 0xFF);
    std::ofstream(out, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wav_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const int32_t bits : {16, 24, 32})
        for (const int32_t channels : {1, 2, 6})
            for (const int32_t format : {0, 1}) {
                const std::string name = folder + "/b" + std::to_string(bits) + "c" +
                                         std::to_string(channels) + "f" + std::to_string(format) +
                                         ".wav";
                if (!Write(name, bits, channels, format, 12)) {
                    std::fprintf(stderr, "wav_seeds: %s was not written\n", name.c_str());
                    return 1;
                }
            }
    // The reader walks at most 4096 chunks (kMaxChunksWalked, WavFile.cpp):
    // the format, 4094 empty chunks and the data are read; one more is not.
    const std::string base = folder + "/b16c2f0.wav";
    if (!WithChunksBeforeData(base, folder + "/chunks-4096.wav", 4094) ||
        !WithChunksBeforeData(base, folder + "/chunks-4097.wav", 4095) ||
        !Write(folder + "/empty.wav", 16, 2, 0, 0)) {
        std::fprintf(stderr, "wav_seeds: the chunk seeds were not written\n");
        return 1;
    }
    return 0;
}
