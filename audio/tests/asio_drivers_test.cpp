// The ASIO driver list over a private registry store, with a class factory
// that makes fake drivers honouring the driver interface's slot order.
#include "audio/KCAsioDrivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "registry/KVRegistry.h"
#include "testsupport/ScopedEnv.h"

namespace {

// Every driver object the factory made, by class id's first word.
struct FakeWorld {
    // Keyed by a class id's data1; for these classes FakeFactory returns the mapped value instead
    // of making a driver.
    std::map<uint32_t, long> failing; // classes whose creation fails, with the result
    // created counts the drivers the factory made; released counts every Release call, not only
    // the ones that delete.
    int created = 0;
    int released = 0;
    // Each slot call recorded as "id:name", in the order the host made them.
    std::vector<std::string> calls;
    long preferredBufferSize = 256;
    bool initSucceeds = true;
};
// Shared by the fakes and the tests; SetUp resets it before each test.
FakeWorld g_world;

// A driver whose calls are all logged and succeed, except init, which follows
// g_world.initSucceeds, and QueryInterface, which always fails.
class FakeDriver final : public KCAsioDriverInterface {
public:
    explicit FakeDriver(uint32_t id) : id(id) {}
    long QueryInterface(const KVCLSID&, void**) override { return -1; }
    unsigned long AddRef() override { return ++refs; }
    // Deletes itself when the count reaches zero; refs starts at 1, the reference the factory
    // hands out.
    unsigned long Release() override {
        ++g_world.released;
        const unsigned long left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ASIOBool init(void* sysRef) override {
        Note("init");
        return g_world.initSucceeds ? 1 : 0;
    }
    // Writes at most 32 bytes, terminator included.
    void getDriverName(char* name) override { std::snprintf(name, 32, "Fake %u", id); }
    long getDriverVersion() override { return 7; }
    void getErrorMessage(char* text) override { std::strcpy(text, "fake failed"); }
    ASIOError start() override { return Note("start"); }
    ASIOError stop() override { return Note("stop"); }
    ASIOError getChannels(long* in, long* out) override {
        *in = 2;
        *out = 4;
        return Note("getChannels");
    }
    ASIOError getLatencies(long* in, long* out) override {
        *in = *out = 64;
        return Note("getLatencies");
    }
    ASIOError getBufferSize(long* minSize, long* maxSize, long* preferred,
                            long* granularity) override {
        *minSize = 64;
        *maxSize = 2048;
        *preferred = g_world.preferredBufferSize;
        *granularity = -1;
        return Note("getBufferSize");
    }
    ASIOError canSampleRate(ASIOSampleRate) override { return Note("canSampleRate"); }
    ASIOError getSampleRate(ASIOSampleRate* r) override {
        *r = 48000.0;
        return Note("getSampleRate");
    }
    ASIOError setSampleRate(ASIOSampleRate) override { return Note("setSampleRate"); }
    ASIOError getClockSources(ASIOClockSource*, long* n) override {
        *n = 1;
        return Note("getClockSources");
    }
    ASIOError setClockSource(long) override { return Note("setClockSource"); }
    ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override {
        return Note("getSamplePosition");
    }
    ASIOError getChannelInfo(ASIOChannelInfo*) override { return Note("getChannelInfo"); }
    ASIOError createBuffers(ASIOBufferInfo*, long, long, ASIOCallbacks*) override {
        return Note("createBuffers");
    }
    ASIOError disposeBuffers() override { return Note("disposeBuffers"); }
    ASIOError controlPanel() override { return Note("controlPanel"); }
    ASIOError future(long, void*) override { return Note("future"); }
    ASIOError outputReady() override { return Note("outputReady"); }

private:
    // Records the call under this driver's id and reports success, so tests can check which slot
    // each host call reached.
    ASIOError Note(const char* call) {
        g_world.calls.push_back(std::to_string(id) + ":" + call);
        return ASE_OK;
    }
    uint32_t id;
    unsigned long refs = 1;
};

// Clears *driver first so that a failing class leaves no pointer behind. A class listed in
// g_world.failing returns its mapped result; any other class gets a new FakeDriver named after
// data1.
long FakeFactory(const KVCLSID& clsid, KCAsioDriverInterface** driver) {
    *driver = nullptr;
    auto failing = g_world.failing.find(clsid.data1);
    if (failing != g_world.failing.end())
        return failing->second;
    ++g_world.created;
    *driver = new FakeDriver(clsid.data1);
    return 0;
}

// A braced class id whose first group is n in eight hex digits. The rest is fixed, which is why
// data2 reads 0x1111 and data4 starts with 0x33 in the tests.
std::string Clsid(uint32_t n) {
    char text[64];
    std::snprintf(text, sizeof text, "{%08X-1111-2222-3344-556677889900}", n);
    return text;
}

class AsioDrivers : public ::testing::Test {
protected:
    // folder is declared before registryDir and so is constructed first, which this initializer
    // needs; the variable points the registry store into the temporary folder.
    AsioDrivers() : registryDir("QUORL_REGISTRY_DIR", folder.File("reg")) {}
    // Drops any list a previous test left behind, so each test builds it from its own registry
    // keys.
    void SetUp() override {
        g_world = {};
        KCDestroyAsioDriverList();
    }
    void TearDown() override {
        KCDestroyAsioDriverList();
        // Restores the default factory.
        KCSetAsioClassFactory(nullptr);
    }

