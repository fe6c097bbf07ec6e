/*
 * Tests the sample chain and its processing element with test doubles: a ramp source whose samples
 * encode their channel and frame, elements that add a constant, and sinks that log start, stop and
 * deletion. Each test wires a source, elements and a sink through KCSampleChain, pulls a block
 * through the sink and checks samples against the ramp plus each element's addition. Destructor
 * counters show what the chain deleted and what it left to its owner. Processing-element tests
 * pass process functions that record their arguments in the global g_call, which such tests reset
 * first.
 */
#include "audio/KCSampleChain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <vector>

namespace {

// Writes base + channel * 100 + frame into every entry and counts pulls.
class RampSource : public KCInputSampleSource {
public:
    // `deleted` is optional; when it is given, the destructor counts into it so a test can see
    // whether the chain deleted this source.
    explicit RampSource(float base = 0.0f, int* deleted = nullptr) : base(base), deleted(deleted) {}
    ~RampSource() override {
        if (deleted)
            ++*deleted;
    }
    // Writes every channel through its stride so that sample (c, f) is base + 100c + f; base 1 at
    // channel 0, frame 0 gives 1. It records the pull and its flags, then returns the status the
    // test set, which lets tests inject an input failure.
    KTErr GetSamples(KCSoundBufList& list, KCStreamState& state) override {
        ++pulls;
        lastFlags = state.flags;
        for (uint32_t c = 0; c < list.channels; ++c)
            for (uint32_t f = 0; f < list.frames; ++f)
                list.bufs[c].data[f * list.bufs[c].stride] = base + c * 100.0f + f;
        return status;
    }
    float base;
    int* deleted;
    // Read back by tests: how often, and with which state flags, this source was pulled.
    int pulls = 0;
    uint32_t lastFlags = 0;
    KTErr status = eNoErr;
};

// A sink that records start/stop and whether it was deleted.
class RecordingSink : public KCSampleSink {
public:
    // With a null log nothing is recorded; the test owns the vector and can read it even after the
    // chain deleted the sink.
    explicit RecordingSink(std::vector<std::string>* log = nullptr) : log(log) {}
    ~RecordingSink() override {
        if (log)
            log->push_back("delete");
    }
    // Logs before delegating, so the log shows start in order with stop and delete; the base's
    // status is returned unchanged.
    KTErr Start() override {
        if (log)
            log->push_back("start");
        return KCSampleSink::Start();
    }
    KTErr Stop() override {
        if (log)
            log->push_back("stop");
        return KCSampleSink::Stop();
    }
    std::vector<std::string>* log;
};

// An element that adds a constant; counts its deletion.
class AddElement : public KCChainElement {
public:
    AddElement(float add, int* deleted = nullptr) : add(add), deleted(deleted) {}
    ~AddElement() override {
        if (deleted)
            ++*deleted;
    }
    // Pulls the input first and adds to whatever the list then holds; without an input it still
    // adds, and reports eGenericErr. The input's status is passed on.
    KTErr GetSamples(KCSoundBufList& list, KCStreamState& state) override {
        KTErr s = input ? input->GetSamples(list, state) : eGenericErr;
        for (uint32_t c = 0; c < list.channels; ++c)
            for (uint32_t f = 0; f < list.frames; ++f)
                list.bufs[c].data[f * list.bufs[c].stride] += add;
        return s;
    }
    float add;
    int* deleted;
};

// Pulls one interleaved block of two frames and two channels through the sink and returns channel
// 0 at frame 0, which for a ramp source is its base plus every element's addition.
float PullFirst(KCSampleSink* sink) {
    float block[4] = {};
    KCSoundBufList list;
    // Two frames, the block's storage, two channels and a stride of 2, the same order the Block
    // helper below uses.
    list.Build(2, block, 2, 2);
    KCStreamState state;
    sink->PullInput(list, state);
    return block[0];
}

} // namespace

TEST(SampleChain, ConnectWiresSourceElementsAndSink) {
    KCSampleChain chain;
    auto* sink = new RecordingSink;
    chain.SetSink(sink);
    // Refused while there is no input source, even though a sink is set.
    EXPECT_EQ(chain.Connect(), eGenericErr); // no input source
    EXPECT_FALSE(chain.IsConnected());

    auto* source = new RampSource(1.0f);
    chain.SetInputSource(source);
    EXPECT_FALSE(chain.IsConnected()); // setters never connect
    ASSERT_EQ(chain.Connect(), eNoErr);
    EXPECT_EQ(sink->GetInput(), source); // empty chain: straight through

    // Appending to a connected chain reaches the sink without another Connect: 1 from the ramp,
    // then +10 and +100, gives 111.
    chain.AppendElement(new AddElement(10.0f));
    chain.AppendElement(new AddElement(100.0f));
    EXPECT_FLOAT_EQ(PullFirst(sink), 111.0f);
}

