// Corpus tests of file readers: deterministic damage of seed inputs, and the
// usual hostile files made on disk (empty, cut short, a 2 GB sparse file, a
// 10 MB line, NUL bytes, invalid UTF-8, a folder, a named pipe). The same
// inputs feed a reader's libFuzzer entry.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Damages seeds a few edits at a time: a random byte, a cut, one of the
// `pieces` put in, or a stretch of the text repeated. The same seed number
// gives the same inputs on every run.
class KCCorpusMutator {
public:
    explicit KCCorpusMutator(uint32_t seed, std::vector<std::string> pieces = {})
        : random(seed), pieces(std::move(pieces)) {}

    size_t Below(size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random);
    }

    std::string Damage(std::string text) {
        for (size_t edits = 1 + Below(4); edits > 0; --edits) {
            const size_t at = Below(text.size() + 1);
            switch (Below(4)) {
            case 0:
                if (at < text.size())
                    text[at] = static_cast<char>(random());
                break;
            case 1:
                text.erase(std::min(at, text.size()), 1 + Below(8));
                break;
            case 2:
                if (!pieces.empty())
                    text.insert(at, pieces[Below(pieces.size())]);
                break;
            default:
                text.insert(at, text.substr(Below(text.size() + 1), Below(32)));
                break;
            }
        }
        return text;
    }

    // Random bytes, behind `head` when one is given.
    std::string Random(size_t maxSize, const std::string& head = {}) {
        std::string text = head;
        for (size_t n = Below(maxSize + 1); n > 0; --n)
            text += static_cast<char>(random());
        return text;
    }

    // Runs `exercise` on `rounds` damaged copies of `seed`; how many of
    // them it read (returned true for).
    template <typename Exercise>
    int ReplayDamaged(const std::string& seed, int rounds, Exercise exercise) {
        int read = 0;
        for (int round = 0; round < rounds; ++round)
            read += exercise(Damage(seed)) ? 1 : 0;
        return read;
    }

    // Runs `exercise` on `rounds` random inputs of up to `maxSize` bytes,
    // every other one behind `head`.
    template <typename Exercise>
    void ReplayRandom(int rounds, size_t maxSize, const std::string& head, Exercise exercise) {
        for (int round = 0; round < rounds; ++round)
            exercise(Random(maxSize, round % 2 ? head : std::string()));
    }

private:
    std::mt19937 random;
    std::vector<std::string> pieces;
};

// One hostile file on disk, named for messages.
struct KSHostileFile {
    std::string name;
    std::filesystem::path path;
};

// Makes the usual hostile files in `folder` from a good input of the
// reader's kind (`seed`): empty; the seed cut in half; the seed at the head
// of a 2 GB sparse file (almost nothing on disk); the seed with a 10 MB
// line behind it; the seed with NUL bytes and with invalid UTF-8 put in its
// middle; a folder and a named pipe in the file's place.
inline std::vector<KSHostileFile> MakeHostileFiles(const std::filesystem::path& folder,
                                                   const std::string& seed) {
    namespace fs = std::filesystem;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        const fs::path p = folder / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return KSHostileFile{name, p};
    };
    const std::string head = seed.substr(0, seed.size() / 2), tail = seed.substr(seed.size() / 2);
    std::vector<KSHostileFile> files = {
        write("empty", ""),
        write("truncated", head),
        write("sparse-2GB", seed),
        write("10MB-line", seed + std::string(10u << 20, 'x') + "\n"),
        write("nul-bytes", head + std::string(64, '\0') + tail),
        write("invalid-utf8", head + "\xC0\x80\xED\xA0\x80\xF8\x88\x80\x80\x80\xFF" + tail),
    };
    fs::resize_file(files[2].path, uint64_t(2) << 30);
    fs::create_directories(folder / "folder");
    files.push_back({"folder", folder / "folder"});
    if (mkfifo((folder / "fifo").c_str(), 0600) == 0)
        files.push_back({"fifo", folder / "fifo"});
    return files;
}

// Reads each of the usual hostile files with `read`; a file that takes
// five seconds or more fails the test.
template <typename Read>
void ReadHostileFilesQuickly(const std::filesystem::path& folder, const std::string& seed,
                             Read read) {
    for (const KSHostileFile& file : MakeHostileFiles(folder, seed)) {
        const auto start = std::chrono::steady_clock::now();
        read(file);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << file.name;
    }
}
