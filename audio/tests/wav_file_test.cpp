/*
 * Tests the WAV reader and writer classes and the chunk-size helper from outside: files are made
 * either through cWavFileWrite or byte by byte with the WavBytes builder, then read back with
 * cWavFileRead and compared sample by sample or byte by byte. Samples move between the tests and
 * the classes as planar floats, each channel's frames held together, which is the layout WriteWav
 * and ReadWav use. The reader parses the header when it is constructed, so validity, error code
 * and problem text are checked right after construction. Other tests run sox or call libsndfile to
 * check that those tools agree with the files both ways.
 */
#include "audio/WavFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "TempFolder.h"

#include <sndfile.h>

namespace {

// Calls the writer in a fixed order: depth, channels, rate, format, frame count, then one save of
// all the data and Close. The frame count is planar.size() / channels, so 2 * 44100 values at 2
// channels announce 44100 frames. Format 0 is the plain layout; 1 selects the variant whose file
// starts with "kvIR". The ASSERT macros return only from this helper, so the calling test goes on
// after a failure here.
void WriteWav(const std::string& path, int32_t bits, int32_t channels, int32_t rate,
              const std::vector<float>& planar, int32_t format = 0) {
    cWavFileWrite w(path);
    ASSERT_TRUE(w.IsValid());
    w.SetBitDepth(bits);
    w.SetNumChans(channels);
    w.SetSampleRate(rate);
    w.SetFileFormat(format);
    w.SetNumSamples(int64_t(planar.size()) / channels);
    ASSERT_EQ(w.SaveSampleDataFromFloat(planar.data()), eNoErr);
    ASSERT_EQ(w.Close(), eNoErr);
}

// Buffer is filled with -9 first, so any sample the reader leaves unwritten shows up as -9 instead
// of passing as silence; an invalid reader records a failure with its error and yields an empty
// vector.
std::vector<float> ReadWav(const std::string& path, cWavFileRead** keep = nullptr) {
    cWavFileRead r(path);
    EXPECT_TRUE(r.IsValid()) << r.GetError();
    if (!r.IsValid())
        return {};
    // One float per sample: frames times channels, planar.
    std::vector<float> out(size_t(r.GetNumSamples() * r.GetNumChans()), -9.0f);
    EXPECT_EQ(r.GetSampleDataAsFloat(out.data(), r.GetNumSamples()), eNoErr);
    return out;
}

// True only when the shell finds sox and `sox --version` exits with status 0; all output is
// discarded.
bool HaveSox() {
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

} // namespace

TEST(WavFile, OneSecondOfStereo16BitHasTheCanonicalHeader) {
    TempFolder tmp;
    const auto path = tmp.File("one.wav");
    // One second at 44100 Hz, both channels at 0.25.
    WriteWav(path, 16, 2, 44100, std::vector<float>(2 * 44100, 0.25f));
    const auto bytes = ReadBytes(path);
    // A 44-byte header plus 44100 frames of 2 channels at 2 bytes is 44 + 176400 = 176444.
    ASSERT_EQ(bytes.size(), 176444u);
    const std::vector<unsigned char> header = {
        0x52, 0x49, 0x46, 0x46, 0x34, 0xB1, 0x02, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
        0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1,
        0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x10, 0xB1, 0x02, 0x00};
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 44), header);
    // 8192 is 0x2000, stored low byte first, hence 0x00 then 0x20.
    EXPECT_EQ(bytes[44], 0x00); // 0.25 * 32768 = 8192
    EXPECT_EQ(bytes[45], 0x20);

    cWavFileRead r(path);
    ASSERT_TRUE(r.IsValid());
    EXPECT_EQ(r.GetNumSamples(), 44100);
    // 1024 frames of 4 bytes, the same value WavChunkBytes(16, 2) gives below.
    EXPECT_EQ(r.GetChunkBytes(), 4096);
    // The samples start right after the 44-byte header, with no chunk between "fmt " and "data".
    EXPECT_EQ(r.GetDataOffset(), 44);
}

TEST(WavFile, ChunkSizes) {
    // Expected results show the largest multiple of the frame size that fits 4096 bytes. A 24-bit
    // stereo frame is 6 bytes: 4096 / 6 = 682 whole frames, 682 * 6 = 4092. A 32-bit 10-channel
    // frame is 40 bytes: 102 * 40 = 4080.
    EXPECT_EQ(WavChunkBytes(24, 2), 4092); // 682 frames
    EXPECT_EQ(WavChunkBytes(16, 2), 4096);
    EXPECT_EQ(WavChunkBytes(32, 10), 4080);
    EXPECT_EQ(WavChunkBytes(8, 0), 0);
    // 4 bytes * 1025 = 4100, more than 4096, so no whole frame fits and the result is 0, as for
    // zero channels.
    EXPECT_EQ(WavChunkBytes(32, 1025), 0); // a frame wider than a chunk
    // A frame of INT32_MAX channels must also give 0.
    EXPECT_EQ(WavChunkBytes(32, INT32_MAX), 0);
}