TEST(SampleChain, ConnectWithoutSinkStaysUnconnected) {
    KCSampleChain chain;
    chain.SetInputSource(new RampSource);
    chain.AppendElement(new AddElement(1.0f));
    EXPECT_EQ(chain.Connect(), eGenericErr);
    EXPECT_FALSE(chain.IsConnected());
    chain.SetSink(new RecordingSink);
    EXPECT_FALSE(chain.IsConnected());
    EXPECT_FALSE(chain.IsRunning());
    // Start succeeds with nothing to run, and the chain still reports that it is not running.
    EXPECT_EQ(chain.Start(), eNoErr);
    EXPECT_FALSE(chain.IsRunning());
}

TEST(SampleChain, ReplaceElementRemovesReplacesAndRefuses) {
    int deleted = 0;
    KCSampleChain chain;
    auto* sink = new RecordingSink;
    chain.SetSink(sink);
    chain.SetInputSource(new RampSource(0.0f));
    // On an empty chain index 0 is accepted and the element is appended.
    EXPECT_EQ(chain.ReplaceElement(new AddElement(1.0f, &deleted), 0), eNoErr); // empty: appends
    chain.AppendElement(new AddElement(10.0f, &deleted));
    chain.AppendElement(new AddElement(100.0f, &deleted));
    ASSERT_EQ(chain.Connect(), eNoErr);
    EXPECT_FLOAT_EQ(PullFirst(sink), 111.0f);

    // A null element removes index 1 (the +10) and deletes it; the +1 and +100 remain, giving 101.
    EXPECT_EQ(chain.ReplaceElement(nullptr, 1), eNoErr); // middle removed, gap closed
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(chain.GetElementCount(), 2u);
    EXPECT_FLOAT_EQ(PullFirst(sink), 101.0f);

    // The +1 at index 0 is deleted and replaced: 1000 + 100 gives 1100.
    EXPECT_EQ(chain.ReplaceElement(new AddElement(1000.0f, &deleted), 0), eNoErr);
    EXPECT_EQ(deleted, 2);
    EXPECT_FLOAT_EQ(PullFirst(sink), 1100.0f);

    auto* spare = new AddElement(5.0f);
    // Index 2 is past the two held elements, so it is refused; the spare is not taken over, which
    // is why the test deletes it.
    EXPECT_EQ(chain.ReplaceElement(spare, 2), eGenericErr);
    EXPECT_TRUE(chain.IsConnected());
    delete spare;

    // An element the chain already holds is never deleted to make room for
    // itself, nor held twice (it would be deleted twice).
    KCChainElement* held = chain.GetElement(1);
    // Putting an element back in its own slot succeeds and deletes nothing.
    EXPECT_EQ(chain.ReplaceElement(held, 1), eNoErr);
    EXPECT_EQ(chain.ReplaceElement(held, 0), eGenericErr);
    EXPECT_EQ(chain.AppendElement(held), eGenericErr);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(chain.GetElementCount(), 2u);
    EXPECT_FLOAT_EQ(PullFirst(sink), 1100.0f);
}

TEST(SampleChain, ChangesWhileRunningStopReconnectAndRestart) {
    std::vector<std::string> log, log2;
    int deleted = 0;
    KCSampleChain chain;
    chain.SetSink(new RecordingSink(&log));
    chain.SetInputSource(new RampSource);
    chain.AppendElement(new AddElement(1.0f, &deleted));
    ASSERT_EQ(chain.Connect(), eNoErr);
    ASSERT_EQ(chain.Start(), eNoErr);
    log.clear();

    // The log was cleared after the first start, so it shows only that a replacement on a running
    // chain stops the sink and starts it again.
    EXPECT_EQ(chain.ReplaceElement(new AddElement(2.0f, &deleted), 0), eNoErr);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(chain.IsRunning());

    // A new sink replaces the old one (deleted after it stopped) and is started.
    log.clear();
    auto* sink2 = new RecordingSink(&log2);
    // The old sink is stopped and then deleted; the new one is started without a Start call on the
    // chain.
    chain.SetSink(sink2);
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "delete"}));
    EXPECT_EQ(log2, (std::vector<std::string>{"start"}));
    EXPECT_TRUE(sink2->IsRunning());
    // The new sink is already connected: ramp 0 plus the +2 element gives 2.
    EXPECT_FLOAT_EQ(PullFirst(sink2), 2.0f);
}

