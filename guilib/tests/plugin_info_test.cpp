// The process function the framework names to the host: its pass-through.
#include "audio/ProcessRecords.h"
#include "guilib/Algorithm.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

// Declared extern "C" so its unmangled name is the one dlsym returns.
extern "C" void QuorlProcessThrough(QuorlSoundBuf*, int32_t, int32_t, QuorlSoundBuf*, int32_t,
                                    int32_t*, char*, char*, ExternStruct*, sNativeShellInfo*);

namespace {

// Takes a five-char array, that is four characters plus the terminating null, and passes it to
// KV_FOURCC.
constexpr uint32_t Code(const char (&s)[5]) {
    return KV_FOURCC(s);
}

TEST(PluginInfo, NamesAProcessFunctionTheHostCanBind) {
    cALGORITHM alg(nullptr, nullptr);
    std::vector<char> path(2048, '\0'), name(256, '\0');
    // "sPTP" fills in the module path and "sPFN" fills in the function name, each as a
    // null-terminated string in the zeroed buffers.
    ASSERT_EQ(
        alg.GetPluginInfo(Code("gstr"), Code("sPTP"), reinterpret_cast<int32_t*>(path.data())), 0);
    ASSERT_EQ(
        alg.GetPluginInfo(Code("gstr"), Code("sPFN"), reinterpret_cast<int32_t*>(name.data())), 0);
    // RTLD_NOLOAD only finds a module that is already loaded, so the path must name one already in
    // this process.
    void* module = dlopen(path.data(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << path.data();
    EXPECT_EQ(dlsym(module, name.data()), reinterpret_cast<void*>(&QuorlProcessThrough));
    dlclose(module);
}

TEST(PluginInfo, ProcessPassesEachChannelThroughAndSilencesUnmatchedOutputs) {
    // Interleaved stereo input, three planar outputs.
    std::vector<float> in = {1, -1, 2, -2, 3, -3};
    // 42 marks samples not yet written, so a slot left untouched would show up here.
    std::vector<float> out(9, 42.0f);
    // The arguments in order are inputs, input count, frames, outputs, output count and result.
    // Each buffer starts at its first sample, so a stride of 2 on the shared block reads alternate
    // samples.
    QuorlSoundBuf inputs[2] = {{in.data(), 2, 1, 0, 0}, {in.data() + 1, 2, 1, 0, 0}};
    QuorlSoundBuf outputs[3] = {
        {out.data(), 1, 1, 0, 0}, {out.data() + 3, 1, 1, 0, 0}, {out.data() + 6, 1, 1, 0, 0}};
    int32_t result = -1;
    QuorlProcessThrough(inputs, 2, 3, outputs, 3, &result, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, 0);
    // Input 0 reads 1, 2, 3 and input 1 reads -1, -2, -3. The third output has no input, so it is
    // zeroed.
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, -1, -2, -3, 0, 0, 0}));
}

// The host's interleaved block copied whole beside layouts that are not
// one block: each output holds its input's samples, or silence, and
// nothing past the frames given is written.
TEST(PluginInfo, ProcessCopiesInterleavedBlocksAndOtherLayoutsAlike) {
    constexpr int32_t kFrames = 5;
    struct Case {
        const char* name;
        int32_t inputs, outputs;
        int32_t inStride, outStride; // samples from one frame to the next
        int32_t inStep, outStep;     // samples from one channel's start to the next
    };
    const Case cases[] = {
        {"stereo block", 2, 2, 2, 2, 1, 1},          {"mono", 1, 1, 1, 1, 1, 1},
        {"four-channel block", 4, 4, 4, 4, 1, 1},    {"planar output", 2, 2, 2, 1, 1, kFrames},
        {"block to wider stride", 2, 2, 2, 3, 1, 1}, {"fewer inputs", 1, 2, 2, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffers are larger than any case uses, so a write past the last frame would change
        // one of the 42 values beyond it.
        std::vector<float> in(size_t(kFrames) * 4 + 8), out(in.size(), 42.0f);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = float(i + 1);
        std::vector<QuorlSoundBuf> inputs, outputs;
        for (int32_t k = 0; k < c.inputs; ++k)
            inputs.push_back({in.data() + k * c.inStep, c.inStride, 1, 0, 0});
        for (int32_t k = 0; k < c.outputs; ++k)
            outputs.push_back({out.data() + k * c.outStep, c.outStride, 1, 0, 0});
        // The expected result starts as a copy of out, so every slot the process should not touch
        // must still hold 42.
        std::vector<float> expected(out);
        for (int32_t k = 0; k < c.outputs; ++k)
            for (int32_t f = 0; f < kFrames; ++f)
                expected[size_t(k * c.outStep + f * c.outStride)] =
                    k < c.inputs ? in[size_t(k * c.inStep + f * c.inStride)] : 0.0f;
        int32_t result = -1;
        QuorlProcessThrough(inputs.data(), c.inputs, kFrames, outputs.data(), c.outputs, &result,
                            nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, expected);
    }
}

// A block processed in place keeps its samples.
TEST(PluginInfo, ProcessInPlaceLeavesTheBlockAsItIs) {
    std::vector<float> block = {1, -1, 2, -2, 3, -3};
    const std::vector<float> before = block;
    // The same buffers are passed as both input and output, so each sample is copied onto itself.
    QuorlSoundBuf bufs[2] = {{block.data(), 2, 1, 0, 0}, {block.data() + 1, 2, 1, 0, 0}};
    int32_t result = -1;
    QuorlProcessThrough(bufs, 2, 3, bufs, 2, &result, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(block, before);
}

} // namespace
