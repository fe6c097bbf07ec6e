/*
 * Implements the host's plugin tests, each driving one shared KCPluginRunner and reporting through
 * its broadcaster. KCRunnerTest::Run walks the component list: it announces each component, loads
 * it with its preset, calls the subclass's RunTest, removes the plugin and broadcasts the result.
 * KCSmokeTest pulls a fixed number of buffers and calls OnIteration before each pull, which the
 * GUI variant uses to idle and draw an editor opened around the whole run. KCBatchFileTest runs a
 * nested test per batch line, rescanning plugins only when the folder changes. KCCancellationTest
 * renders an input file to an output folder and compares it with a reference; MakeTest picks the
 * test by kind.
 */
#include "host/PluginTests.h"

#include "audio/CpuMeter.h"
#include "foundation/CGeneralSysUtils.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KUUtils.h"
#include "host/BatchFile.h"
#include "host/CmdLineOptions.h"
#include "host/Console.h"
#include "host/PluginRunner.h"
#include "hosting/FileRefusal.h"

#include <cerrno>
#include <cstdio>

namespace {

// Buffers pulled per smoke test, and so the most samples CpuMeter receives; a failed pull ends the
// loop early with fewer.
constexpr int kSmokeIterations = 64;

std::string ShortName(const QuorlComponentInfo& component) {
    return component.shortName.c_str();
}

// The path is validated first, so IsExist is only asked of a path that reported no error; an
// invalid path counts as not existing.
bool IsExisting(const kvFM::KCStPath& path) {
    KTErr status = eNoErr;
    return path.IsValid(status) && status == eNoErr && path.IsExist();
}

} // namespace

KCRunnerTest::KCRunnerTest(KCPluginRunner& runner, const QuorlComponentInfo& component)
    : runner(runner) {
    // Constructors without a component leave the list empty until SetComponents fills it.
    components.PushBack(component);
}

// Every component gets a start and a result line, even when loading fails; the plugin is removed
// only after a successful load. The returned status is the last failing one, so statuses ok, A, ok
// give A and ok, A, B give B.
KTErr KCRunnerTest::Run() {
    KTErr result = eNoErr;
    for (const QuorlComponentInfo& component : KCQuorlComponentInfoList(components).components) {
        broadcaster.BroadcastTestStart(
            TestAnnouncementLine(ShortName(component), component.Path().GetBase(),
                                 component.componentType, component.componentSubType));
        KTErr status = LoadPlugin(component);
        if (status == eNoErr) {
            status = RunTest();
            runner.RemovePlugin(runner.GetCurrentPlugin());
        }
        broadcaster.BroadcastTestResult(TestResultLine(ShortName(component), status));
        if (status != eNoErr)
            result = status;
    }
    return result;
}

// A null plugin gives ePluginOpenFailed; otherwise the preset's status is the result. An exception
// from either call becomes eGenericErr rather than leaving the loop in Run.
KTErr KCRunnerTest::LoadPlugin(const QuorlComponentInfo& component) {
    try {
        if (runner.LoadPlugin(component, noProcess, bypass) == nullptr)
            return ePluginOpenFailed;
        return runner.LoadPreset(kvFM::KCStPath(presetPath));
    } catch (...) {
        return eGenericErr;
    }
}

KCSmokeTest::KCSmokeTest(KCPluginRunner& runner) : KCRunnerTest(runner) {
    // Called from the constructor, so each smoke test object does this once, before any run.
    WriteProcessIdFile();
}

KCSmokeTest::KCSmokeTest(KCPluginRunner& runner, const QuorlComponentInfo& component)
    : KCRunnerTest(runner, component) {
    WriteProcessIdFile();
}

// The sink is set up before processing starts, and the meter is reset after it, so the statistics
// hold only this loop's iterations. Each sample spans OnIteration plus one successful pull; a
// failing pull breaks before its time is added. The statistics are broadcast even after an early
// break.
KTErr KCSmokeTest::RunTest() {
    KTErr status = eNoErr;
    try {
        KCTestSampleSink* sink = runner.InitTestSink();
        runner.StartProcessing();
        CpuMeter::Reset();
        for (int i = 0; i < kSmokeIterations; ++i) {
            const UMicroseconds start;
            OnIteration();
            status = sink->PullBuffer();
            if (status != eNoErr)
                break;
            const UMicroseconds end;
            CpuMeter::AddProcessTime(end.Get() - start.Get());
        }
        broadcaster.BroadcastMessage(CpuMeter::FormatStatistics());
        runner.StopProcessing();
    } catch (...) {
        // An exception raised after a failed pull keeps that pull's status; otherwise
        // eExceptionErr is reported.
        if (status == eNoErr)
            status = eExceptionErr;
    }
    // The final status, including one from an exception, is kept in lastResult as well as
    // returned.
    lastResult = status;
    return status;
}

