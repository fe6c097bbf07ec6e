/*
 * Stores a session's recent plug-in records and two flags in an XML preferences file and reads
 * them back. KCPluginRunnerPrefFile::Init resolves the file's path in the user's preferences
 * folder, making the folder when it is missing. LoadPrefInfo reads the XML into a KCSessionInfo
 * through ReadFromXML and prints each element it cannot keep, while SavePrefInfo rebuilds the
 * whole tree through WriteToXML. A record's codes go in a Value attribute or as text, and its
 * chunk as base64 text, so the reading helpers accept either form. MakeRecentPluginInfo,
 * RecordMatches and RestoreRecentPlugin move a record between a live plug-in and the stored list.
 */
#include "host/SessionPrefs.h"

#include "Base64.h"
#include "foundation/KUHex.h"
#include "foundation/KUUtils.h"
#include "foundation/XMLFile.h"
#include "foundation/XMLText.h"
#include "foundation/kvFMFolders.h"
#include "host/TestFramework.h"
#include "hosting/FileRefusal.h"

#include <algorithm>
#include <cstring>

namespace {

// The file's element and attribute names.
const char kRootName[] = "RigwellPrefs";
const char kRecentPluginInfo[] = "RecentPluginInfo";
const char kFileID[] = "FileID";
const char kComponentType[] = "ComponentType";
const char kComponentSubType[] = "ComponentSubType";
const char kCurrentSetup[] = "CurrentSetup";
const char kChunk[] = "Chunk";
const char kSetupFlagsHeader[] = "SetupFlagsHeader";
const char kLoadPrevSession[] = "LoadPrevSession";
const char kUseVellixPlugins[] = "UseVellixPlugins";
const char kValue[] = "Value";
const char kEncoding[] = "Encoding";
const char kBase64[] = "base64";
// The leaf name of the preferences file, which GetPrefFileID joins to the user's preferences
// folder.
const char kPrefFileLeaf[] = "Rigwell_SetupPreferences";

// The longest value the XML layer keeps in an attribute.
constexpr size_t kMaxAttributeValue = 127;

using kvXML::CXMLElement;

// Only these two statuses mean the file is not well-formed XML. LoadPrefInfo deletes and rewrites
// such a file, while any other read failure leaves the file in place.
bool IsParseFailure(KTErr status) {
    return status == eXMLParserFailed || status == eXMLElementIncomplete;
}

bool HasName(const CXMLElement& element, const char* name) {
    return element.name == name;
}

// The child gets empty text and its value in the Value attribute. It is appended to parent and
// returned so callers can add to it.
CXMLElement* AddValueChild(CXMLElement& parent, const char* name, const std::string& value) {
    auto* child = new CXMLElement(name, "");
    child->SetAttrib(kValue, value);
    parent.push_back(child);
    return child;
}

// The element's text when it has one, else its "Value" attribute.
bool TextOrValue(const CXMLElement& element, std::string& out) {
    // Text is tried first, so an element written by SetTextExactly (a long path, or a code with an
    // inner zero byte) reads back from its text. Empty text falls through to the attribute, and
    // the result is then whatever GetAttrib returns.
    if (!element.text.empty()) {
        out = element.text;
        return true;
    }
    return element.GetAttrib(kValue, out);
}

// At most four bytes are copied into a zero-filled buffer. A shorter text is padded with zero
// bytes and a longer one is cut: "ab" becomes 'a','b',0,0 and "abcdef" becomes "abcd".
KCFourCC FourCCOfText(const std::string& text) {
    char four[4] = {0, 0, 0, 0};
    std::memcpy(four, text.data(), std::min<size_t>(text.size(), 4));
    return StringToFourCC(four);
}

// What a read could not keep as the file has it, one line each.
using Problems = std::vector<std::string>;

std::string RecordName(int32_t position) {
    return "plug-in record " + std::to_string(position + 1);
}

// When the element has neither text nor a Value, value keeps what it held. Otherwise the code is
// stored, and a text longer than four bytes adds a problem line naming the element, the whole text
// and the kept prefix.
void ReadFourCC(const CXMLElement& element, KCFourCC& value, int32_t position, Problems& problems) {
    std::string text;
    if (!TextOrValue(element, text))
        return;
    value = FourCCOfText(text);
    if (text.size() > 4)
        problems.push_back(std::string(element.name.c_str()) + " \"" + KUShownName(text) +
                           "\" of " + RecordName(position) +
                           " has more than four characters: only \"" +
                           KUShownName(text.substr(0, 4)) + "\" is kept");
}

// A code goes in the "Value" attribute, unless a zero byte comes before
// another byte: an attribute value ends at its first zero byte, so such a
// code is the element's text.
void AddFourCCChild(CXMLElement& parent, const char* name, KCFourCC code) {
    std::string text = FourCCToString(code);
    const size_t zero = text.find('\0');
    // The attribute form is used when there is no zero byte, or when only trailing zeros follow
    // the first one. For example, "ab\0\0" loses only padding that FourCCOfText restores, but
    // "a\0bc" would be cut to "a", so it goes to the text.
    if (zero == std::string::npos || text.find_first_not_of('\0', zero) == std::string::npos) {
        AddValueChild(parent, name, text);
        return;
    }
    auto* child = new CXMLElement(name, "");
    // SetTextExactly is used so that the inner zero bytes survive; TextOrValue reads the text back
    // before any attribute.
    kvXML::SetTextExactly(*child, text);
    parent.push_back(child);
}

// A chunk marked base64 whose text is not base64 (a hand-edited file) is
// taken as it is written, so that the next save keeps what the user wrote.
void ReadChunk(const CXMLElement& element, std::string& chunk, int32_t position,
               Problems& problems) {
    std::string encoding;
    // Decoding happens only when the Encoding attribute equals base64 exactly. Any other chunk is
    // read as its text, or else its Value, as TextOrValue does.
    if (element.GetAttrib(kEncoding, encoding) && encoding == kBase64) {
        if (!DecodeBase64(element.text, chunk)) {
            chunk = element.text;
            problems.push_back("the chunk of " + RecordName(position) +
                               " is not base64: it is taken as it is written");
        }
        return;
    }
    TextOrValue(element, chunk);
}

// A record's position is the index the caller passes, which is its place among RecentPluginInfo
// elements. Fields the file lacks keep RecentPluginInfo's defaults, and an empty FileID leaves
// file unset. A repeated known child overwrites the earlier one in document order, and each
// unknown child adds one problem line.
RecentPluginInfo ReadRecord(const CXMLElement& element, int32_t position, Problems& problems) {
    RecentPluginInfo record;
    record.position = position;
    for (const CXMLElement* child : element.children) {
        if (HasName(*child, kFileID)) {
            std::string text;
            if (TextOrValue(*child, text) && !text.empty())
                record.file = kvFM::KCStPath(text);
        } else if (HasName(*child, kComponentType)) {
            ReadFourCC(*child, record.componentType, position, problems);
        } else if (HasName(*child, kComponentSubType)) {
            ReadFourCC(*child, record.componentSubType, position, problems);
        } else if (HasName(*child, kCurrentSetup)) {
            ReadFourCC(*child, record.currentSetup, position, problems);
        } else if (HasName(*child, kChunk)) {
            ReadChunk(*child, record.chunk, position, problems);
        } else {
            problems.push_back(std::string("<") + child->name.c_str() + "> in " +
                               RecordName(position) + " is not kept: the next save leaves it out");
        }
    }
    return record;
}

// Only LoadPrevSession and UseVellixPlugins are read, and any other child is passed over without a
// problem line, unlike in ReadRecord. A flag becomes true only for the exact text "true", so
// "True" or "1" read as false. A child without a Value leaves its flag unchanged.
void ReadFlags(const CXMLElement& element, KCSessionInfo& session) {
    for (const CXMLElement* child : element.children) {
        bool* flag = HasName(*child, kLoadPrevSession)    ? &session.loadPrevSession
                     : HasName(*child, kUseVellixPlugins) ? &session.useVellixPlugins
                                                          : nullptr;
        std::string value;
        if (flag && child->GetAttrib(kValue, value))
            *flag = value == "true";
    }
}

// Appends one RecentPluginInfo element whose children always come in the same order: FileID, the
// three codes, then Chunk. An invalid path is written as an empty FileID, which ReadRecord skips
// on reading.
void WriteRecord(CXMLElement& parent, const RecentPluginInfo& record) {
    auto* element = new CXMLElement(kRecentPluginInfo, "");
    parent.push_back(element);
    const std::string file = record.file.IsValid() ? record.file.GetPathString() : std::string();
    // Paths of up to kMaxAttributeValue bytes go in the Value attribute. A 200-byte path would be
    // cut there, so it is written as text, which TextOrValue prefers on reading.
    if (file.size() <= kMaxAttributeValue) {
        AddValueChild(*element, kFileID, file);
    } else { // too long for an attribute
        auto* child = new CXMLElement(kFileID, "");
        kvXML::SetTextExactly(*child, file);
        element->push_back(child);
    }
    AddFourCCChild(*element, kComponentType, record.componentType);
    AddFourCCChild(*element, kComponentSubType, record.componentSubType);
    AddFourCCChild(*element, kCurrentSetup, record.currentSetup);
    // The chunk is always base64-encoded and marked so, which lets binary bytes pass through the
    // XML; ReadChunk decodes it by that Encoding attribute.
    auto* chunk = new CXMLElement(kChunk, EncodeBase64(record.chunk));
    chunk->SetAttrib(kEncoding, kBase64);
    element->push_back(chunk);
}

} // namespace