TEST(WavFile, IntegerDepthsRoundTripBitExactAndClip) {
    TempFolder tmp;
    std::mt19937 rng(7);
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        // 2^15 or 2^23: the scale that maps an integer sample k to k / full.
        const double full = bits == 16 ? 32768.0 : 8388608.0;
        // Random integers over the whole range, so every float is exactly k / full and must come
        // back unchanged.
        std::uniform_int_distribution<int32_t> dist(int32_t(-full), int32_t(full - 1));
        std::vector<float> planar(2 * 5000);
        for (auto& v : planar)
            v = float(dist(rng) / full);
        // Edges: full scale, beyond full scale, and one step below zero.
        planar[0] = 1.0f;
        planar[1] = -1.0f;
        planar[2] = 1.5f;
        planar[3] = -3.0f;
        planar[4] = float(-1.0 / full);
        planar[5] = float(0.49 / full); // rounds to 0
        planar[6] = float(0.51 / full); // rounds to 1
        planar[7] = std::nanf("");      // written as 0
        const auto path = tmp.File("rt" + std::to_string(bits) + ".wav");
        WriteWav(path, bits, 2, 48000, planar);
        const auto back = ReadWav(path);
        ASSERT_EQ(back.size(), planar.size());
        // The largest positive code over full, e.g. 32767 / 32768 at 16 bits; 1.0 and 1.5 both
        // clip to it.
        const float maxPos = float((full - 1) / full);
        EXPECT_EQ(back[0], maxPos);
        // -1.0 is exactly the most negative code, -full, so it is kept; -3.0 clips to it.
        EXPECT_EQ(back[1], -1.0f);
        EXPECT_EQ(back[2], maxPos);
        EXPECT_EQ(back[3], -1.0f);
        EXPECT_EQ(back[4], float(-1.0 / full));
        EXPECT_EQ(back[5], 0.0f);
        EXPECT_EQ(back[6], float(1.0 / full));
        EXPECT_EQ(back[7], 0.0f);
        planar[7] = 0.0f;
        for (size_t i = 8; i < planar.size(); ++i)
            ASSERT_EQ(back[i], planar[i]) << i; // pass-through is bit-exact

        // Written again from what was read: the same bytes.
        const auto again = tmp.File("again.wav");
        // The floats that were read are written again and must give identical bytes, so integer to
        // float to integer is stable at both depths; "again.wav" is reused for each depth.
        WriteWav(again, bits, 2, 48000, back);
        EXPECT_EQ(ReadBytes(again), ReadBytes(path));
    }
}

TEST(WavFile, FloatDataAndTheVariantFormat) {
    TempFolder tmp;
    // 1.5 and -2.0 lie beyond full scale and 3e-8 is far below one 16-bit step; a float file keeps
    // all of them unchanged, as ReadWav shows below.
    const std::vector<float> planar = {0.1f, -0.7f, 1.5f, -2.0f, 3e-8f, 0.0f};
    const auto plain = tmp.File("float.wav");
    WriteWav(plain, 32, 2, 96000, planar);
    // Worked sizes for the expected header: the RIFF size 50 + data is 4 ("WAVE") + 26 (fmt header
    // and 18 bytes) + 12 ("fact") + 8 (data header); the byte rate is 96000 * 8 for 2 channels of
    // 4 bytes; the fact value 3 is 6 samples over 2 channels.
    auto bytes = ReadBytes(plain);
    // A tag other than PCM (3, IEEE float): an 18-byte format chunk whose
    // extension is empty, then a "fact" chunk with the frames per channel.
    const std::vector<unsigned char> header = WavBytes()
                                                  .Id("RIFF")
                                                  .U32(uint32_t(50 + planar.size() * 4))
                                                  .Id("WAVE")
                                                  .Id("fmt ")
                                                  .U32(18)
                                                  .U16(3)
                                                  .U16(2)
                                                  .U32(96000)
                                                  .U32(96000 * 8)
                                                  .U16(8)
                                                  .U16(32)
                                                  .U16(0)
                                                  .Id("fact")
                                                  .U32(4)
                                                  .U32(3)
                                                  .Id("data")
                                                  .U32(uint32_t(planar.size() * 4))
                                                  .b;
    // 8 bytes of RIFF header plus the 50 counted in its size gives 58 bytes before the samples.
    ASSERT_EQ(bytes.size(), 58 + planar.size() * 4);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 58), header);
    EXPECT_EQ(ReadWav(plain), planar);
    cWavFileRead plainReader(plain);
    EXPECT_EQ(plainReader.GetDataOffset(), 58);
    // Tag 3 makes the reader report float data.
    EXPECT_TRUE(plainReader.IsFloatData());
    // Other programs take it without a word of warning.
    if (HaveSox()) {
        // The redirections run left to right: standard error is sent to the pipe, then standard
        // output is discarded, so only soxi's warnings are captured.
        const std::string command = "soxi '" + plain + "' 2>&1 >/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string warnings;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            warnings += buffer;
        // pclose returns soxi's exit status; 0 means it accepted the file.
        EXPECT_EQ(pclose(pipe), 0);
        EXPECT_EQ(warnings, "");
    }

    const auto variant = tmp.File("variant.wav");
    // Format 1 selects the variant layout.
    WriteWav(variant, 32, 2, 96000, planar, 1);
    bytes = ReadBytes(variant);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "kvIR");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "ver1");
    // The format chunk starts at byte 12 here, as in a RIFF file, so byte 34 is the
    // bits-per-sample field, which the variant sets to 23 for float data.
    EXPECT_EQ(bytes[34], 23);
    cWavFileRead r(variant);
    ASSERT_TRUE(r.IsValid());
    // The reader reports 32 bits although the field holds 23.
    EXPECT_EQ(r.GetBitDepth(), 32);
    EXPECT_EQ(ReadWav(variant), planar);

    // The variant's 23 bits mean floats whatever the format tag says; any
    // tag but PCM with 32 bits too. (Tag 3 in a 16-byte format chunk with no
    // "fact" chunk is how earlier versions wrote float files.)
    const float f = 0.375f;
    std::vector<unsigned char> data(4);
    std::memcpy(data.data(), &f, 4);
    // Tag 1 with 23 bits, then tags 3 and 0 with 32 bits; each must read back 0.375, which a float
    // holds exactly, so equality is exact.
    for (unsigned tag : {1u, 3u, 0u}) {
        const auto marked = tmp.File("marked.wav");
        WriteBytes(marked, WavBytes::Riff()
                               .Fmt(tag, 1, 44100, tag == 1 ? 23 : 32)
                               .Id("data")
                               .U32(4)
                               .Raw(data)
                               .Done());
        EXPECT_EQ(ReadWav(marked), std::vector<float>{0.375f}) << tag;
    }
}