KTErr KCGUISmokeTest::RunTest() {
    try {
        KSPluginViewHooks& hooks = PluginViewHooks();
        // Both hooks must exist before anything opens, so an editor is never opened without a way
        // to close it.
        if (!hooks.open || !hooks.close)
            return eSomeThingNotInitailzed; // no editor windows in this build
        KCPlugin* plugin = runner.GetCurrentPlugin();
        // A GUI smoke test whose editor cannot be opened has failed.
        if (const KTErr opened = hooks.open(plugin, views))
            return opened;
        // The inner smoke test catches its own exceptions, so close is reached whenever open
        // succeeded and RunTest returns.
        const KTErr status = KCSmokeTest::RunTest();
        hooks.close(plugin, views);
        return status;
    } catch (...) {
        return eExceptionErr;
    }
}

// Runs once per smoke iteration, before the buffer pull; the draw hook is looked up on each call
// and skipped when absent.
KTErr KCGUISmokeTest::OnIteration() {
    try {
        runner.Idle();
        if (PluginViewHooks().draw)
            PluginViewHooks().draw(views);
        return eNoErr;
    } catch (...) {
        return eExceptionErr;
    }
}

KCBatchFileTest::KCBatchFileTest(KCPluginRunner& runner, const kvFM::KCStPath& batchFile,
                                 const kvFM::KCStPath& pluginFolder)
    : KCRunnerTest(runner), batchFile(batchFile), pluginFolder(pluginFolder) {}

KTErr KCBatchFileTest::RunTest() {
    std::string text;
    // A read failure is explained with the size limit kMaxBatchFileBytes and its status returned
    // before any line runs.
    const KTErr readStatus = ReadBatchFile(batchFile, text);
    if (readStatus != eNoErr) {
        PrintFileProblem(batchFile,
                         FileRefusalReason(readStatus, kMaxBatchFileBytes, "a batch file"));
        return readStatus;
    }
    // A file of nothing to run (empty, NULs from its start, a short first
    // line) is no batch that ran: it fails rather than ends as done.
    if (SplitBatchLines(text).empty()) {
        PrintFileProblem(batchFile, "no command line in it");
        return eGenericErr;
    }
    bool scanned = false;
    int line = 0; // every line runs, from the first, until one ends the batch
    KSBatchEnd end;
    const KTErr result = RunBatchLines(
        text, readStatus, [&](KTErr parseStatus) { return RunLine(parseStatus, scanned, ++line); },
        &end);
    // Lines that an empty line (or a short or long one) left unrun are told.
    if (const std::string ended = BatchEndText(end); !ended.empty())
        PrintFileProblem(batchFile, ended);
    return result;
}

