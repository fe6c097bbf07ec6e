/*
 * Runs the plug-in host's session. KCPluginRunner starts the resource and window managers, scans
 * or reads plug-ins into components, and loads them into plugins (which owns them) and into
 * pluginChain. The sample chain is wired from an input source (noise, a WAV file or the device)
 * through plug-in elements to a sink (the PortAudio device, a WAV writer or a test sink). The view
 * drives it through HandleCommand, GetInfo and SetInfo, and session holds rates, sizes, device
 * indices, bit depth and output mode between LoadSession and SaveSession. Shutdown, run once,
 * stops the chain, closes the device, stores a started windowed session, unloads plug-ins and
 * stops the managers, in that order.
 */
#include "host/PluginRunner.h"

#include "audio/CpuMeter.h"
#include "audio/KCPortAudioSession.h"
#include "audio/KCSampleSources.h"
#include "foundation/CGeneralSysUtils.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KUUtils.h"
#include "foundation/ResConverters.h"
#include "host/CmdLineOptions.h"
#include "host/Console.h"
#include "host/FrontEnd.h"
#include "host/PluginTests.h"
#include "host/RunnerView.h"
#include "hosting/FileRefusal.h"
#include "hosting/PlugInCategory.h"
#include "hosting/PluginInterface.h"
#include "hosting/PluginLoadSpec.h"
#include "hosting/PluginScanner.h"
#include "hosting/ShellPreferences.h"

#include "PresetFile.h"

#include <portaudio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Components of this type are dropped from each successful scan unless both the session's
// useVellixPlugins and networkedShell are set.
constexpr KCFourCC kNetworkedShell{KV_FOURCC("vxPI")};
constexpr KCFourCC kCategoriesType{KV_FOURCC("XDAE")};
constexpr KCFourCC kGroupsType{KV_FOURCC("XVRS")};
constexpr short kCategoriesID = 1000;
constexpr short kGroupsID = 1000;
constexpr int32_t kJackHostApi = paJACK;
constexpr double kIdleInterval = 0.03;

// The sample rates of the commands 400 to 405 and the buffer sizes of 700
// to 705.
constexpr double kCommandRates[] = {8000, 44100, 48000, 88200, 96000, 192000};
// Both tables are indexed by the command minus its base: 402 picks 48000 Hz and 703 picks 1024
// frames, so each needs exactly the six entries that HandleCommand's range checks allow.
constexpr int32_t kCommandBufferSizes[] = {128, 256, 512, 1024, 2048, 4096};
// The rates a device is asked about, ended by -1.
constexpr int32_t kListedRates[] = {8000,  9600,  11025, 12000, 16000, 22050,  24000,
                                    32000, 44100, 48000, 88200, 96000, 192000, -1};

// The text of an element's first child of that name, or null.
const kvXML::CXMLElement* FirstChild(const kvXML::CXMLElement& element, const char* name) {
    // Returns the matching child element itself, the first in document order; callers read its
    // text.
    for (const kvXML::CXMLElement* child : element.children)
        if (std::strcmp(child->name.c_str(), name) == 0)
            return child;
    return nullptr;
}

void Print(const std::string& text) {
    // Flushed at once so that each list line reaches a pipe or file as soon as it is printed.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A rate as the messages write it: 44100, 88200.5 (the "C" locale's
// shortest form).
std::string RateText(double rate) {
    char text[32];
    // Thirty-two chars hold any double's shortest form. to_chars writes no terminating zero, so
    // the string is built from the range it reports.
    const auto result = std::to_chars(text, text + sizeof text, rate);
    return std::string(text, result.ptr);
}

} // namespace

KSPluginViewHooks& PluginViewHooks() {
    // One hook set for the whole process, made on first use.
    static KSPluginViewHooks hooks;
    return hooks;
}

KCPlugin* KCPluginRunnerBase::CreatePlugin(const QuorlComponentInfo& component) {
    return new KCPlugin(component);
}

std::unique_ptr<KCPluginRunner> CreatePluginRunner(const kvFM::KCStPath& executablePath, void*) {
    return std::make_unique<KCPluginRunner>(executablePath);
}

KCPluginRunner::KCPluginRunner(const kvFM::KCStPath& executablePath)
    : executablePath(executablePath), pluginChain(*this, session) {}

KCPluginRunner::~KCPluginRunner() {
    // Shutdown is guarded by shutDown, so a runner that its owner has already shut down does
    // nothing more here.
    Shutdown();
    // The sample chain leaves its side-chain source to its owner.
    delete sampleChain.GetSideChainSource();
}

// ---------------------------------------------------------------------------
// Start and the command-line runner's operations

KTErr KCPluginRunner::LoadSession() {
    const KTErr status = prefFile.Init();
    if (status != eNoErr)
        return status;
    return prefFile.LoadPrefInfo(session);
}

// Each manager is started once per runner. The flags make a repeated Init skip what already
// started, and they tell Shutdown what to stop.
KTErr KCPluginRunner::Init() {
    try {
        if (!rmStarted) {
            if (KTErr status = RMInit(0))
                return status;
            rmStarted = true;
        }
        if (!kmStarted) {
            if (KTErr status = FrontEnd().StartWindowManager())
                return status;
            kmStarted = true;
        }
        // The resource container is opened only on the first call; later calls keep it and start
        // from eNoErr. A valid, existing input file then replaces result with its own open status.
        KTErr result = resources ? eNoErr : RMOpenResContainer(executablePath, 0, resources);
        const KCCmdLineOptions& options = GetCmdLineOptions();
        if (!options.exclusive) {
            if (options.inputFile.IsValid() && options.inputFile.IsExist())
                result = OpenInputFile(options.inputFile, false);
            // Without a file that opened, the main input is white noise, so in non-exclusive runs
            // the chain has a source.
            if (sampleChain.GetInputSource() == nullptr)
                sampleChain.SetInputSource(new KCWhiteNoiseSampleSource());
            if (view)
                ListAudioDevices();
        }
        CpuMeter::SetAudioFormat(int32_t(session.sampleRate), session.bufferSize);
        CpuMeter::SetIdleInterval(kIdleInterval);
        return result;
    } catch (...) {
        return eGenericErr;
    }
}

void KCPluginRunner::TellRefusals(const KCPluginDiskScanner& scanner) {
    for (const KSFileRefusal& refusal : scanner.GetRefusals()) {
        PrintFileProblem(refusal.file, refusal.reason);
        // Only the first refusal's status is kept in scanRefusal, while every refusal is still
        // printed. ScanPlugins clears it before each scan.
        if (scanRefusal == eNoErr)
            scanRefusal = refusal.status;
    }
}