TEST(SampleChain, OwnershipOfSources) {
    int inputDeleted = 0, sideDeleted = 0;
    auto* keptSource = new RampSource(0.0f, &inputDeleted);
    auto* side1 = new RampSource(0.0f, &sideDeleted);
    auto* side2 = new RampSource(0.0f, &sideDeleted);
    {
        KCSampleChain chain;
        chain.SetInputSource(keptSource);
        // Replacing the input source does not delete the previous one; the chain deletes only the
        // source it holds when it dies.
        chain.SetInputSource(new RampSource(0.0f, &inputDeleted)); // previous kept
        EXPECT_EQ(inputDeleted, 0);
        chain.SetSideChainSource(side1);
        chain.SetSideChainSource(side1); // the same: nothing happens
        EXPECT_EQ(sideDeleted, 0);
        // Replacing a side-chain source deletes the previous one, unlike the input source above.
        chain.SetSideChainSource(side2);
        EXPECT_EQ(sideDeleted, 1);
    }
    EXPECT_EQ(inputDeleted, 1); // only the current input source
    EXPECT_EQ(sideDeleted, 1);  // the current side chain stays with its owner
    delete keptSource;
    delete side2;
}

// ---------------------------------------------------------------------------
// Processing element

namespace {

// What the last process call received; throwIt makes the next call throw after recording.
struct ProcessCall {
    int calls = 0;
    int32_t inputCount = 0;
    int32_t frames = 0;
    int32_t outputCount = 0;
    char* coefficients = nullptr;
    sNativeShellInfo shell{};
    std::vector<QuorlSoundBuf> inputs;
    bool throwIt = false;
};
// Shared by every process-function test; each such test resets it first.
ProcessCall g_call;

// Output = main input * 2 + the first side-chain input (when present).
void DoubleProcess(QuorlSoundBuf* in, int32_t inCount, int32_t frames, QuorlSoundBuf* out,
                   int32_t outCount, int32_t* result, char* coefficients, char*, ExternStruct*,
                   sNativeShellInfo* shell) {
    ++g_call.calls;
    g_call.inputCount = inCount;
    g_call.frames = frames;
    g_call.outputCount = outCount;
    g_call.coefficients = coefficients;
    g_call.shell = *shell;
    // Copies the input descriptors so that tests can check their count and strides after the call.
    g_call.inputs.assign(in, in + inCount);
    EXPECT_EQ(*result, 0);
    if (g_call.throwIt)
        throw std::runtime_error("plug-in failure");
    for (int32_t c = 0; c < outCount; ++c)
        for (int32_t f = 0; f < frames; ++f) {
            float v = in[c].data[f * in[c].stride] * 2.0f;
            // Side-chain inputs follow the main ones, so with two main channels and one side
            // channel in[2] is the side chain.
            if (inCount > outCount)
                v += in[outCount].data[f * in[outCount].stride];
            out[c].data[f * out[c].stride] = v;
        }
}

// Interleaved storage filled with a marker (-7 by default) so tests can tell written samples from
// untouched ones; the list describes it with a stride equal to the channel count.
struct Block {
    explicit Block(uint32_t frames, uint32_t channels, float fill = -7.0f)
        : samples(size_t(frames) * channels, fill) {
        list.Build(frames, samples.data(), channels, int32_t(channels));
    }
    std::vector<float> samples;
    KCSoundBufList list;
};

} // namespace

