#include "guilib/Presets.h"

#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KTErr.h"
#include "foundation/KUUtils.h"
#include "foundation/XMLText.h"
#include "foundation/kvFMDialogs.h"
#include "foundation/kvFMFolders.h"
#include "guilib/Algorithm.h"
#include "guilib/EditorHooks.h"
#include "guilib/MessageService.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace {

using kvXML::CXMLElement;

bool SameText(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

const CXMLElement* Child(const CXMLElement& e, const char* name) {
    for (const CXMLElement* c : e.children)
        if (SameText(c->name.c_str(), name))
            return c;
    return nullptr;
}

std::string TextOf(const CXMLElement* e) {
    return e ? e->text : std::string();
}

// A value as the writer made it (the shortest text of the double): read
// exactly, so that a preset saved again is the same text. Any other word
// reads as it always did.
double ValueOf(const std::string& word) {
    const bool plain =
        !word.empty() && word.find_first_not_of("0123456789.eE+-") == std::string::npos;
    const char* first = word.c_str() + (word[0] == '+' ? 1 : 0);
    const char* last = word.c_str() + word.size();
    double value = 0.0;
    // "+-2" has always read as 0: the sign after a '+' is not a digit. A
    // negative value ("-0.1") is read exactly as a positive one.
    const bool signAfterPlus = word[0] == '+' && *first == '-';
    if (plain && !signAfterPlus) {
        const auto r = std::from_chars(first, last, value);
        if (r.ec == std::errc() && r.ptr == last)
            return value;
    }
    return KUAtof(word.c_str());
}

// "Parameters": white-space separated values, "*" for one left out.
void ReadValues(const std::string& text, sPresetData& data) {
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const bool given = word != "*";
        data.present.push_back(given ? 1 : 0);
        data.parameterValues.push_back(given ? ValueOf(word) : 0.0);
    }
    data.numParameterData = static_cast<uint32_t>(data.parameterValues.size());
}

std::unique_ptr<CPresetInfo> PresetOf(const CXMLElement& e) {
    auto info = std::make_unique<CPresetInfo>();
    std::string text;
    if (e.GetAttrib("Name", text))
        info->SetPresetName(text);
    if (e.GetAttrib("GenericType", text) && text.size() == 4)
        info->SetGenericType(KCFourCC(QGLFourCC(text.c_str())));
    if (const CXMLElement* header = Child(e, "PresetHeader")) {
        info->SetPluginName(TextOf(Child(*header, "PluginName")));
        info->SetPluginVersion(TextOf(Child(*header, "PluginVersion")));
        info->SetFlag(ePresetReadOnly, TextOf(Child(*header, "ReadOnly")) == "true");
    }
    info->SetFlag(ePresetFactory, true);
    for (const CXMLElement* c : e.children) {
        if (!SameText(c->name.c_str(), "PresetData"))
            continue;
        auto* data = new sPresetData(info.get());
        if (c->GetAttrib("Setup", text))
            info->SetActiveSetup(text);
        if (const CXMLElement* values = Child(*c, "Parameters"))
            ReadValues(values->text, *data);
        if (const CXMLElement* own = Child(*c, "PluginSpecificXMLData"))
            data->pluginSpecificXML = *own;
        info->SetPresetData(data);
    }
    return info;
}

// The same preset: the same name and the same values.
bool SamePreset(CPresetInfo& a, const CPresetInfo& b) {
    const std::vector<sPresetData*>& da = *a.GetPresetDataVec();
    const std::vector<sPresetData*>& db = *const_cast<CPresetInfo&>(b).GetPresetDataVec();
    if (a.GetPresetName() != b.GetPresetName() || da.size() != db.size())
        return false;
    for (size_t i = 0; i < da.size(); ++i)
        if (!sPresetData::IsSameData(*da[i], *db[i]))
            return false;
    return true;
}

} // namespace

bool sPluginSpecific::IsSameData(const sPluginSpecific& a, const sPluginSpecific& b) {
    if (a.descriptors_.size() != b.descriptors_.size())
        return false;
    for (size_t i = 0; i < a.descriptors_.size(); ++i)
        if (!SameText(a.descriptors_[i].name.c_str(), b.descriptors_[i].name.c_str()) ||
            !SameText(a.descriptors_[i].value.c_str(), b.descriptors_[i].value.c_str()))
            return false;
    return true;
}

bool XMLElementsAreSame(const CXMLElement& a, const CXMLElement& b) {
    if (!SameText(a.name.c_str(), b.name.c_str()) || a.text != b.text || a.cdata != b.cdata)
        return false;
    const auto& aa = a.GetAttribVec();
    const auto& ba = b.GetAttribVec();
    if (aa.size() != ba.size() || a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < aa.size(); ++i)
        if (!SameText(aa[i].name.c_str(), ba[i].name.c_str()) ||
            !SameText(aa[i].value.c_str(), ba[i].value.c_str()))
            return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!XMLElementsAreSame(*a.children[i], *b.children[i]))
            return false;
    return true;
}

sPresetData::sPresetData(CPresetInfo* owner) : owner(owner) {}

sPresetData::sPresetData(const sPresetData& other)
    : firstValue(other.firstValue), secondValue(other.secondValue),
      pluginSpecificXML(other.pluginSpecificXML), numParameterData(other.numParameterData),
      present(other.present), parameterValues(other.parameterValues),
      reservedList(other.reservedList), controlData(other.controlData), text(other.text),
      reservedWord(other.reservedWord), owner(other.owner) {
    for (const sPluginSpecific* p : other.pluginSpecific)
        pluginSpecific.push_back(new sPluginSpecific(*p));
}

sPresetData& sPresetData::operator=(const sPresetData& other) {
    if (this == &other)
        return *this;
    sPresetData copy(other);
    ClearPluginSpecific();
    firstValue = copy.firstValue;
    secondValue = copy.secondValue;
    pluginSpecific.swap(copy.pluginSpecific);
    pluginSpecificXML = copy.pluginSpecificXML;
    numParameterData = copy.numParameterData;
    present = copy.present;
    parameterValues = copy.parameterValues;
    reservedList = copy.reservedList;
    controlData = copy.controlData;
    text = copy.text;
    reservedWord = copy.reservedWord;
    owner = copy.owner;
    return *this;
}

sPresetData::~sPresetData() {
    ClearPluginSpecific();
}

void sPresetData::ClearPluginSpecific() {
    for (sPluginSpecific* p : pluginSpecific)
        delete p;
    pluginSpecific.clear();
}

