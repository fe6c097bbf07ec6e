/*
 * Keeps the plug-in's settings in the registry under a path built from a root key and the company,
 * product and sub-key names; the company can instead come from a string resource of the host
 * program. Every read or write opens the base key, then a sub-key beneath it, and the KeyCloser
 * helpers close both before the call returns. The free functions load and save the settings record
 * and the run-path history in the general sub-key, each inside one KVRegBatch. Saving can write
 * only the fields that differ from the values loaded earlier.
 */
#include "plugin/RegistryEx.h"

#include "foundation/RM.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace {

// Together with kProduct, names the path under the current user's root that every settings
// function below reads and writes.
constexpr const char* kCompany = "Quorl Audio";
constexpr const char* kProduct = "DulmDSP";
// A damaged count must not make the dialog read without end.
constexpr uint32_t kMaxHistory = 1024;

// Closes an open key when it goes out of scope.
struct KeyCloser {
    // Null when the open failed, so the destructor has nothing to close; the closer owns the key,
    // and a copy of a set closer would close it a second time.
    KVHKEY key = nullptr;
    ~KeyCloser() {
        if (key)
            KVRegCloseKey(key);
    }
};

// The text of the host program's string resource `id`: its bytes up to the
// first zero, at most the text buffer's size less its terminator.
bool HostStringResource(short id, std::string& text) {
    RMInit(0);
    // dlopen with a null name gives the handle of the host's main program, not of this plug-in's
    // module, so the resource comes from the host.
    void* program = ::dlopen(nullptr, RTLD_LAZY);
    if (!program)
        return false;
    KTResContainerType* container = nullptr;
    const bool attached =
        RMAttachResContainer(static_cast<KTNativeContainerType*>(program), container) == eNoErr;
    ::dlclose(program);
    if (!attached)
        return false;
    KTResourceType* resource = nullptr;
    void* data = nullptr;
    unsigned long size = 0;
    // The chain stops at the first failing step, and null data also counts as not found.
    const bool found = RMGetAResource(container, KCFourCC(CRegistryEx::kStringResourceType), id,
                                      resource, nullptr) == eNoErr &&
                       RMGetResData(resource, data) == eNoErr &&
                       RMGetResSize(resource, size) == eNoErr && data;
    if (found) {
        const char* bytes = static_cast<const char*>(data);
        // At most the buffer's size less its terminator is taken: with a 256-byte buffer, a
        // 300-byte resource gives at most 255 characters, fewer if a zero byte comes first.
        const size_t limit = std::min<size_t>(size, CRegistryEx::kTextBufferSize - 1);
        text.assign(bytes, ::strnlen(bytes, limit));
    }
    RMReleaseResource(resource);
    RMDetachResContainer(container);
    return found;
}

} // namespace

CRegistryEx::CRegistryEx() = default;

// A null name becomes an empty string. An empty product or sub-key is left out of the path, but
// the company is always put in.
CRegistryEx::CRegistryEx(KVHKEY root, const char* company, const char* product, const char* subKey)
    : company_(company ? company : ""), product_(product ? product : ""),
      subKey_(subKey ? subKey : ""), hasNames_(true), root_(root) {}

CRegistryEx::~CRegistryEx() = default;

// Example: company "A", product "B" and no sub-key give "Software\A\B".
std::string CRegistryEx::BaseKeyPath() const {
    std::string path = std::string("Software\\") + company_;
    if (!product_.empty())
        path += "\\" + product_;
    if (!subKey_.empty())
        path += "\\" + subKey_;
    return path;
}

// Only on success are the root (set to the current user's) and the company replaced; the product
// and sub-key stay as they were.
bool CRegistryEx::SetRootAndCompanyFromResource(short id) {
    std::string text;
    if (!HostStringResource(id, text))
        return false;
    root_ = KV_HKEY_CURRENT_USER;
    company_ = text;
    hasNames_ = true;
    return true;
}

// Null when no names were set (the default constructor), when there is no root, or when
// KVRegCreateKey fails. The caller owns the returned key and must close it.
KVHKEY CRegistryEx::OpenBaseKey() {
    KVHKEY base = nullptr;
    if (!hasNames_ || !root_ ||
        KVRegCreateKey(root_, BaseKeyPath().c_str(), &base) != KV_REG_SUCCESS)
        return nullptr;
    return base;
}