TEST(ProcessElement, RunsTheProcessFunctionWithShellInfoAndCoefficients) {
    g_call = {};
    char coefA[4] = {}, coefB[4] = {};
    KCNativeProcessState memory;
    memory.coefficients[0] = coefA;
    memory.coefficients[1] = coefB;
    // A switch is requested before the pull; the assertions below show when it takes effect.
    memory.requestedIndex = 1; // the GUI asked for a switch

    RampSource source;
    KCQuorlProcessChainElement element(2, 64, 0, nullptr, DoubleProcess, &memory);
    element.input = &source;
    Block out(64, 2);
    KCStreamState state;
    state.flags = KCStreamState::kPositionValid | KCStreamState::kSamplesDelivered;
    state.position = 1000;
    ASSERT_EQ(element.GetSamples(out.list, state), eNoErr);
    EXPECT_EQ(g_call.calls, 1);
    EXPECT_EQ(g_call.inputCount, 2);
    EXPECT_EQ(g_call.outputCount, 2);
    EXPECT_EQ(g_call.frames, 64);
    // The call still gets coefficient set 0; activeIndex becomes 1 and inProcess returns to 0 only
    // after the call.
    EXPECT_EQ(g_call.coefficients, coefA); // switched only at the end of the call
    EXPECT_EQ(memory.activeIndex, 1);
    EXPECT_EQ(memory.inProcess, 0);
    // Channel 1 at frame 10 is ramp 100 + 10, doubled to 220.
    EXPECT_FLOAT_EQ(out.samples[2 * 10 + 1], 2.0f * (100.0f + 10.0f));

    // Words of the shell record the element filled for this state; the expected values are pinned
    // as they stand.
    const auto& w = g_call.shell.words;
    EXPECT_EQ(w[3], -1);
    EXPECT_EQ(w[4], 1000);
    EXPECT_EQ(w[5], 1000);
    EXPECT_EQ(w[6], 1000);
    EXPECT_EQ(w[7], 64);
    EXPECT_EQ(w[14], 2);
    EXPECT_EQ(w[15], 2);
    EXPECT_EQ(w[16], 1);
    EXPECT_EQ(w[12], -1);
    float four = 0;
    // Word 20 holds the bits of a float, so it is copied out rather than compared as an integer.
    std::memcpy(&four, &w[20], 4);
    EXPECT_EQ(four, 4.0f);
}

TEST(ProcessElement, PositionAndStreamModeWords) {
    struct Case {
        uint32_t flags;
        int32_t pos;
        int32_t w4, w6, w15;
    };
    // Traced from the table: words 4 and 5 equal the position only with kPositionValid, otherwise
    // -1; word 6 is the position or 0; word 15 is 2 without flags, 3 with kLoop and 1 with
    // kSilence, whether or not kLoop is also set.
    const Case cases[] = {
        {0, 1000, -1, 0, 2},
        {KCStreamState::kPositionValid, 1000, 1000, 1000, 2},
        {KCStreamState::kSilence | KCStreamState::kLoop, 5, -1, 0, 1},
        {KCStreamState::kLoop, 5, -1, 0, 3},
        {KCStreamState::kSilence, 5, -1, 0, 1},
    };
    RampSource source;
    // Without a process function or process state, the shell words are still filled on every pull.
    KCQuorlProcessChainElement element(1, 16, 0, nullptr, nullptr, nullptr);
    element.input = &source;
    for (const auto& c : cases) {
        Block out(16, 1);
        KCStreamState state;
        state.flags = c.flags;
        state.position = c.pos;
        EXPECT_EQ(element.GetSamples(out.list, state), eNoErr);
        const auto& w = element.GetShellInfo().words;
        EXPECT_EQ(w[4], c.w4) << c.flags;
        EXPECT_EQ(w[5], c.w4) << c.flags;
        EXPECT_EQ(w[6], c.w6) << c.flags;
        EXPECT_EQ(w[15], c.w15) << c.flags;
        EXPECT_EQ(w[14], 0);
    }
}

TEST(ProcessElement, WithoutInputOrProcessFunctionWritesSilence) {
    RampSource source(1.0f);
    KCQuorlProcessChainElement noInput(2, 32, 0, nullptr, DoubleProcess, nullptr);
    KCQuorlProcessChainElement noFunction(2, 32, 0, nullptr, nullptr, nullptr);
    noFunction.input = &source;
    for (KCQuorlProcessChainElement* element : {&noInput, &noFunction}) {
        // Prefilled with 5 to show that the element overwrites the caller's block with zeros.
        Block out(32, 2, 5.0f); // what the caller's block held before
        KCStreamState state;
        EXPECT_EQ(element->GetSamples(out.list, state), eNoErr);
        for (float v : out.samples)
            ASSERT_EQ(v, 0.0f);
    }
    // Only noFunction has a source, and it pulls it once; noInput pulls nothing.
    EXPECT_EQ(source.pulls, 1);
}

