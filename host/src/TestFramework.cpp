/*
 * Compares a rendered WAV file with a reference file, prints the test's result lines and keeps a
 * process-id file. CompareWithReference checks that both files open, that they match in sample
 * rate, length and channels, and that the input holds no NaN or infinity. CompareAudioFiles then
 * reads both files piece by piece and feeds each channel into a KCDifferenceLevelsSum. That sum
 * keeps a channel's peak difference level in dB, its position, and a mean in which exactly equal
 * samples count at a floor level. Problems with a file go to standard error through
 * PrintFileProblem; results go to standard output with numbers in the C locale.
 */
#include "host/TestFramework.h"

#include "audio/KCAudioFileSampleSource.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KUUtils.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Frame counts may differ by up to this many before the files are refused as different lengths;
// the comparison then covers only the shorter length.
constexpr int64_t kMaxFrameDifference = 32;
// Added to every difference before log10 so that zero never reaches it. 20*log10 of this value,
// about -200, is the level an exact match counts as.
constexpr float kLevelFloor = 0.0000000001f;

// Writes text without formatting, so any '%' in it is printed as it is, then flushes standard
// output.
void PrintOut(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// printf to standard output with numbers in the "C" locale, whatever the
// process locale is.
void PrintC(const char* format, ...) {
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // If newlocale fails, the thread's current locale stays in use for the print.
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(0);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
    if (c) {
        // The previous locale is restored before the C locale is freed, so the thread is never
        // left using a freed locale.
        uselocale(previous);
        freelocale(c);
    }
}

// Whether two files' lengths (within 32 frames) and channel counts allow a
// comparison; prints the comparison's line when they do not.
bool ShapesMatch(int64_t outputFrames, int64_t referenceFrames, int32_t outputChannels,
                 int32_t referenceChannels) {
    // The length is checked first, so files that differ in both length and channels report only
    // the length.
    if (std::llabs(outputFrames - referenceFrames) > kMaxFrameDifference) {
        PrintC("Error comparing files, files size does not match source : %d  reference : %d .\n",
               static_cast<int>(outputFrames), static_cast<int>(referenceFrames));
        return false;
    }
    if (outputChannels != referenceChannels) {
        PrintOut("Error comparing files, files number of channels does not match.   \n");
        return false;
    }
    return true;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

// Each listener is called in list order with the same text; the three Broadcast methods differ
// only in which callback they call.
void KCTestBase::Broadcaster::BroadcastTestStart(const std::string& text) {
    for (Listener* listener : listeners)
        listener->OnTestStart(text);
}

void KCTestBase::Broadcaster::BroadcastTestResult(const std::string& text) {
    for (Listener* listener : listeners)
        listener->OnTestResult(text);
}

void KCTestBase::Broadcaster::BroadcastMessage(const std::string& text) {
    for (Listener* listener : listeners)
        listener->OnMessage(text);
}

// The status's name followed by its number in parentheses.
std::string StatusText(KTErr status) {
    return std::string(KTErrName(status)) + " (" + std::to_string(status) + ")";
}

std::string TestAnnouncementLine(const std::string& shortName, const std::string& fileBase,
                                 KCFourCC type, KCFourCC subType) {
    return "Name: " + Quoted(shortName) + ", File: " + Quoted(fileBase) + ", [" +
           FourCCToString(type) + ", " + FourCCToString(subType) + "]\n";
}

std::string TestResultLine(const std::string& shortName, KTErr status) {
    if (status == eNoErr)
        return "\tOK loading plug-in: " + shortName + "\n";
    return "\tERROR loading plug-in: " + shortName + "\n\t" + StatusText(status) + "\n";
}

std::string VerdictLine(KTErr status) {
    if (status == eNoErr)
        return "\t*** OK    ***\n";
    return "\t*** ERROR *** err = " + StatusText(status) + "\n";
}

std::string ComponentListLine(const std::string& shortName, KCFourCC type, KCFourCC subType) {
    return "Name: " + Quoted(shortName) + ", compType: " + Quoted(FourCCToString(type)) +
           ", subType: " + Quoted(FourCCToString(subType)) + "\n";
}

// A failed status reports only the output file, without the CPU line.
std::string CancellationReport(const std::string& testIndex, KTErr status,
                               const std::string& outputPath, const std::string& cpuLine) {
    if (status == eNoErr)
        return "TestIndex:" + testIndex + "\n\tOutput file: " + KUShownName(outputPath) + "\n" +
               cpuLine;
    return "TestIndex:" + testIndex + "\n\ttError Output file: " + KUShownName(outputPath) + "\n";
}

// Adds count samples of one channel and returns the index of the first non-finite sample in an
// unequal pair, or -1. A block where every pair is equal and finite goes whole to AddCancelled
// with no log10. Otherwise an equal finite pair counts at the floor level, and any other pair adds
// 20*log10(|difference|+1e-10) to sum: a difference of 0.001 gives about -60. On a non-finite
// sample the function returns mid-loop, so samples before it stay in the totals.
int64_t KCDifferenceLevelsSum::Add(const float* output, const float* reference, int64_t count) {
    static const float floorLevel = 20.0f * std::log10(kLevelFloor);
    // Cancelled samples are the usual case: they are counted, not summed.
    // Equal infinities are no cancellation.
    int64_t same = 0;
    for (int64_t i = 0; i < count; ++i)
        same += (output[i] == reference[i]) & (std::fabs(output[i]) <= FLT_MAX);
    if (same == count) {
        AddCancelled(count);
        return -1;
    }
    for (int64_t i = 0; i < count; ++i, ++samples) {
        float level = floorLevel;
        if (output[i] == reference[i] && std::isfinite(output[i])) {
            ++equal;
        } else {
            if (!std::isfinite(output[i]) || !std::isfinite(reference[i]))
                return i;
            const float difference = output[i] - reference[i];
            const float magnitude = std::fabs(difference) + kLevelFloor;
            level = 20.0f * std::log10(magnitude);
            sum += double(level);
        }
        // The strict > keeps the earliest position among equal peak levels. samples counts across
        // every Add and AddCancelled call, so the position is an index into the whole channel.
        if (level > levels.peak) {
            levels.peak = level;
            levels.position = static_cast<int32_t>(samples);
        }
    }
    return -1;
}

// A cancelled block's candidate peak is the floor level at the block's first sample. It replaces
// the peak only when it is higher, and an empty block changes neither the peak nor the counts.
void KCDifferenceLevelsSum::AddCancelled(int64_t count) {
    static const float floorLevel = 20.0f * std::log10(kLevelFloor);
    if (count > 0 && floorLevel > levels.peak) {
        levels.peak = floorLevel;
        levels.position = static_cast<int32_t>(samples);
    }
    equal += count;
    samples += count;
}

KSDifferenceLevels KCDifferenceLevelsSum::Result() const {
    static const double floorLevel = double(20.0f * std::log10(kLevelFloor));
    KSDifferenceLevels result = levels;
    // The mean is in dB over all samples: equal samples count as the floor and the rest as their
    // summed levels. For example, 3 equal samples and one at -60 give (3*-200 - 60)/4 = -165. With
    // no samples the mean is left as levels holds it.
    if (samples > 0)
        result.mean = float((double(equal) * floorLevel + sum) / double(samples));
    return result;
}

// A count of zero or less adds nothing, giving the result of an empty sum.
KSDifferenceLevels ComputeDifferenceLevels(const float* output, const float* reference,
                                           int64_t count) {
    KCDifferenceLevelsSum levels;
    if (count > 0)
        levels.Add(output, reference, count);
    return levels.Result();
}

// The files must agree in channel count and be within kMaxFrameDifference frames of each other;
// only the shorter length is compared. On any mismatch, read failure or non-finite sample it
// prints a line and returns false. Otherwise it prints the peak and position of the channel with
// the highest peak, and the highest channel mean, and returns true.
bool CompareAudioFiles(KCAudioFileSampleSource& output, KCAudioFileSampleSource& reference) {
    const int64_t outputFrames = output.GetLength();
    const int64_t referenceFrames = reference.GetLength();
    const int32_t channels = output.GetReader() ? output.GetReader()->GetNumChans() : 0;
    const int32_t referenceChannels =
        reference.GetReader() ? reference.GetReader()->GetNumChans() : 0;
    if (!ShapesMatch(outputFrames, referenceFrames, channels, referenceChannels))
        return false;
    if (outputFrames == 0 || referenceFrames == 0) {
        PrintOut("Error comparing files,file data not valid. \n");
        return false;
    }
    const int64_t length = std::min(outputFrames, referenceFrames);
    // piece is also the stride between channels in the float buffers. ReadFrames and
    // ConvertRawFrames therefore receive piece as the per-channel size, even when the last piece
    // holds fewer frames.
    const int64_t piece = std::min<int64_t>(length, KCAudioFileSampleSource::kWindowFrames);
    // The float pieces are made at the first piece that needs them: files
    // whose stored bytes agree throughout never do.
    std::vector<float> outputData, referenceData;
    const auto makeFloatPieces = [&] {
        outputData.resize(size_t(piece * channels));
        referenceData.resize(size_t(piece * channels));
    };
    std::vector<KCDifferenceLevelsSum> sums(size_t(std::max(channels, 0)));
    // Integer files of one format whose stored bytes agree hold equal
    // samples: those pieces need no conversion.
    const cWavFileRead& outputReader = *output.GetReader();
    const cWavFileRead& referenceReader = *reference.GetReader();
    // Raw bytes are compared only for integer data of one bit depth; float data always goes
    // through ReadFrames.
    const bool sameStorage = !outputReader.IsFloatData() && !referenceReader.IsFloatData() &&
                             outputReader.GetBitDepth() == referenceReader.GetBitDepth();
    // The output's bit depth is used, which equals the reference's whenever sameStorage holds.
    const size_t frameBytes = size_t(channels) * size_t(outputReader.GetBitDepth() / 8);
    KTUninitBuffer<unsigned char> outputRaw, referenceRaw;
    for (int64_t start = 0; start < length; start += piece) {
        const int64_t frames = std::min(piece, length - start);
        KTErr status = eNoErr;
        if (sameStorage) {
            int64_t outputGot = 0, referenceGot = 0;
            status = output.ReadRawFrames(start, frames, outputRaw, outputGot);
            if (status == eNoErr)
                status = reference.ReadRawFrames(start, frames, referenceRaw, referenceGot);
            // A short raw read becomes eFMEndOfFile, so it fails like any other read error.
            if (status == eNoErr && (outputGot != frames || referenceGot != frames))
                status = eFMEndOfFile;
            // When a piece's bytes are equal throughout, it counts as cancelled in every channel
            // without conversion. A single differing byte sends the whole piece through conversion
            // and per-sample levels.
            if (status == eNoErr && std::memcmp(outputRaw.data(), referenceRaw.data(),
                                                size_t(frames) * frameBytes) == 0) {
                for (KCDifferenceLevelsSum& sum : sums)
                    sum.AddCancelled(frames);
                continue;
            }
            if (status == eNoErr) {
                makeFloatPieces();
                output.ConvertRawFrames(outputRaw.data(), frames, outputData.data(), piece);
                reference.ConvertRawFrames(referenceRaw.data(), frames, referenceData.data(),
                                           piece);
            }
        } else {
            makeFloatPieces();
            status = output.ReadFrames(start, frames, outputData.data(), piece);
            if (status == eNoErr)
                status = reference.ReadFrames(start, frames, referenceData.data(), piece);
        }
        if (status != eNoErr) {
            PrintOut("Error comparing files,file data not valid. \n");
            return false;
        }
        // The channels lie one after another at stride piece rather than interleaved.
        for (int32_t channel = 0; channel < channels; ++channel) {
            const float* out = outputData.data() + channel * piece;
            const float* ref = referenceData.data() + channel * piece;
            const int64_t bad = sums[size_t(channel)].Add(out, ref, frames);
            if (bad >= 0) {
                // Add stops at the first pair where either value is not finite. If the output
                // value there is finite, the bad value is in the reference.
                const bool inReference = std::isfinite(out[bad]);
                PrintC("Error comparing files, the %s file holds a NaN or infinite sample: channel "
                       "%d, sample %lld.\n",
                       inReference ? "reference" : "output", int(channel),
                       static_cast<long long>(start + bad));
                PrintFileProblem((inReference ? referenceReader : outputReader).GetFilePath(),
                                 "a NaN or infinite sample at frame " +
                                     std::to_string(start + bad) + " of channel " +
                                     std::to_string(channel));
                return false;
            }
        }
    }
    KSDifferenceLevels result;
    // The peak and position are taken together from the channel with the highest peak; the mean is
    // the highest of the channel means, so they may come from different channels.
    for (const KCDifferenceLevelsSum& sum : sums) {
        const KSDifferenceLevels levels = sum.Result();
        if (levels.peak > result.peak) {
            result.peak = levels.peak;
            result.position = levels.position;
        }
        result.mean = std::max(result.mean, levels.mean);
    }
    PrintC("\tCancellation Test Results:\t%f\t%f\t%d\n", double(result.peak), double(result.mean),
           static_cast<int>(result.position));
    return true;
}

// Checks in order that the file exists, that it can be read, its sample rate and that it is not
// empty, and returns the first reason found. An empty string means the file passed all four
// checks.
std::string WavFileProblem(const kvFM::KCStPath& path, int32_t sessionRate) {
    KTErr status = eNoErr;
    if (!path.IsValid(status) || !path.IsExist())
        return "no such file";
    const cWavFileRead file(path);
    if (!file.IsValid())
        return file.GetProblem().empty() ? "cannot be read" : file.GetProblem();
    if (file.GetSampleRate() != sessionRate)
        return "sample rate " + std::to_string(file.GetSampleRate()) + " Hz, expected " +
               std::to_string(sessionRate) + " Hz";
    // Nothing to render or to compare with.
    if (file.GetNumSamples() == 0)
        return "no frame in its data (an empty WAV file)";
    return std::string();
}

// Prints the program's prefix, the file's name and the problem on one line of standard error, then
// flushes it.
void PrintFileProblem(const kvFM::KCStPath& path, const std::string& problem) {
    // A name that is not UTF-8 (or holds control bytes) is shown escaped.
    std::fprintf(stderr, "rigwell: %s: %s\n", KUShownName(path.GetNativePathString()).c_str(),
                 problem.c_str());
    std::fflush(stderr);
}

// Prints the reader's shortfall only when it has one.
void TellShortfall(const cWavFileRead& file) {
    if (const std::string shortfall = file.GetShortfall(); !shortfall.empty())
        PrintFileProblem(file.GetFilePath(), shortfall);
}

namespace {

// Why the reference cannot be compared with the output, on standard error
// (the comparison prints its own line): its length, its channel count, or
// no frame at all. Empty when it can.
std::string ReferenceMismatch(const KCAudioFileSampleSource& output,
                              const KCAudioFileSampleSource& reference) {
    // For example, plural(1, "frame") gives "1 frame" and plural(3, "frame") gives "3 frames".
    const auto plural = [](int64_t n, const char* unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    const int32_t channels = output.GetReader()->GetNumChans();
    const int32_t referenceChannels = reference.GetReader()->GetNumChans();
    const int64_t frames = output.GetLength(), referenceFrames = reference.GetLength();
    // The same tests as ShapesMatch and the empty check in CompareAudioFiles, worded for standard
    // error, with an empty reference reported first.
    if (referenceFrames == 0)
        return "no frame in its data (an empty WAV file)";
    if (std::llabs(frames - referenceFrames) > kMaxFrameDifference)
        return plural(referenceFrames, "frame") + ", the output has " + plural(frames, "frame");
    if (channels != referenceChannels)
        return plural(referenceChannels, "channel") + ", the output has " +
               plural(channels, "channel");
    return std::string();
}

} // namespace

// Returns eFMOpenFailed at once when the render failed. Otherwise it checks the reference, then
// the output, and prints the first reason they cannot be compared. It returns eFMOpenFailed for a
// file that cannot be read, eFMWrongParameters for a reference at another sample rate, and
// eGenericErr for a shape mismatch, a non-finite input sample or a failed comparison.
KTErr CompareWithReference(KTErr status, const kvFM::KCStPath& output,
                           const kvFM::KCStPath& reference, int32_t sessionRate,
                           const KCAudioFileSampleSource* input) {
    if (status != eNoErr)
        return eFMOpenFailed;
    // Both files are read only by the comparison, piece by piece.
    KCAudioFileSampleSource referenceFile(reference, KCAudioFileSampleSource::KSPositionedReads{});
    if (!referenceFile.IsValid()) {
        PrintFileProblem(reference, WavFileProblem(reference, sessionRate));
        return eFMOpenFailed;
    }
    // A shortfall is printed but does not stop the comparison.
    TellShortfall(*referenceFile.GetReader());
    if (referenceFile.GetReader()->GetSampleRate() != sessionRate) {
        PrintFileProblem(reference, WavFileProblem(reference, sessionRate));
        return eFMWrongParameters;
    }
    KCAudioFileSampleSource outputFile(output, KCAudioFileSampleSource::KSPositionedReads{});
    if (!outputFile.IsValid()) {
        // The render wrote it; a file that cannot be read back now, or that
        // looks right again when asked, was moved or replaced meanwhile (its
        // folder swapped, say): said so, never a name with nothing after it.
        std::string why = WavFileProblem(output, sessionRate);
        if (why.empty())
            why = "cannot be read back: it was moved or replaced after it was written";
        PrintFileProblem(output, why);
        return eFMOpenFailed;
    }
    if (const std::string mismatch = ReferenceMismatch(outputFile, referenceFile);
        !mismatch.empty()) {
        PrintFileProblem(reference, mismatch);
        // Called only to print its line on standard output: with any mismatch, it returns false
        // before reading any sample data.
        CompareAudioFiles(outputFile, referenceFile); // its line: no comparison made
        return eGenericErr;
    }
    // A NaN or infinity in the input makes every comparison meaningless.
    if (const int64_t bad = input ? input->GetFirstNonFiniteFrame() : -1; bad >= 0) {
        PrintC("Error comparing files, the input file holds a NaN or infinite sample: sample "
               "%lld.\n",
               static_cast<long long>(bad));
        if (input->GetReader())
            PrintFileProblem(input->GetReader()->GetFilePath(),
                             "a NaN or infinite sample at frame " + std::to_string(bad));
        return eGenericErr;
    }
    return CompareAudioFiles(outputFile, referenceFile) ? eNoErr : eGenericErr;
}

namespace {

// The process-id file, in the user's temporary folder.
constexpr char kProcessIdFile[] = "rigwell.pId";
// Its place in the registry of the files an ending removes: it goes at the
// end of the process, by a signal too, unless another run has written its
// own there since.
kvEnding::KCTempFileEntry& ProcessIdEntry() {
    // Allocated once and never deleted, so the entry is not destroyed along with the other static
    // objects at exit.
    static kvEnding::KCTempFileEntry* entry = new kvEnding::KCTempFileEntry;
    return *entry;
}

} // namespace

// Writes this process's id as decimal text into the user's temporary folder and registers the file
// for removal when the process ends. Failing to find the folder or to write the file returns that
// status before any registration; otherwise the result is Keep's.
KTErr WriteProcessIdFile() {
    int folder = -1;
    std::string folderText;
    kvFM::KTFileResult result = kvFM::UserTemporaryFolder(folder, folderText);
    // A new file beside it takes its place, made through the folder's
    // descriptor and the user's alone; whatever another user planted there
    // is never written through.
    const std::string text = std::to_string(::getpid());
    if (result.Ok())
        result = kvFM::WritePrivateFileAt(folder, kProcessIdFile, text.data(), text.size());
    if (!result.Ok())
        return result.status;
    return ProcessIdEntry().Keep(folder, kProcessIdFile, text.c_str());
}
