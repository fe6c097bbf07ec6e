/*
 * Finds the ASIO drivers registered on the machine, opens one at a time through a replaceable
 * class factory, and passes the host's ASIO calls on to it. The driver list is built once from the
 * registry: each subkey of the ASIO key whose clsid names an in-process server file that exists
 * becomes a record with an id equal to its place in the list. gDrivers holds the one list, created
 * on the first loadAsioDriver, and gCurrent the open driver every host call goes to. Opening sets
 * gCurrent, while closing, ASIOExit and destroying the list clear it, so no host call reaches a
 * released driver.
 */
#include "audio/KCAsioDrivers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/KUHex.h"
#include "registry/KVRegistry.h"

namespace {

constexpr const char* kAsioKey = "software\\asio";
// What Windows shows as HKEY_CLASSES_ROOT\clsid.
constexpr const char* kClassesKey = "Software\\Classes\\clsid";
constexpr const char* kServerKey = "InprocServer32";
// Buffer sizes for subkey names and the longest values accepted; a longer name is cut and a longer
// value rejects the driver.
constexpr uint32_t kKeyNameSize = 128;
constexpr uint32_t kClassKeyNameSize = 512;
constexpr size_t kClsidValueSize = 256;
constexpr size_t kServerValueSize = 512;

// The factory in place until one is set: every open fails with kClassNotRegistered and gives no
// driver.
long NoClassFactory(const KVCLSID&, KCAsioDriverInterface** driver) {
    *driver = nullptr;
    return kClassNotRegistered;
}

KCAsioClassFactory gFactory = &NoClassFactory;
KCAsioDriverList* gDrivers = nullptr;
KCAsioDriverInterface* gCurrent = nullptr;

// Closes a registry key when it goes out of scope.
class RegKey {
public:
    // A key that fails to open is held as null, which the bool test reports and the destructor
    // skips.
    RegKey(KVHKEY parent, const char* path) {
        if (KVRegOpenKey(parent, path, &key) != KV_REG_SUCCESS)
            key = nullptr;
    }
    ~RegKey() {
        if (key)
            KVRegCloseKey(key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    explicit operator bool() const { return key != nullptr; }
    KVHKEY get() const { return key; }

    // The key's string value, false when missing, of another type or at
    // least `limit` bytes long.
    bool String(const char* name, size_t limit, std::string& out) const {
        // The limit rejects a value that fills it: with a limit of 256, a 255-character value is
        // taken and a 256-character one is not.
        return KVRegQueryString(key, name, out) == KV_REG_SUCCESS && out.size() < limit;
    }
    // The name of subkey `index`, false at the end.
    bool Subkey(uint32_t index, uint32_t size, std::string& out) const {
        // The buffer is sized before the call and the name is cut to the length reported, never
        // more than size - 1 characters.
        out.assign(size, '\0');
        uint32_t length = size;
        if (KVRegEnumKey(key, index, out.data(), &length) != KV_REG_SUCCESS)
            return false;
        out.resize(std::min(length, size - 1));
        return true;
    }

private:
    KVHKEY key = nullptr;
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Whether the class's in-process server is a file that exists. The search
// ends at the first key naming the class, whatever its outcome.
bool HasServerFile(const std::string& clsid) {
    RegKey classes(KV_HKEY_LOCAL_MACHINE, kClassesKey);
    if (!classes)
        return false;
    // Both sides are lowered, so a clsid written in other letter case still finds its key.
    const std::string wanted = Lower(clsid);
    std::string name;
    for (uint32_t i = 0; classes.Subkey(i, kClassKeyNameSize, name); ++i) {
        if (Lower(name) != wanted)
            continue;
        RegKey entry(classes.get(), name.c_str());
        if (!entry)
            return false;
        RegKey server(entry.get(), kServerKey);
        std::string path;
        if (!server || !server.String(nullptr, kServerValueSize, path) || path.empty())
            return false;
        // Errors come back through ec rather than as exceptions; a path that cannot be checked
        // counts as missing.
        std::error_code ec;
        return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
    }
    return false;
}

// Copies at most size - 1 characters and terminates.
void CopyName(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The 32-character rule: a name that does not fit is cut to 28 characters
// followed by "...".
void ShortName(const char* name, char* out) {
    const size_t length = std::strlen(name);
    if (length < size_t(KCAsioDriverList::kShortNameSize)) {
        std::memcpy(out, name, length + 1);
        return;
    }
    // A long name is cut to its first 28 characters, and the four bytes copied are the three dots
    // and the terminator.
    std::memcpy(out, name, 28);
    std::memcpy(out + 28, "...", 4);
}

} // namespace

// The result is cleared first, so a string that fails any check leaves out empty. The text must be
// exactly 38 characters with the braces and four dashes in place.
bool KVCLSIDFromString(const char* text, KVCLSID& out) {
    out = KVCLSID{};
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (!text || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    KVCLSID id;
    uint64_t v = 0;
    const auto digits = [text](size_t pos, size_t count) {
        return std::string_view(text + pos, count);
    };
    if (!KUHexNumber(digits(1, 8), v))
        return false;
    id.data1 = static_cast<uint32_t>(v);
    if (!KUHexNumber(digits(10, 4), v))
        return false;
    id.data2 = static_cast<uint16_t>(v);
    if (!KUHexNumber(digits(15, 4), v))
        return false;
    id.data3 = static_cast<uint16_t>(v);
    // The fourth group gives two bytes, at characters 20 and 22, and the last group gives six, at
    // 25 to 35.
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!KUHexNumber(digits(kBytePos[i], 2), v))
            return false;
        id.data4[i] = static_cast<uint8_t>(v);
    }
    out = id;
    return true;
}

// Passing null restores the factory that refuses every driver.
void KCSetAsioClassFactory(KCAsioClassFactory factory) {
    gFactory = factory ? factory : &NoClassFactory;
}

// ---------------------------------------------------------------------------
// The driver list

KCAsioDriverList::KCAsioDriverList() {
    Build();
}

// Each opened driver is released, and gCurrent is cleared when it points at one of them, so it
// never outlives its record.
KCAsioDriverList::~KCAsioDriverList() {
    while (head) {
        Record* r = head;
        head = r->next;
        if (r->driver) {
            if (gCurrent == r->driver)
                gCurrent = nullptr;
            r->driver->Release();
        }
        delete r;
    }
    count = 0;
}

void KCAsioDriverList::Build() {
    RegKey asio(KV_HKEY_LOCAL_MACHINE, kAsioKey);
    if (!asio)
        return;
    // tail always points at the link the next record goes into, so records keep the registry's
    // order.
    Record** tail = &head;
    std::string keyName;
    for (uint32_t i = 0; asio.Subkey(i, kKeyNameSize, keyName); ++i) {
        RegKey driverKey(asio.get(), keyName.c_str());
        std::string clsid;
        if (!driverKey || !driverKey.String("clsid", kClsidValueSize, clsid) ||
            !HasServerFile(clsid))
            continue;
        auto* r = new Record;
        // Ids are handed out in list order from 0, which is why getDriverNames can use 0 to n - 1
        // as ids.
        r->id = count;
        KVCLSIDFromString(clsid.c_str(), r->clsid);
        std::string description;
        const bool described =
            KVRegQueryString(driverKey.get(), "description", description) == KV_REG_SUCCESS;
        // The description is shown when it can be read; otherwise the subkey name is used, cut to
        // kNameSize - 1 characters.
        CopyName(r->name, kNameSize, described ? description : keyName);
        *tail = r;
        tail = &r->next;
        ++count;
    }
}

KCAsioDriverList::Record* KCAsioDriverList::Find(int32_t id) const {
    for (Record* r = head; r; r = r->next)
        if (r->id == id)
            return r;
    return nullptr;
}

long KCAsioDriverList::OpenDriver(int32_t id) {
    Record* r = Find(id);
    if (!r)
        return ASE_NoSuchDriver;
    // A record holds at most one driver; a second open of the same id is refused.
    if (r->driver)
        return ASE_DriverAlreadyOpen;
    KCAsioDriverInterface* driver = nullptr;
    const long result = gFactory(r->clsid, &driver);
    // A negative result leaves the record closed and gCurrent null, whatever the factory put in
    // driver.
    if (result < 0)
        driver = nullptr;
    gCurrent = driver;
    r->driver = driver;
    return result;
}

// Gives ASE_OK even for an unknown id or a closed driver.
long KCAsioDriverList::CloseDriver(int32_t id) {
    Record* r = Find(id);
    if (r && r->driver) {
        if (gCurrent == r->driver)
            gCurrent = nullptr;
        r->driver->Release();
        r->driver = nullptr;
    }
    return ASE_OK;
}

long KCAsioDriverList::GetDriverName(int32_t id, char* name) const {
    if (!name)
        return ASE_InvalidParameter;
    const Record* r = Find(id);
    if (!r)
        return ASE_NoSuchDriver;
    ShortName(r->name, name);
    return ASE_OK;
}

long KCAsioDriverList::GetDriverClsid(int32_t id, KVCLSID* clsid) const {
    if (!clsid)
        return ASE_InvalidParameter;
    const Record* r = Find(id);
    if (!r)
        return ASE_NoSuchDriver;
    *clsid = r->clsid;
    return ASE_OK;
}

const char* KCAsioDriverList::GetFullName(int32_t id) const {
    const Record* r = Find(id);
    return r ? r->name : "";
}

long KCAsioDriverList::getDriverNames(char** names, long max) const {
    // A negative max counts as 0: with 5 drivers, max 3 gives 3 names and max -1 gives none. Null
    // slots are skipped but still counted.
    const long n = std::min<long>(count, std::max<long>(max, 0));
    for (long i = 0; i < n; ++i)
        if (names && names[i])
            GetDriverName(static_cast<int32_t>(i), names[i]);
    return n;
}

bool KCAsioDriverList::getCurrentDriverName(char* buffer) const {
    if (!buffer)
        return false;
    // The buffer is emptied first, so on false it holds an empty name.
    buffer[0] = '\0';
    return currentIndex >= 0 && GetDriverName(currentIndex, buffer) == ASE_OK;
}

void KCAsioDriverList::removeCurrentDriver() {
    if (currentIndex != -1)
        CloseDriver(currentIndex);
    currentIndex = -1;
}

bool KCAsioDriverList::loadDriver(const char* name) {
    if (!name)
        return false;
    int32_t target = -1;
    char candidate[kShortNameSize];
    // Drivers are matched by their shortened name, and the first match wins.
    for (int32_t id = 0; id < count && target < 0; ++id)
        if (GetDriverName(id, candidate) == ASE_OK && std::strcmp(candidate, name) == 0)
            target = id;
    if (target < 0)
        return false;

    // The current driver's name is kept before it is closed, so it can be reopened if the new one
    // fails.
    char previous[kShortNameSize] = {};
    const bool hadPrevious = getCurrentDriverName(previous);
    removeCurrentDriver();
    if (OpenDriver(target) >= 0 && gCurrent) {
        currentIndex = target;
        return true;
    }
    gCurrent = nullptr;
    // In the reopening call no driver is current any more, so it does not try again and the
    // recursion goes at most one level deep.
    if (hadPrevious && std::strcmp(previous, name) != 0)
        loadDriver(previous);
    return false;
}

bool loadAsioDriver(const char* name) {
    // The registry is read only when the list is created; drivers installed later are seen only
    // after KCDestroyAsioDriverList.
    if (!gDrivers) {
        try {
            gDrivers = new KCAsioDriverList;
        } catch (...) {
            return false;
        }
    }
    return gDrivers->loadDriver(name);
}

KCAsioDriverList* KCGetAsioDriverList() {
    return gDrivers;
}

// Deleting the list releases every driver it opened.
void KCDestroyAsioDriverList() {
    delete gDrivers;
    gDrivers = nullptr;
    gCurrent = nullptr;
}

KCAsioDriverInterface* KCGetCurrentAsioDriver() {
    return gCurrent;
}

// ---------------------------------------------------------------------------
// Host calls

namespace {

// The last byte is always set, so a text at least size characters long is cut and still
// terminated.
void CopyText(char* out, size_t size, const char* text) {
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
}

} // namespace

ASIOError ASIOInit(ASIODriverInfo* info) {
    if (!info)
        return ASE_InvalidParameter;
    // The defaults are set before the driver check, so a caller with no driver gets the
    // placeholder name and version 0.
    info->driverVersion = 0;
    CopyText(info->name, sizeof info->name, "No ASIO Driver");
    if (!gCurrent)
        return ASE_NotPresent;
    // The driver may fill its message buffer to the end, so the last byte is forced to a
    // terminator.
    if (!gCurrent->init(info->sysRef)) {
        gCurrent->getErrorMessage(info->errorMessage);
        info->errorMessage[sizeof info->errorMessage - 1] = '\0';
        gCurrent = nullptr; // the list still holds the object
        return ASE_NotPresent;
    }
    CopyText(info->errorMessage, sizeof info->errorMessage, "No ASIO Driver Error");
    gCurrent->getDriverName(info->name);
    info->name[sizeof info->name - 1] = '\0';
    info->driverVersion = gCurrent->getDriverVersion();
    return ASE_OK;
}

// The list closes and releases the open driver before gCurrent is cleared.
ASIOError ASIOExit() {
    if (gCurrent && gDrivers)
        gDrivers->removeCurrentDriver();
    gCurrent = nullptr;
    return ASE_OK;
}

ASIOError ASIOStart() {
    return gCurrent ? gCurrent->start() : ASE_NotPresent;
}

ASIOError ASIOStop() {
    return gCurrent ? gCurrent->stop() : ASE_NotPresent;
}

// Each host call passes through to the open driver; without one, the outputs it can reach are
// zeroed and ASE_NotPresent is returned.
ASIOError ASIOGetChannels(long* inputs, long* outputs) {
    if (gCurrent)
        return gCurrent->getChannels(inputs, outputs);
    if (inputs)
        *inputs = 0;
    if (outputs)
        *outputs = 0;
    return ASE_NotPresent;
}

ASIOError ASIOGetLatencies(long* input, long* output) {
    if (gCurrent)
        return gCurrent->getLatencies(input, output);
    if (input)
        *input = 0;
    if (output)
        *output = 0;
    return ASE_NotPresent;
}

ASIOError ASIOGetBufferSize(long* minSize, long* maxSize, long* preferred, long* granularity) {
    if (gCurrent)
        return gCurrent->getBufferSize(minSize, maxSize, preferred, granularity);
    for (long* p : {minSize, maxSize, preferred, granularity})
        if (p)
            *p = 0;
    return ASE_NotPresent;
}

ASIOError ASIOCanSampleRate(ASIOSampleRate rate) {
    return gCurrent ? gCurrent->canSampleRate(rate) : ASE_NotPresent;
}

ASIOError ASIOGetSampleRate(ASIOSampleRate* rate) {
    return gCurrent ? gCurrent->getSampleRate(rate) : ASE_NotPresent;
}

ASIOError ASIOSetSampleRate(ASIOSampleRate rate) {
    return gCurrent ? gCurrent->setSampleRate(rate) : ASE_NotPresent;
}

ASIOError ASIOGetClockSources(ASIOClockSource* clocks, long* count) {
    if (gCurrent)
        return gCurrent->getClockSources(clocks, count);
    if (count)
        *count = 0;
    return ASE_NotPresent;
}

ASIOError ASIOSetClockSource(long reference) {
    return gCurrent ? gCurrent->setClockSource(reference) : ASE_NotPresent;
}

ASIOError ASIOGetSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) {
    return gCurrent ? gCurrent->getSamplePosition(position, timeStamp) : ASE_NotPresent;
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info) {
    if (gCurrent)
        return gCurrent->getChannelInfo(info);
    if (info) {
        info->channelGroup = -1;
        info->type = 0;
        CopyText(info->name, sizeof info->name, "None");
    }
    return ASE_NotPresent;
}

ASIOError ASIOCreateBuffers(ASIOBufferInfo* infos, long count, long bufferSize,
                            ASIOCallbacks* callbacks) {
    if (gCurrent)
        return gCurrent->createBuffers(infos, count, bufferSize, callbacks);
    // Without a driver, both buffer pointers of every entry are set to null.
    for (long i = 0; infos && i < count; ++i)
        infos[i].buffers[0] = infos[i].buffers[1] = nullptr;
    return ASE_NotPresent;
}

ASIOError ASIODisposeBuffers() {
    return gCurrent ? gCurrent->disposeBuffers() : ASE_NotPresent;
}

ASIOError ASIOControlPanel() {
    return gCurrent ? gCurrent->controlPanel() : ASE_NotPresent;
}

ASIOError ASIOFuture(long selector, void* params) {
    return gCurrent ? gCurrent->future(selector, params) : ASE_NotPresent;
}

ASIOError ASIOOutputReady() {
    return gCurrent ? gCurrent->outputReady() : ASE_NotPresent;
}
