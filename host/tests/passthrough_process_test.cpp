// The pass-through plug-in's process function, called as a chain element
// calls it, over the buffer layouts the chain hands it.
#include "audio/ProcessRecords.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ProcessFunction = void (*)(QuorlSoundBuf*, int32_t, int32_t, QuorlSoundBuf*, int32_t,
                                 int32_t*, char*, char*, void*, void*);

// Channel c of a buffer set over `memory`: at `first + c * step`, `stride`
// apart.
std::vector<QuorlSoundBuf> Bufs(float* memory, int32_t channels, int32_t step, int32_t stride) {
    // Each channel points into the shared memory: interleaved stereo uses step 1 and stride 2, so
    // channel 1 starts one float in and reads every second float; planar uses step kFrames and
    // stride 1, so channel 1 starts 37 floats in.
    std::vector<QuorlSoundBuf> bufs(static_cast<size_t>(channels));
    for (int32_t c = 0; c < channels; ++c)
        bufs[size_t(c)] = QuorlSoundBuf{memory + c * step, stride, 1, 0, 0};
    return bufs;
}

TEST(PassThroughProcess, EveryLayoutGetsTheInputTimesTheGain) {
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved references fails
    // here rather than during the call.
    void* library = dlopen(KV_PASSTHROUGH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto process = reinterpret_cast<ProcessFunction>(dlsym(library, "TestProcess"));
    ASSERT_NE(process, nullptr);

    constexpr int32_t kFrames = 37; // not a whole number of vectors
    struct Case {
        const char* name;
        int32_t channels;
        bool interleavedIn, interleavedOut, inPlace;
        float gain; // 0: coefficients never written, the default gain
    };
    const Case cases[] = {
        {"interleaved stereo", 2, true, true, false, 0.5f},
        {"interleaved stereo in place", 2, true, true, true, 0.25f},
        {"interleaved in, planar out", 2, true, false, false, 0.5f},
        {"planar six channels", 6, false, false, false, 2.0f},
        {"interleaved stereo, default gain", 2, true, true, false, 0.0f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int32_t n = kFrames * test.channels;
        // Output starts at -7, so any sample the process leaves unwritten fails the check below.
        std::vector<float> input(static_cast<size_t>(n)), output(static_cast<size_t>(n), -7.0f);
        for (int32_t i = 0; i < n; ++i)
            input[size_t(i)] = 0.001f * float(i + 1) * (i % 3 == 0 ? -1.0f : 1.0f);
        // The in-place case overwrites input, so the expected values come from this copy.
        const std::vector<float> original = input;
        float* out = test.inPlace ? input.data() : output.data();
        auto layout = [&](float* memory, bool interleaved) {
            return interleaved ? Bufs(memory, test.channels, 1, test.channels)
                               : Bufs(memory, test.channels, kFrames, 1);
        };
        std::vector<QuorlSoundBuf> ins = layout(input.data(), test.interleavedIn);
        std::vector<QuorlSoundBuf> outs = layout(out, test.interleavedOut);
        // The gain's four bytes fill the start of a zeroed eight-byte block; a gain of 0 leaves
        // every byte zero.
        char coefficients[8] = {};
        std::memcpy(coefficients, &test.gain, sizeof test.gain);
        int32_t result = -1;
        process(ins.data(), test.channels, kFrames, outs.data(), test.channels, &result,
                coefficients, nullptr, nullptr, nullptr);
        EXPECT_EQ(result, 0);
        const float gain = test.gain == 0 ? 1.0f : test.gain;
        for (int32_t c = 0; c < test.channels; ++c)
            for (int32_t f = 0; f < kFrames; ++f) {
                // Interleaved stereo puts channel 1, frame 3 at 3*2+1 = 7; planar six channels
                // puts it at 1*37+3 = 40.
                const int32_t from = test.interleavedIn ? f * test.channels + c : c * kFrames + f;
                const int32_t to = test.interleavedOut ? f * test.channels + c : c * kFrames + f;
                // A failed ASSERT leaves the whole test at the first mismatch, so later cases go
                // unchecked.
                ASSERT_FLOAT_EQ(out[to], original[size_t(from)] * gain)
                    << "channel " << c << " frame " << f;
            }
    }
    dlclose(library);
}

} // namespace