// Every field is compared, position included, so the same plug-in in another slot counts as a
// different record.
bool RecentPluginInfo::operator==(const RecentPluginInfo& other) const {
    return position == other.position && componentSubType == other.componentSubType &&
           componentType == other.componentType && file == other.file && chunk == other.chunk &&
           currentSetup == other.currentSetup;
}

// A short label made of the file's base name and the two component codes joined by a comma.
std::string RecentPluginInfo::Description() const {
    return file.GetBase() + ": " + FourCCToString(componentType) + "," +
           FourCCToString(componentSubType);
}

// Field-by-field equality; the recent plug-in lists are compared element by element in order,
// using RecentPluginInfo::operator==.
bool KCSessionInfo::operator==(const KCSessionInfo& other) const {
    return recentPlugins == other.recentPlugins && loadPrevSession == other.loadPrevSession &&
           useVellixPlugins == other.useVellixPlugins && bufferSize == other.bufferSize &&
           sampleRate == other.sampleRate && bitDepth == other.bitDepth &&
           bypassRecentPlugins == other.bypassRecentPlugins && tempo == other.tempo &&
           outputMode == other.outputMode;
}

// Takes a snapshot of a live plug-in for storing. The chunk is copied only when GetChunk succeeds
// with a non-null, non-empty buffer. A non-null buffer is handed back to FreeChunk even when
// GetChunk failed. currentSetup keeps its default when GetActiveSetupType fails.
RecentPluginInfo MakeRecentPluginInfo(KCSessionPlugin& plugin, int32_t position) {
    RecentPluginInfo record;
    record.file = plugin.GetFile();
    record.componentType = plugin.GetComponentType();
    record.componentSubType = plugin.GetComponentSubType();
    record.position = position;
    void* buffer = nullptr;
    uint32_t size = 0;
    const KTErr status = plugin.GetChunk(buffer, size);
    if (status == eNoErr && buffer != nullptr && size > 0)
        record.chunk.assign(static_cast<const char*>(buffer), size);
    if (buffer != nullptr)
        plugin.FreeChunk(buffer);
    KCFourCC setup;
    if (plugin.GetActiveSetupType(setup) == eNoErr)
        record.currentSetup = setup;
    return record;
}

