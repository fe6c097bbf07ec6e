/*
 * Finds plug-in components by scanning a folder's files. For each accepted component it reads
 * process-code descriptions, and it records file refusals, each with its reason, without
 * duplicates. KCPluginDiskScannerWithPrefs tries the current folder, then the folder stored in the
 * preferences file, then the registry location, and writes the folder that found components back
 * to the preferences. KCPluginDiskScannerWithGUI wraps that search in a loop that asks the user
 * for a folder until components are found, or the dialog is cancelled or fails. Scanner texts come
 * from the host container's scanner-info XML.
 */
#include "hosting/PluginScanner.h"

#include "hosting/FileRefusal.h"
#include "hosting/PluginInfo.h"
#include "hosting/ProcessCodeManager.h"
#include "hosting/ShellPreferences.h"

#include "foundation/ResConverters.h"
#include "foundation/XMLFile.h"
#include "foundation/XMLText.h"
#include "foundation/kvFMDialogs.h"
#include "foundation/kvFMFolders.h"
#include "registry/KVRegistry.h"

#include <algorithm>
#include <memory>

using kvFM::KCStPath;
using kvXML::CXMLElement;

KTErr GetPluginFolderFromRegistry(KCStPath& path) {
    KVHKEY software = nullptr, quorl = nullptr;
    long status = KVRegOpenKey(KV_HKEY_LOCAL_MACHINE, "SOFTWARE", &software);
    // Each step runs only if the previous one succeeded, and whichever keys were opened are closed
    // before any return.
    if (status == KV_REG_SUCCESS)
        status = KVRegOpenKey(software, "Quorl", &quorl);
    std::string location;
    if (status == KV_REG_SUCCESS)
        status = KVRegQueryString(quorl, "Location", location);
    if (quorl != nullptr)
        KVRegCloseKey(quorl);
    if (software != nullptr)
        KVRegCloseKey(software);
    if (status != KV_REG_SUCCESS)
        return ConvertErrorWIN(static_cast<unsigned long>(status));
    // The stored text with its terminating zero: 3 bytes or fewer hold no
    // usable folder.
    if (location.size() + 1 <= 3)
        return eMemNullPointer;
    path = KCStPath(location);
    return eNoErr;
}

// KCPluginDiskScanner

std::string KCPluginDiskScanner::GetListSourceName() {
    // The text is stored in description as well as returned.
    description = folder.GetNativePathString();
    return description;
}

void KCPluginDiskScanner::SetFolder(const KCStPath& path) {
    // A path with no path reference clears the folder instead of being copied.
    if (path.GetPathRef() == nullptr)
        folder.Clear();
    else
        folder = path;
}

void KCPluginDiskScanner::SetComponentFoundHook(KTComponentFoundHook hook, void* userData) {
    foundHook = hook;
    foundHookData = userData;
}

KTErr KCPluginDiskScanner::ScanFile(const KCStPath& file, KCQuorlComponentInfoList& list) {
    KCStResContainer opened(file, 0);
    // A file that does not open or has no plug-in info resource is skipped with a status and no
    // refusal.
    if (!opened.IsValid())
        return eRMInvalidResContainer;
    KTResContainerType* container = opened.GetResContainerRef();
    if (!RMDoesNativeResourceExist(container, kPluginInfoType, kPluginInfoID))
        return eNotAPluginFile;
    std::vector<QuorlComponentInfo> components;
    if (KTErr err = ReadSubComponentList(container, components)) {
        // A file with too many components gets its own reason. RefuseLargeDefinitions acts only on
        // size and tree-limit statuses, so the two never both record.
        if (err == eSubComponentRejected)
            Refuse(file, err,
                   "its component definitions make more than " +
                       std::to_string(kMaxComponentsPerPlugin) + " components");
        RefuseLargeDefinitions(file, err);
        return err;
    }

    // The file's component definitions are read once, when the host accepts
    // a component; every component's descriptions come from them.
    // Definitions that cannot be read give no component a description.
    // Definitions whose merges would take more work than any real plug-in's
    // are refused before any description is copied.
    std::vector<QuorlComponentInfo*> wanted;
    // The pointers point into components, which does not change size after this, so they stay
    // valid.
    for (QuorlComponentInfo& component : components) {
        if (loadSpec.IsComponentLoadable(component) && AcceptComponent(component))
            wanted.push_back(&component);
    }
    // With nothing wanted, the definitions are never loaded.
    if (wanted.empty())
        return eNoErr;
    CComponentDefinitions definitions;
    // Any load status other than the two size limits lets the scan go on.
    if (const KTErr loaded = definitions.Load(container); RefuseLargeDefinitions(file, loaded))
        return loaded;
    if (MergesMoreDescriptionsThan(definitions, {wanted.begin(), wanted.end()},
                                   kMaxDescriptionMergesPerPlugin)) {
        Refuse(file, eSubComponentRejected,
               "its component definitions would copy more than " +
                   std::to_string(kMaxDescriptionMergesPerPlugin) +
                   " elements of process-code descriptions for its components");
        return eSubComponentRejected;
    }
    size_t accepted = 0;
    // Each component gets a fresh manager and keeps only its first description; a component with
    // none is left out of list and the hook.
    for (QuorlComponentInfo* component : wanted) {
        CProcessCodeManager manager;
        manager.ReadProcCodeDescForComponent(*component, definitions);
        if (manager.ProcCodeDescs().empty())
            continue;
        component->SetProcCodeDesc(&manager.ProcCodeDescs().front());
        list.PushBack(*component);
        if (foundHook != nullptr)
            foundHook(foundHookData, *component, container);
        ++accepted;
    }
    // A file is recorded once, and only if it gave at least one component.
    if (accepted > 0)
        pluginFiles.push_back(file);
    return eNoErr;
}