TEST(ProcessElement, ExceptionBecomesStatusAndLaterPullsWork) {
    g_call = {};
    KCNativeProcessState memory;
    RampSource source;
    KCQuorlProcessChainElement element(1, 8, 0, nullptr, DoubleProcess, &memory);
    element.input = &source;
    Block out(8, 1);
    KCStreamState state;
    g_call.throwIt = true;
    // The exception does not escape; it becomes eExceptionErr.
    EXPECT_EQ(element.GetSamples(out.list, state), eExceptionErr);
    EXPECT_EQ(memory.inProcess, 1); // the end step did not run
    g_call.throwIt = false;
    EXPECT_EQ(element.GetSamples(out.list, state), eNoErr);
    EXPECT_EQ(memory.inProcess, 0);
    // Mono block of 8 frames: frame 3 of the ramp is 3, doubled to 6.
    EXPECT_FLOAT_EQ(out.samples[3], 6.0f);

    // The input's status is passed on even though processing ran.
    source.status = eUninitalized;
    EXPECT_EQ(element.GetSamples(out.list, state), eUninitalized);
    // The throwing call, the normal one and the one with the failing input.
    EXPECT_EQ(g_call.calls, 3);
}

TEST(ProcessElement, FollowsTheCallersBlockShape) {
    g_call = {};
    RampSource source;
    // Built for two channels and 64 frames, but the call takes the caller's mono 100-frame shape.
    KCQuorlProcessChainElement element(2, 64, 0, nullptr, DoubleProcess, nullptr);
    element.input = &source;
    Block mono(100, 1);
    KCStreamState state;
    ASSERT_EQ(element.GetSamples(mono.list, state), eNoErr);
    EXPECT_EQ(g_call.frames, 100);
    EXPECT_EQ(g_call.inputCount, 1); // only descriptors that exist are reported
    ASSERT_EQ(g_call.inputs.size(), 1u);
    EXPECT_EQ(g_call.inputs[0].stride, 1);
    // Frame 99 of the ramp doubled gives 198.
    EXPECT_FLOAT_EQ(mono.samples[99], 198.0f);
}

TEST(ProcessElement, SideChainInputsFollowTheMainInputs) {
    g_call = {};
    RampSource source(0.0f);
    RampSource side(1000.0f);
    KCQuorlProcessChainElement element(2, 16, 1, &side, DoubleProcess, nullptr);
    element.input = &source;

    // Given at construction but without storage: nothing is processed.
    Block out(16, 2, 3.0f);
    KCStreamState state;
    EXPECT_EQ(element.GetSamples(out.list, state), eNoErr);
    EXPECT_EQ(g_call.calls, 0);
    EXPECT_EQ(out.samples[0], 0.0f);

    // Sets up side-chain storage for 16 frames and one channel.
    ASSERT_EQ(element.SetSideChainSource(16, &side, 1), eNoErr);
    EXPECT_EQ(element.GetSideChainChannels(), 1);
    state.flags = 0; // the side chain is pulled with a fresh state of its own
    EXPECT_EQ(element.GetSamples(out.list, state), eNoErr);
    // The side source sees kLoop although the main state's flags are 0.
    EXPECT_EQ(side.lastFlags, KCStreamState::kLoop);
    EXPECT_EQ(g_call.inputCount, 3);
    ASSERT_EQ(g_call.inputs.size(), 3u);
    EXPECT_EQ(g_call.inputs[2].stride, 1);
    // Channel 1 at frame 5: main 100 + 5 doubled is 210, plus side channel 0 at frame 5, 1000 + 5.
    EXPECT_FLOAT_EQ(out.samples[2 * 5 + 1], 2.0f * 105.0f + 1005.0f);

    // A larger block than the side chain was set up for gets side-chain
    // storage of its size instead of reading beyond it.
    Block big(40, 2);
    EXPECT_EQ(element.GetSamples(big.list, state), eNoErr);
    // Channel 0 at frame 39: 39 doubled is 78, plus side 1039.
    EXPECT_FLOAT_EQ(big.samples[2 * 39], 2.0f * 39.0f + 1039.0f);

    // Removing the side chain never deletes the source.
    EXPECT_EQ(element.SetSideChainSource(16, nullptr, 1), eNoErr);
    EXPECT_EQ(element.GetSideChainChannels(), 0);
}