// A stored record applies to a plug-in only when the slot, the file and both component codes agree
// and both files exist on disk. A record whose file no longer exists never matches, even when the
// paths are equal.
bool RecordMatches(const RecentPluginInfo& record, KCSessionPlugin& plugin, int32_t position) {
    const kvFM::KCStPath file = plugin.GetFile();
    return record.position == position && record.file.IsExist() && file.IsExist() &&
           record.file == file && record.componentType == plugin.GetComponentType() &&
           record.componentSubType == plugin.GetComponentSubType();
}

// The order matters: the chunk is handed over before InitAlg, and the setup type is set only after
// InitAlg succeeds. An InitAlg failure is returned without setting the setup.
KTErr RestoreRecentPlugin(KCSessionPlugin& plugin, const RecentPluginInfo& record) {
    plugin.SetChunk(record.chunk.data(), static_cast<uint32_t>(record.chunk.size()));
    const KTErr status = plugin.InitAlg();
    if (status != eNoErr)
        return status;
    return plugin.SetActiveSetupType(record.currentSetup);
}

// Resolves the path, then sets valid to whether the file exists at this moment. Any exception
// thrown while finding the path becomes eGenericErr instead of propagating.
KTErr KCPluginRunnerPrefFile::Init() {
    try {
        const KTErr status = GetPrefFileID(path);
        if (status != eNoErr)
            return status;
        valid = path.IsExist();
        return eNoErr;
    } catch (...) {
        return eGenericErr;
    }
}

