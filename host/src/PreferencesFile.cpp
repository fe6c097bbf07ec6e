/*
 * Finds the plug-in folder and keeps it in an XML preferences file in the user's preferences
 * folder. GetPathToPluginFolder reads that file first, then a registry value once per object, then
 * a folder dialog when asking is allowed. A folder found by the registry or the dialog is written
 * into the file, and a registry result is read back through the file. LoadPrefsResOrFile
 * separately lays a user's XML file over an XML resource of the program, adding the resource first
 * when it is missing.
 */
#include "host/PreferencesFile.h"

#include "foundation/KCFileWriter.h"
#include "foundation/ResConverters.h"
#include "foundation/XMLFile.h"
#include "foundation/XMLText.h"
#include "foundation/kvFMDialogs.h"
#include "foundation/kvFMFolders.h"
#include "registry/KVRegistry.h"

#include <algorithm>
#include <cstring>

namespace {

const char kShellPrefs[] = "ShellPrefs";
const char kPluginFolderLocation[] = "PluginFolderLocation";
const char kDefaultDialogText[] = "DEFAULT MESSAGE: Please locate the Quorl Plugins 7.0 Folder";
const char kRegistryKey[] = "SOFTWARE\\Quorl";
const char kRegistryValue[] = "Location";
// The registry value is read into a buffer of this many bytes.
constexpr uint32_t kRegistryValueSize = 260;
// A value this long or shorter names no folder.
constexpr size_t kShortestLocation = 3;

using kvXML::CXMLElement;

// A path whose check fails without giving a status still fails: it yields eFMIllegalPathRef rather
// than eNoErr.
KTErr StatusOf(const kvFM::KCStPath& path) {
    KTErr status = eNoErr;
    if (path.IsValid(status))
        return eNoErr;
    return status != eNoErr ? status : eFMIllegalPathRef;
}

// The user's file `leaf` in the maker's preferences folder (made first).
KTErr UserPrefFile(const std::string& leaf, kvFM::KCStPath& out) {
    // Makes the folder before building the file's path; a failure to make it is returned and out
    // keeps its old value.
    kvFM::KCStPath folder(kvFM::eUserDomain, kvFM::eQuorlPreferencesFolder);
    KTErr status = StatusOf(folder);
    if (status == eNoErr)
        status = kvFM::CreateFolder(folder);
    if (status != eNoErr)
        return status;
    kvFM::KCStPath file(folder, leaf);
    status = StatusOf(file);
    if (status == eNoErr)
        out = file;
    return status;
}

} // namespace

KCPreferencesFile::KCPreferencesFile(const std::string& fileName)
    : fileName(fileName), firstDialogText(kDefaultDialogText),
      secondDialogText(kDefaultDialogText) {}

void KCPreferencesFile::SetAskUser(bool ask) {
    // Sets or clears only the ask bit and leaves the other option bits as they are.
    options = ask ? (options | kAskUserOption) : (options & ~kAskUserOption);
}

void KCPreferencesFile::SetFolderSelectionDialogTexts(const std::string& first,
                                                      const std::string& second) {
    firstDialogText = first;
    secondDialogText = second;
}

KTErr KCPreferencesFile::GetPathToPrefFile(kvFM::KCStPath& out) const {
    return UserPrefFile(fileName, out);
}

KTErr KCPreferencesFile::CreatePrefFile(const kvFM::KCStPath& path) {
    if (path.IsExist())
        return eNoErr;
    // An empty file where none is; one made meanwhile stays as it is.
    kvFM::KSWriteOptions options;
    // Because replace is false, a file that appears between the check and the write is not
    // overwritten, and the already-exists status it causes counts as success.
    options.replace = false;
    const KTErr status = kvFM::WriteWholeFile(path.GetPathString(), nullptr, 0, options).status;
    return status == eFMFileAllreadyExists ? eNoErr : status;
}

KTErr KCPreferencesFile::ReadFromXML(const CXMLElement& element, kvFM::KCStPath& out) {
    // Each matching child overwrites out, so the last non-empty PluginFolderLocation wins. If
    // there is none, out is left unchanged, and the result is eNoErr either way.
    for (const CXMLElement* child : element.children)
        if (child->name == kPluginFolderLocation && !child->text.empty())
            out = kvFM::KCStPath(child->text);
    return eNoErr;
}