TEST(WavFile, ThirtyTwoBitPcmIsReadAsIntegers) {
    TempFolder tmp;
    // Format tag 1 with 32 bits: integers, scaled by 2^-31 like the 16- and
    // 24-bit forms by 2^-15 and 2^-23.
    const int32_t ints[] = {1, -1, INT32_MIN, INT32_MAX, 1 << 30, -(1 << 16)};
    // The integers are copied in the host's byte order.
    std::vector<unsigned char> data(sizeof ints);
    std::memcpy(data.data(), ints, sizeof ints);
    const auto path = tmp.File("pcm32.wav");
    WriteBytes(path, WavBytes::Riff()
                         .Fmt(1, 2, 44100, 32)
                         .Id("data")
                         .U32(uint32_t(data.size()))
                         .Raw(data)
                         .Done());
    cWavFileRead r(path);
    ASSERT_TRUE(r.IsValid());
    EXPECT_FALSE(r.IsFloatData());
    // Six 4-byte integers over 2 channels make 8-byte frames: 24 / 8 = 3 frames.
    EXPECT_EQ(r.GetNumSamples(), 3);
    // Planar: the left channel's three frames, then the right's.
    const std::vector<float> expected = {0x1p-31f, -1.0f, 0.5f, -0x1p-31f, 1.0f, -0x1p-15f};
    // Interleaved frames (1, -1), (INT32_MIN, INT32_MAX), (2^30, -2^16) split into left 1,
    // INT32_MIN, 2^30 giving 2^-31, -1, 0.5 and right -1, INT32_MAX, -2^16 giving -2^-31, 1.0,
    // -2^-15; INT32_MAX * 2^-31 is 1 - 2^-31, which rounds to 1.0 as a float.
    EXPECT_EQ(ReadWav(path), expected);
}

TEST(WavFile, ChunksAreWalkedByTheirHeaders) {
    TempFolder tmp;
    // A LIST chunk (odd size, padded) between "fmt " and "data" whose text
    // holds the bytes "data" and "fmt ".
    std::vector<unsigned char> list = {'I',  'N', 'F', 'O', 'd', 'a', 't', 'a', 0xFF,
                                       0xFF, 0,   0,   'f', 'm', 't', ' ', 9};
    const auto path = tmp.File("list.wav");
    // The list is 17 bytes, odd, so a pad byte follows and the reader has to skip 18. Inside it
    // "data" is followed by 0xFF 0xFF 0 0, which would read as a huge size if the reader scanned
    // for ids instead of walking chunk headers.
    WriteBytes(path, WavBytes::Riff()
                         .Fmt(1, 1, 22050, 16)
                         .Id("LIST")
                         .U32(uint32_t(list.size()))
                         .Raw(list)
                         .Raw({0})
                         .Id("data")
                         .U32(4)
                         .U16(0x4000)
                         .U16(0xC000)
                         .Done());
    cWavFileRead r(path);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    EXPECT_EQ(r.GetSampleRate(), 22050);
    // 4 data bytes of mono 16-bit samples are 2 frames.
    EXPECT_EQ(r.GetNumSamples(), 2);
    // 0x4000 is 16384 = 0.5 * 32768, and 0xC000 as a signed 16-bit value is -16384.
    EXPECT_EQ(ReadWav(path), (std::vector<float>{0.5f, -0.5f}));

    // A data size beyond the end of the file is clamped to what is there,
    // with a trailing partial frame ignored.
    const auto clamped = tmp.File("clamped.wav");
    // The header claims 0xFFFFFFF0 data bytes but only 6 follow; 16-bit stereo frames are 4 bytes,
    // so one frame (0x4000, 0x2000 giving 0.5, 0.25) is read and the last 2 bytes are dropped.
    WriteBytes(clamped, WavBytes::Riff()
                            .Fmt(1, 2, 44100, 16)
                            .Id("data")
                            .U32(0xFFFFFFF0u)
                            .U16(0x4000)
                            .U16(0x2000)
                            .U16(0x1000)
                            .Done());
    cWavFileRead c(clamped);
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.GetNumSamples(), 1);
    EXPECT_EQ(ReadWav(clamped), (std::vector<float>{0.5f, 0.25f}));
}