// previous keeps the folder used by the line before, and pluginFolder is then taken from the
// current options. sameFolder needs an earlier successful scan and two valid equal folders, so a
// line with no valid folder always rescans. Example: lines with -p A, -p A, -p B scan A, skip,
// then scan B.
KTErr KCBatchFileTest::RunLine(KTErr parseStatus, bool& scanned, int line) {
    const KCCmdLineOptions& options = GetCmdLineOptions();
    const kvFM::KCStPath previous = pluginFolder;
    if (pluginFolder != options.pluginFolder)
        pluginFolder = options.pluginFolder;
    // A line that runs nothing is named, with its number and why.
    const auto tell = [&](const std::string& why) {
        PrintFileProblem(batchFile, "line " + std::to_string(line) + ": " + why);
    };
    if (parseStatus != eNoErr) {
        tell(parseStatus == eCommandLineParameter ? "a batch file (-b) does not run another one"
                                                  : CommandLineProblem());
        return parseStatus;
    }
    const bool sameFolder =
        scanned && previous.IsValid() && pluginFolder.IsValid() && previous == pluginFolder;
    if (!sameFolder) {
        if (KTErr status = runner.ScanPlugins(pluginFolder)) {
            // As the command line tells it: the folder and why.
            tell(!runner.GetScanProblem().empty()
                     ? runner.GetScanProblem()
                     : "the plug-ins cannot be scanned (" + StatusText(status) + ")");
            // Cleared so the next line scans again even when it names the same folder.
            scanned = false;
            return status;
        }
        scanned = true;
        // A line without -p takes the folder remembered from an earlier
        // start with windows, not the one of the command line: it is named
        // (once for the lines that follow it to the same folder).
        if (!pluginFolder.IsValid() && runner.GetLastScannedFolder() != toldFolder) {
            toldFolder = runner.GetLastScannedFolder();
            tell("no -p: the plug-ins of the remembered folder \"" + KUShownName(toldFolder) +
                 "\"");
        }
    }
    // The input file is opened only when it exists; a missing one is not an error here.
    if (IsExisting(options.inputFile))
        if (KTErr status = runner.OpenInputFile(options.inputFile, false)) {
            tell(KUShownName(options.inputFile.GetPathString()) + ": " +
                 WavFileProblem(options.inputFile, int32_t(runner.GetSession().sampleRate)));
            return status;
        }
    // The previous line's plugin is removed before the nested test is created, so instances do not
    // pile up across lines.
    runner.RemovePlugin(runner.GetCurrentPlugin());
    KTErr status = eNoErr;
    std::unique_ptr<KCTestBase> test = runner.CreateTests(status);
    if (!test) {
        // A null test with eNoErr ends the line quietly; only a failing status is told.
        if (status != eNoErr)
            tell(NoTestCause(options, status));
        return status;
    }
    // The listener lives on this stack frame and receives the nested test's broadcasts for the
    // whole of Run.
    KCCmdLinePluginRunner listener(&runner);
    test->GetBroadcaster().AddListener(&listener);
    return test->Run();
}

KCCancellationTest::KCCancellationTest(KCPluginRunner& runner, const QuorlComponentInfo& component,
                                       const kvFM::KCStPath& input, const kvFM::KCStPath& reference,
                                       const kvFM::KCStPath& outputFolder)
    : KCRunnerTest(runner, component), input(input), reference(reference),
      outputFolder(outputFolder) {}

namespace {

// The output folder, created when it does not exist yet; a failure is
// reported in one line.
KTErr PrepareOutputFolder(const kvFM::KCStPath& folder) {
    KTErr status = eNoErr;
    if (!folder.IsValid(status) || status != eNoErr) {
        std::fprintf(stderr, "rigwell: no output folder given (-o)\n");
        // A path that fails validation without setting a status still returns an error,
        // eFMIllegalPathRef.
        return status != eNoErr ? status : eFMIllegalPathRef;
    }
    // Made as files are written: walked through descriptors, never through
    // another user's link.
    const kvFM::KTFileResult made = kvFM::MakeFolders(folder.GetNativePathString());
    if (made.Ok())
        return eNoErr;
    // ENOTDIR and ENAMETOOLONG get their own statuses; any other failure falls back to
    // eFMCreateFailed when the result carries no status.
    if (made.errnum == ENOTDIR) {
        PrintFileProblem(folder, "not a folder");
        return eFMIsNotAFolder;
    }
    if (made.errnum == ENAMETOOLONG) {
        PrintFileProblem(folder, PathProblem(eFMPathTooLong));
        return eFMPathTooLong;
    }
    PrintFileProblem(folder,
                     std::string("cannot create the output folder (") + made.Reason() + ")");
    return made.status != eNoErr ? made.status : eFMCreateFailed;
}

} // namespace