    // A driver key; a class with a server file unless told otherwise.
    enum Server { kWithServer, kNoClass, kMissingFile };
    // kNoClass writes no class key, and kMissingFile names a server file that is never created;
    // kWithServer writes a four-byte file that starts like an ELF image.
    void AddDriver(const std::string& key, uint32_t clsid, Server server = kWithServer,
                   const char* description = nullptr) {
        KVHKEY k = nullptr;
        ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, ("software\\asio\\" + key).c_str(), &k),
                  KV_REG_SUCCESS);
        KVRegSetString(k, "clsid", Clsid(clsid));
        if (description)
            KVRegSetString(k, "description", description);
        KVRegCloseKey(k);
        if (server == kNoClass)
            return;
        // Class keys are stored in upper case: the search ignores case.
        const std::string classKey =
            "Software\\Classes\\clsid\\" + Clsid(clsid) + "\\InprocServer32";
        ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, classKey.c_str(), &k), KV_REG_SUCCESS);
        const std::string file = folder.File("driver" + std::to_string(clsid) + ".so");
        if (server == kWithServer)
            WriteBytes(file, {0x7f, 'E', 'L', 'F'});
        // The class key's unnamed default value holds the server path.
        KVRegSetString(k, nullptr, file);
        KVRegCloseKey(k);
    }

    TempFolder folder;
    ScopedEnv registryDir;
};