TEST(WavFile, UnsupportedFilesAreRefused) {
    TempFolder tmp;
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        KTErr status;
        const char* problem; // what the reader says is wrong
    };
    // 44 zero bytes cover every data size the cases claim, e.g. 2 frames of 11 channels at 2
    // bytes.
    const std::vector<unsigned char> frame(44, 0);
    // Starts with "RIFF" but has no WAV structure after it.
    const std::string text = "RIFF, said the text file, but it was no WAV file at all.\n";
    const Case cases[] = {
        {"11 channels", WavBytes::Riff().Fmt(1, 11, 44100, 16).Id("data").U32(44).Raw(frame).Done(),
         eGenericErr, "11 channels (1 to 10 are read)"},
        {"192001 Hz", WavBytes::Riff().Fmt(1, 2, 192001, 16).Id("data").U32(4).Raw(frame).Done(),
         kWavRateTooHigh, "sample rate 192001 Hz (1 to 192000 Hz are read)"},
        {"8 bits", WavBytes::Riff().Fmt(1, 2, 44100, 8).Id("data").U32(4).Raw(frame).Done(),
         eGenericErr, "8-bit samples (16, 24 and 32 bits are read)"},
        {"0 channels", WavBytes::Riff().Fmt(1, 0, 44100, 16).Id("data").U32(4).Raw(frame).Done(),
         eGenericErr, "0 channels (1 to 10 are read)"},
        {"no data", WavBytes::Riff().Fmt(1, 2, 44100, 16).Done(), eGenericErr, "not a WAV file"},
        {"no fmt", WavBytes::Riff().Id("data").U32(4).Raw(frame).Done(), eGenericErr,
         "not a WAV file"},
        {"short fmt", WavBytes::Riff().Id("fmt ").U32(4).U32(0).Id("data").U32(0).Done(),
         eGenericErr, "damaged WAV format chunk"},
        {"empty file", {}, eGenericErr, "not a WAV file"},
        {"text", std::vector<unsigned char>(text.begin(), text.end()), eGenericErr,
         "not a WAV file"},
    };
    // Each case overwrites the same file. Asking an invalid reader for samples must return the
    // same status it reports from GetError.
    for (const auto& c : cases) {
        const auto path = tmp.File("bad.wav");
        WriteBytes(path, c.bytes);
        cWavFileRead r(path);
        EXPECT_FALSE(r.IsValid()) << c.name;
        EXPECT_EQ(r.GetError(), c.status) << c.name;
        EXPECT_EQ(r.GetProblem(), c.problem) << c.name;
        // Left uninitialised; only one frame is asked for.
        float dst[4];
        EXPECT_EQ(r.GetSampleDataAsFloat(dst, 1), c.status) << c.name;
    }
    cWavFileRead missing(tmp.File("missing.wav"));
    EXPECT_EQ(missing.GetError(), eFMFileNotFound);
    EXPECT_EQ(missing.GetProblem(), "cannot be opened (no such file)");
    // A file the user may not read says so: no one may read it but the
    // super-user, whose rights pass over the mode (read as the user "nobody"
    // when the tests run as root).
    const auto locked = tmp.File("locked.wav");
    WriteBytes(locked, WavBytes::Riff().Fmt(1, 2, 44100, 16).Id("data").U32(0).Done());
    // Mode 0 takes away every permission, so only a process with the super-user's rights could
    // open the file.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    {
        // The read happens in a child so that dropping to user 65534 leaves this process
        // unchanged. The child's exit code is its verdict: 0 when error and problem text match, 1
        // when they differ, 2 when the rights could not be dropped.
        const pid_t child = fork();
        if (child == 0) {
            // A child stuck in the read is ended by SIGALRM after 30 seconds, so waitpid still
            // returns and the status below fails instead of the test hanging.
            alarm(30);
            // The group is changed first; once root's user id is given up, setgid would no longer
            // be permitted.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            // _exit leaves without running atexit handlers or flushing stdio buffers inherited
            // from the test process.
            const cWavFileRead unreadable(locked);
            _exit(unreadable.GetError() == eFMPermissionErr &&
                          unreadable.GetProblem() == "cannot be opened (permission denied)"
                      ? 0
                      : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // A named pipe is no file to read: refused at once, never waited on.
    const auto pipe = tmp.File("pipe.wav");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer appears, so the reader must see that the
    // path is no regular file before it opens it.
    EXPECT_EQ(cWavFileRead(pipe).GetError(), eFMIsNotAFile);
    // 192000 Hz and 10 channels are the largest accepted.
    const auto edge = tmp.File("edge.wav");
    // A 10-channel 16-bit frame is 20 bytes, so 20 data bytes are exactly one frame, at the
    // highest accepted rate.
    WriteBytes(edge, WavBytes::Riff().Fmt(1, 10, 192000, 16).Id("data").U32(20).Raw(frame).Done());
    EXPECT_TRUE(cWavFileRead(edge).IsValid());
}

TEST(WavFile, FilesThatAreNoWavAreRefusedWithoutWalkingThem) {
    TempFolder tmp;
    // 2 * 2^30 = 2147483648 bytes.
    constexpr uint64_t k2GB = uint64_t(2) << 30;
    struct Case {
        const char* name;
        std::vector<unsigned char> head; // the rest of the file is a hole
        const char* problem;
    };
    const Case cases[] = {
        // Zeros throughout (a sparse file: nothing on disk).
        {"zeros", {}, "not a WAV file"},
        {"RIFF without WAVE", WavBytes().Id("RIFF").U32(0xFFFFFFFFu).Id("AVI ").b,
         "not a WAV file"},
        {"mixed ids", WavBytes().Id("RIFF").U32(36).Id("ver1").b, "not a WAV file"},
        // A WAV header followed by nothing but empty chunks.
        {"empty chunks", WavBytes().Id("RIFF").U32(0x80000000u).Id("WAVE").b,
         "more than 4096 chunks before its format and data"},
        {"empty chunks, variant", WavBytes().Id("kvIR").U32(0x80000000u).Id("ver1").b,
         "more than 4096 chunks before its format and data"},
    };
    // Past the head the file reads as zeros, and a zero chunk header with size 0 is 8 bytes, so
    // 2^31 / 8 = 268435456 empty chunks could be walked; the reader instead stops after 4096.
    for (const Case& c : cases) {
        const auto path = tmp.File("hostile.wav");
        WriteBytes(path, c.head);
        // The extension reads back as zeros.
        std::filesystem::resize_file(path, k2GB);
        // Time is measured around construction only, which is where the header is parsed.
        const auto start = std::chrono::steady_clock::now();
        cWavFileRead r(path);
        EXPECT_FALSE(r.IsValid()) << c.name;
        EXPECT_EQ(r.GetProblem(), c.problem) << c.name;
        // Walked eight bytes at a time, such a file took minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    }
    // The variant's ids are a WAV file's, and so are those of the 64-bit
    // forms recorders write (a "ds64" chunk first, sizes of 0xFFFFFFFF).
    const auto other = tmp.File("other.wav");
    for (const char* riff : {"kvIR", "RF64", "BW64"}) {
        const bool variant = std::string(riff) == "kvIR";
        // RF64 and BW64 keep "WAVE" below their id; the variant uses "ver1".
        auto bytes = WavBytes().Id(riff).U32(0xFFFFFFFFu).Id(variant ? "ver1" : "WAVE");
        if (!variant)
            bytes.Id("ds64").U32(28).Raw(std::vector<unsigned char>(28, 0));
        // The data size 0xFFFFFFFF is clamped to the 4 bytes present: two mono 16-bit frames, 0.5
        // and -0.5.
        bytes.Fmt(1, 1, 8000, 16).Id("data").U32(0xFFFFFFFFu).U16(0x4000).U16(0xC000);
        WriteBytes(other, bytes.Done());
        cWavFileRead r(other);
        ASSERT_TRUE(r.IsValid()) << riff << ": " << r.GetProblem();
        // Two frames in every form.
        EXPECT_EQ(r.GetNumSamples(), 2) << riff;
    }
}

TEST(WavFile, ADataChunkShorterThanOneFrameIsRefused) {
    TempFolder tmp;
    const auto path = tmp.File("short.wav");
    // 24-bit stereo (six bytes a frame) with one data byte.
    WriteBytes(path, WavBytes::Riff().Fmt(1, 2, 44100, 24).Id("data").U32(1).Raw({0}).Done());
    // A 44-byte header plus the single data byte.
    ASSERT_EQ(ReadBytes(path).size(), 45u);
    cWavFileRead r(path);
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.GetProblem(), "no whole frame in its data (1 byte, 6 to a frame)");
    std::vector<float> out(2 * 8, -9.0f);
    // Reading 8 frames from frame 0 into the planar buffer of 2 * 8 floats fails on the refused
    // file.
    EXPECT_EQ(r.ReadFramesAsFloat(0, 8, out.data(), 8), eGenericErr);

    // An empty data chunk is a file without frames: it reads as silence.
    const auto empty = tmp.File("empty.wav");
    WriteBytes(empty, WavBytes::Riff().Fmt(1, 2, 44100, 24).Id("data").U32(0).Done());
    cWavFileRead e(empty);
    ASSERT_TRUE(e.IsValid()) << e.GetProblem();
    EXPECT_EQ(e.GetNumSamples(), 0);
    // Reading past the end of an empty file succeeds and writes zeros.
    EXPECT_EQ(e.ReadFramesAsFloat(0, 8, out.data(), 8), eNoErr);
    // All 16 values, previously -9, are now silence.
    EXPECT_EQ(out, std::vector<float>(16, 0.0f));
    KTUninitBuffer<unsigned char> raw;
    int64_t got = -1;
    // The count starts at -1, so a call that never set it would be noticed.
    EXPECT_EQ(e.ReadRawFrames(0, 8, raw, got), eNoErr);
    EXPECT_EQ(got, 0);
    // Called with a count of 0 and the pointer of a buffer that received no frames; nothing is
    // checked afterwards, so only a crash would fail it.
    e.ConvertRawFrames(raw.data(), got, out.data(), 8);
}

TEST(WavFile, ReadErrorsAreReportedAndLeaveSilence) {
    TempFolder tmp;
    const auto path = tmp.File("shrinks.wav");
    // 1000 mono 16-bit samples of 0.5.
    WriteWav(path, 16, 1, 8000, std::vector<float>(1000, 0.5f));
    cWavFileRead r(path);
    ASSERT_TRUE(r.IsValid());
    // 44 + 1200 bytes keeps the header and exactly 600 frames.
    std::filesystem::resize_file(path, 44 + 2 * 600); // shrinks after parsing
    std::vector<float> out(1200, -9.0f);
    // 1200 frames are asked for, more than the 1000 the header announced; the short file gives
    // eFMEndOfFile.
    EXPECT_EQ(r.GetSampleDataAsFloat(out.data(), 1200), eFMEndOfFile);
    // The frames still on disk are read normally.
    EXPECT_EQ(out[599], 0.5f);
    for (size_t i = 600; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(WavFile, WriterReplacesTheTargetOnlyAfterSuccessfulWrites) {
    TempFolder tmp;
    const auto path = tmp.File("keep.wav");
    WriteBytes(path, {'o', 'l', 'd'});
    {
        cWavFileWrite w(path);
        ASSERT_TRUE(w.IsValid());
        // Only 16, 24 and 32 bits are written, so the later save fails.
        w.SetBitDepth(8); // refused: nothing written
        w.SetNumSamples(1);
        const float x = 0;
        EXPECT_EQ(w.SaveSampleDataFromFloat(&x), eGenericErr);
        // The old file is untouched after the refused save.
        EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
        // Close reports the earlier failure again.
        EXPECT_EQ(w.Close(), eGenericErr);
    }
    EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'o', 'l', 'd'}));
    // keep.wav is the folder's only entry, so no partial file remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path),
                            std::filesystem::directory_iterator{}),
              1); // no temporary file left behind

    {
        cWavFileWrite w(path);
        w.SetBitDepth(16);
        w.SetNumSamples(2);
        const float x[2] = {0.5f, -0.5f};
        EXPECT_EQ(w.SaveSampleDataFromFloat(x), eNoErr);
        // The data is saved but the target still holds the 3 old bytes; it is replaced when w
        // closes, here when w is destroyed at the end of the scope.
        EXPECT_EQ(ReadBytes(path).size(), 3u); // not yet replaced
    }
    EXPECT_EQ(ReadWav(path), (std::vector<float>{0.5f, -0.5f}));

    // A frame wider than one I/O chunk (and than the 16-bit block-align
    // field) is refused before anything is written; 1024 channels of 32
    // bits still fit one chunk.
    struct Wide {
        int32_t bits, channels;
        KTErr status;
    };
    // Frame widths: 32 bits * 1024 = 4096 bytes, exactly one chunk, accepted; 32 * 1025 = 4100, 24
    // * 1366 = 4098 and 16 * 3000 = 6000 bytes are all wider and refused.
    for (const Wide& c : {Wide{32, 1024, eNoErr}, Wide{32, 1025, eGenericErr},
                          Wide{24, 1366, eGenericErr}, Wide{16, 3000, eGenericErr}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits x " << c.channels);
        const auto wide = tmp.File("wide.wav");
        // Removed first, so exists() below reflects only this case.
        std::filesystem::remove(wide);
        cWavFileWrite w(wide);
        w.SetBitDepth(c.bits);
        w.SetNumChans(c.channels);
        w.SetNumSamples(2);
        const std::vector<float> planar(size_t(2 * c.channels), 0.25f);
        EXPECT_EQ(w.SaveSampleDataFromFloat(planar.data()), c.status);
        EXPECT_EQ(w.Close(), c.status);
        // A refused write leaves no file at that path at all.
        EXPECT_EQ(std::filesystem::exists(wide), c.status == eNoErr);
    }

    // Written through a symbolic link, the file it names is replaced and the
    // link stays.
    const auto real = tmp.File("real.wav");
    const auto link = tmp.File("link.wav");
    WriteBytes(real, {'o', 'l', 'd'});
    // The link's target is relative, so it is resolved in the link's own folder.
    std::filesystem::create_symlink("real.wav", link);
    WriteWav(link, 16, 1, 8000, {0.25f});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The data arrives in real.wav; the link itself was not replaced by a file.
    EXPECT_EQ(ReadWav(real), std::vector<float>{0.25f});

    // Below a file, no folder can be made.
    cWavFileWrite nowhere(path + "/x.wav");
    EXPECT_FALSE(nowhere.IsValid());
    EXPECT_NE(nowhere.GetError(), eNoErr);
    // A folder is no target for the writer either.
    EXPECT_NE(cWavFileWrite(tmp.path).GetError(), eNoErr); // a folder
}