bool sPresetData::IsSameData(const sPresetData& a, const sPresetData& b) {
    bool same = a.pluginSpecific.size() == b.pluginSpecific.size() &&
                a.firstValue == b.firstValue && a.secondValue == b.secondValue &&
                XMLElementsAreSame(a.pluginSpecificXML, b.pluginSpecificXML);
    const size_t n = std::min(a.parameterValues.size(), b.parameterValues.size());
    for (size_t i = 0; same && i < n; ++i)
        same = a.parameterValues[i] == b.parameterValues[i];
    for (size_t i = 0; same && i < a.pluginSpecific.size(); ++i)
        same = sPluginSpecific::IsSameData(*a.pluginSpecific[i], *b.pluginSpecific[i]);
    return same;
}

CPresetInfo::CPresetInfo(const CPresetInfo& other) {
    *this = other;
}

CPresetInfo& CPresetInfo::operator=(const CPresetInfo& other) {
    if (this == &other)
        return *this;
    for (sPresetData* d : presetData_)
        delete d;
    presetData_.clear();
    for (const sPresetData* d : other.presetData_) {
        auto* copy = new sPresetData(*d);
        copy->owner = this;
        presetData_.push_back(copy);
    }
    name_ = other.name_;
    flags_ = other.flags_;
    presetVersion_ = other.presetVersion_;
    groupType_ = other.groupType_;
    pluginName_ = other.pluginName_;
    pluginVersion_ = other.pluginVersion_;
    info_ = other.info_;
    activeSetup_ = other.activeSetup_;
    index_ = other.index_;
    genericType_ = other.genericType_;
    menuItemType_ = other.menuItemType_;
    resourceType_ = other.resourceType_;
    resId_ = other.resId_;
    return *this;
}

CPresetInfo::~CPresetInfo() {
    for (sPresetData* d : presetData_)
        delete d;
}

long ReadFactoryPresets(const CXMLElement& root, std::vector<std::unique_ptr<CPresetInfo>>& out) {
    out.clear();
    if (!SameText(root.name.c_str(), "PresetXMLTree"))
        return eXMLElementMissing;
    for (const CXMLElement* c : root.children)
        if (SameText(c->name.c_str(), "Preset"))
            out.push_back(PresetOf(*c));
    return 0;
}