// The preferences folder is created before the file path is formed. An invalid path that reports
// no status becomes eFMIllegalPathRef, so eNoErr is never returned without a path. out is assigned
// only on success.
KTErr KCPluginRunnerPrefFile::GetPrefFileID(kvFM::KCStPath& out) {
    kvFM::KCStPath folder(kvFM::eUserDomain, kvFM::eQuorlPreferencesFolder);
    KTErr status = eNoErr;
    if (!folder.IsValid(status))
        return status != eNoErr ? status : eFMIllegalPathRef;
    status = kvFM::CreateFolder(folder);
    if (status != eNoErr)
        return status;
    kvFM::KCStPath file(folder, kPrefFileLeaf);
    if (!file.IsValid(status))
        return status != eNoErr ? status : eFMIllegalPathRef;
    out = file;
    return eNoErr;
}

// Records read from the file are appended to session.recentPlugins rather than replacing those
// already there. When the file is absent, or was deleted for not being XML, the given session is
// written as a fresh file and that save's status is returned. A file that still exists after a
// read error is kept, and the read status is returned.
KTErr KCPluginRunnerPrefFile::LoadPrefInfo(KCSessionInfo& session) {
    KTErr result = eNoErr;
    if (path.IsExist()) {
        KCXMLFile file(path);
        result = file.Read();
        if (result == eNoErr) {
            std::vector<std::string> problems;
            result = ReadFromXML(file.GetXML(), session, &problems);
            for (const std::string& problem : problems)
                PrintFileProblem(path, problem);
        } else if (IsParseFailure(result))
            result = kvFM::DeleteFileSystemObject(path); // not XML: replaced below
        else if (IsFileRefusal(result))
            RefuseFile(result);
        // A file that cannot be read now (its permissions, the disk) is
        // left as it is.
    }
    // Checked again because the parse-failure branch above may have removed the file.
    if (path.IsExist())
        return result;
    return SavePrefInfo(session);
}

// The reason is printed with kMaxXMLFileBytes as the size limit before valid is cleared.
void KCPluginRunnerPrefFile::RefuseFile(KTErr status) {
    PrintFileProblem(path,
                     FileRefusalReason(status, kvXML::kMaxXMLFileBytes, "a preferences file"));
    valid = false; // the session at exit is not stored over it
}

// The document is rebuilt from nothing, so elements the last read did not keep are not written
// back. written, when given, receives the write's full result; on an exception only its status is
// set.
KTErr KCPluginRunnerPrefFile::SavePrefInfo(const KCSessionInfo& session,
                                           kvFM::KTFileResult* written) {
    try {
        KCXMLFile file(path);
        CXMLElement& root = file.GetXML();
        // Clearing comes before filling, so children already in the tree never reach the written
        // file.
        root.Clear();
        root.name = kRootName;
        WriteToXML(&root, session);
        const KTErr status = file.Write();
        if (written)
            *written = file.GetWriteResult();
        return status;
    } catch (...) {
        if (written)
            written->status = eGenericErr;
        return eGenericErr;
    }
}

// For callers that do not need problem lines: these are collected into a local list and dropped.
KTErr KCPluginRunnerPrefFile::ReadFromXML(const CXMLElement& root, KCSessionInfo& session) {
    return ReadFromXML(root, session, nullptr);
}

KTErr KCPluginRunnerPrefFile::ReadFromXML(const CXMLElement& root, KCSessionInfo& session,
                                          std::vector<std::string>* problems) {
    Problems ignored;
    // Problems go to the caller's list when one is given, else to a local one, so the reading
    // helpers never have to test for null.
    Problems& found = problems != nullptr ? *problems : ignored;
    // Only RecentPluginInfo elements advance this count. With a flags element first and two
    // records after it, the records get positions 0 and 1.
    int32_t read = 0;
    for (const CXMLElement* child : root.children) {
        if (HasName(*child, kRecentPluginInfo)) {
            session.recentPlugins.push_back(ReadRecord(*child, read, found));
            ++read;
        } else if (HasName(*child, kSetupFlagsHeader)) {
            ReadFlags(*child, session);
        } else {
            found.push_back(std::string("<") + child->name.c_str() +
                            "> is not kept: the next save leaves it out");
        }
    }
    return eNoErr;
}

// Appends to root without clearing it: first the records in session order, then a single flags
// element. SavePrefInfo clears the root before calling this. Returns root.
CXMLElement* KCPluginRunnerPrefFile::WriteToXML(CXMLElement* root, const KCSessionInfo& session) {
    for (const RecentPluginInfo& record : session.recentPlugins)
        WriteRecord(*root, record);
    auto* flags = new CXMLElement(kSetupFlagsHeader, "");
    root->push_back(flags);
    AddValueChild(*flags, kLoadPrevSession, session.loadPrevSession ? "true" : "false");
    AddValueChild(*flags, kUseVellixPlugins, session.useVellixPlugins ? "true" : "false");
    return root;
}
