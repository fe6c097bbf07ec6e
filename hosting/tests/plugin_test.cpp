/*
 * Runs the host-side plug-in wrapper against a test plug-in library that logs each entry point it
 * is called through and can be told to return a chosen status from one. The helpers reach the
 * library with dlopen and RTLD_NOLOAD. They can therefore read the log or inject a status only
 * while the wrapper holds the library loaded, and they never load it themselves. Each test builds
 * a KCPlugin or a proxy from one component description and initialises it with a recording runner.
 * It then compares the log with the calls expected for initialisation, bypass, presets, restarts,
 * rate changes, and blocks pulled through a process chain element while another thread commits
 * coefficients.
 */
#include "hosting/Plugin.h"

#include "audio/CpuMeter.h"
#include "foundation/RM.h"

#include <gmock/gmock.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

// The test plug-in's log while it is loaded.
std::string PluginLog() {
    // RTLD_NOLOAD returns a handle only when the library is already mapped, and takes a reference
    // that dlclose gives back.
    void* handle = dlopen(KV_PLUGIN_COMPLETE, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return "<not loaded>";
    auto log = reinterpret_cast<const char* (*)()>(dlsym(handle, "kv_test_log"));
    // The log text is copied into a std::string before the reference is dropped.
    std::string text = log();
    dlclose(handle);
    return text;
}

// Makes the named entry point of the loaded test plug-in return status from then on. A status of 0
// undoes the injection.
void Inject(const char* entry, int32_t status) {
    void* handle = dlopen(KV_PLUGIN_COMPLETE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    reinterpret_cast<void (*)(const char*, int32_t)>(dlsym(handle, "kv_test_inject"))(entry,
                                                                                      status);
    dlclose(handle);
}

// Answers true while any code holds the library mapped. The probe's own reference is dropped again
// at once.
bool IsMapped() {
    void* handle = dlopen(KV_PLUGIN_COMPLETE, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Describes the test plug-in as one component. An instanceType of 0 gives an instance that asks
// for no process function, as a later test shows.
QuorlComponentInfo Component(const char (&type)[5] = "raPI", int16_t instanceType = 1) {
    QuorlComponentInfo c;
    c.Path() = kvFM::KCStPath(KV_PLUGIN_COMPLETE);
    c.componentType = KV_FOURCC(type);
    c.componentSubType = KV_FOURCC("PQ5S");
    c.ePluginInstanceType = instanceType;
    return c;
}

// Records each forwarded call and answers with fixed values (3 and 4), so a test can tell that the
// answer came from this runner.
struct Runner : KCPluginRunnerHooks {
    int32_t ReceiveSampleCounts(int32_t a, int32_t b) override {
        calls.push_back("counts " + std::to_string(a) + " " + std::to_string(b));
        return 3;
    }
    void Rewind() override { calls.push_back("rewind"); }
    int32_t ReservedRequest() override {
        calls.push_back("reserved");
        return 4;
    }
    std::vector<std::string> calls;
};

class LoadedPlugin : public ::testing::Test {
protected:
    // The resource manager is started for each test and must dispose cleanly after it.
    void SetUp() override { ASSERT_EQ(RMInit(0), eNoErr); }
    void TearDown() override { EXPECT_EQ(RMDispose(), eNoErr); }
    Runner runner;
};

// Lists the entry points of one successful Init in the order the wrapper calls them. The gstr
// queries for the process function appear only for an instance type that processes.
const char* const kInitLog = "KP_CreateInstance\n"
                             "KP_InitAlgToHardware(44100) callback 0 size 4\n"
                             "KP_GetPluginInfo size/abst\n"
                             "KP_GetPluginInfo size/coef\n"
                             "KP_GetPluginInfo size/stat\n"
                             "KP_GetPluginInfo numb/ebuf\n"
                             "KP_GetPluginInfo fill/ebuf\n"
                             "KP_SetPluginInfo ebuf/ebuf(2)\n"
                             "KP_SetProcessActive(0)\n"
                             "KP_GetPluginInfo gstr/sPTP\n"
                             "KP_GetPluginInfo gstr/sPFN\n"
                             "KP_InitAlg\n"
                             "KP_UpdateAlg\n"
                             "KP_CreateGUI\n"
                             "KP_InitGUI\n"
                             "KP_GetPluginInfo askQ/isml\n"
                             "KP_GetPluginInfo askQ/ismb\n"
                             "KP_GetPluginInfo numb/inpu\n"
                             "KP_GetPluginInfo numb/nsci\n"
                             "KP_GetPluginInfo numb/outp\n"
                             "KP_SetPluginInfo muti/temp(1)\n";

TEST_F(LoadedPlugin, InitCallsTheEntryPointsInOrder) {
    KCPlugin plugin(Component());
    EXPECT_EQ(plugin.GetOwner(), nullptr);
    // The rate 44100.9 is kept as 44100.0: the fraction is dropped, not rounded.
    ASSERT_EQ(plugin.Init(&runner, false, 44100.9), eNoErr);
    EXPECT_EQ(plugin.GetOwner(), &runner);
    // A component of type 'raPI' passes the networked-shell check.
    EXPECT_EQ(plugin.RefuseNetworkedShell(), eNoErr);
    EXPECT_EQ(PluginLog(), kInitLog);
    EXPECT_EQ(plugin.GetSampleRate(), 44100.0);
    EXPECT_TRUE(plugin.IsInitialised());
    EXPECT_EQ(plugin.GetNumInputs(), 2);
    EXPECT_EQ(plugin.GetNumOutputs(), 2);
    EXPECT_NE(plugin.GetProcessFunc().GetMainProcessFunc(), nullptr);
    EXPECT_EQ(plugin.GetStemFormat(true), 101);
    EXPECT_EQ(plugin.GetDelay(), 64);

    const std::string before = PluginLog();
    // ToggleBypass flips the state, tells the plug-in through KP_SetBypass, and returns 0 each
    // time.
    EXPECT_EQ(plugin.ToggleBypass(), 0);
    EXPECT_TRUE(plugin.GetBypass());
    EXPECT_EQ(plugin.ToggleBypass(), 0);
    EXPECT_FALSE(plugin.GetBypass());
    EXPECT_EQ(PluginLog(), before + "KP_SetBypass(1)\nKP_SetBypass(0)\n");

    // The preset path includes the process id, so parallel test runs do not share the file.
    const std::string preset =
        (std::filesystem::temp_directory_path() / ("kvpreset" + std::to_string(getpid()))).string();
    std::ofstream(preset) << "<Preset/>";
    // A preset reaches the plug-in as a chunk, after which its algorithm is initialised again.
    EXPECT_EQ(plugin.LoadPresetFile(kvFM::KCStPath(preset)), eNoErr);
    EXPECT_EQ(PluginLog(), before + "KP_SetBypass(1)\nKP_SetBypass(0)\nKP_SetChunk\nKP_InitAlg\n");
    // A failure from the chunk call is returned as it stands.
    Inject("KP_SetChunk", -5);
    EXPECT_EQ(plugin.LoadPresetFile(kvFM::KCStPath(preset)), -5);
    std::filesystem::remove(preset);
    // Once the file is removed, the status is file-not-found.
    EXPECT_EQ(plugin.LoadPresetFile(kvFM::KCStPath(preset)), eFMFileNotFound);

    // Unloading drops the last reference, so the library is no longer mapped.
    EXPECT_EQ(plugin.Unload(), eNoErr);
    EXPECT_FALSE(IsMapped());
}

TEST_F(LoadedPlugin, PresetFilesThatAreNoFilesOrTooLargeAreRefusedUnread) {
    KCPlugin plugin(Component());
    ASSERT_EQ(plugin.Init(&runner, false, 44100), eNoErr);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvpresets" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path pipe = folder / "pipe.xml", huge = folder / "huge.xml",
                                justBelow = folder / "largest.xml";
    // Opening a FIFO that has no writer would block, so it must be refused before any read.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Sparse files: the sizes cost nothing on disk.
    std::ofstream(huge) << "<Preset/>";
    // A sparse file of 2 GiB, well over the limit.
    std::filesystem::resize_file(huge, uint64_t(2) << 30);
    std::ofstream(justBelow) << "<Preset/>";
    // A file of exactly kMaxPresetFileBytes is accepted, so the limit is inclusive.
    std::filesystem::resize_file(justBelow, KCPlugin::kMaxPresetFileBytes);
    struct Case {
        std::filesystem::path file;
        KTErr status;
    };
    const Case cases[] = {{pipe, eFMIsNotAFile},
                          {folder, eFMIsAFolder},
                          {huge, eFMFileSizeTooBig},
                          {justBelow, eNoErr}};
    for (const Case& c : cases) {
        const std::string before = PluginLog();
        EXPECT_EQ(plugin.LoadPresetFile(kvFM::KCStPath(c.file.string())), c.status) << c.file;
        // A refused file never reaches the plug-in.
        EXPECT_EQ(PluginLog(), c.status == eNoErr ? before + "KP_SetChunk\nKP_InitAlg\n" : before)
            << c.file;
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(plugin.Unload(), eNoErr);
}

TEST_F(LoadedPlugin, RestartMetersAndSampleRateChanges) {
    KCPlugin plugin(Component());
    ASSERT_EQ(plugin.Init(&runner, false, 48000), eNoErr);
    const std::string before = PluginLog();
    // Restart(true, true, ...) initialises, activates and reports the transport. Restart(false,
    // false, ...) only deactivates and reports the transport.
    EXPECT_EQ(plugin.Restart(true, true, false, 0, 0), eNoErr);
    EXPECT_EQ(plugin.Restart(false, false, false, 0, 0), eNoErr);
    // ReadMeters calls KP_MetersReadFromDSP.
    plugin.ReadMeters();
    EXPECT_EQ(PluginLog(),
              before + "KP_InitAlg\nKP_SetProcessActive(1)\nKP_TransportChange\n"
                       "KP_SetProcessActive(0)\nKP_TransportChange\nKP_MetersReadFromDSP\n");

    // A failure on the way ends nothing: the plug-in is still made active
    // (or inactive) and told of the transport; the first failure is said.
    Inject("KP_InitAlg", -3);
    Inject("KP_TransportChange", -4);
    const std::string failing = PluginLog();
    // The -3 from InitAlg comes first, so it is returned even though the transport change also
    // fails with -4.
    EXPECT_EQ(plugin.Restart(true, true, false, 0, 0), -3);
    Inject("KP_InitAlg", 0);
    Inject("KP_SetProcessActive", -5);
    // With InitAlg passing again, SetProcessActive fails first, so its -5 wins over the
    // transport's -4.
    EXPECT_EQ(plugin.Restart(false, false, false, 0, 0), -5);
    Inject("KP_SetProcessActive", 0);
    EXPECT_EQ(plugin.Restart(false, false, false, 0, 0), -4);
    Inject("KP_TransportChange", 0);
    EXPECT_EQ(PluginLog(), failing + "KP_InitAlg\nKP_SetProcessActive(1)\nKP_TransportChange\n"
                                     "KP_SetProcessActive(0)\nKP_TransportChange\n"
                                     "KP_SetProcessActive(0)\nKP_TransportChange\n");

    // A rate of 96000.5 is stored as 96000.
    EXPECT_EQ(plugin.ChangeSampleRate(96000.5), eNoErr);
    EXPECT_EQ(plugin.GetSampleRate(), 96000.0);
    Inject("KP_ChangeSampleRate", -2);
    EXPECT_EQ(plugin.ChangeSampleRate(44100), -2);
    EXPECT_EQ(plugin.GetSampleRate(), 96000.0) << "a refused rate is not kept";
}

// The three forwarders reach the owner that Init stored, and nothing before.
TEST_F(LoadedPlugin, ForwardersReachTheOwnerRunner) {
    KCPlugin plugin(Component());
    // Before Init there is no owner, so the forwarders answer 0 and reach nobody.
    EXPECT_EQ(plugin.ForwardSampleCounts(1, 2), 0);
    plugin.ForwardRewind();
    EXPECT_EQ(plugin.ForwardReservedRequest(), 0);
    EXPECT_TRUE(runner.calls.empty());
    ASSERT_EQ(plugin.Init(&runner, false, 48000), eNoErr);
    EXPECT_EQ(plugin.ForwardSampleCounts(441, 22), 3);
    plugin.ForwardRewind();
    EXPECT_EQ(plugin.ForwardReservedRequest(), 4);
    EXPECT_THAT(runner.calls, ::testing::ElementsAre("counts 441 22", "rewind", "reserved"));
}

TEST_F(LoadedPlugin, WithoutProcessingNoProcessFunctionIsAskedFor) {
    KCPlugin plugin(Component("raPI", 0));
    ASSERT_EQ(plugin.Init(&runner, false, 48000), eNoErr);
    // Instance type 0 sends no gstr query, so the wrapper holds no process function.
    EXPECT_EQ(PluginLog().find("gstr"), std::string::npos);
    EXPECT_EQ(plugin.GetProcessFunc().GetMainProcessFunc(), nullptr);
}

TEST_F(LoadedPlugin, AFailedInitUndoesItself) {
    {
        KCPlugin plugin(Component());
        ASSERT_EQ(plugin.Init(&runner, false, 48000), eNoErr);
        // The injection lives in the library that both instances share, so it hits the second
        // instance's KP_CreateGUI.
        Inject("KP_CreateGUI", -9);
        KCPlugin second(Component());
        EXPECT_EQ(second.Init(&runner, false, 48000), -9);
        // A failed Init unloads its own proxy, while the first plugin keeps the library mapped.
        EXPECT_FALSE(second.GetProxy().IsLoaded());
    }
    EXPECT_FALSE(IsMapped()) << "deleting a loaded plug-in unloads it";

    {
        KCPlugin plugin(Component());
        ASSERT_EQ(plugin.Init(&runner, false, 48000), eNoErr);
        Inject("KP_SetProcessActive", -6);
        KCPlugin second(Component());
        EXPECT_EQ(second.Init(&runner, false, 48000), -6);
    }

    // A 'vxPI' component is refused as a networked shell. Init with the networked flag set fails
    // without mapping the library, and no element can be made.
    KCPlugin shell(Component("vxPI"));
    EXPECT_EQ(shell.RefuseNetworkedShell(), eGenericErr);
    EXPECT_EQ(shell.Init(&runner, true, 48000), eGenericErr);
    EXPECT_FALSE(IsMapped());
    EXPECT_EQ(shell.CreateProcessChainElement(64, nullptr), nullptr);
}

// A source of constant ones on every channel.
class Ones : public KCInputSampleSource {
public:
    // Writes 1.0 into every frame of every channel, stepping by each buffer's stride.
    KTErr GetSamples(KCSoundBufList& list, KCStreamState&) override {
        for (uint32_t c = 0; c < list.channels; ++c)
            for (uint32_t f = 0; f < list.frames; ++f)
                list.bufs[c].data[f * list.bufs[c].stride] = 1.0f;
        return eNoErr;
    }
};

TEST_F(LoadedPlugin, BlocksCarryTheGainsTheGUIThreadCommits) {
    KCPlugin plugin(Component());
    ASSERT_EQ(plugin.Init(&runner, false, 48000), eNoErr);
    std::unique_ptr<TesterKCQuorlProcessChainElement> element(
        plugin.CreateProcessChainElement(64, nullptr));
    ASSERT_NE(element, nullptr);
    Ones source;
    element->input = &source;
    KCNativeProcessMemory& memory = plugin.GetMemory();
    KCCallBackNativePR& callbacks = plugin.GetCallbacks();

    // The GUI thread writes gains through the plug-in's requests and commits.
    std::atomic<bool> stop{false};
    // Selector 5 asks for the inactive coefficient copy, selector 0 commits it, and selector 4
    // gives the record back. Each pass writes a gain one larger than the last.
    std::thread gui([&] {
        float gain = 1.0f;
        while (!stop) {
            KSBufferRequest ask;
            ask.kind = 1;
            ask.subKind = 0;
            KSBufferRequest* r = nullptr;
            KCCallBackCommon::ExecCallBack(5, callbacks.GetToken(), &ask, nullptr, &r);
            ASSERT_NE(r, nullptr);
            gain += 1.0f;
            std::memcpy(r->memory, &gain, sizeof gain);
            r->changed = 1;
            KCCallBackCommon::ExecCallBack(0, callbacks.GetToken(), r, nullptr, nullptr);
            KCCallBackCommon::ExecCallBack(4, callbacks.GetToken(), r, nullptr, nullptr);
        }
    });
    std::vector<float> samples(64 * 2);
    KCSoundBufList list;
    // 64 frames of two channels in one vector of 128 samples.
    list.Build(64, samples.data(), 2, 2);
    std::set<float> gains;
    for (int block = 0; block < 1000; ++block) {
        KCStreamState state;
        ASSERT_EQ(element->GetSamples(list, state), eNoErr);
        // Every sample of a block must carry the same gain, which holds only if a commit switches
        // copies between blocks and never during one.
        for (float s : samples)
            ASSERT_EQ(s, samples[0]) << "block " << block << " carries one gain";
        gains.insert(samples[0]);
        // A short pause every 100 blocks gives the GUI thread room to commit between blocks.
        if (block % 100 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    gui.join();
    // No process call may be left marked as running after the last block.
    EXPECT_EQ(memory.inProcess, 0);
    element.reset();
    plugin.Unload();
    EXPECT_FALSE(IsMapped());
    EXPECT_GT(gains.size(), 1u) << "the gains changed while blocks were pulled";
}

} // namespace

namespace {

// What the process call saw of the memory.
KCNativeProcessMemory* gSeenMemory = nullptr;
int gSeenInProcess = -1;
char* gSeenCoefficients = nullptr;

// Serves as the process function: it records whether the memory was marked in-process and which
// coefficient copy it was handed, and reports success.
void Observe(QuorlSoundBuf*, int32_t, int32_t, QuorlSoundBuf*, int32_t, int32_t* result,
             char* coefficients, char*, ExternStruct*, sNativeShellInfo*) {
    gSeenInProcess = gSeenMemory->inProcess;
    gSeenCoefficients = coefficients;
    *result = 0;
}

TEST_F(LoadedPlugin, EachBlockRunsUnderTheProcessLockAndSwitchesAtItsEnd) {
    KCPluginInstanceProxy proxy(Component());
    ASSERT_EQ(proxy.Load(), eNoErr);
    void* handle = dlopen(KV_PLUGIN_COMPLETE, RTLD_NOW | RTLD_NOLOAD);
    // Clears the library's log, so only the block's calls are compared.
    reinterpret_cast<void (*)()>(dlsym(handle, "kv_test_reset"))();
    dlclose(handle);
    KCNativeProcessMemory memory;
    // Four coefficient bytes are enough, with no states and no buffers.
    memory.coefficientSize = 4;
    ASSERT_EQ(memory.Layout(), eNoErr);
    // Sets a pending switch to copy 1, as a commit would.
    memory.requestedIndex = 1;
    gSeenMemory = &memory;
    TesterKCQuorlProcessChainElement element(0, 64, 2, Observe, &memory, nullptr, &proxy);
    Ones source;
    element.input = &source;
    std::vector<float> samples(64 * 2);
    KCSoundBufList list;
    list.Build(64, samples.data(), 2, 2);
    KCStreamState state;
    ASSERT_EQ(element.GetSamples(list, state), eNoErr);
    EXPECT_EQ(gSeenInProcess, 1);
    // The block used the copy that was active when it began, and the switch happened only at its
    // end.
    EXPECT_EQ(gSeenCoefficients, memory.coefficients[0]) << "the buffer active at the start";
    EXPECT_EQ(memory.activeIndex, 1);
    EXPECT_EQ(memory.inProcess, 0);
    // KP_ProcessFunctionLock is called twice, around the block.
    EXPECT_EQ(PluginLog(), "KP_ProcessFunctionLock\nKP_ProcessFunctionLock\n");
    proxy.Unload();
}

} // namespace