// Each step runs only after the ones before succeeded: open the input, require a file source,
// require frames, prepare the folder, name the output files, then open the output. The status
// starts at eFMFileNotFound, which is what a missing input reports.
KTErr KCCancellationTest::RunTest() {
    kvFM::KCStPath output(outputFolder);
    const int32_t rate = int32_t(runner.GetSession().sampleRate);
    KTErr status = eFMFileNotFound;
    if (IsExisting(input)) {
        // The input must be the chain's file source: one that could not
        // become it (another rate, say) would leave nothing to render.
        status = runner.OpenInputFile(input, false);
        // An input that opens without becoming the file source is turned into eFMOpenFailed.
        if (status == eNoErr && runner.GetFileSource() == nullptr)
            status = eFMOpenFailed;
        if (status != eNoErr)
            PrintFileProblem(input, WavFileProblem(input, rate));
        // An input of no frames would render an output of none: refused
        // before anything is written, as the comparison would refuse it.
        if (status == eNoErr && runner.GetFileSource()->GetLength() == 0) {
            PrintFileProblem(input, WavFileProblem(input, rate));
            status = eGenericErr;
        }
        if (status == eNoErr)
            status = PrepareOutputFolder(output);
        if (status == eNoErr && (status = runner.MakeOutputFileNames(
                                     input, output, kvFM::KCStPath(presetPath))) != eNoErr)
            PrintFileProblem(outputFolder, status == eFMPathTooLong
                                               ? "the path of the output file in it is too long"
                                               : "no output file can be named in it (" +
                                                     StatusText(status) + ")");
        if (status == eNoErr && (status = runner.OpenOutputFile(output)) != eNoErr)
            PrintFileProblem(output, runner.GetOutputProblem());
    } else {
        PrintFileProblem(input, "no such file");
    }
    // The report is broadcast for every outcome, failed or not, with the output path and the
    // meter's statistics.
    broadcaster.BroadcastMessage(CancellationReport(testIndex, status, output.GetNativePathString(),
                                                    CpuMeter::FormatStatistics()));
    // A render that failed keeps its own status; after one that was made,
    // the reference is read and compared with it.
    if (status != eNoErr)
        return status;
    // Reached only on success, so the comparison always starts from eNoErr.
    return CompareWithReference(status, output, reference, rate, runner.GetFileSource());
}

KCMultiPluginTest::KCMultiPluginTest(KCPluginRunner& runner, const QuorlComponentInfo& component,
                                     int32_t count)
    : KCRunnerTest(runner, component), count(count) {}

// A count of zero or less returns eNoErr with nothing loaded. Each pass loads every component
// again without removing earlier instances, so a count of 3 with one component loads three; any
// load failure (the last one kept) skips RunTest.
KTErr KCMultiPluginTest::Run() {
    KTErr result = eNoErr;
    if (count <= 0)
        return result;
    for (int32_t i = 0; i < count; ++i)
        for (const QuorlComponentInfo& component :
             KCQuorlComponentInfoList(components).components) {
            broadcaster.BroadcastMessage(
                TestAnnouncementLine(ShortName(component), component.Path().GetBase(),
                                     component.componentType, component.componentSubType));
            if (KTErr status = LoadPlugin(component))
                result = status;
        }
    return result != eNoErr ? result : RunTest();
}

// Order matters: the device list, then the default sink, then processing, and only then the wait
// for a key while audio plays.
KTErr KCMultiPluginTest::RunTest() {
    if (runner.ListAudioDevices() != eNoErr) {
        ReportCause("no audio device: the audio system (PortAudio) cannot start");
        return eGenericErr;
    }
    // A device that cannot play fails the test: nothing would be heard.
    if (KTErr status = runner.InitDefaultSink()) {
        ReportCause("no audio device to play on: the default output device cannot be opened (" +
                    StatusText(status) + "); start a JACK server or connect a sound card");
        return status;
    }
    if (KTErr status = runner.StartProcessing())
        return status;
    PromptAndWaitForKey();
    return eNoErr;
}

std::unique_ptr<KCTestBase> MakeTest(KCPluginRunner& runner, KETestKind kind,
                                     const QuorlComponentInfo& component,
                                     const KCQuorlComponentInfoList& all) {
    const KCCmdLineOptions& options = GetCmdLineOptions();
    // Filled only by the "all" kinds, which are built without a component and given the whole
    // list; every other kind returns directly.
    std::unique_ptr<KCRunnerTest> test;
    switch (kind) {
    case KETestKind::eNoTest:
        return nullptr;
    case KETestKind::eGUISmokeTest:
        return std::make_unique<KCGUISmokeTest>(runner, component);
    case KETestKind::eSmokeTest:
        return std::make_unique<KCSmokeTest>(runner, component);
    case KETestKind::eMultiPluginTest:
        return std::make_unique<KCMultiPluginTest>(runner, component, options.instanceCount);
    case KETestKind::eCancellationTest:
        return std::make_unique<KCCancellationTest>(runner, component, options.inputFile,
                                                    options.referenceFile, options.outputFolder);
    case KETestKind::eAllSmokeTest:
        test = std::make_unique<KCSmokeTest>(runner);
        break;
    case KETestKind::eAllGUISmokeTest:
        test = std::make_unique<KCGUISmokeTest>(runner);
        break;
    case KETestKind::eBatchFileTest:
        return std::make_unique<KCBatchFileTest>(runner, options.batchFile, options.pluginFolder);
    }
    test->SetComponents(all);
    return test;
}