namespace {

// The one line for a scan without windows that found no plug-in: the folder
// given with -p, else the one remembered from an earlier start, else the
// missing piece.
// Why the folder of the user's settings cannot be used, naming it (empty
// when none is known); empty when it can be.
std::string UnusableSettingsFolder(std::string& name) {
    // The folder's name comes back through name even when the folder cannot be used, so callers
    // can print it beside the reason.
    const kvFM::KTFileResult found = kvFM::UserAppDataFolder(name);
    if (name.empty())
        return "no folder for the settings is known (no home folder)";
    if (found.Ok())
        return std::string();
    return std::string("the folder for the settings cannot be used (") + found.Reason() + ")";
}

std::string NoPluginsProblem(const std::string& given, const std::string& prefsFileName,
                             KTErr status) {
    std::string folder = given;
    // With no folder given, the one in the shell preferences is tried. If none can be read, the
    // line says either that the settings folder itself is unusable or that nothing was remembered.
    if (folder.empty()) {
        KCShellPreferences prefs(prefsFileName);
        if (prefs.Read() != eNoErr || !prefs.GetPluginFolderLocation(folder) || folder.empty()) {
            std::string settings;
            // The settings folder is examined for a reason only when the preferences have no file
            // path at all.
            const std::string why = prefs.GetFilePath().GetNativePathString().empty()
                                        ? UnusableSettingsFolder(settings)
                                        : std::string();
            if (!why.empty())
                return "no plug-in folder: none was given (-p FOLDER) and none can be "
                       "remembered: " +
                       why + (settings.empty() ? "" : ": \"" + KUShownName(settings) + "\"");
            return "no plug-in folder: none was given (-p FOLDER) and none is remembered from "
                   "an earlier start with windows";
        }
    }
    // A remembered folder is described as such and gets a hint to pass -p, since the user never
    // typed it.
    const bool remembered = given.empty();
    const std::string which =
        (remembered ? "the plug-in folder remembered from an earlier start, \"" : "\"") +
        KUShownName(folder) + "\"";
    const std::string another = remembered ? "; give another with -p FOLDER" : "";
    // The folder is checked in order (it exists, it is a folder, it can be listed and entered)
    // before the scan status is used, so a file system problem is named ahead of a scan result; a
    // given path that is a plain file yields a line ending in "is not a folder".
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return which + " cannot be read: " + ErrnoReason(errno) + another;
    if (!S_ISDIR(info.st_mode))
        return which + " is not a folder" + another;
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return which + " cannot be read: " + ErrnoReason(errno) + another;
    // These three statuses mean the scan ran but found nothing; any other status is shown as a
    // scan failure with its text.
    if (status == eNoErr || status == eNoPluginsAvailable || status == eFMFileNotFound)
        return "no plug-in in " + which + another;
    return which + " cannot be scanned (" + StatusText(status) + ")" + another;
}

// A plug-in folder found by a scan that the shell preferences could not
// keep is named once in a run, however often the scan runs again.
void TellFolderNotKept(const KCPluginDiskScanner& scanner) {
    // Only a scanner that reads and writes the shell preferences can fail to keep the folder; the
    // GUI and plain scanners return here.
    const auto* withPrefs = dynamic_cast<const KCPluginDiskScannerWithPrefs*>(&scanner);
    if (withPrefs == nullptr || withPrefs->GetPrefsWriteResult().Ok())
        return;
    // Holds the last line printed in this process; a line equal to it is skipped, so a rescan that
    // meets the same failure stays quiet.
    static std::string told;
    const KCShellPreferences prefs(withPrefs->GetPrefsFileName());
    const std::string notKept = "; the plug-in folder \"" +
                                KUShownName(withPrefs->GetFolder().GetNativePathString()) +
                                "\" is not kept";
    std::string name = prefs.GetFilePath().GetNativePathString();
    std::string line = kvFM::WriteFailureText(withPrefs->GetPrefsWriteResult()) + notKept;
    if (name.empty()) {
        // No file was named: the folder of the user's settings itself could
        // not be found or made. That folder is named, with its reason.
        std::string why = UnusableSettingsFolder(name);
        // UnusableSettingsFolder may find the folder usable even though no file was named; the
        // no-such-system-folder reason is then given.
        if (why.empty())
            why = std::string("the folder for the settings cannot be used (") +
                  KTErrReason(eFMNoSuchSystemFolder) + ")";
        line = why + notKept;
        // With no folder name either, the line is headed by the word settings.
        if (name.empty())
            name = "settings";
    }
    if (line == told)
        return;
    told = line;
    std::fprintf(stderr, "rigwell: %s: %s\n", KUShownName(name).c_str(), line.c_str());
    std::fflush(stderr);
}

// The session's preferences could not be saved: one line naming the file,
// with the system's reason; the same line once in a run.
void TellSessionNotKept(const kvFM::KCStPath& file, const kvFM::KTFileResult& written) {
    // Only the last line printed is compared, so two failures that alternate are each printed
    // again.
    static std::string told;
    const std::string line = kvFM::WriteFailureText(written) + "; the session is not kept";
    if (line == told)
        return;
    told = line;
    PrintFileProblem(file, line);
}

} // namespace

void KCPluginRunner::SaveSession() {
    // written carries the file system's result out of SavePrefInfo, and TellSessionNotKept turns
    // it into the reason.
    kvFM::KTFileResult written;
    if (prefFile.SavePrefInfo(session, &written) != eNoErr)
        TellSessionNotKept(prefFile.GetPath(), written);
}

KTErr KCPluginRunner::ScanPlugins(const kvFM::KCStPath& folder) {
    try {
        std::string prefsFileName;
        // Each scan starts from an empty list with no recorded refusal or problem, so nothing from
        // an earlier scan survives a failed one.
        components.Clear();
        scanRefusal = eNoErr;
        scanProblem.clear();
        KCPluginLoadSpec spec;
        // The load spec comes from the program's own resources; without one, the scan ends before
        // any scanner is made.
        if (KTErr status = spec.ReadFromResource(resources))
            return status;
        std::unique_ptr<KCPluginDiskScanner> scanner;
        KTErr pathStatus = eNoErr;
        if (view) {
            // Interactive: the given folder, else the one scanned last; the
            // user is asked for another until plug-ins are found.
            scanner = std::make_unique<KCPluginDiskScannerWithGUI>(resources);
            // An invalid given folder (or a non-eNoErr pathStatus) falls back to the last folder
            // scanned; with neither, the GUI scanner starts with no folder set.
            if (folder.IsValid(pathStatus) && pathStatus == eNoErr)
                scanner->SetFolder(folder);
            else if (!lastScannedFolder.empty())
                scanner->SetFolder(kvFM::KCStPath(lastScannedFolder));
        } else if (folder.IsValid()) {
            // Without windows, a given folder is scanned as it is, and no preferences are read or
            // written.
            scanner = std::make_unique<KCPluginDiskScanner>();
            scanner->SetFolder(folder);
        } else {
            // Without windows and without a folder, the folder comes from the shell preferences.
            // Its file name is kept so that a failure line can name it.
            auto withPrefs = std::make_unique<KCPluginDiskScannerWithPrefs>();
            if (KTErr status = withPrefs->ReadScannerInfo(resources))
                return status;
            prefsFileName = withPrefs->GetPrefsFileName();
            scanner = std::move(withPrefs);
        }
        scanner->SetLoadSpec(spec);
        // PluginFoundCallBack gets this runner back through the void pointer and records each
        // component's categories.
        scanner->SetComponentFoundHook(&KCPluginRunner::PluginFoundCallBack, this);
        // A scan of a large folder takes a while: a window shows how far it
        // got.
        std::unique_ptr<KCScanWatch> progressWindow =
            view ? FrontEnd().WatchScan(*scanner) : nullptr;
        const KTErr scanStatus = scanner->CreateList(components);
        // The progress window is destroyed as soon as the scan ends, before any refusal is
        // printed.
        progressWindow.reset();
        TellRefusals(*scanner);
        TellFolderNotKept(*scanner);
        if (scanStatus != eNoErr || components.Count() == 0) {
            // Without windows nobody is asked for a folder: the line that
            // ends the run says which folder gave nothing, or that none is
            // known.
            if (!view)
                scanProblem = NoPluginsProblem(folder.IsValid() ? folder.GetPathString() : "",
                                               prefsFileName, scanStatus);
            // A scan that succeeded but listed nothing is reported as eNoPluginsAvailable.
            return scanStatus != eNoErr ? scanStatus : eNoPluginsAvailable;
        }
        // The folder is remembered only after a scan that found plug-ins, so the next windowed
        // scan starts there.
        lastScannedFolder = scanner->GetListSourceName();
        if (!(session.useVellixPlugins && networkedShell))
            components.RemoveType(kNetworkedShell);
        // The groups are rebuilt from the resources after each successful scan.
        BuildPluginGroups();
        return eNoErr;
    } catch (...) {
        return eGenericErr;
    }
}