// A null or empty sub-key name gives null. The base key is closed by its closer on return; only
// the sub-key goes back to the caller.
KVHKEY CRegistryEx::OpenSubKey(const char* subKey) {
    if (!subKey || !*subKey)
        return nullptr;
    KeyCloser base{OpenBaseKey()};
    KVHKEY key = nullptr;
    if (!base.key || KVRegCreateKey(base.key, subKey, &key) != KV_REG_SUCCESS)
        return nullptr;
    return key;
}

// The writers take any sub-key, while ReadDWORD and ReadString always read from the general one.
bool CRegistryEx::WriteDWORD(const char* subKey, const char* name, uint32_t value) {
    KeyCloser key{OpenSubKey(subKey)};
    return key.key && name && KVRegSetDWORD(key.key, name, value) == KV_REG_SUCCESS;
}

bool CRegistryEx::ReadDWORD(const char* name, uint32_t& value) {
    KeyCloser key{OpenSubKey(kGeneral)};
    return key.key && name && KVRegQueryDWORD(key.key, name, value) == KV_REG_SUCCESS;
}

bool CRegistryEx::ReadMaxBands(uint32_t& value) {
    return ReadDWORD("MaxBands", value);
}

// A null buffer and a missing value both return true. The buffer is emptied first, so a failed
// read leaves "". The buffer must hold kTextBufferSize bytes.
bool CRegistryEx::ReadText(const char* name, char* buffer) {
    if (!buffer)
        return true;
    buffer[0] = '\0';
    std::string text;
    if (ReadString(name, text)) {
        const size_t n = std::min(text.size(), kTextBufferSize - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return true;
}

// The first query passes a null buffer and only fetches the type and size; only a string value
// goes on to the second query.
bool CRegistryEx::ReadString(const char* name, std::string& text) {
    KeyCloser key{OpenSubKey(kGeneral)};
    if (!key.key || !name)
        return false;
    uint32_t type = 0, size = 0;
    if (KVRegQueryValue(key.key, name, &type, nullptr, &size) != KV_REG_SUCCESS ||
        type != KV_REG_SZ)
        return false;
    // The extra zero byte terminates the text even when the stored bytes carry no terminator.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (KVRegQueryValue(key.key, name, &type, buffer.data(), &size) != KV_REG_SUCCESS)
        return false;
    text.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    return true;
}

// A null name deletes the whole general sub-key, and a null text deletes that one value. Both
// count as done when the key or value was already gone.
bool CRegistryEx::WriteText(const char* name, const char* text) {
    if (!name) {
        KeyCloser base{OpenBaseKey()};
        if (!base.key)
            return false;
        const long r = KVRegDeleteKey(base.key, kGeneral);
        return r == KV_REG_SUCCESS || r == KV_REG_FILE_NOT_FOUND;
    }
    KeyCloser key{OpenSubKey(kGeneral)};
    if (!key.key)
        return false;
    if (!text) {
        const long r = KVRegDeleteValue(key.key, name);
        return r == KV_REG_SUCCESS || r == KV_REG_FILE_NOT_FOUND;
    }
    return KVRegSetString(key.key, name, text) == KV_REG_SUCCESS;
}

// A size of zero may come with null data; any other size needs data.
bool CRegistryEx::WriteBinary(const char* subKey, const char* name, const void* data,
                              uint32_t size) {
    KeyCloser key{OpenSubKey(subKey)};
    return key.key && name && (data || size == 0) &&
           KVRegSetValue(key.key, name, KV_REG_BINARY, data, size) == KV_REG_SUCCESS;
}

// The value is stored as its eight bytes in the host's byte order.
bool CRegistryEx::Write8Bytes(const char* subKey, const char* name, uint64_t value) {
    return WriteBinary(subKey, name, &value, sizeof value);
}

// Only a value of exactly eight bytes is accepted; its registry type is not checked.
bool CRegistryEx::Read8Bytes(const char* subKey, const char* name, uint64_t& value) {
    std::vector<uint8_t> data;
    if (!ReadValue(subKey, name, data) || data.size() != sizeof value)
        return false;
    std::memcpy(&value, data.data(), sizeof value);
    return true;
}

// The second query may report fewer bytes than the first, so the buffer is trimmed to that size.
// data is replaced only when both queries succeed.
bool CRegistryEx::ReadValue(const char* subKey, const char* name, std::vector<uint8_t>& data) {
    KeyCloser key{OpenSubKey(subKey)};
    if (!key.key || !name)
        return false;
    uint32_t type = 0, size = 0;
    if (KVRegQueryValue(key.key, name, &type, nullptr, &size) != KV_REG_SUCCESS)
        return false;
    std::vector<uint8_t> buffer(size);
    if (KVRegQueryValue(key.key, name, &type, buffer.data(), &size) != KV_REG_SUCCESS)
        return false;
    buffer.resize(size);
    data = std::move(buffer);
    return true;
}

// Each result is ignored; a string field keeps what it held when its value is missing or is not a
// string.
void LoadDulmSettings(SDulmSettings& s) {
    const KVRegBatch batch; // one lock of the hive for the whole run of keys
    CRegistryEx registry(KV_HKEY_CURRENT_USER, kCompany, kProduct);
    registry.ReadDWORD("PopType", s.popType);
    registry.ReadDWORD("PopTypeEEPROMExt", s.popTypeEEPROMExt);
    registry.ReadString("PopFilename", s.popFilename);
    registry.ReadString("PopFilenameEEPROM", s.popFilenameEEPROM);
    registry.ReadString("PopRunPath", s.popRunPath);
    registry.ReadMaxBands(s.maxBands);
}

namespace {

// Writes the fields of `s` that differ from `before` (all of them without
// it); the registry is not opened when none does.
bool WriteDulmSettings(const SDulmSettings& s, const SDulmSettings* before) {
    // A null before counts every field as changed. Example: when only popRunPath differs, only
    // PopRunPath is written.
    const auto changed = [&](auto field) { return !before || s.*field != before->*field; };
    // maxBands is not among these fields; it is read here but never written.
    const bool any =
        changed(&SDulmSettings::popType) || changed(&SDulmSettings::popTypeEEPROMExt) ||
        changed(&SDulmSettings::popFilename) || changed(&SDulmSettings::popFilenameEEPROM) ||
        changed(&SDulmSettings::popRunPath);
    if (!any)
        return true;
    const KVRegBatch batch; // one lock of the hive for the whole run of keys
    CRegistryEx registry(KV_HKEY_CURRENT_USER, kCompany, kProduct);
    bool ok = true;
    const auto writeNumber = [&](uint32_t SDulmSettings::*field, const char* name) {
        if (changed(field))
            ok = registry.WriteDWORD(CRegistryEx::kGeneral, name, s.*field) && ok;
    };
    const auto writeText = [&](std::string SDulmSettings::*field, const char* name) {
        if (changed(field))
            ok = registry.WriteText(name, (s.*field).c_str()) && ok;
    };
    writeNumber(&SDulmSettings::popType, "PopType");
    writeNumber(&SDulmSettings::popTypeEEPROMExt, "PopTypeEEPROMExt");
    writeText(&SDulmSettings::popFilename, "PopFilename");
    writeText(&SDulmSettings::popFilenameEEPROM, "PopFilenameEEPROM");
    writeText(&SDulmSettings::popRunPath, "PopRunPath");
    return ok;
}

} // namespace

bool SaveDulmSettings(const SDulmSettings& s) {
    return WriteDulmSettings(s, nullptr);
}

bool SaveChangedDulmSettings(const SDulmSettings& s, const SDulmSettings& loaded) {
    return WriteDulmSettings(s, &loaded);
}

// Entries are named PopRunHistoryPath0, PopRunHistoryPath1 and so on. Missing or empty entries are
// skipped, so a result's position need not match the number in its name.
std::vector<std::string> LoadPopRunHistory() {
    const KVRegBatch batch; // one lock of the hive for the whole run of keys
    CRegistryEx registry(KV_HKEY_CURRENT_USER, kCompany, kProduct);
    uint32_t count = 0;
    // count starts at 0, so when the key cannot be opened the loop does not run.
    registry.ReadDWORD("PopRunHistoryCount", count);
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < count && i < kMaxHistory; ++i) {
        std::string path;
        const std::string name = "PopRunHistoryPath" + std::to_string(i);
        if (registry.ReadString(name.c_str(), path) && !path.empty())
            paths.push_back(path);
    }
    return paths;
}

// Writes the count first, then one entry per path. Entries past the new count from a longer
// earlier list stay in the registry; the loader stops at the count.
bool SavePopRunHistory(const std::vector<std::string>& paths) {
    const KVRegBatch batch; // one lock of the hive for the whole run of keys
    CRegistryEx registry(KV_HKEY_CURRENT_USER, kCompany, kProduct);
    bool ok = registry.WriteDWORD(CRegistryEx::kGeneral, "PopRunHistoryCount",
                                  static_cast<uint32_t>(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string name = "PopRunHistoryPath" + std::to_string(i);
        ok = registry.WriteText(name.c_str(), paths[i].c_str()) && ok;
    }
    return ok;
}
