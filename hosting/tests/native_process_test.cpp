/*
 * Checks the process memory of a native plug-in and the host callbacks that reach it. The memory
 * lays instance data, two coefficient copies, states, an extern-buffer table, the buffers and a
 * states snapshot out in one block aligned to 16 bytes. The plug-in gets views of that block
 * through a pool of request records that are handed out, chained and released. It commits
 * coefficient changes by switching which copy is active, and a commit waits for a running process
 * call to end. The callback tests reach the same memory by a token and a numbered selector, or
 * through direct callers, while other threads use it.
 */
#include "hosting/HostCallbacks.h"
#include "hosting/NativeProcessMemory.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <thread>

using ::testing::ElementsAre;

namespace {

// Builds an extern-buffer description from a four-character memory space and a count of words. The
// bytes per word depend on the space, as the layout test shows: 3 'XMEM' words take 12 bytes and
// 10 'LMEM' words take 80.
sEXT_BUFF Buffer(const char (&space)[5], int32_t count) {
    sEXT_BUFF b;
    b.MemSpace = KV_FOURCC(space);
    b.Count = count;
    return b;
}

// Memory of 20 bytes instance data, 8 of coefficients, 12 of states and an
// 'XMEM' and an 'LMEM' buffer.
void Prepare(KCNativeProcessMemory& m, bool buffers = true) {
    m.instanceDataSize = 20;
    m.coefficientSize = 8;
    m.statesSize = 12;
    if (buffers)
        m.externBuffers = {Buffer("XMEM", 3), Buffer("LMEM", 10)};
    // Layout must succeed before any pointer of the memory is read, and the tests rely on the
    // offsets it gives for exactly these sizes.
    ASSERT_EQ(m.Layout(), eNoErr);
}

// Gives the byte distance of a pointer from the start of the block, so offsets can be checked
// whatever address the block itself got.
uintptr_t Offset(const KCNativeProcessMemory& m, const void* p) {
    return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m.instanceData);
}

TEST(NativeProcessMemory, RegionsAreAlignedInOrder) {
    KCNativeProcessMemory m;
    Prepare(m);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.instanceData) % 16, 0u);
    // The 20 bytes of instance data round up to the next 16-byte boundary, so the first
    // coefficient copy starts at 32. Its 8 bytes end at 40, which rounds up to put the second copy
    // at 48.
    EXPECT_EQ(Offset(m, m.coefficients[0]), 32u);
    EXPECT_EQ(Offset(m, m.coefficients[1]), 48u);
    // The second copy ends at 56, which rounds up to 64 for the states. Their 12 bytes end at 76,
    // so the table starts at 80.
    EXPECT_EQ(Offset(m, m.states), 64u);
    EXPECT_EQ(Offset(m, m.externTable), 80u);
    // The table's two entries end by 128, where the 3 'XMEM' words (12 bytes) begin. Padded to 16
    // bytes, they place 'LMEM' at 144, and its 80 bytes put the snapshot at 224.
    EXPECT_EQ(Offset(m, m.externTable[0].data), 128u);
    EXPECT_EQ(m.externTable[0].size, 12);
    EXPECT_EQ(Offset(m, m.externTable[1].data), 144u);
    EXPECT_EQ(m.externTable[1].size, 80) << "an 'LMEM' buffer of 10 words takes 80 bytes";
    EXPECT_EQ(Offset(m, m.statesSnapshot), 224u);
    // Each buffer gets its index as refCon and an offset of its own. externBytes sums the padded
    // buffers: 16 for 'XMEM' plus 80 for 'LMEM'.
    EXPECT_EQ(m.externBuffers[1].refCon, 1);
    EXPECT_EQ(m.externBuffers[1].localOfs, 144 - 80);
    EXPECT_EQ(m.externBytes, 16 + 80);

    KCNativeProcessMemory plain;
    Prepare(plain, false);
    // With no extern buffers there is neither a table nor buffers after the states, so 64 + 12 =
    // 76 rounds up to 80.
    EXPECT_EQ(Offset(plain, plain.statesSnapshot), 80u) << "the snapshot follows the states";

    KCNativeProcessMemory negative;
    // A negative region size is refused with a parameter status before anything is laid out.
    negative.statesSize = -1;
    EXPECT_EQ(negative.Layout(), eFMWrongParameters);
    KCNativeProcessMemory huge;
    // Two buffers of 2^31-1 words at 8 bytes a word, about 32 GiB together, make Layout report the
    // allocation status.
    huge.externBuffers = {Buffer("LMEM", 0x7FFFFFFF), Buffer("LMEM", 0x7FFFFFFF)};
    EXPECT_EQ(huge.Layout(), eMemNewTPtrFailed);
}