namespace {

// Why the plug-in file given on the command line gave no plug-in.
std::string PluginFileProblem(const kvFM::KCStPath& file, KTErr status) {
    // Checks go from the file system inward: unreadable, a folder, not a regular file, then the
    // scan status. The first that applies is the reason.
    struct stat info {};
    if (::stat(file.GetPathString().c_str(), &info) != 0)
        return std::string("cannot be read: ") + ErrnoReason(errno);
    if (S_ISDIR(info.st_mode))
        return "a folder, not a plug-in file";
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (status == eNotAPluginFile)
        return "not a plug-in file: it carries no plug-in description";
    return "cannot be read as a plug-in file (" + StatusText(status) + ")";
}

} // namespace

KTErr KCPluginRunner::StartSession() {
    const KCCmdLineOptions& options = GetCmdLineOptions();
    // The stored session is loaded before any scan so that loadPrevSession and useVellixPlugins
    // hold their saved values below; its status is not checked.
    LoadSession();
    KTErr result = eNoErr;
    KTErr fileStatus = eNoErr;
    // A valid plug-in file on the command line replaces the folder scan. Its scan status is only
    // printed, never stored in result.
    if (options.pluginFile.IsValid(fileStatus) && fileStatus == eNoErr) {
        KCPluginDiskScanner scanner;
        KCPluginLoadSpec spec;
        spec.ReadFromResource(resources);
        scanner.SetLoadSpec(spec);
        const KTErr scanStatus = scanner.ScanFile(options.pluginFile, components);
        TellRefusals(scanner);
        // A generic reason is printed only when the scanner refused nothing itself, so the file is
        // not reported twice.
        if (scanStatus != eNoErr && scanner.GetRefusals().empty())
            PrintFileProblem(options.pluginFile, PluginFileProblem(options.pluginFile, scanStatus));
    } else {
        result = ScanPlugins(options.pluginFolder);
    }
    if (!options.exclusive) {
        // The program runs on without audio; the user learns why.
        if (InitDefaultSink() != eNoErr)
            ReportCause("the audio device cannot be opened: " + GetDeviceError());
        sampleChain.Connect();
    }
    // Without a named type and subtype, the previous session's plug-ins load only if
    // loadPrevSession is set; otherwise the scan result stands. A named plug-in's load status
    // replaces the scan result.
    if (options.componentType.IsUnset() || options.componentSubType.IsUnset())
        result = session.loadPrevSession ? LoadRecentPlugins(kvFM::KCStPath()) : result;
    else
        result = LoadNamedPlugin(options);
    // Only a session that started is stored at exit: a failed start leaves
    // the user's last session as it was.
    sessionStarted = result == eNoErr;
    return result;
}

KTErr KCPluginRunner::LoadNamedPlugin(const KCCmdLineOptions& options) {
    QuorlComponentInfo component;
    // A type and subtype that are not in the scanned list return Find's status, and nothing is
    // loaded.
    if (KTErr status = components.Find(options.componentType, options.componentSubType, component))
        return status;
    return LoadRequestedPlugin(component);
}

void KCPluginRunner::PrintComponentList() {
    const KCCmdLineOptions& options = GetCmdLineOptions();
    // Lines go to standard output, filtered by the same selection the command line makes for
    // tests.
    for (const QuorlComponentInfo& component : components.components)
        if (IsSelectedComponent(options, component.componentType, component.componentSubType))
            Print(ComponentListLine(component.shortName.c_str(), component.componentType,
                                    component.componentSubType));
}

std::unique_ptr<KCTestBase> KCPluginRunner::CreateTests(KTErr& status) {
    const KCCmdLineOptions& options = GetCmdLineOptions();
    QuorlComponentInfo component;
    // Find runs only when the options name a component. found feeds ChooseTest, which sets the
    // kind and status even when no test gets made.
    const bool found =
        NamesComponent(options) &&
        components.Find(options.componentType, options.componentSubType, component) == eNoErr;
    const KSTestChoice choice = ChooseTest(options, found);
    status = choice.status;
    std::unique_ptr<KCTestBase> test = MakeTest(*this, choice.kind, component, components);
    // Options are applied only to a test that was made; status is set either way.
    if (test)
        ConfigureTest(*test, options);
    return test;
}

// ---------------------------------------------------------------------------
// Plug-ins

KCPlugin* KCPluginRunner::LoadPlugin(const QuorlComponentInfo& info, bool noProcess, bool bypass) {
    // A copy is changed so the caller's info stays as it was. noProcess sets ePluginInstanceType
    // to 0 and also skips the chain element below.
    QuorlComponentInfo component(info);
    if (noProcess)
        component.ePluginInstanceType = 0;
    std::unique_ptr<KCPlugin> plugin;
    KTErr status = eNoErr;
    try {
        plugin.reset(pluginFactory(component));
        // A factory that returns null counts as ePluginOpenFailed. Init gets the session's integer
        // rate as a double.
        status = plugin ? plugin->Init(this, networkedShell, double(session.sampleRate))
                        : ePluginOpenFailed;
        KCChainElement* element = nullptr;
        if (status == eNoErr && !noProcess) {
            // A plug-in may give no element; it is then added without one and the sample chain is
            // unchanged.
            element = plugin->CreateProcessChainElement(BufferSize(), nullptr);
            if (element)
                status = sampleChain.AppendElement(element);
        }
        // Bypass is only switched on here, and only when the plug-in is not already bypassed.
        if (status == eNoErr && bypass && bypass != plugin->GetBypass())
            plugin->ToggleBypass();
        if (status == eNoErr) {
            // Ownership stays with plugins; pluginChain gets the raw pointer and its element.
            pluginChain.Add(plugin.get(), element);
            plugins.push_back(std::move(plugin));
            return plugins.back().get();
        }
        // When a later step fails after the element was appended, its slot in the sample chain is
        // set to null, so the chain keeps no element of a plug-in about to be deleted.
        if (element) {
            for (size_t i = 0; i < sampleChain.GetElementCount(); ++i)
                if (sampleChain.GetElement(i) == element)
                    sampleChain.ReplaceElement(nullptr, int32_t(i));
        }
    } catch (...) {
        status = eGenericErr;
    }
    // Only windowed runs are told here; other callers learn of the failure from the null return.
    if (view)
        FrontEnd().ShowMessage("Plug-in Load Error: " + std::string(KTErrName(status)) + " (" +
                                   std::to_string(status) + ")",
                               std::string());
    // The plug-in is deleted without an Unload of its own: a failed Init has
    // already undone its load, and deleting a plug-in releases whatever is
    // still loaded (its instance and library).
    plugin.reset();
    return nullptr;
}

KTErr KCPluginRunner::RemovePlugin(KCPlugin* plugin) {
    if (plugin == nullptr)
        return eGenericErr;
    // The sink is stopped first, so that no buffer is pulled through the plug-in while it leaves
    // the chain and unloads.
    if (sampleChain.IsConnected() && sampleChain.GetSink())
        sampleChain.GetSink()->Stop();
    pluginChain.Remove(plugin);
    const KTErr status = plugin->Unload();
    // Erasing the owner destroys the plug-in, so the caller's pointer dangles after this call.
    std::erase_if(plugins,
                  [plugin](const std::unique_ptr<KCPlugin>& p) { return p.get() == plugin; });
    return status;
}