CXMLElement* KCPreferencesFile::WriteToXML(CXMLElement* element, const kvFM::KCStPath& folder) {
    // An invalid folder gives empty text, and then no child is added.
    const std::string text = folder.IsValid() ? folder.GetNativePathString() : std::string();
    if (!text.empty()) {
        auto* child = new CXMLElement(kPluginFolderLocation, "");
        kvXML::SetTextExactly(*child, text); // a folder's name may end in blanks
        element->push_back(child);
    }
    return element;
}

KTErr KCPreferencesFile::UpdatePrefFile(const kvFM::KCStPath& prefFile,
                                        const kvFM::KCStPath& folder) {
    try {
        KCXMLFile file(prefFile);
        // Clears the whole tree, so anything else in the file is dropped and only the folder entry
        // is written back.
        file.GetXML().Clear();
        file.GetXML().name = kShellPrefs;
        WriteToXML(&file.GetXML(), folder);
        return file.Write();
    } catch (...) {
        return eGenericErr;
    }
}

// Does nothing with either path and reports success.
KTErr KCPreferencesFile::UpdatePrefFileSelf(const kvFM::KCStPath&, const kvFM::KCStPath&) {
    return eNoErr;
}

KTErr KCPreferencesFile::GetPathToPluginFolderFromPrefFile(const kvFM::KCStPath& prefFile,
                                                           kvFM::KCStPath& out) const {
    KCXMLFile file(prefFile);
    const KTErr status = file.Read();
    if (status != eNoErr)
        return status;
    kvFM::KCStPath folder;
    ReadFromXML(file.GetXML(), folder);
    // The entry must name an existing folder; an empty, invalid or non-folder value gives
    // eFMFileNotFound and leaves out unchanged.
    if (!folder.IsValid() || !folder.IsFolder())
        return eFMFileNotFound;
    out = folder;
    return eNoErr;
}

KTErr KCPreferencesFile::GetPathToPluginFolderFromIndicator(kvFM::KCStPath& out) const {
    KVHKEY key = nullptr;
    long error = KVRegOpenKey(KV_HKEY_LOCAL_MACHINE, kRegistryKey, &key);
    if (error != KV_REG_SUCCESS)
        return ConvertErrorWIN(static_cast<unsigned long>(error));
    char buffer[kRegistryValueSize] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    error = KVRegQueryValue(key, kRegistryValue, &type, buffer, &size);
    // The key is closed before the query's result is checked, so it is closed on both the success
    // and the error path.
    KVRegCloseKey(key);
    if (error != KV_REG_SUCCESS)
        return ConvertErrorWIN(static_cast<unsigned long>(error));
    // The length is bounded by both the reported size and the buffer, so a value without a
    // terminating zero still gives at most 260 characters.
    const std::string text(buffer, strnlen(buffer, std::min<size_t>(size, sizeof buffer)));
    // Only a string value of at least four characters is taken; a three-character value is
    // rejected.
    if (type != KV_REG_SZ || text.size() <= kShortestLocation)
        return eMemNullPointer;
    kvFM::KCStPath folder(text);
    const KTErr status = StatusOf(folder);
    if (status == eNoErr)
        out = folder;
    return status;
}

KTErr KCPreferencesFile::GetPathToPluginFolderFromUser(kvFM::KCStPath& out) const {
    // Without the ask option no dialog opens, and the result reads as a cancel.
    if ((options & kAskUserOption) == 0)
        return eUserCanceled;
    kvFM::KCDialogCreationOptions dialog;
    dialog.flags = kvFM::eDialogSelectFolder;
    dialog.text1 = firstDialogText;
    dialog.message = secondDialogText;
    dialog.title = firstDialogText;
    kvFM::KCDialogReply reply;
    const KTErr status = kvFM::SelectFileSystemObjectDialog(dialog, reply);
    if (status != eNoErr)
        return status;
    if (!reply.chosen || !reply.path.IsValid())
        return eUserCanceled;
    out = reply.path;
    return eNoErr;
}

