// A deterministic corpus of batch files, good, damaged, random and
// hostile, taken apart into lines and options (the entry the libFuzzer
// target uses) and read as files under the sanitizers: nothing may crash,
// and what is no batch file is refused quickly.
#include "HostTestSupport.h"
#include "fuzz/ExerciseBatch.h"
#include "testsupport/Corpus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace {

const char kBatch[] = "-c -t -p /tmp\r\n"
                      "-c -n PQ5S raPI -p \"/tmp\" -o 'out put'\n"
                      "-c -s -x 3 -i 42 -bp -np\n"
                      "-c -b nested.txt\n";

// Parse errors are printed on standard output: not while the corpus runs.
class QuietOutput {
public:
    QuietOutput() : saved(std::cout.rdbuf(nullptr)) {}
    ~QuietOutput() {
        std::cout.rdbuf(saved);
        std::cout.clear();
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    std::streambuf* saved;
};

int Exercise(const std::string& text) {
    return ExerciseBatchText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

TEST(BatchCorpus, DamagedRandomAndHostileTextsNeverCrash) {
    QuietOutput quiet;
    EXPECT_EQ(Exercise(kBatch), 3) << "all but the nested batch parse";
    // One line of 10 MB, 100,000 short lines, unterminated quotes, a
    // line of 65,536 arguments, NUL bytes and invalid UTF-8.
    const std::string hostile[] = {
        "-c -p " + std::string(10u << 20, 'x') + "\n",
        [] {
            std::string many;
            for (int i = 0; i < 100000; ++i)
                many += "-c\n";
            return many;
        }(),
        "-c -p \"unterminated\n-c -f 'also\n",
        [] {
            std::string wide = "-c";
            for (int i = 0; i < 65536; ++i)
                wide += " -s";
            return wide + "\n";
        }(),
        std::string("-c -t\0-c -b x\n", 14),
        "-c -p \xC0\x80\xED\xA0\x80\xFF -n \xF8\x88\x80\x80\x80\n",
    };
    for (const std::string& text : hostile)
        Exercise(text);
    KCCorpusMutator mutator(20261212, {"\n", "\r\n", "\"", "'", " -b ", " -p ", " -n ", " -x ",
                                       std::string(1, '\0'), "\xC0\x80"});
    const auto exercise = [](const std::string& text) { return Exercise(text) > 0; };
    mutator.ReplayDamaged(kBatch, 2000, exercise);
    mutator.ReplayRandom(500, 128, "-c ", exercise);
}

TEST(BatchCorpus, HostileFilesAreRefusedQuickly) {
    ScratchFolder scratch;
    ReadHostileFilesQuickly(scratch.path, kBatch, [](const KSHostileFile& file) {
        std::string text;
        const KTErr status = ReadBatchFile(kvFM::KCStPath(file.path.string()), text);
        if (file.name == "sparse-2GB" || file.name == "folder" || file.name == "fifo") {
            EXPECT_NE(status, eNoErr) << file.name;
        }
        EXPECT_LE(text.size(), kMaxBatchFileBytes) << file.name;
    });
}