bool KCPluginDiskScanner::RefuseLargeDefinitions(const KCStPath& file, KTErr status) {
    if (status == eFMFileSizeTooBig)
        Refuse(file, status,
               "its component definitions are larger than " +
                   std::to_string(kMaxXMLResourceBytes >> 20) +
                   " MB, the most an XML resource may be");
    else if (status == eXMLTreeNotValid)
        Refuse(file, status,
               "its component definitions hold more than " + std::to_string(kvXML::kMaxXMLNodes) +
                   " XML elements and attributes, or nest deeper than " +
                   std::to_string(kvXML::kMaxXMLDepth) + " elements");
    return status == eFMFileSizeTooBig || status == eXMLTreeNotValid;
}

void KCPluginDiskScanner::Refuse(const KCStPath& file, KTErr status, const std::string& reason) {
    // Duplicates are matched on both file and reason, so one file can carry several different
    // refusals.
    const bool told = std::any_of(refusals.begin(), refusals.end(), [&](const KSFileRefusal& r) {
        return r.file == file && r.reason == reason;
    });
    if (!told)
        refusals.push_back({file, status, reason});
}

KTErr KCPluginDiskScanner::CreateList(KCQuorlComponentInfoList& list) {
    if (!folder.IsExist())
        return eFMFileNotFound;
    if (!folder.IsFolder())
        return eFMIsNotAFolder;
    std::vector<KCStPath> items;
    if (KTErr err = kvFM::KCStFolderIterator::GetFilePathVectorFromFolder(
            folder, kvFM::EveryThing(), items))
        return err;
    for (size_t i = 0; i < items.size(); ++i) {
        // The progress count starts at 1 and ends at the item count.
        if (progress)
            progress(folder, i + 1, items.size());
        ScanFile(items[i], list); // a file's failure only leaves it out
    }
    // The sort covers the whole list, including entries from earlier calls.
    list.SortByName();
    return eNoErr;
}

namespace {

// The scanner texts of a container, with a name map over them.
KTErr WithScannerInfo(KTResContainerType* container,
                      const std::function<void(const kvXML::CMapNames&, const CXMLElement&)>& use) {
    CXMLElement* root = nullptr;
    KTResourceType* resource = nullptr;
    if (KTErr err = static_cast<KTErr>(
            GetXMLResource(container, kShellInfoType, kScannerInfoID, root, resource)))
        return err;
    KTErr result = eNoErr;
    // With no root, use is never called, but the resource is still released.
    if (root != nullptr) {
        const kvXML::CMapNames names(root, 2);
        use(names, *root);
    }
    // A failed release is the only thing that can change result.
    if (KTErr err = RMReleaseResource(resource); result == eNoErr)
        result = err;
    return result;
}

void TakeText(const kvXML::CMapNames& names, const char* name, std::string& out) {
    std::string text;
    // out is left as it was when the element is missing.
    if (names.GetElementText(name, text) == eNoErr)
        out = text;
}

// Stores the preferences' tree as KCXMLFile::Write does (through the
// writer family, the old file whole on a failure), keeping what the write
// met - the errno, the folder that took no new file - for the message.
kvFM::KTFileResult WritePreferences(const KCShellPreferences& prefs) {
    kvFM::KTFileResult result;
    const KCStPath& path = prefs.GetFilePath();
    std::string text;
    if (!path.IsValid())
        result.status = path.GetError() != eNoErr ? path.GetError() : eFMIllegalPathRef;
    else if (KTErr err = kvXML::WriteElementText(prefs.GetXML(), text))
        result.status = err;
    else
        result = kvFM::WriteWholeFile(path.GetPathString(), text.data(), text.size());
    return result;
}

} // namespace

KTErr KCPluginDiskScanner::ReadScannerInfo(KTResContainerType* container) {
    return WithScannerInfo(container,
                           [this](const kvXML::CMapNames& names, const CXMLElement& root) {
                               ReadScannerInfoFromXML(names, root);
                           });
}

KTErr KCPluginDiskScanner::ReadPrefsFileName(std::string& name, KTResContainerType* container) {
    return WithScannerInfo(container, [&name](const kvXML::CMapNames& names, const CXMLElement&) {
        TakeText(names, "PrefsFileName", name);
    });
}

// KCPluginDiskScannerWithPrefs