namespace {

// A sink that pulls one mono block whenever it starts, as a device's first
// callback does right after its stream starts.
class PullOnStartSink : public KCSampleSink {
public:
    // Starts the base first, then pulls, so `first` shows what the chain feeds on its first
    // callback.
    KTErr Start() override {
        const KTErr status = KCSampleSink::Start();
        Block block(16, 1, 0.0f);
        KCStreamState state;
        PullInput(block.list, state);
        first = block.samples[0];
        return status;
    }
    float first = 0.0f;
};

} // namespace

// The sink is restarted around a new side-chain source: the elements pull
// the new source from that first pull on, and the old one (deleted) never
// again.
TEST(SampleChain, ANewSideChainSourceReachesTheElementsBeforeTheOldOneGoes) {
    g_call = {};
    int deleted = 0;
    auto* side1 = new RampSource(1000.0f, &deleted);
    auto* side2 = new RampSource(2000.0f, &deleted);
    {
        KCSampleChain chain;
        auto* sink = new PullOnStartSink;
        chain.SetSink(sink);
        chain.SetInputSource(new RampSource(0.0f));
        chain.SetSideChainSource(side1);
        // The element pulls side1 on its own; the chain must hand it side2 before the sink
        // restarts.
        auto* element = new KCQuorlProcessChainElement(1, 16, 1, side1, DoubleProcess, nullptr);
        ASSERT_EQ(element->SetSideChainSource(16, side1, 1), eNoErr);
        ASSERT_EQ(chain.AppendElement(element), eNoErr);
        ASSERT_EQ(chain.Connect(), eNoErr);
        ASSERT_EQ(chain.Start(), eNoErr);
        // Mono main ramp at frame 0 is 0, doubled still 0, plus side1's 1000.
        EXPECT_FLOAT_EQ(sink->first, 1000.0f); // 2 * 0 + the side chain's 1000
        EXPECT_EQ(side1->pulls, 1);

        // side1 is deleted, and the restart's single pull already reads side2: 0 + 2000.
        chain.SetSideChainSource(side2);
        EXPECT_EQ(deleted, 1);
        EXPECT_TRUE(chain.IsRunning());
        EXPECT_EQ(side2->pulls, 1);
        EXPECT_FLOAT_EQ(sink->first, 2000.0f);
    }
    // The chain's destructor leaves the current side-chain source alone.
    EXPECT_EQ(deleted, 1);
    delete side2; // the current side chain stays with its owner
}

TEST(ProcessElement, RefusesMoreInputsThanAProcessCallTakes) {
    g_call = {};
    RampSource source;
    RampSource side;
    // Eight main and six side-chain channels make 14 inputs, which a process call does not take.
    KCQuorlProcessChainElement element(8, 16, 6, nullptr, DoubleProcess, nullptr);
    element.input = &source;
    ASSERT_EQ(element.SetSideChainSource(16, &side, 6), eNoErr);
    Block out(16, 8, 9.0f);
    KCStreamState state;
    // Refused before any process call, and the caller's block, prefilled with 9, is zeroed.
    EXPECT_EQ(element.GetSamples(out.list, state), eGenericErr);
    EXPECT_EQ(g_call.calls, 0);
    for (float v : out.samples)
        EXPECT_EQ(v, 0.0f);
    // Seventeen side channels are refused, and afterwards the element has no side chain at all.
    EXPECT_EQ(element.SetSideChainSource(16, &side, 17), eGenericErr);
    EXPECT_EQ(element.GetSideChainChannels(), 0);
}

namespace {

// Adds 1 to every sample; throws while `g_throwAt` names the element's
// shell record.
const sNativeShellInfo* g_throwAt = nullptr;
// The shell record's address picks out which element throws, since each element hands its own
// record to the process function.
void AddOneProcess(QuorlSoundBuf* in, int32_t, int32_t frames, QuorlSoundBuf* out, int32_t outCount,
                   int32_t*, char*, char*, ExternStruct*, sNativeShellInfo* shell) {
    if (shell == g_throwAt)
        throw std::runtime_error("plug-in failure");
    for (int32_t c = 0; c < outCount; ++c)
        for (int32_t f = 0; f < frames; ++f)
            out[c].data[f * out[c].stride] = in[c].data[f * in[c].stride] + 1.0f;
}

// Runs `job` on a thread with a stack of `bytes`, as small as an audio
// callback's may be.
template <class Job>
void RunOnStack(size_t bytes, Job& job) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // Fails, and the assertion leaves the helper early, when the size is below what the platform
    // accepts.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    // The lambda has no captures, so it converts to the function pointer pthread_create needs; job
    // outlives the thread because of the join.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* data) -> void* {
                      (*static_cast<Job*>(data))();
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

} // namespace

