// A deterministic corpus of WAV files, good, damaged, random and hostile,
// read the ways the host reads them (the entry the libFuzzer target uses)
// under the sanitizers: nothing may crash, and what is no WAV file is
// refused quickly.
#include "TempFolder.h"
#include "fuzz/ExerciseWav.h"
#include "testsupport/Corpus.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string Text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> Frames(size_t bytes) {
    std::vector<unsigned char> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<unsigned char>(i * 37);
    return data;
}

// Files of every depth and of both formats, with chunks around the data,
// and the cases of the faults seen: a data chunk shorter than one frame,
// and headers followed by nothing but empty chunks.
std::vector<std::string> Seeds() {
    std::vector<std::string> seeds;
    for (const unsigned bits : {16u, 24u, 32u})
        for (const unsigned channels : {1u, 2u, 6u})
            seeds.push_back(Text(WavBytes::Riff()
                                     .Fmt(bits == 32 ? 3 : 1, channels, 44100, bits)
                                     .Id("LIST")
                                     .U32(3)
                                     .Raw({'a', 'b', 'c', 0})
                                     .Id("data")
                                     .U32(channels * bits / 8 * 5)
                                     .Raw(Frames(channels * bits / 8 * 5))
                                     .Done()));
    seeds.push_back(Text(WavBytes()
                             .Id("kvIR")
                             .U32(0)
                             .Id("ver1")
                             .Fmt(1, 2, 48000, 23)
                             .Id("data")
                             .U32(16)
                             .Raw(Frames(16))
                             .Done()));
    seeds.push_back(Text(WavBytes::Riff().Fmt(1, 2, 44100, 24).Id("data").U32(1).Raw({0}).Done()));
    seeds.push_back(Text(
        WavBytes::Riff().Fmt(1, 2, 44100, 16).Id("data").U32(0x7FFFFFFF).Raw(Frames(8)).Done()));
    seeds.push_back(Text(WavBytes().Id("RIFF").U32(0x80000000u).Id("WAVE").Raw(Frames(4096)).b));
    return seeds;
}

} // namespace

TEST(WavCorpus, TruncatedDamagedAndRandomFilesNeverCrash) {
    TempFolder tmp;
    const std::string path = tmp.File("corpus.wav");
    const auto exercise = [&](const std::string& bytes) {
        WriteBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        return ExerciseWavFile(path);
    };
    KCCorpusMutator mutator(20261212, {"RIFF", "WAVE", "fmt ", "data", "LIST", "kvIR", "ver1",
                                       std::string(4, '\0'), std::string(4, '\xFF')});
    const auto read = [&](const std::string& bytes) { return exercise(bytes) == eNoErr; };
    int taken = 0;
    for (const std::string& seed : Seeds()) {
        exercise(seed);
        for (size_t length = 0; length < std::min<size_t>(seed.size(), 128); ++length)
            exercise(seed.substr(0, length));
        taken += mutator.ReplayDamaged(seed, 150, read);
    }
    EXPECT_GT(taken, 0) << "some damaged files must still read";
    mutator.ReplayRandom(500, 96, std::string("RIFF\x24\0\0\0WAVEfmt ", 16), read);
}

TEST(WavCorpus, HostileFilesAreRefusedQuickly) {
    TempFolder tmp;
    ReadHostileFilesQuickly(tmp.path, Seeds().front(),
                            [](const KSHostileFile& file) { ExerciseWavFile(file.path.string()); });
}