// With no driver loaded, every host call fails with ASE_NotPresent and still resets its outputs;
// the 9s set beforehand show whether they were overwritten.
TEST_F(AsioDrivers, WithoutDriversEveryCallAnswersNotPresent) {
    KCAsioDriverList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(loadAsioDriver("Anything"));
    EXPECT_EQ(KCGetCurrentAsioDriver(), nullptr);

    long a = 9, b = 9, c = 9, d = 9;
    EXPECT_EQ(ASIOGetBufferSize(&a, &b, &c, &d), ASE_NotPresent);
    EXPECT_EQ(a + b + c + d, 0);
    a = b = 9;
    EXPECT_EQ(ASIOGetChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(a + b, 0);
    a = b = 9;
    EXPECT_EQ(ASIOGetLatencies(&a, &b), ASE_NotPresent);
    EXPECT_EQ(a + b, 0);
    a = 9;
    EXPECT_EQ(ASIOGetClockSources(nullptr, &a), ASE_NotPresent);
    EXPECT_EQ(a, 0);
    ASIOChannelInfo info;
    info.type = 5;
    EXPECT_EQ(ASIOGetChannelInfo(&info), ASE_NotPresent);
    EXPECT_EQ(info.channelGroup, -1);
    EXPECT_EQ(info.type, 0);
    EXPECT_STREQ(info.name, "None");
    int dummy = 0;
    ASIOBufferInfo buffers[2];
    // Stale pointers in the buffer infos must come back as null.
    buffers[0].buffers[0] = buffers[1].buffers[1] = &dummy;
    EXPECT_EQ(ASIOCreateBuffers(buffers, 2, 256, nullptr), ASE_NotPresent);
    EXPECT_EQ(buffers[0].buffers[0], nullptr);
    EXPECT_EQ(buffers[1].buffers[1], nullptr);
    ASIODriverInfo driverInfo;
    driverInfo.driverVersion = 3;
    EXPECT_EQ(ASIOInit(&driverInfo), ASE_NotPresent);
    EXPECT_STREQ(driverInfo.name, "No ASIO Driver");
    EXPECT_EQ(driverInfo.driverVersion, 0);
    for (auto call : {ASIOStart, ASIOStop, ASIODisposeBuffers, ASIOControlPanel, ASIOOutputReady})
        EXPECT_EQ(call(), ASE_NotPresent);
    // Exit succeeds even though nothing was loaded.
    EXPECT_EQ(ASIOExit(), ASE_OK);
}

// Only drivers with a class key and an existing server file are listed, so the indexes follow the
// surviving keys A, D and E; a missing description falls back to the key name.
TEST_F(AsioDrivers, ListsQualifyingDriversWithTheirNames) {
    const std::string forty(40, 'x');
    const std::string tooLong(200, 'y');
    AddDriver("A Plain", 1);                            // no description: the key name
    AddDriver("B NoClass", 2, kNoClass, "Lost");        // not listed
    AddDriver("C NoFile", 3, kMissingFile, "Gone");     // not listed
    AddDriver("D Long", 4, kWithServer, forty.c_str()); // takes id 1
    AddDriver("E Longer", 5, kWithServer, tooLong.c_str());
    KCAsioDriverList list;
    ASSERT_EQ(list.GetCount(), 3);

    char name[32];
    ASSERT_EQ(list.GetDriverName(0, name), ASE_OK);
    EXPECT_STREQ(name, "A Plain");
    ASSERT_EQ(list.GetDriverName(1, name), ASE_OK);
    // The 40-character description is cut to 28 characters plus "...", 31 in all, to fit the
    // 32-byte name.
    EXPECT_EQ(std::string(name), std::string(28, 'x') + "...");
    // The full name keeps at most 127 characters.
    EXPECT_EQ(std::string(list.GetFullName(2)), std::string(127, 'y'));
    EXPECT_EQ(list.GetDriverName(3, name), ASE_NoSuchDriver);
    EXPECT_EQ(list.GetDriverName(0, nullptr), ASE_InvalidParameter);

    KVCLSID clsid;
    ASSERT_EQ(list.GetDriverClsid(1, &clsid), ASE_OK);
    EXPECT_EQ(clsid.data1, 4u);
    EXPECT_EQ(clsid.data2, 0x1111);
    EXPECT_EQ(clsid.data3, 0x2222);
    EXPECT_EQ(clsid.data4[0], 0x33);
    EXPECT_EQ(clsid.data4[7], 0x00);
    EXPECT_EQ(list.GetDriverClsid(1, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(list.GetDriverClsid(9, &clsid), ASE_NoSuchDriver);

    char first[32] = {}, second[32] = {};
    char* names[] = {first, nullptr, second};
    // Only the first two slots are covered and the null one is skipped, so second stays empty;
    // with 10 slots asked, the count is capped at the list's three drivers.
    EXPECT_EQ(list.getDriverNames(names, 2), 2);
    EXPECT_STREQ(first, "A Plain");
    EXPECT_STREQ(second, "");
    EXPECT_EQ(list.getDriverNames(names, 10), 3);

    // The default factory knows no class.
    EXPECT_EQ(list.OpenDriver(0), kClassNotRegistered);
    // Loading by name fails for the same reason.
    EXPECT_FALSE(loadAsioDriver("A Plain"));
}

// Only the braced, hyphenated form is read, with its hex digits in any case.
TEST(AsioClsid, ParsesOnlyTheBracedForm) {
    KVCLSID id;
    EXPECT_TRUE(KVCLSIDFromString("{A96B8BBC-D41A-42A5-8793-CFFBDEC815EF}", id));
    EXPECT_EQ(id.data1, 0xA96B8BBCu);
    EXPECT_EQ(id.data4[7], 0xEF);
    // Written in small letters, or mixed, the identifier is the same.
    const KVCLSID expected{
        0xA96B8BBCu, 0xD41A, 0x42A5, {0x87, 0x93, 0xCF, 0xFB, 0xDE, 0xC8, 0x15, 0xEF}};
    for (const char* same :
         {"{A96B8BBC-D41A-42A5-8793-CFFBDEC815EF}", "{a96b8bbc-d41a-42a5-8793-cffbdec815ef}",
          "{a96B8bBC-d41A-42a5-8793-CffBDeC815eF}"}) {
        KVCLSID read;
        EXPECT_TRUE(KVCLSIDFromString(same, read)) << same;
        EXPECT_EQ(read, expected) << same;
    }
    // Empty, unbraced, a non-hex digit, a wrong separator, a space, or bytes outside the hex
    // digits: each one is refused.
    for (const char* bad :
         {"", "A96B8BBC-D41A-42A5-8793-CFFBDEC815EF", "{A96B8BBC-D41A-42A5-8793-CFFBDEC815EG}",
          "{A96B8BBC+D41A-42A5-8793-CFFBDEC815EF}", "{A96B8BBC-D41A-42A5-8793-CFFBDEC815E }",
          "{ 96B8BBC-D41A-42A5-8793-CFFBDEC815EF}",
          "{A96B8BBC-D41A-42A5-8793-CFFBDEC8\xC3\xA9"
          "EF}"}) {
        EXPECT_FALSE(KVCLSIDFromString(bad, id)) << bad;
        // A failed parse resets the id, even though it held a parsed value before.
        EXPECT_EQ(id, KVCLSID{});
    }
}

TEST_F(AsioDrivers, OpeningAndLoadingThroughTheFactory) {
    AddDriver("Alpha", 10);
    AddDriver("Beta", 11);
    AddDriver("Gamma", 12);
    KCSetAsioClassFactory(&FakeFactory);
    {
        KCAsioDriverList list;
        // A second open of the same entry is refused and an index past the list is no such driver,
        // while closing such an index still returns 0.
        EXPECT_EQ(list.OpenDriver(0), 0);
        EXPECT_EQ(list.OpenDriver(0), ASE_DriverAlreadyOpen);
        EXPECT_EQ(list.OpenDriver(7), ASE_NoSuchDriver);
        EXPECT_EQ(list.CloseDriver(0), 0);
        EXPECT_EQ(list.CloseDriver(7), 0);
        // Closing released the one driver that was opened.
        EXPECT_EQ(g_world.released, 1);
    }

    // Creating Beta now fails with kClassNotRegistered.
    g_world.failing[11] = kClassNotRegistered;
    ASSERT_TRUE(loadAsioDriver("Alpha"));
    KCAsioDriverList* list = KCGetAsioDriverList();
    ASSERT_NE(list, nullptr);
    char name[32];
    EXPECT_TRUE(list->getCurrentDriverName(name));
    EXPECT_STREQ(name, "Alpha");

    // Beta cannot be created: Alpha is loaded again.
    EXPECT_FALSE(loadAsioDriver("Beta"));
    EXPECT_EQ(list->GetCurrentIndex(), 0);
    ASSERT_NE(KCGetCurrentAsioDriver(), nullptr);
    EXPECT_TRUE(list->getCurrentDriverName(name));
    EXPECT_STREQ(name, "Alpha");

    ASSERT_TRUE(loadAsioDriver("Gamma"));
    EXPECT_EQ(list->GetCurrentIndex(), 2);
    EXPECT_FALSE(loadAsioDriver("gamma")); // names compare exactly
    EXPECT_EQ(list->GetCurrentIndex(), 2);

    // The host calls reach the current driver by their slots.
    ASIODriverInfo info;
    // ASIOInit takes the name and the version from the driver; the error message is the default
    // text when init succeeds.
    EXPECT_EQ(ASIOInit(&info), ASE_OK);
    EXPECT_STREQ(info.name, "Fake 12");
    EXPECT_STREQ(info.errorMessage, "No ASIO Driver Error");
    EXPECT_EQ(info.driverVersion, 7);
    long a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(ASIOGetBufferSize(&a, &b, &c, &d), ASE_OK);
    // The preferred size comes from the driver, which reports g_world's 256.
    EXPECT_EQ(c, 256);
    g_world.calls.clear();
    ASIOStart();
    ASIOOutputReady();
    ASIOStop();
    // Each host call reached the driver's matching slot, in order.
    EXPECT_EQ(g_world.calls, (std::vector<std::string>{"12:start", "12:outputReady", "12:stop"}));

    const int releasedBefore = g_world.released;
    // Exit releases the driver once and leaves no current index or name.
    EXPECT_EQ(ASIOExit(), ASE_OK);
    EXPECT_EQ(KCGetCurrentAsioDriver(), nullptr);
    EXPECT_EQ(g_world.released, releasedBefore + 1);
    EXPECT_EQ(list->GetCurrentIndex(), -1);
    EXPECT_FALSE(list->getCurrentDriverName(name));
    EXPECT_STREQ(name, "");
}

// When init fails, ASIOInit copies the driver's error message and drops the driver, so later calls
// find no driver present.
TEST_F(AsioDrivers, AFailedInitHandsBackTheDriversMessage) {
    AddDriver("Alpha", 20);
    KCSetAsioClassFactory(&FakeFactory);
    ASSERT_TRUE(loadAsioDriver("Alpha"));
    g_world.initSucceeds = false;
    ASIODriverInfo info;
    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    EXPECT_STREQ(info.errorMessage, "fake failed");
    EXPECT_STREQ(info.name, "No ASIO Driver");
    EXPECT_EQ(KCGetCurrentAsioDriver(), nullptr);
    long a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(ASIOGetBufferSize(&a, &b, &c, &d), ASE_NotPresent);
}

} // namespace