// Returns true only on the first call in an object's life; every call marks the registry as tried.
bool KCPreferencesFile::RegistryNotTried() {
    const bool notTried = !registryTried;
    registryTried = true;
    return notTried;
}

KTErr KCPreferencesFile::GetPathToPluginFolder(kvFM::KCStPath& out, bool ask) {
    try {
        kvFM::KCStPath prefFile;
        KTErr status = GetPathToPrefFile(prefFile);
        if (status != eNoErr)
            return status;
        // A missing file is created empty and, on the registry's first try, filled from the
        // registry; the try is used up even when it fails.
        if (!prefFile.IsExist()) {
            CreatePrefFile(prefFile);
            kvFM::KCStPath folder;
            if (RegistryNotTried() && GetPathToPluginFolderFromIndicator(folder) == eNoErr)
                UpdatePrefFile(prefFile, folder);
        }
        if (GetPathToPluginFolderFromPrefFile(prefFile, out) == eNoErr)
            return eNoErr;
        // This runs only when the registry was not tried above, which means the file already
        // existed. The registry's folder is accepted only after it is read back from the file,
        // which also checks that it is an existing folder.
        if (RegistryNotTried() && GetPathToPluginFolderFromIndicator(out) == eNoErr) {
            UpdatePrefFile(prefFile, out);
            if (GetPathToPluginFolderFromPrefFile(prefFile, out) == eNoErr)
                return eNoErr;
        }
        // A dialog needs both ask and the object's ask option to allow it.
        if (!ask)
            return eFMFileNotFound;
        status = GetPathToPluginFolderFromUser(out);
        if (status == eNoErr)
            UpdatePrefFile(prefFile, out);
        return status;
    } catch (...) {
        return eGenericErr;
    }
}

// Makes sure the container holds the resource (type, number): one that is already loaded or
// present natively is taken, and otherwise an empty element named name is added. Then the user's
// file of that name, when it exists, replaces the resource's content. On success RMUpdateResource
// keeps the copied tree; on failure the tree is deleted here.
KTErr KCPreferencesFile::LoadPrefsResOrFile(KTResContainerType* container, const std::string& name,
                                            KCFourCC type, short number) {
    try {
        CXMLElement* root = nullptr;
        KTResourceType* resource = nullptr;
        KTErr status = eRMResNotFound;
        // A resource added by an earlier call is loaded without being in
        // the file yet: it is taken as it is, not added twice.
        bool loaded = false;
        RMIsResourceLoaded(container, type, number, loaded);
        if (loaded || RMDoesNativeResourceExist(container, type, number))
            status = static_cast<KTErr>(GetXMLResource(container, type, number, root, resource));
        if (status != eNoErr) {
            auto* fresh = new CXMLElement(name, "");
            // fresh is deleted here only when adding it failed.
            status = static_cast<KTErr>(AddXMLResource(container, type, number, fresh, resource));
            if (status != eNoErr) {
                delete fresh;
                return status;
            }
        }
        kvFM::KCStPath file;
        status = UserPrefFile(name, file);
        if (status != eNoErr)
            return status;
        if (!file.IsExist())
            return eNoErr;
        // A user file that cannot be taken (damaged, larger than an XML file
        // may be, no regular file) leaves the program's own resource as it
        // is, and says so.
        KCXMLFile user(file);
        if (KTErr readStatus = user.Read())
            return readStatus;
        auto* tree = new CXMLElement(user.GetXML());
        status = RMUpdateResource(resource, tree, 1);
        if (status != eNoErr)
            delete tree;
        return status;
    } catch (...) {
        return eGenericErr;
    }
}

// Unlike UserPrefFile, builds the path in the given domain's general preferences folder and
// creates nothing.
KTErr KCPreferencesFile::CreatePathToPreferencesFolder(kvFM::KEFoldersDomain domain,
                                                       const std::string& name,
                                                       kvFM::KCStPath& out) {
    kvFM::KCStPath folder(domain, kvFM::ePreferencesFolder);
    KTErr status = StatusOf(folder);
    if (status != eNoErr)
        return status;
    kvFM::KCStPath path(folder, name);
    status = StatusOf(path);
    if (status == eNoErr)
        out = path;
    return status;
}