namespace {

// The shortest text that reads back as the same double, in the C locale.
std::string NumberText(double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

CXMLElement* TextElement(const char* name, const std::string& text) {
    return new CXMLElement(name, text);
}

CXMLElement* PresetElement(const CPresetInfo& preset) {
    auto* element = new CXMLElement("Preset", "");
    element->AddAttrib("Name", preset.GetPresetName());
    const uint32_t type = preset.GetGenericType().Get();
    if (type != 0) {
        const char code[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
        element->AddAttrib("GenericType", code);
    }
    if (!preset.GetPluginName().empty()) {
        auto* header = new CXMLElement("PresetHeader", "");
        header->push_back(TextElement("PluginName", preset.GetPluginName()));
        header->push_back(TextElement("PluginVersion", preset.GetPluginVersion()));
        header->push_back(
            TextElement("ReadOnly", preset.GetFlag(ePresetReadOnly) ? "true" : "false"));
        element->push_back(header);
    }
    auto* data = new CXMLElement("PresetData", "");
    data->AddAttrib("Setup", preset.GetActiveSetup().empty() ? "CURRENT" : preset.GetActiveSetup());
    std::string values;
    const sPresetData* d = const_cast<CPresetInfo&>(preset).GetPresetDataVec()->empty()
                               ? nullptr
                               : const_cast<CPresetInfo&>(preset).GetPresetDataVec()->front();
    for (size_t i = 0; d && i < d->parameterValues.size(); ++i) {
        if (!values.empty())
            values += ' ';
        values += d->HasValue(i) ? NumberText(d->parameterValues[i]) : std::string("*");
    }
    auto* parameters = new CXMLElement("Parameters", values);
    parameters->AddAttrib("Type", "RealWorld");
    data->push_back(parameters);
    // What the plug-in keeps in the preset itself, when it keeps anything.
    const CXMLElement* own = d ? &d->pluginSpecificXML : nullptr;
    if (own && (!own->children.empty() || !own->GetAttribVec().empty() || !own->text.empty()))
        data->push_back(new CXMLElement(*own));
    element->push_back(data);
    return element;
}

// Menu titles are wide: the menu item's own conversion from UTF-8 (menus
// are built only while an editor part is loaded).
std::wstring Wide(const std::string& text) {
    const SQGLEditorHooks* hooks = QGLEditorHooks();
    return hooks && hooks->menuTitle ? hooks->menuTitle(text)
                                     : std::wstring(text.begin(), text.end());
}

} // namespace

CXMLElement* NewPresetTree(const std::vector<const CPresetInfo*>& presets) {
    auto* root = new CXMLElement("PresetXMLTree", "");
    root->AddAttrib("version", "1");
    for (const CPresetInfo* p : presets)
        if (p)
            root->push_back(PresetElement(*p));
    return root;
}

long WritePresetTree(const std::vector<const CPresetInfo*>& presets, std::string& text) {
    const std::unique_ptr<CXMLElement> root(NewPresetTree(presets));
    return kvXML::WriteElementText(*root, text);
}

sPresetData* NewPresetDataOf(cALGORITHM& alg, CPresetInfo* owner) {
    auto* data = new sPresetData(owner);
    const EPluginSetup setup = alg.GetActiveSetup();
    for (const sCONTROL_PARAM& p : alg.Params()) {
        const bool saved = !(p.flags & (kParamNotSavable | kParamDontSaveToPreset));
        data->present.push_back(saved ? 1 : 0);
        data->parameterValues.push_back(saved ? p.realWorld[setup] : 0.0);
    }
    data->numParameterData = static_cast<uint32_t>(data->parameterValues.size());
    alg.SaveToPresetSelf(data->pluginSpecificXML, setup);
    return data;
}

CPresetsManager::CPresetsManager(const CPresetsManager& other) {
    *this = other;
}

CPresetsManager& CPresetsManager::operator=(const CPresetsManager& other) {
    if (this == &other)
        return *this;
    auto copyList = [](const std::vector<std::unique_ptr<CPresetInfo>>& from,
                       std::vector<std::unique_ptr<CPresetInfo>>& to) {
        to.clear();
        for (const auto& p : from)
            to.push_back(std::make_unique<CPresetInfo>(*p));
    };
    currentIndex_ = other.currentIndex_;
    current_[0] = other.current_[0];
    current_[1] = other.current_[1];
    for (int i = 0; i < 3; ++i)
        files_[i] = other.files_[i];
    factoryOrder_ = other.factoryOrder_;
    userOrder_ = other.userOrder_;
    dynamicOrder_ = other.dynamicOrder_;
    dynamicGroups_ = other.dynamicGroups_;
    userFileOpen_ = other.userFileOpen_;
    dynamicFile_ = other.dynamicFile_;
    copyList(other.factory_, factory_);
    copyList(other.user_, user_);
    copyList(other.dynamic_, dynamic_);
    pluginName_ = other.pluginName_;
    menuWindow_ = other.menuWindow_;
    stepIndex_ = other.stepIndex_;
    return *this;
}

CPresetsManager::~CPresetsManager() = default;

void CPresetsManager::SetFactoryPresets(std::vector<std::unique_ptr<CPresetInfo>> presets) {
    factory_ = std::move(presets);
    for (size_t i = 0; i < factory_.size(); ++i)
        factory_[i]->SetPresetIndex(static_cast<uint32_t>(i));
    if (pluginName_.empty())
        for (const auto& p : factory_)
            if (!p->GetPluginName().empty()) {
                pluginName_ = p->GetPluginName();
                break;
            }
}

CPresetInfo* CPresetsManager::FindUserPreset(const std::string& name) const {
    for (const auto& p : user_)
        if (p->GetPresetName() == name)
            return p.get();
    return nullptr;
}

CPresetInfo* CPresetsManager::FindFactoryPreset(const std::string& name) const {
    for (const auto& p : factory_)
        if (p->GetPresetName() == name)
            return p.get();
    return nullptr;
}

long CPresetsManager::LoadFactoryPresetToPlugin(const CPublicAlg& alg, const std::string& name) {
    CPresetInfo* preset = FindFactoryPreset(name);
    if (!preset)
        return ePresetInfoNotFound;
    return LoadPresetToPlugin(alg, *preset);
}

long CPresetsManager::LoadPresetToPlugin(const CPublicAlg& alg, CPresetInfo& preset) {
    cALGORITHM* a = alg.Get();
    if (!a || preset.GetPresetDataVec()->empty())
        return ePresetInfoNotFound;
    sPresetData& data = *preset.GetPresetDataVec()->front();
    a->ApplyPresetValues(data);
    a->LoadFromPresetSelf(data.pluginSpecificXML, a->GetActiveSetup());
    MakeCurrent(preset);
    a->Broadcaster()->Broadcast_PresetLoaded();
    return 0;
}

void CPresetsManager::MakeCurrent(const CPresetInfo& preset) {
    if (&preset == &GetCurrentPreset())
        return;
    // The other of the two becomes current, so that `preset` may be the
    // current one's own copy.
    current_[(currentIndex_ + 1) & 1] = preset;
    currentIndex_ = (currentIndex_ + 1) & 1;
}

// --- User presets, files and menus -----------------------------------------

kvFM::KCStPath CPresetsManager::GetUserPresetsFolder() {
    kvFM::KCStPath folder;
    if (GetSaveDirectoryDefaultPath(folder) == 0 && !folder.GetPathString().empty())
        return folder;
    kvFM::KCStPath base(kvFM::eUserDomain, kvFM::eQuorlAppDataFolder);
    if (base.GetPathString().empty())
        return base;
    base.Append("Presets");
    // A name that cannot be a single folder name is not used as one.
    const std::string name = pluginName_.empty() ? std::string("Plug-in") : pluginName_;
    base.Append(name.find('/') == std::string::npos && name != "." && name != ".." ? name
                                                                                   : "Plug-in");
    return base;
}

bool CPresetsManager::Accepted(const CPublicAlg& alg, EQueryPresetFilter query, CPresetInfo& preset,
                               long index) {
    cALGORITHM* a = alg.Get();
    if (!a)
        return true;
    std::string name = preset.GetPresetName();
    return a->QueryPresetFilter(query, &name, &preset, index) == eReplyFromPresetFilterAccept;
}

long CPresetsManager::ReadPresetFile(const CPublicAlg&, const kvFM::KCStPath& path,
                                     std::vector<std::unique_ptr<CPresetInfo>>& out) {
    out.clear();
    std::string bytes;
    const KTErr read = kvFM::ReadRegularFile(path.GetPathString(), bytes, kMaxPresetFileBytes);
    if (read != eNoErr)
        return read;
    CXMLElement root;
    kvXML::CXMLTreeBuilder builder(root);
    const KTErr built = bytes.empty() ? eXMLParserFailed
                                      : builder.BuildFromSingleBuffer(bytes.data(), bytes.size());
    if (built == eXMLTreeNotValid || built == eMemNewFailed)
        return built; // more elements than a presets file holds, or no memory for them
    if (built != eNoErr)
        return ePresetFileProblem;
    std::vector<std::unique_ptr<CPresetInfo>> presets;
    if (ReadFactoryPresets(root, presets) != 0)
        return eInvalidFileFormatProblem;
    for (auto& p : presets) {
        // Presets of another plug-in are not this plug-in's values.
        if (!pluginName_.empty() && p->GetPluginName() != pluginName_)
            return eInvalidFileFormatProblem;
        p->SetFlag(ePresetFactory, false);
    }
    out = std::move(presets);
    return 0;
}

namespace {

// How long a writer waits for another one to finish with a preset file.
constexpr auto kPresetLockWait = std::chrono::seconds(5);

// The longest name a file may have in a folder.
constexpr size_t kMaxLeafBytes = NAME_MAX;

// The lock file of a preset file: "<file>.lock" beside the file a write
// replaces (the target of a symbolic link, as WriteFileAtomically writes
// it), so that every name of one file takes one lock. A name too long for
// ".lock" keeps its start and gives the rest as a number made from it.
std::filesystem::path LockPathOf(const kvFM::KCStPath& file) {
    std::filesystem::path target(file.GetPathString());
    // Links at the name are followed as the write follows them: only the
    // caller's own and root's. At another user's link the lock stays beside
    // the link (the write refuses it), never beside what it names. Links in
    // the folders above are the lock file's own walk's to judge.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            (st.st_uid != ::geteuid() && st.st_uid != 0))
            break;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec || next.empty())
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    const std::string leaf = target.filename().string();
    const std::string suffix = ".lock";
    if (leaf.size() + suffix.size() <= kMaxLeafBytes)
        return target.parent_path() / (leaf + suffix);
    uint64_t hash = 14695981039346656037ull; // FNV-1a of the whole name
    for (const unsigned char c : leaf)
        hash = (hash ^ c) * 1099511628211ull;
    char number[18];
    std::snprintf(number, sizeof number, "~%016llx", static_cast<unsigned long long>(hash));
    const size_t keep = kMaxLeafBytes - suffix.size() - (sizeof number - 1);
    return target.parent_path() / (leaf.substr(0, keep) + number + suffix);
}

// A refusal of the file system as a status the words below can name.
KTErr LockFailure(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? eFMPermissionErr
                                                               : ConvertErrorPOSIX(error);
}

// Holds the lock file of a preset file against every other writer, in this
// process or another, waiting a bounded time for it. The lock file is the
// user's own (0600): a presets file of another user's is never taken over,
// so its lock is never shared with them.
class PresetFileLock {
public:
    explicit PresetFileLock(const kvFM::KCStPath& file) {
        const std::filesystem::path lock = LockPathOf(file);
        // The open makes the folders missing on the way (as a write does).
        // Never waits on what stands at the lock's name: anything but a
        // regular file is refused at once.
        path_ = lock.string();
        result_ = kvFM::OpenLockFile(path_, fd_);
        if (!result_.Ok()) {
            fd_ = -1;
            status_ = result_.status == eFMIsAFolder ? eFMIsNotAFile
                      : result_.errnum != 0          ? LockFailure(result_.errnum)
                                                     : result_.status;
            result_.status = status_;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + kPresetLockWait;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if ((error != EWOULDBLOCK && error != EINTR) ||
                std::chrono::steady_clock::now() > deadline) {
                status_ = error == EWOULDBLOCK ? eFMBusyErr : LockFailure(error);
                result_ = {status_, error == EWOULDBLOCK ? 0 : error, {}, 0};
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        status_ = eNoErr;
    }
    ~PresetFileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PresetFileLock(const PresetFileLock&) = delete;
    PresetFileLock& operator=(const PresetFileLock&) = delete;
    KTErr Status() const { return status_; }
    // The lock file, and what opening or locking it met.
    const std::string& Path() const { return path_; }
    const kvFM::KTFileResult& Result() const { return result_; }

private:
    int fd_ = -1;
    KTErr status_ = eGenericErr;
    std::string path_;
    kvFM::KTFileResult result_;
};

// Through the algorithm's message service, so that a plug-in that shows
// messages itself shows these too.
void ShowPresetError(const CPublicAlg& alg, const std::string& text) {
    if (alg.Get())
        alg.Get()->DisplayMessage(text, "Presets", KMMessageService::kError);
    else
        KMMessageService::Show(text, "Presets", KMMessageService::kError);
}

// Why a presets file could not be opened, in words.
std::string OpenFailureReason(long err) {
    switch (err) {
    case ePresetFileProblem:
        return "The file is damaged or empty: it is not a well-formed presets file.";
    case eInvalidFileFormatProblem:
        return "The file holds no presets, or presets of another plug-in.";
    case eFMFileSizeTooBig:
        return "The file is larger than 8 MB.";
    case eFMIsAFolder:
        return "It is a folder, not a file.";
    case eFMIsNotAFile:
        return "It is a pipe, a socket or a device, not a regular file.";
    case eXMLTreeNotValid:
        return "It holds more than " + std::to_string(kvXML::kMaxXMLNodes) +
               " XML elements and attributes, or nests them deeper than " +
               std::to_string(kvXML::kMaxXMLDepth) + ", more than a presets file holds.";
    default:
        return std::string("It cannot be read (") + KTErrName(static_cast<KTErr>(err)) + ", " +
               std::to_string(err) + ").";
    }
}

// Why a save or a delete did not change a presets file, in words.
std::string WriteFailureReason(long err) {
    switch (err) {
    case eFMBusyErr:
        return "Another program kept the presets file locked for more than 5 seconds; try "
               "again.";
    case eFMPermissionErr:
        return "You may not change the presets file, its folder or its lock file (the \".lock\" "
               "file beside it): permission denied.";
    case eFMIsNotAFile:
        return "The presets file or its lock file (the \".lock\" file beside it) is a pipe, a "
               "device or a folder, not a regular file: remove it and try again.";
    case ePresetInfoNotFound:
        return "Another program changed the presets file while it was written: the file does "
               "not hold the preset.";
    case ePresetFileProblem:
    case eInvalidFileFormatProblem:
    case eFMFileSizeTooBig:
    case eFMIsAFolder:
    case eXMLTreeNotValid:
        return "The presets file on disk was left as it is. " + OpenFailureReason(err);
    default:
        return std::string("The presets file could not be written (") +
               KTErrName(static_cast<KTErr>(err)) + ", " + std::to_string(err) + ").";
    }
}

// A presets file on disk that grew past the reader's bound is left as it is,
// and the user is told so (the callers' own reports pass over a file that is
// too large, as a write refused for its size has already shown its box).
long TooLargeToChange(const CPublicAlg& alg, const kvFM::KCStPath& path, long err) {
    if (err == eFMFileSizeTooBig)
        ShowPresetError(alg, "The presets file \"" + KUShownName(path.GetLeaf()) +
                                 "\" was left as it is: it is larger than 8 MB, the most a "
                                 "presets file may hold. Open another presets file or save to a "
                                 "new file.");
    return err;
}

} // namespace

long CPresetsManager::WritePresetFile(const CPublicAlg& alg, const kvFM::KCStPath& path,
                                      const std::vector<const CPresetInfo*>& presets) {
    std::string text;
    if (const long err = WritePresetTree(presets, text))
        return err; // nothing is written in place of presets that could not be
    if (text.size() > kMaxPresetFileBytes) {
        // A file the reader refuses would put every preset in it out of reach.
        ShowPresetError(alg, "The presets were not saved: the file \"" +
                                 KUShownName(path.GetLeaf()) +
                                 "\" would be larger than 8 MB, the most a presets file may hold. "
                                 "Delete some presets or save to a new file.");
        return eFMFileSizeTooBig;
    }
    KTPathType* ref = path.CreatePathRefCopy();
    if (!ref)
        return ePresetFileProblem;
    kvFM::KTFileResult written;
    const KTErr err = kvFM::WriteFileAtomically(ref, text.data(), text.size(), written);
    kvFM::DisposePathRef(ref);
    if (err != eNoErr) {
        failedFile_ = path.GetPathString();
        failedWrite_ = written;
    }
    return err;
}

long CPresetsManager::WriteWholePresetFile(const CPublicAlg& alg, const kvFM::KCStPath& path,
                                           const std::vector<const CPresetInfo*>& presets) {
    const PresetFileLock lock(path);
    if (lock.Status() != eNoErr) {
        failedFile_ = lock.Path();
        failedWrite_ = lock.Result();
        return lock.Status();
    }
    return WritePresetFile(alg, path, presets);
}

long CPresetsManager::UpdateUserFile(const CPublicAlg& alg,
                                     const std::function<long(PresetList&)>& change) {
    const kvFM::KCStPath path = files_[kUserFile].GetPath();
    const PresetFileLock lock(path);
    if (lock.Status() != eNoErr) {
        failedFile_ = lock.Path();
        failedWrite_ = lock.Result();
        return lock.Status();
    }
    PresetList presets;
    if (path.IsExist())
        if (const long err = ReadPresetFile(alg, path, presets))
            return TooLargeToChange(alg, path, err); // a file not read is not written over
    if (const long err = change(presets))
        return err;
    std::vector<const CPresetInfo*> list;
    for (const auto& p : presets)
        list.push_back(p.get());
    if (const long err = WritePresetFile(alg, path, list))
        return err;
    // The user presets are what the file holds now, as it holds them.
    if (const long err = ReadPresetFile(alg, path, presets))
        return err;
    user_ = std::move(presets);
    for (size_t i = 0; i < user_.size(); ++i)
        user_[i]->SetPresetIndex(static_cast<uint32_t>(i));
    return 0;
}

long CPresetsManager::SetUserPresetsFile(const CPublicAlg& alg, CPresetsFileInfo file) {
    return UserPresetFile_Open(alg, file.GetPath());
}

long CPresetsManager::UserPresetFile_Open(const CPublicAlg& alg, const kvFM::KCStPath& path) {
    std::vector<std::unique_ptr<CPresetInfo>> presets;
    const long err = ReadPresetFile(alg, path, presets);
    if (err != 0)
        return err; // the open file and its presets stay as they were
    UserPresetFile_Close();
    user_ = std::move(presets);
    for (size_t i = 0; i < user_.size(); ++i)
        user_[i]->SetPresetIndex(static_cast<uint32_t>(i));
    files_[kUserFile] = CPresetsFileInfo(path, path.GetBase());
    userFileOpen_ = true;
    return 0;
}

void CPresetsManager::UserPresetFile_Close() {
    user_.clear();
    files_[kUserFile] = CPresetsFileInfo();
    userFileOpen_ = false;
}

long CPresetsManager::EnsureUserFile(const CPublicAlg& alg) {
    if (userFileOpen_)
        return 0;
    const kvFM::KCStPath folder = GetUserPresetsFolder();
    if (folder.GetPathString().empty())
        return eFMFileNotFound;
    const kvFM::KCStPath path(folder, kDefaultUserFileName);
    if (path.IsExist())
        return UserPresetFile_Open(alg, path);
    // Made under the lock: a file another writer made meanwhile is kept.
    files_[kUserFile] = CPresetsFileInfo(path, path.GetBase());
    const long err = UpdateUserFile(alg, [](PresetList&) { return 0L; });
    userFileOpen_ = err == 0;
    if (err != 0)
        files_[kUserFile] = CPresetsFileInfo();
    return err;
}

long CPresetsManager::SavePresetFromPlugin(const CPublicAlg& alg, CPresetInfo& preset) {
    cALGORITHM* a = alg.Get();
    if (!a)
        return ePresetInfoNotFound;
    for (sPresetData* d : *preset.GetPresetDataVec())
        delete d;
    preset.GetPresetDataVec()->clear();
    const EPluginSetup setup = a->GetActiveSetup();
    preset.SetPresetData(NewPresetDataOf(*a, &preset));
    preset.SetPluginName(pluginName_);
    if (preset.GetActiveSetup().empty())
        preset.SetActiveSetup("CURRENT");
    if (!factory_.empty()) {
        preset.SetGenericType(factory_.front()->GetGenericType());
        preset.SetPluginVersion(factory_.front()->GetPluginVersion());
    }
    preset.SetFlag(ePresetFactory, false);
    preset.SetFlag(ePresetReadOnly, false);
    return a->SaveToPresetSelf(&preset, setup);
}

namespace {
// Bytes a preset file keeps of a name (an attribute value).
constexpr size_t kStoredNameBytes = 127;
// Bytes of a name written at once by AsStored: a piece an attribute value
// holds whole (it keeps 127), so that the cut never shapes the result.
constexpr size_t kStoredPieceBytes = kStoredNameBytes / 3;

// The length of the whole character at `at` of `text` (1 for a byte that
// starts none).
size_t CharLengthAt(const std::string& text, size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    return std::max<size_t>(1, KUUtf8CharLength(bytes + at, bytes + text.size()));
}

// `text` as a preset file's writer and reader carry an attribute value:
// cut at a NUL; every other byte comes back as it is (what XML cannot carry,
// control characters and bytes that are not UTF-8, the writer escapes and
// the reader restores). Written and read back in pieces of whole characters,
// so that the attribute's cut plays no part: StoredName cuts.
std::string AsStored(const std::string& text) {
    const std::string cut = text.c_str();
    std::string out;
    for (size_t at = 0; at < cut.size();) {
        size_t end = at;
        while (end < cut.size() && end + CharLengthAt(cut, end) - at <= kStoredPieceBytes)
            end += CharLengthAt(cut, end);
        CXMLElement element("N", "");
        element.AddAttrib("V", cut.substr(at, end - at));
        std::string xml, piece;
        CXMLElement back;
        kvXML::CXMLTreeBuilder builder(back);
        if (kvXML::WriteElementText(element, xml) == eNoErr &&
            builder.BuildFromSingleBuffer(xml.data(), xml.size()) == eNoErr)
            back.GetAttrib("V", piece);
        out += piece;
        at = end;
    }
    return out;
}

// A name as a preset file keeps it, in at most `room` bytes (cut between
// characters).
std::string StoredName(const std::string& name, size_t room = kStoredNameBytes) {
    const std::string stored = AsStored(name);
    size_t end = 0;
    while (end < stored.size() && end + CharLengthAt(stored, end) <= room)
        end += CharLengthAt(stored, end);
    return stored.substr(0, end);
}
} // namespace

long CPresetsManager::SaveMenu_PreparePresetUniqueName(const CPublicAlg&, CPresetInfo& preset,
                                                       const std::vector<CPresetInfo*>& others) {
    const std::string base =
        preset.GetPresetName().empty() ? "User Preset" : preset.GetPresetName();
    std::set<std::string> stored;
    for (const CPresetInfo* p : others)
        if (p && p != &preset)
            stored.insert(StoredName(p->GetPresetName()));
    auto taken = [&](const std::string& name) { return stored.count(name) != 0; };
    // Unique as stored (names compared as the file keeps them): a long name
    // gives way to its number.
    std::string name = StoredName(base);
    for (int n = 2; taken(name); ++n) {
        const std::string number = " " + std::to_string(n);
        name = StoredName(base, kStoredNameBytes - number.size()) + number;
    }
    preset.SetPresetName(name);
    return 0;
}

long CPresetsManager::SaveUserPreset(const CPublicAlg& alg, const std::string& name, bool replace) {
    if (const long err = EnsureUserFile(alg))
        return TooLargeToChange(alg, kvFM::KCStPath(GetUserPresetsFolder(), kDefaultUserFileName),
                                err);
    CPresetInfo preset;
    preset.SetPresetName(name);
    if (const long err = SavePresetFromPlugin(alg, preset))
        return err;
    const long err = UpdateUserFile(alg, [&](PresetList& presets) -> long {
        const std::string stored = StoredName(preset.GetPresetName());
        auto same = presets.end();
        if (replace)
            same = std::find_if(presets.begin(), presets.end(), [&](const auto& p) {
                return StoredName(p->GetPresetName()) == stored;
            });
        if (same != presets.end()) {
            if ((*same)->GetFlag(ePresetReadOnly))
                return ePresetLockedProblem;
            preset.SetPresetName(stored);
        } else {
            std::vector<CPresetInfo*> others;
            for (const auto& p : presets)
                others.push_back(p.get());
            SaveMenu_PreparePresetUniqueName(alg, preset, others);
        }
        if (!Accepted(alg, eQueryPresetFilterSave, preset, static_cast<long>(presets.size())))
            return ePresetLockedProblem;
        if (same != presets.end())
            *same = std::make_unique<CPresetInfo>(preset);
        else
            presets.push_back(std::make_unique<CPresetInfo>(preset));
        return 0;
    });
    if (err != 0)
        return err;
    // The preset by its name in the file as read back: another writer may
    // have put a file without it in its place meanwhile.
    const auto saved = std::find_if(user_.begin(), user_.end(), [&](const auto& p) {
        return p->GetPresetName() == preset.GetPresetName();
    });
    if (saved == user_.end())
        return ePresetInfoNotFound;
    MakeCurrent(**saved);
    files_[kLastSavedFile] = files_[kUserFile];
    return 0;
}

std::string CPresetsManager::ProposedPresetName(const CPublicAlg& alg) {
    EnsureUserFile(alg); // an unreadable file proposes the first name
    CPresetInfo proposal;
    proposal.SetPresetName("User Preset");
    std::vector<CPresetInfo*> others;
    for (const auto& p : user_)
        others.push_back(p.get());
    SaveMenu_PreparePresetUniqueName(alg, proposal, others);
    return proposal.GetPresetName();
}

// Asks for the preset's name, proposing the next free "User Preset N"; a
// name a user preset has already asks whether to replace that preset (No
// asks for another name). Nothing is saved when the user cancels.
long CPresetsManager::SaveMenu_SaveActiveSetup(const CPublicAlg& alg) {
    std::string name = ProposedPresetName(alg);
    // A few rounds of "No, another name"; a user who keeps refusing gives up.
    for (int round = 0; round < 16; ++round) {
        if (!KMMessageService::AskText("Name of the preset:", "Save Preset", name))
            return eUserCanceled;
        const size_t first = name.find_first_not_of(" \t");
        if (first == std::string::npos)
            return eUserCanceled;
        name = name.substr(first, name.find_last_not_of(" \t") + 1 - first);
        const std::string stored = StoredName(name);
        // A name the file would cut is refused, with the part it keeps
        // proposed.
        if (stored != AsStored(name)) {
            KMMessageService::Show("The name is longer than a preset file keeps (" +
                                       std::to_string(kStoredNameBytes) +
                                       " bytes). Choose a shorter one.",
                                   "Save Preset", KMMessageService::kWarning);
            name = stored;
            continue;
        }
        const bool exists = std::any_of(user_.begin(), user_.end(), [&](const auto& p) {
            return StoredName(p->GetPresetName()) == stored;
        });
        if (!exists)
            return SaveUserPreset(alg, name);
        if (KMMessageService::Show(
                "A user preset named \"" + stored + "\" exists already. Replace it?", "Save Preset",
                KMMessageService::kYesNo) == KMMessageService::kYes)
            return SaveUserPreset(alg, name, true);
    }
    return eUserCanceled;
}

namespace {
// The file dialogs: the editor's when the program has none of its own.
void EnsureDialogService() {
    if (const SQGLEditorHooks* hooks = QGLEditorHooks(); hooks && hooks->ensureFileDialogs)
        hooks->ensureFileDialogs();
}
} // namespace

long CPresetsManager::AskPresetPath(const std::string& title, bool save, kvFM::KCStPath& path) {
    EnsureDialogService();
    kvFM::KCDialogCreationOptions options;
    options.title = title;
    options.flags = save ? 0L : static_cast<long>(kvFM::eDialogSelectFile);
    options.folder = GetUserPresetsFolder();
    options.filter = {{"Preset files (*.xml)", "*.xml"}};
    if (save) {
        options.defaultName = kDefaultUserFileName;
        options.defaultExtension = ".xml";
    }
    kvFM::KCDialogReply reply;
    const KTErr err = save ? kvFM::SaveAsDialog(options, reply)
                           : kvFM::SelectFileSystemObjectDialog(options, reply);
    if (err != eNoErr)
        return err;
    if (!reply.chosen)
        return eUserCanceled;
    path = reply.path;
    return 0;
}

long CPresetsManager::SaveMenu_SaveToNewFile(const CPublicAlg& alg) {
    kvFM::KCStPath path;
    if (const long err = AskPresetPath("Save Preset To New File", true, path))
        return err;
    CPresetInfo preset;
    preset.SetPresetName("User Preset");
    if (const long err = SavePresetFromPlugin(alg, preset))
        return err;
    if (const long err = WriteWholePresetFile(alg, path, {&preset}))
        return err;
    files_[kLastSavedFile] = CPresetsFileInfo(path, path.GetBase());
    return UserPresetFile_Open(alg, path);
}

long CPresetsManager::SaveMenu_SaveToFileAs(const CPublicAlg& alg) {
    kvFM::KCStPath path;
    if (const long err = AskPresetPath("Save Presets To File As", true, path))
        return err;
    std::vector<const CPresetInfo*> presets;
    for (const auto& p : user_)
        presets.push_back(p.get());
    if (const long err = WriteWholePresetFile(alg, path, presets))
        return err;
    files_[kLastSavedFile] = CPresetsFileInfo(path, path.GetBase());
    return UserPresetFile_Open(alg, path);
}

long CPresetsManager::SaveMenu_SaveAsDefaultPreset(const CPublicAlg& alg) {
    const kvFM::KCStPath folder = GetUserPresetsFolder();
    if (folder.GetPathString().empty())
        return eFMFileNotFound;
    CPresetInfo preset;
    preset.SetPresetName("Default");
    if (const long err = SavePresetFromPlugin(alg, preset))
        return err;
    const kvFM::KCStPath path(folder, kDefaultPresetFileName);
    if (const long err = WriteWholePresetFile(alg, path, {&preset}))
        return err;
    files_[kDefaultFile] = CPresetsFileInfo(path, path.GetBase());
    return 0;
}

long CPresetsManager::LoadPresetFromCurrentPresetSection(const CPublicAlg& alg, bool fromDefault) {
    if (fromDefault) {
        const kvFM::KCStPath folder = GetUserPresetsFolder();
        std::vector<std::unique_ptr<CPresetInfo>> presets;
        const kvFM::KCStPath path(folder, kDefaultPresetFileName);
        if (!folder.GetPathString().empty() && path.IsExist()) {
            if (const long err = ReadPresetFile(alg, path, presets))
                return err;
            if (presets.empty())
                return ePresetInfoNotFound;
            MakeCurrent(*presets.front());
            files_[kDefaultFile] = CPresetsFileInfo(path, path.GetBase());
        }
    }
    CPresetInfo current = GetCurrentPreset();
    return LoadPresetToPlugin(alg, current);
}

long CPresetsManager::LoadMenu_OpenUserPresetsFile(const CPublicAlg& alg) {
    kvFM::KCStPath path;
    if (const long err = AskPresetPath("Open User Presets File", false, path))
        return err;
    const long err = UserPresetFile_Open(alg, path);
    if (err != 0)
        ShowPresetError(alg, "The presets file \"" + KUShownName(path.GetLeaf()) +
                                 "\" was not opened. " + OpenFailureReason(err));
    return err;
}

long CPresetsManager::LoadMenu_LoadPreset(const CPublicAlg& alg, CPresetInfo* preset) {
    if (!preset)
        return ePresetInfoNotFound;
    if (!Accepted(alg, eQueryPresetFilterLoad, *preset,
                  static_cast<long>(preset->GetPresetIndex())))
        return ePresetLockedProblem;
    const long err = LoadPresetToPlugin(alg, *preset);
    if (err == 0 && alg.Get())
        alg.Get()->LoadFromPresetSelf(preset, alg.Get()->GetActiveSetup());
    return err;
}

long CPresetsManager::LoadMenu_DeletePreset(const CPublicAlg& alg, CPresetInfo* preset) {
    auto it = std::find_if(user_.begin(), user_.end(), [&](const std::unique_ptr<CPresetInfo>& p) {
        return p.get() == preset;
    });
    if (!preset || it == user_.end())
        return ePresetInfoNotFound;
    if (preset->GetFlag(ePresetReadOnly))
        return ePresetLockedProblem;
    // The preset as the file holds it now: same name, same values. One that
    // another writer deleted already is gone either way.
    const CPresetInfo gone = *preset;
    return UpdateUserFile(alg, [&](PresetList& presets) {
        const auto same = std::find_if(presets.begin(), presets.end(),
                                       [&](const auto& p) { return SamePreset(*p, gone); });
        if (same != presets.end())
            presets.erase(same);
        return 0L;
    });
}

long CPresetsManager::LoadMenu_IterateDynamicFactoryPresetsFiles(const CPublicAlg& alg) {
    cALGORITHM* a = alg.Get();
    dynamicGroups_ = KCDynamicFactoryPresetsJustInTime();
    dynamic_.clear();
    std::vector<KCDynamicFactoryPreset> folders;
    if (!a || a->GetPluginDynamicFactoryPresetsDirectories(folders) < 0)
        return 0;
    dynamicGroups_.searched = 1;
    for (const KCDynamicFactoryPreset& f : folders) {
        dynamicGroups_.folders.push_back(f.folder);
        void* iterator = nullptr;
        KTPathType* item = nullptr;
        std::vector<std::string> files;
        if (kvFM::FindFirstFolderItem(f.folder.GetPathRef(), iterator, item) == eNoErr) {
            do {
                kvFM::KCStPath path;
                path.TakeOver(item);
                item = nullptr;
                if (path.IsFile() && path.GetExtension() == "xml")
                    files.push_back(path.GetPathString());
            } while (kvFM::FindNextFolderItem(iterator, item) == eNoErr);
            kvFM::DisposeFolderIterator(iterator);
        }
        std::sort(files.begin(), files.end()); // one order, whatever the folder's
        for (const std::string& file : files) {
            SPresetGroupDesc group;
            group.path = kvFM::KCStPath(file);
            group.name =
                f.name.empty() ? group.path.GetBase() : f.name + " - " + group.path.GetBase();
            std::vector<std::unique_ptr<CPresetInfo>> presets;
            if (ReadPresetFile(alg, group.path, presets) != 0)
                continue; // a damaged group is left out, the others stay
            for (auto& p : presets) {
                group.presetNames.push_back(p->GetPresetName());
                group.presetIndices.push_back(static_cast<uint32_t>(dynamic_.size()));
                p->SetFlag(ePresetFactory, true);
                p->SetFlag(ePresetReadOnly, true);
                dynamic_.push_back(std::move(p));
            }
            dynamicGroups_.groups.push_back(std::move(group));
        }
    }
    return 0;
}

long CPresetsManager::LoadMenu_IterateOneDynamicFactoryPresetsFile(
    CPresetMenu&, std::vector<CMenuDescription*>& descriptions, SPresetGroupDesc& group) {
    auto* d = new CMenuDescription();
    d->title = Wide(KUShownName(group.name));
    d->menuID = static_cast<int16_t>(descriptions.size());
    for (size_t i = 0; i < group.presetNames.size(); ++i)
        d->items.emplace_back(Wide(KUShownName(group.presetNames[i])),
                              kCmdDynamicBase + static_cast<int32_t>(group.presetIndices[i]),
                              eMenuItemPreset, static_cast<int32_t>(group.presetIndices[i]));
    descriptions.push_back(d);
    return 0;
}

long CPresetsManager::LoadMenu_LoadPluginSpecificPreset(const CPublicAlg& alg, size_t item) {
    return item < dynamic_.size() ? LoadMenu_LoadPreset(alg, dynamic_[item].get())
                                  : static_cast<long>(ePresetInfoNotFound);
}

long CPresetsManager::LoadMenu_PrepareMenu(const CPublicAlg& alg, CPresetMenu& menu,
                                           std::vector<CMenuDescription*>& descriptions) {
    auto list = [&](const char* title, const std::vector<std::unique_ptr<CPresetInfo>>& presets,
                    int32_t base) {
        auto* d = new CMenuDescription();
        d->title = Wide(title);
        d->menuID = static_cast<int16_t>(descriptions.size());
        for (size_t i = 0; i < presets.size() && i < kCmdRange; ++i)
            if (Accepted(alg, eQueryPresetFilterShow, *presets[i], static_cast<long>(i)))
                d->items.emplace_back(Wide(KUShownName(presets[i]->GetPresetName())),
                                      base + static_cast<int32_t>(i), eMenuItemPreset,
                                      static_cast<int32_t>(i));
        descriptions.push_back(d);
        return d;
    };
    list("Factory Presets", factory_, kCmdFactoryBase);
    LoadMenu_IterateDynamicFactoryPresetsFiles(alg);
    for (SPresetGroupDesc& group : dynamicGroups_.groups)
        LoadMenu_IterateOneDynamicFactoryPresetsFile(menu, descriptions, group);
    EnsureUserFile(alg); // an unreadable file leaves the user list empty
    const std::string userTitle =
        files_[kUserFile].IsSet()
            ? "User Presets (" + KUShownName(files_[kUserFile].GetName()) + ")"
            : std::string("User Presets");
    list(userTitle.c_str(), user_, kCmdUserBase);
    CMenuDescription* del = list("Delete User Preset", user_, kCmdDeleteBase);
    for (CMenuItem& item : del->items)
        item.kind = eMenuItemCommand;
    auto* commands = new CMenuDescription();
    commands->menuID = static_cast<int16_t>(descriptions.size());
    commands->items.emplace_back(Wide("Open User Presets File..."), kCmdOpenUserFile,
                                 eMenuItemCommand, 0);
    descriptions.push_back(commands);
    return 0;
}

void CPresetsManager::SaveMenu_PrepareMenu(CMenuDescription& menu) {
    menu.title = Wide("Save Preset");
    menu.items.clear();
    menu.items.emplace_back(Wide("Save Preset"), kCmdSavePreset, eMenuItemCommand, 0);
    menu.items.emplace_back(Wide("Save Preset To New File..."), kCmdSaveToNewFile, eMenuItemCommand,
                            0);
    menu.items.emplace_back(Wide("Save Presets To File As..."), kCmdSaveToFileAs, eMenuItemCommand,
                            0);
    menu.items.emplace_back(Wide("Save As Default Preset"), kCmdSaveAsDefault, eMenuItemCommand, 0);
}

long CPresetsManager::RunLoadMenuCommand(const CPublicAlg& alg, long command) {
    auto pick = [&](const std::vector<std::unique_ptr<CPresetInfo>>& list, long base) {
        const long i = command - base;
        return i >= 0 && i < static_cast<long>(list.size()) ? list[static_cast<size_t>(i)].get()
                                                            : nullptr;
    };
    if (command == kCmdOpenUserFile)
        return LoadMenu_OpenUserPresetsFile(alg);
    if (command >= kCmdFactoryBase && command < kCmdFactoryBase + kCmdRange)
        return LoadMenu_LoadPreset(alg, pick(factory_, kCmdFactoryBase));
    if (command >= kCmdUserBase && command < kCmdUserBase + kCmdRange)
        return LoadMenu_LoadPreset(alg, pick(user_, kCmdUserBase));
    if (command >= kCmdDeleteBase && command < kCmdDeleteBase + kCmdRange) {
        CPresetInfo* preset = pick(user_, kCmdDeleteBase);
        if (!preset)
            return ePresetInfoNotFound;
        // A delete cannot be undone: it is asked for first.
        failedFile_.clear();
        failedWrite_ = {};
        if (KMMessageService::Show(
                "Delete the user preset \"" + KUShownName(preset->GetPresetName()) +
                    "\"? This cannot be undone.",
                "Delete User Preset", KMMessageService::kYesNo) != KMMessageService::kYes)
            return eUserCanceled;
        return ReportUnchanged(alg, "The preset was not deleted.",
                               LoadMenu_DeletePreset(alg, preset));
    }
    if (command >= kCmdDynamicBase && command < kCmdDynamicBase + kCmdRange)
        return LoadMenu_LoadPluginSpecificPreset(alg,
                                                 static_cast<size_t>(command - kCmdDynamicBase));
    return ePresetInfoNotFound;
}

// A save or a delete that failed says so, except where the user cancelled,
// the plug-in refused the preset, or the failure has already been shown. A
// failure the system gave a reason for (an errno, met writing the presets
// file or its lock file) names the file and gives that reason; a lock
// another program held too long keeps its own words.
long CPresetsManager::ReportUnchanged(const CPublicAlg& alg, const char* what, long err) {
    if (err != 0 && err != eUserCanceled && err != ePresetLockedProblem &&
        err != eFMFileSizeTooBig) {
        if (failedWrite_.status == err && err != eFMBusyErr && failedWrite_.errnum != 0)
            ShowPresetError(alg, std::string(what) + " The file \"" + KUShownName(failedFile_) +
                                     "\" " + kvFM::WriteFailureText(failedWrite_) + ".");
        else
            ShowPresetError(alg, std::string(what) + " " + WriteFailureReason(err));
    }
    failedFile_.clear();
    failedWrite_ = {};
    return err;
}

long CPresetsManager::RunSaveMenuCommand(const CPublicAlg& alg, long command) {
    const char* const unsaved = "The preset was not saved.";
    failedFile_.clear();
    failedWrite_ = {};
    switch (command) {
    case kCmdSavePreset:
        return ReportUnchanged(alg, unsaved, SaveMenu_SaveActiveSetup(alg));
    case kCmdSaveToNewFile:
        return ReportUnchanged(alg, unsaved, SaveMenu_SaveToNewFile(alg));
    case kCmdSaveToFileAs:
        return ReportUnchanged(alg, "The presets were not saved.", SaveMenu_SaveToFileAs(alg));
    case kCmdSaveAsDefault:
        return ReportUnchanged(alg, unsaved, SaveMenu_SaveAsDefaultPreset(alg));
    default:
        return ePresetInfoNotFound;
    }
}

// The menus are the editor part's: without it there is no menu to open.
long CPresetsManager::LoadPresetMenu(const CPublicAlg& alg, KCPoint<short> where) {
    const SQGLEditorHooks* hooks = QGLEditorHooks();
    return hooks && hooks->loadPresetMenu ? hooks->loadPresetMenu(*this, alg, where)
                                          : static_cast<long>(eUserCanceled);
}

long CPresetsManager::SavePresetMenu(const CPublicAlg& alg, KCPoint<short> where) {
    const SQGLEditorHooks* hooks = QGLEditorHooks();
    return hooks && hooks->savePresetMenu ? hooks->savePresetMenu(*this, alg, where)
                                          : static_cast<long>(eUserCanceled);
}

long CPresetsManager::ComputePresetIndex(unsigned long& index, bool next, int count) {
    if (count <= 0)
        return ePresetInfoNotFound;
    const auto n = static_cast<unsigned long>(count);
    index = next ? (index % n + 1) % n : (index % n + n - 1) % n;
    return 0;
}

long CPresetsManager::StepPreset(const CPublicAlg& alg, bool next) {
    std::vector<CPresetInfo*> all;
    for (const auto& p : factory_)
        all.push_back(p.get());
    for (const auto& p : user_)
        all.push_back(p.get());
    unsigned long index = stepIndex_;
    if (const long err = ComputePresetIndex(index, next, static_cast<int>(all.size())))
        return err;
    stepIndex_ = static_cast<uint32_t>(index);
    return LoadMenu_LoadPreset(alg, all[index]);
}