// However many processing elements a chain holds, one pull runs them all in
// order on a small stack.
TEST(ProcessElement, AChainOfThousandsOfElementsIsPulledOnASmallStack) {
    // 8192 elements behind one sink, pulled on a 256 KiB stack.
    constexpr int kElements = 8192;
    constexpr size_t kStack = 256 * 1024;
    KCSampleChain chain;
    chain.SetInputSource(new RampSource(0.0f));
    for (int i = 0; i < kElements; ++i)
        chain.AppendElement(
            new KCQuorlProcessChainElement(2, 64, 0, nullptr, AddOneProcess, nullptr));
    auto* sink = new RecordingSink;
    chain.SetSink(sink);
    ASSERT_EQ(chain.Connect(), eNoErr);
    Block out(64, 2);
    KCStreamState state;
    KTErr status = eGenericErr;
    auto pull = [&] { status = sink->PullInput(out.list, state); };
    RunOnStack(kStack, pull);
    ASSERT_EQ(status, eNoErr);
    // Channel 1 at frame 7 is ramp 107, plus 1 from each of the 8192 elements.
    EXPECT_FLOAT_EQ(out.samples[2 * 7 + 1], 100.0f + 7.0f + kElements);
    // A pull of another shape reaches every element as well.
    Block wide(16, 1);
    auto pullWide = [&] { status = sink->PullInput(wide.list, state); };
    RunOnStack(kStack, pullWide);
    ASSERT_EQ(status, eNoErr);
    // The mono ramp at frame 15 is 15, plus 8192.
    EXPECT_FLOAT_EQ(wide.samples[15], 15.0f + kElements);
}

// Elements of other kinds between processing elements, and the statuses:
// an element's status is that of its input's pull, or -4 when its own
// process call threw.
TEST(ProcessElement, AChainRunsEveryElementOnceAndPassesStatusesOn) {
    KCSampleChain chain;
    auto* source = new RampSource(0.0f);
    chain.SetInputSource(source);
    std::vector<KCQuorlProcessChainElement*> processing;
    auto appendProcessing = [&] {
        processing.push_back(
            new KCQuorlProcessChainElement(2, 16, 0, nullptr, AddOneProcess, nullptr));
        chain.AppendElement(processing.back());
    };
    appendProcessing();
    appendProcessing();
    chain.AppendElement(new AddElement(10.0f));
    appendProcessing();
    appendProcessing();
    appendProcessing();
    auto* sink = new RecordingSink;
    chain.SetSink(sink);
    ASSERT_EQ(chain.Connect(), eNoErr);
    Block out(16, 2);
    KCStreamState state;
    ASSERT_EQ(sink->PullInput(out.list, state), eNoErr);
    EXPECT_EQ(source->pulls, 1);
    // Channel 1 at frame 3: ramp 103, plus 5 from the processing elements and 10 from the adder,
    // gives 118.
    EXPECT_FLOAT_EQ(out.samples[2 * 3 + 1], 103.0f + 15.0f);

    source->status = eUninitalized;
    EXPECT_EQ(sink->PullInput(out.list, state), eUninitalized);
    // Frame 0 of channel 0: 0 + 5 + 10.
    EXPECT_FLOAT_EQ(out.samples[0], 15.0f); // processed all the same
    source->status = eNoErr;

    g_throwAt = &processing[3]->GetShellInfo();
    // Only the fourth processing element throws; the sink's pull reports eExceptionErr.
    EXPECT_EQ(sink->PullInput(out.list, state), eExceptionErr);
    g_throwAt = nullptr;
    EXPECT_EQ(sink->PullInput(out.list, state), eNoErr);
    // Four pulls through the sink, one source pull each.
    EXPECT_EQ(source->pulls, 4);

    // Without a source the first element gives silence to the others.
    processing[0]->input = nullptr;
    // processing[0] now writes silence; processing[1] adds 1, the adder 10 and the last three
    // processing elements 3, giving 14.
    EXPECT_EQ(processing[4]->GetSamples(out.list, state), eNoErr);
    EXPECT_FLOAT_EQ(out.samples[5], 1.0f + 10.0f + 3.0f);
}