TEST(WavFile, DataWrittenInPiecesMatchesOneWrite) {
    TempFolder tmp;
    // 24-bit stereo, the planar source held with a wider channel stride.
    constexpr int64_t kFrames = 70000, kStride = 70011;
    // wide holds channel c from index c * kStride, with 11 unused zeros after each channel; planar
    // holds the same values packed.
    std::vector<float> wide(size_t(2 * kStride), 0.0f), planar(size_t(2 * kFrames));
    // Values fall within about -1.11 to 1.11, since (x % 20001) - 10000 lies in -10000 to 10000
    // and is divided by 9000, so the edges clip.
    for (int64_t c = 0; c < 2; ++c)
        for (int64_t f = 0; f < kFrames; ++f)
            planar[size_t(c * kFrames + f)] = wide[size_t(c * kStride + f)] =
                float(((f * 7919 + c * 104729) % 20001) - 10000) / 9000.0f; // some clip
    const auto whole = tmp.File("whole.wav");
    // The reference: the same frames written in one call.
    WriteWav(whole, 24, 2, 48000, planar);

    const auto pieces = tmp.File("pieces.wav");
    // 24-bit stereo at 48 kHz, kFrames frames.
    auto Announce = [&](cWavFileWrite& w) {
        w.SetBitDepth(24);
        w.SetNumChans(2);
        w.SetSampleRate(48000);
        w.SetNumSamples(kFrames);
    };
    {
        cWavFileWrite w(pieces);
        Announce(w);
        // Must come before any WriteSampleFrames.
        ASSERT_EQ(w.BeginSampleData(), eNoErr);
        int64_t done = 0;
        // A zero-frame piece is accepted; the pieces total 44096 frames and do not line up with
        // the 682-frame chunks of 24-bit stereo.
        for (int64_t n : {0, 1, 4095, 40000}) {
            ASSERT_EQ(w.WriteSampleFrames(wide.data() + done, n, kStride), eNoErr);
            done += n;
        }
        // More frames than the header announced are refused, and so is
        // everything after a failed write.
        EXPECT_EQ(w.WriteSampleFrames(wide.data() + done, kFrames - done + 1, kStride),
                  eGenericErr);
        // After the failure even the exact remaining count is refused.
        EXPECT_EQ(w.WriteSampleFrames(wide.data() + done, kFrames - done, kStride), eGenericErr);
        EXPECT_EQ(w.Close(), eGenericErr);
    }
    // A failed writer leaves no file at the target.
    EXPECT_FALSE(std::filesystem::exists(pieces));
    {
        cWavFileWrite w(pieces);
        Announce(w);
        ASSERT_EQ(w.BeginSampleData(), eNoErr);
        int64_t done = 0;
        // 1 + 4095 + 40000 + 25904 = 70000, exactly kFrames.
        for (int64_t n : {1, 4095, 40000, 25904}) {
            ASSERT_EQ(w.WriteSampleFrames(wide.data() + done, n, kStride), eNoErr);
            done += n;
        }
        ASSERT_EQ(w.Close(), eNoErr);
    }
    // Pieces read through a channel stride give the same bytes as one write from packed data.
    EXPECT_EQ(ReadBytes(pieces), ReadBytes(whole));
}