void KCPluginDiskScannerWithPrefs::ReadScannerInfoFromXML(const kvXML::CMapNames& names,
                                                          const CXMLElement& element) {
    TakeText(names, "PrefsFileName", prefsFileName);
}

KTErr KCPluginDiskScannerWithPrefs::CreateList(KCQuorlComponentInfoList& list) {
    const size_t before = list.Count();
    const auto grew = [&] { return list.Count() > before; };
    KCShellPreferences prefs(prefsFileName);
    // Read first, so that writing the folder back keeps what else the file
    // holds.
    const KTErr readStatus = prefs.Read();
    // Only a refusal status is recorded; any other failed read still lets the scan go on.
    const bool refused = IsFileRefusal(readStatus);
    if (refused)
        Refuse(prefs.GetFilePath(), readStatus,
               FileRefusalReason(readStatus, kvXML::kMaxXMLFileBytes, "a preferences file"));

    KTErr result = eNoErr;
    // Each step runs only if nothing was found so far, and result holds the status of the last
    // step that ran.
    if (GetFolder().IsFolder())
        result = KCPluginDiskScanner::CreateList(list);
    if (!grew()) {
        std::string location;
        // A failed preferences read becomes the result when no stored folder can be tried.
        result = readStatus;
        if (readStatus == eNoErr && prefs.GetPluginFolderLocation(location)) {
            const KCStPath stored(location);
            result = stored.GetError();
            if (stored.IsValid()) {
                SetFolder(stored);
                result = KCPluginDiskScanner::CreateList(list);
            }
        }
    }
    if (!grew()) {
        KCStPath registered;
        result = GetPluginFolderFromRegistry(registered);
        if (result == eNoErr) {
            result = registered.GetError();
            if (registered.IsValid()) {
                SetFolder(registered);
                result = KCPluginDiskScanner::CreateList(list);
            }
        }
    }
    // The folder is written only when the file does not hold it yet: a
    // batch file scans once per line, and the file stays as it is.
    prefsWriteResult = {};
    std::string stored;
    const std::string location = GetFolder().GetNativePathString();
    // Nothing is written when nothing was found or the file was refused. GetFolder is the last
    // folder that was set, which is the one that found components.
    if (grew() && !refused &&
        !(readStatus == eNoErr && prefs.GetPluginFolderLocation(stored) && stored == location)) {
        prefs.SetPluginFolderLocation(location);
        prefsWriteResult = WritePreferences(prefs);
    }
    return result;
}

// KCPluginScannerGUI

KTErr KCPluginScannerGUI::SelectFolder(KCStPath& path) const {
    kvFM::KCDialogCreationOptions options;
    options.flags = kvFM::eDialogSelectFolder;
    options.title = FolderSelectionDialogTitle;
    options.message = FolderSelectionDialogMessage;
    options.text1 = FolderSelectionDialogMessage;
    kvFM::KCDialogReply reply;
    if (KTErr err = kvFM::SelectFileSystemObjectDialog(options, reply))
        return err;
    // A reply with no choice or no path reference counts as a cancel.
    if (!reply.chosen || reply.path.GetPathRef() == nullptr)
        return eUserCanceled;
    path = reply.path;
    return eNoErr;
}

// KCPluginDiskScannerWithGUI

KCPluginDiskScannerWithGUI::KCPluginDiskScannerWithGUI(KTResContainerType* container)
    : container(container) {
    // constructionStatus keeps the first failure. The scanner info is read even when the load spec
    // failed.
    constructionStatus = loadSpec.ReadFromResource(container);
    if (KTErr err = ReadScannerInfo(container); constructionStatus == eNoErr)
        constructionStatus = err;
}

void KCPluginDiskScannerWithGUI::ReadScannerInfoFromXML(const kvXML::CMapNames& names,
                                                        const CXMLElement& element) {
    KCPluginDiskScannerWithPrefs::ReadScannerInfoFromXML(names, element);
    TakeText(names, "FolderSelectionDialogTitle", gui.FolderSelectionDialogTitle);
    TakeText(names, "FolderSelectionDialogMessage", gui.FolderSelectionDialogMessage);
    TakeText(names, "PreferencesDialogTitle", gui.PreferencesDialogTitle);
}

KTErr KCPluginDiskScannerWithGUI::CreateList(KCQuorlComponentInfoList& list) {
    const size_t before = list.Count();
    KTErr result = eNoErr;
    // A chosen path that is not valid leaves the folder unchanged, so the loop runs the same
    // search again and asks once more.
    while (list.Count() == before) {
        KCPluginDiskScannerWithPrefs::CreateList(list);
        if (list.Count() > before)
            return eNoErr;
        KCStPath chosen;
        // The wait is reported before the dialog opens, on each pass.
        ReportWaitingForUser();
        result = gui.SelectFolder(chosen);
        // A cancel ends the search, and so does a dialog that fails: asking
        // again would fail the same way (headless, there is no dialog).
        if (result != eNoErr)
            return result;
        result = chosen.GetError();
        if (chosen.IsValid())
            SetFolder(chosen);
    }
    return result;
}