KTErr KCPluginRunner::OpenPlugin(const QuorlComponentInfo& component) {
    try {
        // OpenPlugin loads with processing and without bypass, whatever the command line says.
        if (LoadPlugin(component, false, false) == nullptr)
            return eGenericErr;
        const KTErr status = InitDefaultSink();
        // A failed device open is returned only when the user cancels the question. Any other
        // answer, and every run without a view, gives eNoErr.
        if (status != eNoErr && view &&
            FrontEnd().AskQuestion("Failed to init PortAudio Device, Continue anyway? ", 1) ==
                eAnswerCancel)
            return status;
        return eNoErr;
    } catch (...) {
        return eGenericErr;
    }
}

KTErr KCPluginRunner::LoadRequestedPlugin(const QuorlComponentInfo& component) {
    try {
        const KCCmdLineOptions& options = GetCmdLineOptions();
        // The plug-in gets the command line's noProcess and bypass, then the preset file. If that
        // path is invalid, LoadPreset only restores a session.
        if (LoadPlugin(component, options.noProcess, options.bypass) == nullptr)
            return ePluginOpenFailed;
        return LoadPreset(options.presetFile);
    } catch (...) {
        return eGenericErr;
    }
}

namespace {

// What is wrong with a link that leads to no file: one whose file is not
// there, or a loop of links; empty for anything else.
std::string BrokenLinkProblem(const kvFM::KCStPath& path) {
    const std::string text = path.GetPathString();
    struct stat info {};
    // Only a symlink whose target stat cannot reach gets a reason. A non-link, a missing path or a
    // link that resolves returns empty.
    if (::lstat(text.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        ::stat(text.c_str(), &info) == 0)
        return std::string();
    // errno here is the one stat left when it failed above.
    if (errno == ELOOP)
        return "a loop of links (" + std::string(KTErrReason(eFMTooManySymlinks)) + ")";
    if (errno != ENOENT)
        return std::string();
    // readlink writes no terminating zero and stops at PATH_MAX. The string is cut to the length
    // it returns, or emptied on error.
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(text.c_str(), target.data(), target.size());
    target.resize(length > 0 ? size_t(length) : 0);
    return "a link to \"" + KUShownName(target) + "\", which does not exist";
}

} // namespace

KTErr KCPluginRunner::LoadPreset(const kvFM::KCStPath& path) {
    KCPlugin* plugin = GetCurrentPlugin();
    // A preset is read only when there is a current plug-in and a path that exists; otherwise the
    // previous session may be restored below.
    if (plugin && path.IsValid() && path.IsExist()) {
        // Loading a preset clears loadPrevSession, so later calls no longer reach the restore
        // branch below.
        session.loadPrevSession = false;
        std::string data;
        // The size limit passed here is the one FileRefusalReason quotes below.
        KTErr status =
            kvFM::ReadRegularFile(path.GetPathString(), data, KCPlugin::kMaxPresetFileBytes);
        // Presets of another plug-in are not this plug-in's values: refused
        // as the editor's preset menu refuses them. A file whose presets
        // name no plug-in (a session's) is taken. A plug-in whose module
        // holds no factory presets goes by its own short name.
        std::string own = status == eNoErr
                              ? OwnPresetsName(plugin->GetProxy().GetLoader().GetResContainer())
                              : std::string();
        if (status == eNoErr && own.empty())
            own = plugin->GetProxy().GetComponent().shortName.c_str();
        // A mismatch ends the load with eInvalidFileFormatProblem before the plug-in sees the
        // data.
        if (const std::string other = OtherPluginOfPresets(data, own); !other.empty()) {
            PrintFileProblem(path, "presets of the plug-in \"" + KUShownName(other) +
                                       "\", not of \"" + KUShownName(own) + "\"");
            return eInvalidFileFormatProblem;
        }
        if (status == eNoErr)
            status = plugin->LoadPresetData(data);
        // Every refusal names the file and why, in one line.
        if (IsFileRefusal(status))
            PrintFileProblem(
                path, FileRefusalReason(status, KCPlugin::kMaxPresetFileBytes, "a preset file"));
        else if (status == eFMPermissionErr || status == eFMPathTooLong)
            PrintFileProblem(path, std::string("cannot be read: ") + KTErrReason(status));
        else if (status != eNoErr && !BrokenLinkProblem(path).empty())
            PrintFileProblem(path, BrokenLinkProblem(path));
        else if (status != eNoErr && path.GetFileSize() == 0)
            PrintFileProblem(path, "the preset file is empty");
        else if (status != eNoErr)
            PrintFileProblem(path, "the plug-in refuses this preset file: " + StatusText(status));
        return status;
    }
    // The previous session's settings go back into its plug-ins only in the
    // windowed program; what fails there is left as loaded.
    if (session.loadPrevSession && view) {
        try {
            pluginChain.RestoreSession();
        } catch (...) {
        }
    }
    return eNoErr;
}

KTErr KCPluginRunner::LoadRecentPlugins(const kvFM::KCStPath& preset) {
    // The recent plug-ins load with the session's bypass flags. With the empty path that
    // StartSession passes, LoadPreset then only restores the session.
    const KTErr status = pluginChain.LoadRecentPlugins(components, session.bypassRecentPlugins);
    if (status == eNoErr)
        return LoadPreset(preset);
    if (view)
        FrontEnd().ShowMessage("Error ", "Couldn't load recent plug in/s.");
    return status;
}

// ---------------------------------------------------------------------------
// Transport

KTErr KCPluginRunner::TogglePlay() {
    // Returns eNoErr on every path: a failure to play is reported, not returned.
    if (sampleChain.IsRunning()) {
        StopProcessing();
        return eNoErr;
    }
    // Nothing is started when nothing could play: starting the plug-ins
    // does things of its own (a tuning plug-in resets its chip).
    if (!CanPlay()) {
        ReportNothingPlays(eGenericErr);
        return eNoErr;
    }
    const KTErr status = StartProcessing();
    // The running state, not Start's status, decides whether the failure is told: a Start that
    // reports an error while the chain runs is not reported.
    if (!sampleChain.IsRunning())
        ReportNothingPlays(status);
    return eNoErr;
}

bool KCPluginRunner::CanPlay() const {
    KCSampleSink* sink = sampleChain.GetSink();
    if (sink == nullptr)
        return false;
    // The audio device's sink plays only on the open device it was made for.
    if (auto* deviceSink = dynamic_cast<KCAudioIODevice::KCAudioIODeviceSampleSink*>(sink))
        return deviceSink->GetDevice() != nullptr && deviceSink->GetDevice() == device.get() &&
               device->IsOpen();
    // Any sink other than the device's, such as the file writer or the test sink, can play.
    return true;
}

void KCPluginRunner::ReportNothingPlays(KTErr status) {
    std::string why;
    // A missing or unusable device gives device advice. A sink that could play but did not start
    // gives the status, with eGenericErr when Start reported none.
    if (sampleChain.GetSink() == nullptr || !CanPlay()) {
        const std::string error = GetDeviceError();
        why = "no audio device is open" + (error.empty() ? std::string() : " (" + error + ")") +
              "; choose one under PortAudio, or start a JACK server or connect a sound card";
    } else {
        why = "the output did not start (" + StatusText(status != eNoErr ? status : eGenericErr) +
              ")";
    }
    if (view)
        FrontEnd().ShowMessage("Nothing plays:", why);
    else
        ReportCause("nothing plays: " + why);
}

KTErr KCPluginRunner::ToggleSideChain() {
    if (sampleChain.GetSideChainSource() == nullptr)
        return eGenericErr;
    // The flag flips before the call and stays flipped if SetSideChainSource fails.
    sideChainOn = !sideChainOn;
    return pluginChain.SetSideChainSource(BufferSize(),
                                          sideChainOn ? sampleChain.GetSideChainSource() : nullptr);
}

void KCPluginRunner::Rewind() {
    if (sampleChain.IsConnected() && sampleChain.GetSink()) {
        // The sink's whole state is read and written back, so only the position changes.
        KCStreamState state = sampleChain.GetSink()->GetState();
        state.position = 0;
        sampleChain.GetSink()->SetState(state);
    }
}

KTErr KCPluginRunner::StartProcessing() {
    // The meter is reset and the plug-ins see the transport on before the chain connects and the
    // sink starts. Without a connected sink nothing starts, and eNoErr comes back.
    CpuMeter::Reset();
    pluginChain.SetTransport(true);
    sampleChain.Connect();
    if (sampleChain.IsConnected() && sampleChain.GetSink())
        return sampleChain.GetSink()->Start();
    return eNoErr;
}

void KCPluginRunner::StopProcessing() {
    // This is the reverse of StartProcessing: the sink stops before the plug-ins are told the
    // transport stopped.
    if (sampleChain.IsConnected() && sampleChain.GetSink())
        sampleChain.GetSink()->Stop();
    CpuMeter::Reset();
    pluginChain.SetTransport(false);
}

void KCPluginRunner::Idle() {
    pluginChain.Idle();
    // In output mode 2 (the test sink) the idle timer drives the output, and each Idle calls
    // PullBuffer.
    if (session.outputMode == 2)
        if (auto* sink = dynamic_cast<KCTestSampleSink*>(sampleChain.GetSink()))
            sink->PullBuffer();
}

// ---------------------------------------------------------------------------
// Information

KTErr KCPluginRunner::GetInfo(int32_t selector, void* out, size_t size) {
    // put copies a value's bytes into out when size can hold them. Selectors 1002, 1012 and 1013
    // hand out addresses of the runner's members, valid while the runner lives, and 1006 hands out
    // the resource container pointer.
    auto put = [&](const auto& value) {
        if (out == nullptr || size < sizeof value)
            return eGenericErr;
        std::memcpy(out, &value, sizeof value);
        return eNoErr;
    };
    KCPlugin* plugin = GetCurrentPlugin();
    switch (selector) {
    case 1000:
        if (out == nullptr)
            return eGenericErr;
        // out is filled as a std::string; size plays no part for this selector.
        return CGeneralSysUtils::GetVersionString(executablePath, *static_cast<std::string*>(out));
    case 1001:
        // With no plug-in, a default KCFourCC is written.
        return put(plugin ? plugin->GetProxy().GetComponentSubType() : KCFourCC());
    case 1002:
        return put(&components);
    case 1003:
        // Without a plug-in no component is current: -1.
        return put(int32_t(
            plugin ? components.IndexOfSubType(plugin->GetProxy().GetComponentSubType()) : -1));
    case 1004:
        return put(int32_t(session.sampleRate));
    case 1005:
        return put(int32_t(session.bufferSize));
    case 1006:
        return put(resources);
    case 1007:
        return put(uint8_t(networkedShell));
    case 1009: {
        // The query is both input and output: its component and sort mode are read, and the groups
        // are written through its pointer.
        if (out == nullptr || size < sizeof(KSPluginGroupsQuery))
            return eGenericErr;
        const auto* query = static_cast<const KSPluginGroupsQuery*>(out);
        if (query->component == nullptr || query->groups == nullptr)
            return eGenericErr;
        *query->groups = GetPluginGroups(*query->component, query->sortMode);
        return eNoErr;
    }
    // Both selectors succeed without writing anything to out.
    case 1010:
    case 1011:
        return eNoErr;
    case 1012:
        return put(&inputDevices);
    case 1013:
        return put(&outputDevices);
    case 1015:
        return put(uint8_t(session.loadPrevSession));
    case 1016:
        return put(uint8_t(session.useVellixPlugins));
    default:
        return eGenericErr;
    }
}

KTErr KCPluginRunner::SetInfo(int32_t selector, const void* in, size_t size) {
    // Only 1015 and 1016 can be set, from the first byte of in, where any non-zero byte means
    // true.
    if (in == nullptr || size < 1 || (selector != 1015 && selector != 1016))
        return eGenericErr;
    const bool value = *static_cast<const uint8_t*>(in) != 0;
    (selector == 1015 ? session.loadPrevSession : session.useVellixPlugins) = value;
    // Each change is saved at once, not only at shutdown.
    SaveSession();
    return eNoErr;
}

// ---------------------------------------------------------------------------
// Audio setup

int32_t KCPluginRunner::OutputChannelCount() const {
    // A current plug-in decides. Without one, a file input gives its channel count (0 when its
    // reader is missing); with neither, the count is stereo, 2.
    if (KCPlugin* plugin = GetCurrentPlugin())
        return plugin->GetNumOutputs();
    if (fileSource)
        return fileSource->GetReader() ? fileSource->GetReader()->GetNumChans() : 0;
    return 2;
}

int32_t KCPluginRunner::InputChannelCount() const {
    // The input side follows the same order as OutputChannelCount, using the plug-in's inputs.
    if (KCPlugin* plugin = GetCurrentPlugin())
        return plugin->GetNumInputs();
    if (fileSource)
        return fileSource->GetReader() ? fileSource->GetReader()->GetNumChans() : 0;
    return 2;
}

KCSampleFormat KCPluginRunner::SinkFormat(uint32_t bits) const {
    KCSampleFormat format;
    // Channels follow the output side and the rate is the session's integer rate. The bits come
    // from the caller: 32 for the device, session.bitDepth for the file and test sinks.
    format.channels = OutputChannelCount();
    format.sampleRate = int32_t(session.sampleRate);
    format.bitsPerSample = int32_t(bits);
    return format;
}

KTErr KCPluginRunner::ListAudioDevices() {
    // Both indices are zeroed first, so a failed listing leaves device 0 selected on both sides.
    session.inputDevice = 0;
    session.outputDevice = 0;
    try {
        std::vector<KCAudioDeviceInfo> devices;
        if (KCPortAudioSession::ListDevices(devices) != eNoErr)
            return eGenericErr;
        // A running JACK server is the device of choice; otherwise
        // PortAudio's defaults.
        int32_t input = -1;
        int32_t output = -1;
        // GetHostApiDefaults leaves -1 when JACK gives no default. A missing output then replaces
        // both input and output with PortAudio's defaults.
        KCPortAudioSession::GetHostApiDefaults(kJackHostApi, input, output);
        if (output < 0) {
            input = Pa_GetDefaultInputDevice();
            output = Pa_GetDefaultOutputDevice();
        }
        session.inputDevice = input;
        session.outputDevice = output;
        // Devices are keyed by index, so a device with both inputs and outputs is in both maps; an
        // entry under the same index is overwritten.
        for (const KCAudioDeviceInfo& device : devices) {
            KCAudioDeviceDesc desc;
            desc.name = device.name;
            desc.deviceIndex = device.index;
            if (device.maxInputChannels > 0)
                inputDevices[device.index] = desc;
            if (device.maxOutputChannels > 0)
                outputDevices[device.index] = desc;
        }
        return eNoErr;
    } catch (...) {
        return eGenericErr;
    }
}

KTErr KCPluginRunner::ListSampleRates(int32_t deviceIndex, std::vector<int32_t>& rates) {
    rates.clear();
    // Acquire brings up PortAudio before Pa_GetDeviceInfo. A negative index or an unknown device
    // gives eGenericErr, with rates left empty.
    if (KCPortAudioSession::Acquire() != eNoErr)
        return eGenericErr;
    const PaDeviceInfo* info = deviceIndex >= 0 ? Pa_GetDeviceInfo(deviceIndex) : nullptr;
    if (info == nullptr)
        return eGenericErr;
    // A device is asked as an output when it has outputs, else as an input,
    // for up to two channels.
    const bool output = info->maxOutputChannels > 0;
    PaStreamParameters parameters{};
    parameters.device = deviceIndex;
    // At most two channels are asked for: a device with eight outputs is probed as stereo, and one
    // with a single input as mono.
    parameters.channelCount =
        std::min(output ? info->maxOutputChannels : info->maxInputChannels, 2);
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency =
        output ? info->defaultLowOutputLatency : info->defaultLowInputLatency;
    // The -1 at the end of kListedRates stops the loop. Each supported rate is kept in table
    // order.
    for (const int32_t* rate = kListedRates; *rate != -1; ++rate)
        if (Pa_IsFormatSupported(output ? nullptr : &parameters, output ? &parameters : nullptr,
                                 double(*rate)) == paFormatIsSupported)
            rates.push_back(*rate);
    return eNoErr;
}

int32_t KCPluginRunner::GetStemFormat(bool output) {
    const int32_t channels = output ? OutputChannelCount() : InputChannelCount();
    KCPlugin* plugin = GetCurrentPlugin();
    // Only plug-ins with more than two channels are asked. Mono gives 100 and stereo 101; zero
    // channels, or more than two with no plug-in, give 0.
    if (plugin && channels > 2)
        return plugin->GetStemFormat(output);
    return channels == 1 ? 100 : channels == 2 ? 101 : 0;
}

void KCPluginRunner::SelectDeviceChannels() {
    // A multi-channel plug-in's layouts are asked for; no channels are
    // selected from them, so both lists stay empty and the sink's state goes
    // back unchanged.
    KCPlugin* plugin = GetCurrentPlugin();
    if (plugin && plugin->GetNumOutputs() > 2) {
        plugin->GetStemFormat(false);
        plugin->GetStemFormat(true);
    }
    inputChannels.reset();
    outputChannels.reset();
    if (KCSampleSink* sink = sampleChain.GetSink()) {
        const KCStreamState state = sink->GetState();
        sink->SetState(state);
    }
}

KTErr KCPluginRunner::InitDefaultSink() {
    // The device is made on first use and kept, and every call closes it and reopens it with the
    // current format.
    if (!device)
        device = std::make_unique<KCPortAudioAudioIODeviceAsio>();
    const KCSampleFormat format = SinkFormat(32);
    device->Close();
    SelectDeviceChannels();
    // inputChannels and outputChannels were just reset, so null selections are passed.
    const KTErr status =
        device->Open(InputChannelCount(), BufferSize(), format, session.inputDevice,
                     session.outputDevice, inputChannels.get(), outputChannels.get());
    if (status == eNoErr)
        ReplaceSink(device->CreateSampleSink());
    return status;
}

KTErr KCPluginRunner::InitDefaultSource() {
    // Playback stops as in StopProcessing before the device's source is attached.
    if (sampleChain.IsConnected() && sampleChain.GetSink())
        sampleChain.GetSink()->Stop();
    CpuMeter::Reset();
    pluginChain.SetTransport(false);
    return AttachDefaultSource();
}

KTErr KCPluginRunner::AttachDefaultSource() {
    // Without an open device the current input stays; eNoErr comes back either way.
    if (device && device->IsOpen())
        ReplaceInput(device->CreateSampleSource(), nullptr);
    return eNoErr;
}

void KCPluginRunner::ReplaceInput(KCSampleSource* source, KCAudioFileSampleSource* file) {
    KCSampleSource* previous = sampleChain.GetInputSource();
    sampleChain.SetInputSource(source);
    // The old source is deleted unless it is the one being set, so the runner owns whatever input
    // the chain holds. fileSource becomes null for sources that are not files.
    if (previous != source)
        delete previous;
    fileSource = file;
}

void KCPluginRunner::MatchFileReading(KCAudioFileSampleSource* file, const KCSampleSink* sink) {
    // Read-ahead is on only under the device's sink, and off for any other sink or a null one.
    if (file)
        file->SetReadAhead(dynamic_cast<const KCAudioIODevice::KCAudioIODeviceSampleSink*>(sink) !=
                           nullptr);
}

void KCPluginRunner::ReplaceSink(KCSampleSink* sink) {
    // The chain's own bracket would start the new sink before the reading
    // could be switched: the sink that ran is stopped first, so that no pull
    // runs while the file's reading changes.
    const bool running = sampleChain.IsRunning();
    if (running)
        sampleChain.Stop();
    MatchFileReading(fileSource, sink);
    sampleChain.SetSink(sink);
    if (running)
        sampleChain.Start();
}

KTErr KCPluginRunner::ResetAudio() {
    // The steps stop at the first failure: the sink, then the source, then the plug-in elements
    // rebuilt for the current buffer size. Only windowed runs are told.
    KTErr status = InitDefaultSink();
    if (status == eNoErr)
        status = InitDefaultSource();
    if (status == eNoErr)
        status = pluginChain.RebuildElements(BufferSize());
    if (status != eNoErr && view)
        FrontEnd().ShowMessage("Audio Error", "Failed to initialize audio device.");
    return status;
}

KTErr KCPluginRunner::ApplySampleRate(double rate, const char*& failedStep) {
    // The rate is stored as an unsigned integer before any step runs, so a fractional rate is
    // truncated and the new value stays even if a step fails.
    session.sampleRate = uint32_t(rate);
    // failedStep names the step about to run, so after a failure it names the step that failed.
    failedStep = "m_pluginChain.ChangeSampleRate";
    if (KTErr status = pluginChain.ChangeSampleRate(rate))
        return status;
    failedStep = "InitDefaultSink";
    return InitDefaultSink();
}

KTErr KCPluginRunner::SetSampleRate(double rate) {
    // oldRate is the stored integer rate. After a failure it is applied again through the same two
    // steps, any failure of that is told separately, and the first failure's status is returned.
    const double oldRate = session.sampleRate;
    const char* failedStep = "";
    const KTErr status = ApplySampleRate(rate, failedStep);
    if (status == eNoErr)
        return eNoErr;
    if (view)
        FrontEnd().ShowMessage("Failed to change sample rate from " + RateText(oldRate) + " to " +
                                   RateText(rate),
                               std::string("Failed in ") + failedStep);
    // Back to the rate that worked.
    if (ApplySampleRate(oldRate, failedStep) != eNoErr && view)
        FrontEnd().ShowMessage("Failed to change sample rate back to " + RateText(oldRate),
                               std::string());
    return status;
}

bool KCPluginRunner::ConfirmSampleRate(const KCAudioFileSampleSource* file, double rate) {
    if (file == nullptr)
        return true;
    const cWavFileRead* reader = file->IsValid() ? file->GetReader() : nullptr;
    // The rates are compared as integers, so a 44100 Hz file matches a request of 44100.0.
    if (reader && reader->GetSampleRate() == int32_t(rate))
        return true;
    if (view)
        FrontEnd().ShowMessage(
            reader ? "Failed to load the file: " + reader->GetFilePath().GetNativePathString() +
                         "The loaded file Sample rate: " + std::to_string(reader->GetSampleRate()) +
                         " is differ from requested sample rate: " + RateText(rate)
                   : std::string("Input audio file not loaded"),
            std::string());
    return false;
}

KTErr KCPluginRunner::OpenInputFile(const kvFM::KCStPath& path, bool sideChain) {
    KTErr status = eNoErr;
    // An invalid path without its own status becomes eFMIllegalPathRef, and a missing file becomes
    // eFMFileNotFound, both before anything is opened.
    if (!path.IsValid(status))
        return status != eNoErr ? status : eFMIllegalPathRef;
    if (!path.IsExist())
        return eFMFileNotFound;
    // Reopening the file already on the main input does nothing; a side-chain open always makes a
    // new source.
    if (!sideChain && fileSource && fileSource->GetReader() &&
        fileSource->GetReader()->GetFilePath() == path)
        return eNoErr;
    auto source = std::make_unique<KCAudioFileSampleSource>(path);
    // The file's own status: why it cannot be read. A user who chose it in
    // a window is told, with the reason the command line gives.
    if (!source->IsValid()) {
        if (view)
            FrontEnd().ShowMessage("Input audio file not loaded",
                                   KUShownName(path.GetNativePathString()) + ": " +
                                       WavFileProblem(path, int32_t(session.sampleRate)));
        // The source's own load status is returned when it has one. The unique_ptr deletes the
        // source on each early return.
        return source->GetLoadStatus() != eNoErr ? source->GetLoadStatus() : eGenericErr;
    }
    if (!ConfirmSampleRate(source.get(), session.sampleRate))
        return eGenericErr;
    // A file that ends before its data does plays what it holds, and says so.
    TellShortfall(*source->GetReader());
    const uint8_t bitDepth = uint8_t(source->GetReader()->GetBitDepth());
    KTErr result = eNoErr;
    if (sideChain) {
        // Ownership passes to pluginChain by release, and its status becomes the result.
        result = pluginChain.SetSideChainSource(BufferSize(), source.release());
    } else {
        KCAudioFileSampleSource* file = source.release();
        // Read as the sink pulls it before any pull does.
        MatchFileReading(file, sampleChain.GetSink());
        ReplaceInput(file, file);
    }
    // The bit depth is taken from either kind of file and later sets the format of the file and
    // test sinks.
    session.bitDepth = bitDepth;
    return result;
}

KTErr KCPluginRunner::MakeOutputFileNames(const kvFM::KCStPath& input, kvFM::KCStPath& output,
                                          const kvFM::KCStPath& suffix, bool ask) {
    // When asked, output comes from the save dialog. A cancel returns the dialog's status, which
    // is eUserCanceled in the headless front end.
    if (ask)
        if (KTErr status =
                FrontEnd().OpenWavFileDialog(view ? view->GetMainWindow() : nullptr, output, true))
            return status;
    KTErr status = eNoErr;
    if (!output.IsValid(status))
        return status != eNoErr ? status : eFMIllegalPathRef;
    // An input with base take1, with the plug-in bypassed and the side chain on, gives take1_
    // followed by the subtype, then _Bypass_SideChain.wav; with no plug-in it gives take1_out.wav.
    std::string name = input.GetBase();
    if (KCPlugin* plugin = GetCurrentPlugin()) {
        name += "_" + FourCCToString(plugin->GetProxy().GetComponentSubType());
        if (plugin->GetBypass())
            name += "_Bypass";
        if (sideChainOn)
            name += "_SideChain";
        if (suffix.IsValid())
            name += suffix.GetBase();
    } else {
        name += "_out";
    }
    // A name past the system's limit is told as such.
    const kvFM::KCStPath file(output, name + ".wav");
    // output is replaced by the full file path even when that path turns out invalid.
    output = file;
    if (!file.IsValid(status))
        return status != eNoErr ? status : eFMIllegalPathRef;
    return eNoErr;
}

KTErr KCPluginRunner::OpenOutputFile(const kvFM::KCStPath& output) {
    outputProblem.clear();
    // Only a file input can be rendered; without one nothing is written and eNoErr comes back.
    if (fileSource == nullptr)
        return eNoErr;
    // A failure the writer met has its words from the sink; any other (a
    // path refused before the write, a render that failed) is told in the
    // same one form, by its status.
    const auto failed = [this](KTErr status) {
        if (outputProblem.empty()) {
            kvFM::KTFileResult result;
            result.status = status;
            outputProblem = kvFM::WriteFailureText(result);
        }
        return status;
    };
    KTErr result = eNoErr;
    if (!output.IsValid(result))
        return failed(result != eNoErr ? result : eFMIllegalPathRef);
    // Playback stops before the sink is swapped.
    StopProcessing();
    KCPlugin* plugin = GetCurrentPlugin();
    const int32_t delay = plugin ? plugin->GetDelay() : 0;
    auto* sink = new KCWavFileSampleSink(BufferSize(), fileSource, SinkFormat(session.bitDepth),
                                         uint32_t(std::max(delay, 0)), &output);
    ReplaceSink(sink);
    sampleChain.Connect();
    if (plugin)
        plugin->GetProxy().Call<&SPluginEntryPoints::KP_SetProcessActive>(int32_t(1));
    // Setup, Start and Stop run in turn, and the first failure wins; a failed setup skips both
    // Start and Stop.
    result = sink->GetSetupStatus();
    if (result == eNoErr)
        result = sink->Start();
    if (result == eNoErr)
        result = sink->Stop();
    // Mode 1 is set whether or not the render worked, so command 900 later puts the device sink
    // back.
    session.outputMode = 1;
    // A render that failed is dropped: the file the user had under that
    // name (an earlier render) stays as it was.
    outputProblem = sink->GetProblem();
    if (result != eNoErr) {
        sink->Discard();
        return failed(result);
    }
    return eNoErr;
}

KCTestSampleSink* KCPluginRunner::InitTestSink() {
    // The test sink takes the last file's bit depth and is driven by Idle in mode 2.
    auto* sink = new KCTestSampleSink(BufferSize(), SinkFormat(session.bitDepth));
    ReplaceSink(sink);
    sampleChain.Connect();
    return sink;
}

void KCPluginRunner::OpenInputFileFromDialog(bool sideChain) {
    kvFM::KCStPath path;
    if (FrontEnd().OpenWavFileDialog(view ? view->GetMainWindow() : nullptr, path, false) != eNoErr)
        return;
    // Only the main input rewinds; a side-chain file leaves the position alone.
    if (!sideChain)
        Rewind();
    OpenInputFile(path, sideChain);
}

void KCPluginRunner::RenderToWavFile() {
    // Without a file input nothing is rendered, and the device sink comes straight back.
    if (fileSource && fileSource->GetReader()) {
        kvFM::KCStPath output;
        if (MakeOutputFileNames(fileSource->GetReader()->GetFilePath(), output, kvFM::KCStPath(),
                                true) != eNoErr)
            return;
        // A failed render leaves the file sink in place (output mode 1).
        if (OpenOutputFile(output) != eNoErr)
            return;
    }
    // After a successful render, or with no file, the device sink returns, playback rewinds and
    // mode 0 is set.
    InitDefaultSink();
    sampleChain.Connect();
    Rewind();
    session.outputMode = 0;
}

KCSampleSource* KCPluginRunner::MakeInputSource(uint16_t command) {
    // 201 and 802 give white noise; the other callers, 202 and 803, get the other source.
    if (command == 201 || command == 802)
        return new KCWhiteNoiseSampleSource();
    return new KCFlayingSaucerSampleSource();
}

bool KCPluginRunner::HandleCommand(uint16_t command) {
    // Main-input commands replace the source and reconnect the chain, and ReplaceInput deletes the
    // previous source.
    auto replaceInput = [this](KCSampleSource* source) {
        ReplaceInput(source, nullptr);
        sampleChain.Connect();
    };
    switch (command) {
    case 200:
    case 801:
        OpenInputFileFromDialog(command == 801);
        return true;
    case 901:
        RenderToWavFile();
        return true;
    case 201:
    case 202:
        replaceInput(MakeInputSource(command));
        return true;
    case 203:
        InitDefaultSource();
        if (device && device->IsOpen())
            replaceInput(device->CreateSampleSource());
        return true;
    case 300:
        TogglePlay();
        return true;
    case 301:
        Rewind();
        return true;
    case 303:
        ToggleBypass();
        return true;
    case 800:
        ToggleSideChain();
        return true;
    case 802:
    case 803:
        // Side-chain sources go to pluginChain directly, not through sampleChain.
        pluginChain.SetSideChainSource(BufferSize(), MakeInputSource(command));
        return true;
    case 900:
        // 900 and 902 do nothing when their output mode is already set.
        if (session.outputMode != 0) {
            InitDefaultSink();
            sampleChain.Connect();
            session.outputMode = 0;
        }
        return true;
    case 902:
        if (session.outputMode != 2) {
            InitTestSink();
            session.outputMode = 2;
        }
        return true;
    default:
        break;
    }
    if (command >= 400 && command <= 405) {
        const double rate = kCommandRates[command - 400];
        // A rate that the input file lacks is refused with a message, and the session rate stays.
        if (double(session.sampleRate) != rate && ConfirmSampleRate(fileSource, rate))
            SetSampleRate(rate);
        return true;
    }
    if (command >= 700 && command <= 705) {
        const int32_t size = kCommandBufferSizes[command - 700];
        if (session.bufferSize != size) {
            session.bufferSize = size;
            // 128 resets the whole audio set-up; the other sizes only reopen
            // the device, keeping the input and the elements.
            if (command == 700) {
                ResetAudio();
            } else {
                InitDefaultSink();
                sampleChain.Connect();
            }
        }
        return true;
    }
    // Commands 4000 to 4999 set the input device and 5000 to 5999 the output device, to the
    // command modulo 1000: 4003 selects input device 3 and 5012 output device 12. The device then
    // reopens at once.
    if (command >= 4000 && command < 6000) {
        (command < 5000 ? session.inputDevice : session.outputDevice) = command % 1000;
        InitDefaultSink();
        return true;
    }
    // false tells the caller the command is not the runner's.
    return false;
}

// ---------------------------------------------------------------------------
// Component list and plug-in groups

void KCPluginRunner::PluginFoundCallBack(void* runner, const QuorlComponentInfo& component,
                                         KTResContainerType* container) {
    // The scanner calls this for each component found; runner is the this passed to
    // SetComponentFoundHook.
    auto* self = static_cast<KCPluginRunner*>(runner);
    std::vector<std::string> names;
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    // A component without the categories resource still gets an entry, with no names.
    if (container &&
        GetXMLResource(container, kCategoriesType, kCategoriesID, root, resource) == eNoErr &&
        root) {
        std::vector<kv::PlugInCategory_type> found;
        kv::PlugInCategory_type::ReadCategoriesFromXML(*root, component.componentSubType, found);
        for (kv::PlugInCategory_type& category : found)
            names.push_back(kv::PlugInCategory_type::GetNameFromCategory(category));
    }
    // The resource is released whether or not it held XML.
    if (resource)
        RMReleaseResource(resource);
    // A later find of the same subtype replaces its names.
    self->categories[component.componentSubType] = names;
}

void KCPluginRunner::BuildPluginGroups() {
    kvXML::CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    // Without resources or the groups resource, productGroups is left as it was.
    if (resources == nullptr ||
        GetXMLResource(resources, kGroupsType, kGroupsID, root, resource) != eNoErr || !root) {
        if (resource)
            RMReleaseResource(resource);
        return;
    }
    for (const kvXML::CXMLElement* group : root->children) {
        if (std::strcmp(group->name.c_str(), "Group") != 0)
            continue;
        std::string groupName;
        // Within a Group, Name must come before PluginList: plug-ins listed before it are filed
        // under an empty name.
        for (const kvXML::CXMLElement* child : group->children) {
            if (std::strcmp(child->name.c_str(), "Name") == 0)
                groupName = child->text;
            if (std::strcmp(child->name.c_str(), "PluginList") != 0)
                continue;
            for (const kvXML::CXMLElement* plugin : child->children) {
                if (std::strcmp(plugin->name.c_str(), "Plugin") != 0)
                    continue;
                // ProductName is preferred over Name, and a Plugin with neither is skipped.
                const kvXML::CXMLElement* product = FirstChild(*plugin, "ProductName");
                if (product == nullptr)
                    product = FirstChild(*plugin, "Name");
                // A product listed in several groups, or twice, gets one entry per listing.
                if (product)
                    productGroups[product->text].push_back(groupName);
            }
        }
    }
    RMReleaseResource(resource);
}

std::vector<std::string> KCPluginRunner::GetPluginGroups(const QuorlComponentInfo& component,
                                                         int32_t sortMode) const {
    // Mode 0 groups by first letter, so Reverb gives {"R"} and an empty name {""}. Mode 1 uses the
    // product groups keyed by the component path's base name, {"Undefined"} when unlisted. Mode 2
    // uses the categories, empty when unknown.
    switch (sortMode) {
    case 0: {
        const std::string name = component.shortName.c_str();
        return {name.empty() ? std::string() : name.substr(0, 1)};
    }
    case 1: {
        const auto it = productGroups.find(component.Path().GetBase());
        return it == productGroups.end() ? std::vector<std::string>{"Undefined"} : it->second;
    }
    case 2: {
        const auto it = categories.find(component.componentSubType);
        return it == categories.end() ? std::vector<std::string>{} : it->second;
    }
    default:
        return {};
    }
}

std::string KCPluginRunner::GetPluginDisplayName(const QuorlComponentInfo& component) const {
    return PluginDisplayName(component);
}

std::string PluginDisplayName(const QuorlComponentInfo& component) {
    std::string name = component.shortName.c_str();
    // Exclusive runs show the bare short name; other runs add the type and subtype in parentheses.
    if (!GetCmdLineOptions().exclusive)
        name += " (" + FourCCToString(component.componentType) + ", " +
                FourCCToString(component.componentSubType) + ")";
    return name;
}

// ---------------------------------------------------------------------------
// Shutdown

void KCPluginRunner::Shutdown() {
    // Runs once: the destructor calls it again, and the flag turns that call into a no-op.
    if (shutDown)
        return;
    shutDown = true;
    if (sampleChain.IsConnected() && sampleChain.GetSink())
        sampleChain.GetSink()->Stop();
    CpuMeter::Reset();
    pluginChain.SetTransport(false);
    // The device's sink leaves the chain with the device.
    if (device) {
        device->Close();
        device.reset();
    }
    // Command-line runs and windowed starts that failed leave the user's
    // last session alone.
    if (prefFile.IsValid() && sessionStarted && !IsCmdLineMode()) {
        pluginChain.StoreSession();
        SaveSession();
    }
    // Each pass removes and unloads the current plug-in, until GetCurrentPlugin finds none.
    while (KCPlugin* plugin = GetCurrentPlugin())
        RemovePlugin(plugin);
    // The resource container closes after the plug-ins; then the resource manager and the window
    // manager stop, each only if it was started.
    if (resources)
        RMCloseResContainer(resources);
    if (rmStarted)
        RMDispose();
    rmStarted = false;
    if (kmStarted)
        FrontEnd().StopWindowManager();
    kmStarted = false;
}