TEST(WavFile, ConvertedReadResamplesTheFile) {
    TempFolder tmp;
    const auto path = tmp.File("sine.wav");
    std::vector<float> planar(2 * 22050);
    for (size_t i = 0; i < 22050; ++i) {
        // A 1 kHz sine of amplitude 0.5 at 44100 Hz for 22050 frames, half a second; the right
        // channel is its negation.
        planar[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100));
        planar[22050 + i] = -planar[i];
    }
    // 32 bits, so the file holds floats and no integer rounding enters.
    WriteWav(path, 32, 2, 44100, planar);
    cWavFileRead r(path);
    ASSERT_TRUE(r.IsValid());
    const int64_t outFrames = 24000;
    std::vector<float> out(2 * outFrames, -9.0f);
    // 24000 frames at 48000 Hz are the same half second.
    ASSERT_EQ(r.GetConvertedDataAsFloat(out.data(), outFrames, 48000), eNoErr);
    const double delay = (55.0 + 18.0) / 44100.0; // the filter's delay
    double sig = 0, err = 0;
    // Frames 2000 to 19999 only, leaving out the start and the last 4000 frames.
    for (int64_t m = 2000; m < 20000; ++m) {
        const double ideal = 0.5 * std::sin(2 * std::numbers::pi * 1000 * (m / 48000.0 - delay));
        sig += ideal * ideal;
        // The right channel is compared with -ideal, and both channels' errors are summed.
        err += (out[m] - ideal) * (out[m] - ideal) +
               (out[outFrames + m] + ideal) * (out[outFrames + m] + ideal);
    }
    // sig counts one channel while err counts two, hence 2 * sig; the signal-to-error ratio must
    // pass 60 dB.
    EXPECT_GT(10 * std::log10(2 * sig / err), 60);
    // Even the last 100 frames, near where the input runs out, are written.
    for (int64_t m = 23900; m < outFrames; ++m)
        EXPECT_NE(out[m], -9.0f); // never left unwritten
}