TEST(NativeProcessMemory, RequestsResolveByKindAndAreReleased) {
    KCNativeProcessMemory m;
    Prepare(m);
    struct Case {
        int32_t kind, subKind, index, offset;
        const void* expected;
    };
    char* lmem = m.externTable[1].data;
    // Offsets count 4-byte words here: 1 word into the states is +4 and 2 words into 'XMEM' is +8.
    // Kind 1 gives coefficients[1], the copy that is not active while activeIndex is 0. A table
    // index outside the table (7 or -1) still yields a record, but with null memory.
    const Case cases[] = {
        {0, 0, 0, 1, m.states + 4},      {0, 1, 0, 0, m.statesSnapshot},
        {1, 0, 0, 0, m.coefficients[1]}, {100, 0, 0, 2, m.externTable[0].data + 8},
        {500, 0, 1, 0, lmem + 40},       {100, 0, 7, 0, nullptr},
        {100, 0, -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        KSBufferRequest r;
        r.kind = c.kind;
        r.subKind = c.subKind;
        r.externalIndex = c.index;
        r.wordOffset = c.offset;
        // The caller's own link points at itself, and the record handed back must not carry that
        // link over.
        r.next = &r;
        KSBufferRequest* got = m.RequestBuffer(&r);
        ASSERT_NE(got, nullptr);
        // The result is one of the pool's records, never the caller's struct.
        EXPECT_NE(got, &r);
        EXPECT_EQ(got->memory, c.expected) << c.kind << "/" << c.index;
        EXPECT_EQ(got->next, nullptr);
        // Each case gives its record back, so the pool never fills during the loop.
        m.ReleaseBuffers(got);
    }

    std::vector<KSBufferRequest*> held;
    KSBufferRequest r;
    r.kind = 0;
    // Takes every record of the pool without releasing any.
    for (int i = 0; i < KCNativeProcessMemory::kRequestCount; ++i)
        held.push_back(m.RequestBuffer(&r));
    EXPECT_NE(held.back(), nullptr);
    EXPECT_EQ(m.RequestBuffer(&r), nullptr) << "the 1025th outstanding request";
    // Links each held record to the next, so releasing the head gives back the whole chain.
    for (size_t i = 0; i + 1 < held.size(); ++i)
        held[i]->next = held[i + 1];
    m.ReleaseBuffers(held[0]);
    // Releases the same chain a second time, after which the records must still read as free.
    m.ReleaseBuffers(held[0]);
    // A released record reads kind -1 with its link cleared.
    EXPECT_EQ(held[5]->kind, -1);
    EXPECT_EQ(held[5]->next, nullptr);
    // A freed record can be handed out again.
    EXPECT_NE(m.RequestBuffer(&r), nullptr);
}

// A release of an address that is not the start of one of the memory's
// records (inside a record, or the plug-in's own) changes nothing.
TEST(NativeProcessMemory, ReleasingAStrayAddressChangesNothing) {
    KCNativeProcessMemory m;
    Prepare(m);
    KSBufferRequest r;
    r.kind = 0;
    std::vector<KSBufferRequest*> held;
    for (int i = 0; i < 6; ++i)
        held.push_back(m.RequestBuffer(&r));
    ASSERT_EQ(held[5], held[0] + 5) << "the records lie side by side";
    // What a stray address 40 bytes into a record reads as its link.
    held[3]->memory = nullptr;
    held[5]->memory = nullptr;
    // A record of the test's own, outside the pool.
    KSBufferRequest own = r;
    const auto inside = [](KSBufferRequest* record, size_t bytes) {
        return reinterpret_cast<KSBufferRequest*>(reinterpret_cast<char*>(record) + bytes);
    };
    // The first two addresses point 40 bytes inside records 4 and 2, not at the start of any
    // record.
    KSBufferRequest* const strays[] = {inside(held[4], 40), inside(held[2], 40), &own};
    for (KSBufferRequest* stray : strays) {
        m.ReleaseBuffers(stray);
        // No stray release may have freed any of the six records.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(held[size_t(i)]->kind, 0) << "record " << i;
    }
    // Every slot taken before is still taken: the next request is a new one.
    KSBufferRequest* next = m.RequestBuffer(&r);
    // Slot 6 is the first unused one, which proves slots 0 to 5 are all still taken.
    EXPECT_EQ(next, held[0] + 6);
    // Releasing a record that has no link frees only that record. Record 5 lies next to it in
    // memory but is not chained to it.
    m.ReleaseBuffers(held[4]);
    EXPECT_EQ(held[4]->kind, -1);
    EXPECT_EQ(held[5]->kind, 0);
}

// Builds a request for the coefficient buffers. The changed field tells a commit whether there is
// a new copy to switch to.
KSBufferRequest CoefficientRequest(int32_t changed) {
    KSBufferRequest r;
    r.kind = 1;
    r.subKind = 0;
    r.changed = changed;
    return r;
}

TEST(NativeProcessMemory, CommitsSwitchAndCopyTheCoefficients) {
    KCNativeProcessMemory m;
    Prepare(m);
    KSBufferRequest unchanged = CoefficientRequest(0);
    // A commit with nothing changed keeps copy 0 active.
    EXPECT_EQ(m.CommitBufferChanges(&unchanged), eNoErr);
    EXPECT_EQ(m.activeIndex, 0);

    // The request hands out the inactive copy, coefficients[1], for writing.
    KSBufferRequest* r = m.RequestBuffer(&unchanged);
    std::memcpy(r->memory, "NEWCOEFS", 8);
    r->changed = 1;
    // The changed commit makes copy 1 active and also copies its bytes into copy 0.
    EXPECT_EQ(m.CommitBufferChanges(r), eNoErr);
    EXPECT_EQ(m.activeIndex, 1);
    EXPECT_EQ(std::memcmp(m.coefficients[0], "NEWCOEFS", 8), 0) << "both copies are new";
    // changed is still 1, so this commit switches once more.
    EXPECT_EQ(m.CommitBufferChanges(r), eNoErr);
    EXPECT_EQ(m.activeIndex, 0) << "a second commit switches back";
}

TEST(NativeProcessMemory, ACommitDuringAProcessCallWaitsForItsEnd) {
    KCNativeProcessMemory m;
    Prepare(m);
    KSBufferRequest changed = CoefficientRequest(1);
    std::memcpy(m.coefficients[0], "OLDCOEFS", 8);
    std::memcpy(m.coefficients[1], "NEWCOEFS", 8);
    // Marks a process call as running. A commit from another thread must then wait for EndProcess.
    m.BeginProcess();
    std::atomic<bool> done{false};
    std::thread gui([&] {
        EXPECT_EQ(m.CommitBufferChanges(&changed), eNoErr);
        done = true;
    });
    // 50 ms gives the GUI thread time to reach the commit, which must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    EXPECT_EQ(m.activeIndex, 0) << "the running call keeps its buffer";
    // The call reads its coefficients up to its end; the commit copies the
    // new ones over them only after it.
    EXPECT_EQ(std::memcmp(m.ActiveCoefficients(), "OLDCOEFS", 8), 0);
    // Ending the call lets the waiting commit switch copies and copy the bytes.
    m.EndProcess();
    gui.join();
    EXPECT_EQ(m.activeIndex, 1);
    EXPECT_EQ(m.inProcess, 0);
    EXPECT_EQ(std::memcmp(m.coefficients[0], "NEWCOEFS", 8), 0) << "both copies are new";

    // A call that never ends: the commit gives up after its bound.
    m.BeginProcess();
    // Here the commit runs on the thread that holds the call open, so the wait could never end on
    // its own. The commit gives up with eGenericErr once its bound is reached.
    EXPECT_EQ(m.CommitBufferChanges(&changed), eGenericErr);
    // Balances the BeginProcess above, so inProcess returns to zero.
    m.EndProcess();
}

// The plug-in asks for records from its process call and from the GUI
// thread at once: a record given back by one thread is taken by the other,
// which fills it anew only after the first one's clearing.
TEST(NativeProcessMemory, RequestRecordsPassBetweenThreads) {
    KCNativeProcessMemory m;
    Prepare(m);
    // Each thread asks 20000 times for one kind of record. It counts every answer whose record
    // does not hold that thread's own kind and memory, which would happen if the other thread
    // refilled the record while it was in use.
    const auto ask = [&m](int32_t kind, const void* expected, std::atomic<int>& wrong) {
        KSBufferRequest r;
        r.kind = kind;
        // An offset of 1 word is 4 bytes into the states or into 'XMEM'.
        r.wordOffset = 1;
        for (int i = 0; i < 20000; ++i) {
            KSBufferRequest* got = m.RequestBuffer(&r);
            if (got == nullptr || got->kind != kind || got->memory != expected)
                ++wrong;
            m.ReleaseBuffers(got);
        }
    };
    std::atomic<int> wrongStates{0}, wrongBuffers{0};
    std::thread process([&] { ask(0, m.states + 4, wrongStates); });
    std::thread gui([&] { ask(100, m.externTable[0].data + 4, wrongBuffers); });
    process.join();
    gui.join();
    EXPECT_EQ(wrongStates, 0);
    EXPECT_EQ(wrongBuffers, 0);
    // Every record was given back.
    KSBufferRequest r;
    r.kind = 0;
    // All kRequestCount records must be free again, so none was lost between the threads.
    for (int i = 0; i < KCNativeProcessMemory::kRequestCount; ++i)
        ASSERT_NE(m.RequestBuffer(&r), nullptr) << i;
}

// Host callbacks

struct Hooks : KCPluginViewHooks, KCPluginRunnerHooks {
    // Keeps only the right edge of each resize.
    void ResizeView(const KURect<short>& r) override { resized.push_back(r.right); }
    // Keeps the last pair of sample counts and answers 0.
    int32_t ReceiveSampleCounts(int32_t a, int32_t b) override {
        counts = {a, b};
        return 0;
    }
    std::vector<short> resized;
    std::vector<int32_t> counts;
};

TEST(HostCallbacks, SelectorsReachTheirOperations) {
    KCNativeProcessMemory memory;
    Prepare(memory);
    KCCallBackNativePR callbacks(&memory);
    // ExecCallBack answers -1 for a token it does not know, and 0 is such a token, so neither
    // value can name a live object.
    const int32_t token = callbacks.GetToken();
    EXPECT_NE(token, 0);
    EXPECT_NE(token, -1);
    auto exec = [token](int32_t selector, void* p1, void* p2, void* p3) {
        return KCCallBackCommon::ExecCallBack(selector, token, p1, p2, p3);
    };

    uint32_t word = 0;
    // Selectors with no operation (30 and -1 here) answer 5 and leave the out word untouched.
    EXPECT_EQ(exec(30, nullptr, nullptr, &word), 5);
    EXPECT_EQ(exec(-1, nullptr, nullptr, &word), 5);
    EXPECT_EQ(word, 0u);
    // Selector 11 writes the sample format code and answers 0, selector 12 writes the sample size
    // (4), and selector 25 writes 1.
    EXPECT_EQ(exec(11, nullptr, nullptr, &word), 0);
    EXPECT_EQ(word, 0x20202020u);
    int32_t value = 0;
    exec(12, nullptr, nullptr, &value);
    EXPECT_EQ(value, 4);
    exec(25, nullptr, nullptr, &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(exec(25, nullptr, nullptr, nullptr), 0) << "a null out pointer does nothing";

    KURect<short> rect{};
    rect.right = 640;
    EXPECT_EQ(exec(28, &rect, nullptr, nullptr), 0) << "no view: nothing happens";
    Hooks hooks;
    callbacks.SetView(&hooks);
    callbacks.SetRunner(&hooks);
    exec(28, &rect, nullptr, nullptr);
    EXPECT_THAT(hooks.resized, ElementsAre(640));

    // Selector 23 turns two times into sample counts as time × rate / 1000, cut toward zero, and
    // passes them to the runner. At 44100 Hz, 10.0 gives 441, and 0.5 gives 22.05, cut to 22.
    callbacks.SetSampleRate(44100);
    double ten = 10.0, half = 0.5;
    EXPECT_EQ(exec(23, &ten, &half, nullptr), 0);
    EXPECT_THAT(hooks.counts, ElementsAre(441, 22));
    // An overflowing count is clamped to INT32_MAX, and NaN becomes 0.
    double huge = 1e300, nan = std::nan("");
    exec(23, &huge, &nan, nullptr);
    EXPECT_THAT(hooks.counts, ElementsAre(2147483647, 0));

    // Requests, chains and releases through the callback.
    KSBufferRequest ask;
    ask.kind = 0;
    KSBufferRequest *first = nullptr, *second = nullptr, *head = nullptr;
    // Selector 5 takes the request in p1 and writes the record it hands out through p3.
    exec(5, &ask, nullptr, &first);
    exec(5, &ask, nullptr, &second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->memory, memory.states);
    // Selector 3 appends the chain in p2 to the chain in p1 and returns the head through p3. With
    // both null the head is null, and with only p1 the head is p1.
    exec(3, nullptr, nullptr, &head);
    EXPECT_EQ(head, nullptr);
    exec(3, first, nullptr, &head);
    EXPECT_EQ(head, first);
    exec(3, first, second, &head);
    EXPECT_EQ(head, first);
    EXPECT_EQ(first->next, second);
    // Selector 4 releases the whole chain from its head, so second is freed through first's link.
    exec(4, first, nullptr, nullptr);
    EXPECT_EQ(second->kind, -1);

    int32_t (*fixed)(double, int32_t*) = nullptr;
    // Selector 13 hands out the converter function itself, not a result.
    exec(13, nullptr, nullptr, &fixed);
    EXPECT_EQ(fixed, &ConvertDoubleToFixed31);
}

// Every slot also has a direct caller, outside the dispatch.
TEST(HostCallbacks, DirectCallersReachTheSlots) {
    KCNativeProcessMemory memory;
    Prepare(memory);
    KCCallBackNativePR callbacks(&memory);
    Hooks hooks;
    callbacks.SetView(&hooks);
    callbacks.SetRunner(&hooks);
    // At 1000 Hz one time unit is one sample, so 2.0 and 3.0 reach the runner as 2 and 3.
    callbacks.SetSampleRate(1000);

    uint32_t code = 0;
    int32_t size = 0, answer = 0;
    callbacks.CallGetSampleFormatCode(&code);
    callbacks.CallGetSampleSize(&size);
    callbacks.CallOnSelector25(&answer);
    EXPECT_EQ(code, 0x20202020u);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(answer, 1);
    // Any selector without an operation answers 5, here 31.
    EXPECT_EQ(callbacks.CallOnUnknownSelector(31, 0, nullptr, nullptr, nullptr), 5);

    KURect<short> rect{};
    rect.right = 320;
    callbacks.CallResizeView(&rect);
    EXPECT_THAT(hooks.resized, ElementsAre(320));
    callbacks.CallOnSelector23(2.0, 3.0);
    EXPECT_THAT(hooks.counts, ElementsAre(2, 3));

    KSBufferRequest ask;
    ask.kind = 0;
    KSBufferRequest *first = nullptr, *second = nullptr;
    callbacks.CallRequestBuffer(&ask, &first);
    callbacks.CallRequestBuffer(&ask, &second);
    ASSERT_NE(second, nullptr);
    // Appending returns the head, first, with second linked after it, so releasing first frees
    // both.
    EXPECT_EQ(callbacks.CallAppendBufferRequests(first, second), first);
    callbacks.CallReleaseBuffers(first);
    EXPECT_EQ(second->kind, -1);

    int32_t (*copy)(const double*, int32_t, double*) = nullptr;
    callbacks.CallGetDoubleCopyConverter(&copy);
    EXPECT_EQ(copy, &CopyDouble);
}

// The plug-in reaches its callbacks by token from its process call while
// the GUI thread makes and ends other callback objects (an editor opened
// and closed): every lookup finds its own object.
TEST(HostCallbacks, TokensAreLookedUpWhileOthersComeAndGo) {
    KCNativeProcessMemory memory;
    Prepare(memory);
    KCCallBackNativePR callbacks(&memory);
    const int32_t token = callbacks.GetToken();
    std::atomic<bool> stop{false};
    std::atomic<int> sameToken{0};
    // Each object made here registers a token and withdraws it when it ends. None of them may be
    // given the live token.
    std::thread gui([&] {
        while (!stop) {
            KCCallBackCommon other;
            sameToken += other.GetToken() == token;
        }
    });
    int wrong = 0;
    for (int i = 0; i < 20000; ++i) {
        uint32_t code = 0;
        // Every lookup must reach the native callbacks, which answer selector 11 with 0 and the
        // format code.
        if (KCCallBackCommon::ExecCallBack(11, token, nullptr, nullptr, &code) != 0 ||
            code != 0x20202020u)
            ++wrong;
    }
    stop = true;
    gui.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(sameToken, 0);
}

TEST(HostCallbacks, StaleTokensAndConverters) {
    int32_t token = 0;
    {
        // The common base only registers a token. Its selector 11 answers 0 without writing
        // anything.
        KCCallBackCommon common;
        token = common.GetToken();
        uint32_t word = 7;
        EXPECT_EQ(KCCallBackCommon::ExecCallBack(11, token, nullptr, nullptr, &word), 0);
        EXPECT_EQ(word, 7u) << "the common defaults do nothing";
    }
    // Once the object is gone, its token is unknown and the call answers -1.
    EXPECT_EQ(KCCallBackCommon::ExecCallBack(11, token, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(KCCallBackCommon::ExecCallBack(11, 0, nullptr, nullptr, nullptr), -1);

    struct Case {
        double in;
        int32_t out;
    };
    // Fixed31 maps [-1, 1) onto the int32 range. 1.0 saturates at INT32_MAX, -1.0 and anything
    // below gives INT32_MIN, 0.5 gives 2^30, and NaN gives 0. Each call returns 4.
    for (const Case& c : {Case{1.0, 2147483647}, Case{-1.0, -2147483647 - 1}, Case{0.5, 1073741824},
                          Case{-2.0, -2147483647 - 1}, Case{std::nan(""), 0}}) {
        int32_t out = 5;
        EXPECT_EQ(ConvertDoubleToFixed31(c.in, &out), 4);
        EXPECT_EQ(out, c.out) << c.in;
    }
    double d = 0;
    const int32_t half = 1073741824;
    // Converts 2^30 back to 0.5, within rounding.
    ConvertFixed31ToDouble(&half, &d);
    EXPECT_NEAR(d, 0.5, 1e-9);
    float f = 0;
    EXPECT_EQ(ConvertDoubleToFloat(0.25, &f), 4);
    EXPECT_EQ(f, 0.25f);
    // CopyDouble returns 8 even with a count of zero.
    EXPECT_EQ(CopyDouble(&d, 0, &d), 8);
}

} // namespace