TEST(WavFile, LibsndfileReadsWhatWeWriteAndWeReadWhatItWrites) {
    TempFolder tmp;
    std::vector<float> planar(2 * 3000);
    for (size_t i = 0; i < planar.size(); ++i)
        planar[i] = float(0.9 * std::sin(double(i) * 0.01));
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        const auto ours = tmp.File("ours.wav");
        WriteWav(ours, bits, 2, 44100, planar);
        // What our reader gets is the standard libsndfile is held to.
        const auto expected = ReadWav(ours);
        SF_INFO info{};
        SNDFILE* f = sf_open(ours.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, 3000);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 44100);
        // Our writer writes 32 bits as floats, so libsndfile must see the float subtype.
        const int sub = bits == 16   ? SF_FORMAT_PCM_16
                        : bits == 24 ? SF_FORMAT_PCM_24
                                     : SF_FORMAT_FLOAT;
        EXPECT_EQ(info.format, SF_FORMAT_WAV | sub);
        std::vector<float> inter(6000);
        EXPECT_EQ(sf_readf_float(f, inter.data(), 3000), 3000);
        sf_close(f);
        for (size_t i = 0; i < 3000; ++i) {
            // libsndfile returns interleaved frames: index 2i is left frame i, matching planar i;
            // 2i + 1 matches planar 3000 + i.
            ASSERT_EQ(inter[2 * i], expected[i]);
            ASSERT_EQ(inter[2 * i + 1], expected[3000 + i]);
        }

        // Written by libsndfile (with its own header layout), read by us.
        const auto theirs = tmp.File("theirs.wav");
        SF_INFO out{};
        out.samplerate = 48000;
        out.channels = 2;
        out.format = SF_FORMAT_WAV | sub;
        f = sf_open(theirs.c_str(), SFM_WRITE, &out);
        ASSERT_NE(f, nullptr);
        // Adds a LIST chunk that our reader has to skip.
        sf_set_string(f, SF_STR_COMMENT, "a LIST chunk");
        if (bits == 32) {
            sf_writef_float(f, inter.data(), 3000);
        } else {
            // Integers at full 32-bit scale, so that no rounding of the
            // library's own float conversion enters.
            std::vector<int> ints(inter.size());
            for (size_t i = 0; i < ints.size(); ++i)
                ints[i] = int(std::lrint(double(inter[i]) * 2147483648.0));
            sf_writef_int(f, ints.data(), 3000);
        }
        sf_close(f);
        const auto back = ReadWav(theirs);
        // 3000 frames * 2 channels; the 48000 Hz rate makes no difference, since ReadWav does not
        // resample.
        ASSERT_EQ(back.size(), 6000u);
        for (size_t i = 0; i < 3000; ++i) {
            ASSERT_EQ(back[i], expected[i]);
            ASSERT_EQ(back[3000 + i], expected[3000 + i]);
        }
    }
}

TEST(WavFile, SoxAgreesWithOurFiles) {
    ASSERT_TRUE(HaveSox()) << "sox is not installed (scripts/packages.txt lists it)";
    TempFolder tmp;
    // sox writes a 24-bit 3-channel file (an extensible header) that we read...
    const auto soxFile = tmp.File("sox24.wav");
    // 0.1 s at 32000 Hz gives 3200 frames of 3 channels at 24 bits.
    const std::string make = "sox -n -r 32000 -c 3 -b 24 " + soxFile +
                             " synth 0.1 sine 440 sine 880 sine 1320 gain -3 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    cWavFileRead r(soxFile);
    ASSERT_TRUE(r.IsValid()) << r.GetError();
    EXPECT_EQ(r.GetNumChans(), 3);
    EXPECT_EQ(r.GetBitDepth(), 24);
    EXPECT_EQ(r.GetNumSamples(), 3200);
    std::vector<float> planar(3 * 3200);
    ASSERT_EQ(r.GetSampleDataAsFloat(planar.data(), 3200), eNoErr);

    // ...and written back by us at 24 bits, sox reads the same samples.
    const auto ours = tmp.File("ours24.wav");
    WriteWav(ours, 24, 3, 32000, planar);
    const auto raw = tmp.File("ours.raw");
    // Dumped as raw interleaved signed 32-bit integers; a 24-bit sample widened to 32 bits divided
    // by 2^31 must equal our float exactly.
    const std::string dump = "sox " + ours + " -t raw -e signed -b 32 " + raw + " 2>/dev/null";
    ASSERT_EQ(std::system(dump.c_str()), 0);
    const auto bytes = ReadBytes(raw);
    // 3 channels * 3200 frames * 4 bytes.
    ASSERT_EQ(bytes.size(), 3u * 3200 * 4);
    for (size_t i = 0; i < 3200; ++i)
        for (size_t c = 0; c < 3; ++c) {
            int32_t v;
            std::memcpy(&v, &bytes[(i * 3 + c) * 4], 4);
            ASSERT_EQ(double(v) / 2147483648.0, double(planar[c * 3200 + i])) << i;
        }
    // 32-bit integer files, with an extensible header (and a "fact" chunk)
    // or a plain one (format tag 1), are read as integers, not as floats.
    for (const char* type : {"wav", "wavpcm"}) {
        SCOPED_TRACE(type);
        const auto ints = tmp.File("int32.wav");
        const std::string makeInts = "sox -n -r 8000 -c 2 -b 32 -e signed-integer -t " +
                                     std::string(type) + " " + ints +
                                     " synth 0.01 sine 440 sine 660 gain -6 2>/dev/null";
        ASSERT_EQ(std::system(makeInts.c_str()), 0);
        // Byte 20 is the low byte of the format tag: 0xFE for the extensible tag 0xFFFE, 1 for
        // plain PCM.
        EXPECT_EQ(ReadBytes(ints)[20], std::string(type) == "wav" ? 0xFE : 1);
        const auto intRaw = tmp.File("int32.raw");
        // sox converts the same file to raw 32-bit floats for comparison.
        ASSERT_EQ(
            std::system(
                ("sox " + ints + " -t raw -e float -b 32 " + intRaw + " 2>/dev/null").c_str()),
            0);
        cWavFileRead i32(ints);
        ASSERT_TRUE(i32.IsValid());
        EXPECT_FALSE(i32.IsFloatData());
        // 0.01 s at 8000 Hz is 80 frames.
        std::vector<float> intPlanar(2 * 80);
        ASSERT_EQ(i32.GetSampleDataAsFloat(intPlanar.data(), 80), eNoErr);
        const auto intBytes = ReadBytes(intRaw);
        ASSERT_EQ(intBytes.size(), 2u * 80 * 4);
        for (size_t i = 0; i < 80; ++i)
            for (size_t c = 0; c < 2; ++c) {
                float v;
                std::memcpy(&v, &intBytes[i * 8 + c * 4], 4);
                // The two conversions may round differently, so a tolerance of 1e-6 is allowed.
                ASSERT_NEAR(intPlanar[c * 80 + i], v, 1e-6) << i;
            }
    }

    // sox sees a float file as float.
    const auto floats = tmp.File("ours32.wav");
    WriteWav(floats, 32, 1, 8000, std::vector<float>(100, 0.25f));
    // grep -q exits with 0 only when sox's description of the encoding contains "Floating Point".
    const std::string info = "sox --i -e " + floats + " 2>/dev/null | grep -q 'Floating Point'";
    EXPECT_EQ(std::system(info.c_str()), 0);
}
