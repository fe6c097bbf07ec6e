#include "registry/KVRegistry.h"
#include "testsupport/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every test gets its own registry folder.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvregXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root + "/reg";
        setenv("QUORL_REGISTRY_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUORL_REGISTRY_DIR");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string root;
    std::string dir;
};

} // namespace

TEST_F(Registry, ValuesSurviveInTheHiveFile) {
    KVHKEY key = nullptr;
    bool created = false;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software\\Quorl Audio\\DulmDSP\\General", &key,
                             &created),
              KV_REG_SUCCESS);
    EXPECT_TRUE(created);
    EXPECT_EQ(KVRegSetDWORD(key, "PopType", 2), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegSetString(key, "PopFilename", "C:\\pop files\\reset.pop"), KV_REG_SUCCESS);
    const unsigned char blob[] = {0, 1, 2, 0xFF, '<', '&'};
    EXPECT_EQ(KVRegSetValue(key, "Blob", KV_REG_BINARY, blob, sizeof blob), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegCloseKey(key), KV_REG_SUCCESS);

    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    EXPECT_EQ(KVRegistryHiveFile(KV_HKEY_CURRENT_USER), file);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(Read(file).find("<Value name=\"PopType\" type=\"4\">2</Value>"), std::string::npos);
    // Nothing but the hive and its lock file is left in the folder.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "HKEY_CURRENT_USER.xml" || name == "HKEY_CURRENT_USER.lock") << name;
    }

    // Opened afresh (names in any case), everything reads back from the file.
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "SOFTWARE\\quorl audio\\DulmDSP\\general", &key),
              KV_REG_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(KVRegQueryDWORD(key, "poptype", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 2u);
    std::string text;
    EXPECT_EQ(KVRegQueryString(key, "PopFilename", text), KV_REG_SUCCESS);
    EXPECT_EQ(text, "C:\\pop files\\reset.pop");
    unsigned char back[16];
    uint32_t size = sizeof back, type = 0;
    EXPECT_EQ(KVRegQueryValue(key, "Blob", &type, back, &size), KV_REG_SUCCESS);
    EXPECT_EQ(type, KV_REG_BINARY);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(back, blob, size), 0);
    KVRegCloseKey(key);

    // The other hive is a file of its own.
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorl", &key), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegSetString(key, "Location", "/opt/plugins"), KV_REG_SUCCESS);
    KVRegCloseKey(key);
    EXPECT_TRUE(fs::exists(dir + "/HKEY_LOCAL_MACHINE.xml"));
    EXPECT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "SOFTWARE\\Quorl", &key), KV_REG_FILE_NOT_FOUND);
}

TEST_F(Registry, MissingKeysAndValuesAndSmallBuffers) {
    KVHKEY key = reinterpret_cast<KVHKEY>(1);
    EXPECT_EQ(KVRegOpenKey(KV_HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorl", &key), KV_REG_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorl", &key), KV_REG_SUCCESS);
    uint32_t size = 0;
    EXPECT_EQ(KVRegQueryValue(key, "Location", nullptr, nullptr, &size), KV_REG_FILE_NOT_FOUND);

    ASSERT_EQ(KVRegSetString(key, "Location", "/a/longer/folder"), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegQueryValue(key, "Location", nullptr, nullptr, &size), KV_REG_SUCCESS);
    EXPECT_EQ(size, 17u); // the text and its NUL
    char small[4];
    size = sizeof small;
    EXPECT_EQ(KVRegQueryValue(key, "Location", nullptr, small, &size), KV_REG_MORE_DATA);
    EXPECT_EQ(size, 17u);

    // A value of another kind is not read as this kind.
    uint32_t n = 77;
    EXPECT_EQ(KVRegQueryDWORD(key, "Location", n), KV_REG_INVALID_PARAMETER);
    EXPECT_EQ(n, 77u);
    std::string text = "kept";
    EXPECT_EQ(KVRegQueryString(key, "Missing", text), KV_REG_FILE_NOT_FOUND);
    EXPECT_EQ(text, "kept");

    EXPECT_EQ(KVRegDeleteValue(key, "location"), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegDeleteValue(key, "Location"), KV_REG_FILE_NOT_FOUND);
    KVRegCloseKey(key);
    EXPECT_EQ(KVRegCloseKey(key), KV_REG_INVALID_HANDLE);
    EXPECT_EQ(KVRegQueryValue(key, "x", nullptr, nullptr, &size), KV_REG_INVALID_HANDLE);
}

TEST_F(Registry, TextsOfEveryKindRoundTrip) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "T", &key), KV_REG_SUCCESS);
    const std::string texts[] = {
        std::string("plain"),
        std::string("  spaces at both ends  "),
        std::string("line\r\nbreaks\tand tab"),
        std::string("quotes \" ' & <tags>"),
        std::string("caf\xc3\xa9"),
        std::string("not utf8 \xff\xfe"),
        std::string("bell\x07"),
        std::string(""),
    };
    for (size_t i = 0; i < std::size(texts); ++i)
        ASSERT_EQ(KVRegSetString(key, ("v" + std::to_string(i)).c_str(), texts[i]), KV_REG_SUCCESS);
    // A text stored without its NUL, and one with a NUL inside, keep their bytes.
    ASSERT_EQ(KVRegSetValue(key, "raw", KV_REG_SZ, "ab", 2), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetValue(key, "inner", KV_REG_SZ, "a\0b", 4), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetValue(key, "", KV_REG_DWORD, "\x01\x02\x03\x04", 4), KV_REG_SUCCESS);
    KVRegCloseKey(key);

    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "T", &key), KV_REG_SUCCESS);
    for (size_t i = 0; i < std::size(texts); ++i) {
        std::string back;
        EXPECT_EQ(KVRegQueryString(key, ("v" + std::to_string(i)).c_str(), back), KV_REG_SUCCESS);
        EXPECT_EQ(back, texts[i]) << i;
    }
    char buf[8];
    uint32_t size = sizeof buf;
    EXPECT_EQ(KVRegQueryValue(key, "raw", nullptr, buf, &size), KV_REG_SUCCESS);
    EXPECT_EQ(size, 2u);
    size = sizeof buf;
    EXPECT_EQ(KVRegQueryValue(key, "inner", nullptr, buf, &size), KV_REG_SUCCESS);
    EXPECT_EQ(std::string(buf, size), std::string("a\0b", 4));
    uint32_t n = 0;
    EXPECT_EQ(KVRegQueryDWORD(key, nullptr, n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 0x04030201u);
    KVRegCloseKey(key);
}

TEST_F(Registry, EnumerateAndDelete) {
    KVHKEY base = nullptr, key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_LOCAL_MACHINE, "software\\asio", &base), KV_REG_SUCCESS);
    for (const char* name : {"Zeta", "alpha", "Mid"}) {
        ASSERT_EQ(KVRegCreateKey(base, name, &key), KV_REG_SUCCESS);
        KVRegCloseKey(key);
    }
    bool created = true;
    ASSERT_EQ(KVRegCreateKey(base, "ALPHA", &key, &created), KV_REG_SUCCESS);
    EXPECT_FALSE(created);
    KVRegSetString(key, "second", "2");
    KVRegSetString(key, "first", "1");
    KVRegSetString(key, "second", "two"); // keeps its place

    std::vector<std::string> names;
    char name[64];
    for (uint32_t i = 0;; ++i) {
        uint32_t size = sizeof name;
        const long rc = KVRegEnumKey(base, i, name, &size);
        if (rc == KV_REG_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(rc, KV_REG_SUCCESS);
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Mid", "Zeta"}));
    uint32_t tiny = 3;
    EXPECT_EQ(KVRegEnumKey(base, 0, name, &tiny), KV_REG_MORE_DATA);
    EXPECT_EQ(tiny, 5u);

    uint32_t nameSize = sizeof name, type = 0, dataSize = 0;
    EXPECT_EQ(KVRegEnumValue(key, 0, name, &nameSize, &type, nullptr, &dataSize), KV_REG_SUCCESS);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(dataSize, 4u);
    nameSize = sizeof name;
    EXPECT_EQ(KVRegEnumValue(key, 2, name, &nameSize, &type, nullptr, &dataSize),
              KV_REG_NO_MORE_ITEMS);

    // A key with subkeys stays; a deleted key's open handle reports it.
    EXPECT_EQ(KVRegDeleteKey(KV_HKEY_LOCAL_MACHINE, "software\\asio"), KV_REG_ACCESS_DENIED);
    EXPECT_EQ(KVRegDeleteKey(base, "alpha"), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegDeleteKey(base, "alpha"), KV_REG_FILE_NOT_FOUND);
    std::string text;
    EXPECT_EQ(KVRegQueryString(key, "first", text), KV_REG_KEY_DELETED);
    EXPECT_EQ(KVRegSetString(key, "first", "x"), KV_REG_KEY_DELETED);
    EXPECT_EQ(KVRegDeleteKey(KV_HKEY_LOCAL_MACHINE, ""), KV_REG_INVALID_PARAMETER);
    KVRegCloseKey(key);
    KVRegCloseKey(base);
}

TEST_F(Registry, DamagedHiveIsReportedAndKeptAside) {
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    std::ofstream(file) << "<Registry><Key name=\"A\">"; // cut off
    KVHKEY key = nullptr;
    EXPECT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "A", &key), KV_REG_BADDB);
    // A change starts a new hive and keeps the damaged file for the user.
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "B", &key), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegSetDWORD(key, "n", 1), KV_REG_SUCCESS);
    KVRegCloseKey(key);
    EXPECT_EQ(Read(file + ".bad"), "<Registry><Key name=\"A\">");
    EXPECT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "B", &key), KV_REG_SUCCESS);
    KVRegCloseKey(key);
}

TEST_F(Registry, WritersDoNotLoseEachOthersValues) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Shared", &key), KV_REG_SUCCESS);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([key, t] {
            for (int i = 0; i < 10; ++i)
                KVRegSetDWORD(key, ("t" + std::to_string(t) + "_" + std::to_string(i)).c_str(),
                              static_cast<uint32_t>(i));
        });
    for (auto& w : writers)
        w.join();
    int count = 0;
    char name[32];
    for (uint32_t i = 0;; ++i) {
        uint32_t size = sizeof name;
        if (KVRegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr) != KV_REG_SUCCESS)
            break;
        ++count;
    }
    EXPECT_EQ(count, 40);
    KVRegCloseKey(key);
}

// Readers and handles beside the writers: while two threads write, two
// others open a handle, read through it and close it again and again. A
// reader sees each writer's count only grow.
TEST_F(Registry, ReadersAndHandlesBesideWriters) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Shared\\Counts", &key), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegCloseKey(key), KV_REG_SUCCESS);
    constexpr uint32_t kWrites = 15;
    std::atomic<int> writing{2};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([w, &writing] {
            KVHKEY own = nullptr;
            EXPECT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "Shared\\Counts", &own), KV_REG_SUCCESS);
            for (uint32_t i = 1; i <= kWrites; ++i)
                EXPECT_EQ(KVRegSetDWORD(own, ("writer" + std::to_string(w)).c_str(), i),
                          KV_REG_SUCCESS);
            EXPECT_EQ(KVRegCloseKey(own), KV_REG_SUCCESS);
            --writing;
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&writing] {
            uint32_t last[2] = {0, 0};
            int reads = 0;
            while (writing > 0 || reads < 10) {
                ++reads;
                KVHKEY own = nullptr;
                ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "Shared\\Counts", &own),
                          KV_REG_SUCCESS);
                for (int w = 0; w < 2; ++w) {
                    uint32_t value = 0;
                    const long rc =
                        KVRegQueryDWORD(own, ("writer" + std::to_string(w)).c_str(), value);
                    if (rc == KV_REG_FILE_NOT_FOUND)
                        continue;
                    ASSERT_EQ(rc, KV_REG_SUCCESS);
                    EXPECT_GE(value, last[w]) << "writer " << w << " went back";
                    last[w] = value;
                }
                EXPECT_EQ(KVRegCloseKey(own), KV_REG_SUCCESS);
            }
        });
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "Shared\\Counts", &key), KV_REG_SUCCESS);
    for (int w = 0; w < 2; ++w) {
        uint32_t value = 0;
        EXPECT_EQ(KVRegQueryDWORD(key, ("writer" + std::to_string(w)).c_str(), value),
                  KV_REG_SUCCESS);
        EXPECT_EQ(value, kWrites);
    }
    KVRegCloseKey(key);
}

TEST_F(Registry, FolderFollowsTheEnvironment) {
    EXPECT_EQ(KVRegistryFolder(), dir);
    unsetenv("QUORL_REGISTRY_DIR");
    const std::string config = root + "/config";
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
        EXPECT_EQ(KVRegistryFolder(), config + "/Quorl Audio/Registry");
        KVHKEY key = nullptr;
        ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "X", &key), KV_REG_SUCCESS);
        KVRegCloseKey(key);
        EXPECT_TRUE(fs::exists(config + "/Quorl Audio/Registry/HKEY_CURRENT_USER.xml"));
        struct stat st;
        ASSERT_EQ(stat((config + "/Quorl Audio/Registry").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Without XDG_CONFIG_HOME the application-data folder is ~/.config.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", (root + "/home").c_str());
    EXPECT_EQ(KVRegistryFolder(), root + "/home/.config/Quorl Audio/Registry");
}

TEST_F(Registry, AnotherProcessSeesTheValues) {
    // One process writes and ends; a later one (here: this one) reads.
    const pid_t pid = fork();
    if (pid == 0) {
        KVHKEY key = nullptr;
        const bool ok =
            KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software\\Quorl Audio", &key) == KV_REG_SUCCESS &&
            KVRegSetDWORD(key, "MaxBands", 6) == KV_REG_SUCCESS;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "Software\\Quorl Audio", &key), KV_REG_SUCCESS);
    uint32_t bands = 0;
    EXPECT_EQ(KVRegQueryDWORD(key, "MaxBands", bands), KV_REG_SUCCESS);
    EXPECT_EQ(bands, 6u);
    KVRegCloseKey(key);
}

namespace {

// Runs `fn` in a child process without root's rights (as "nobody" when the
// tests run as root), so that permissions apply; answers 0 when fn
// answered true, 1 when false (3 when it cannot reach its folder).
template <typename Fn>
int RunWithoutPrivileges(Fn fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

} // namespace

TEST_F(Registry, AFailedWriteKeepsTheHiveWhole) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software\\Quorl", &key), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetString(key, "Location", "/opt/plugins"), KV_REG_SUCCESS);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string before = Read(file);
    {
        // Files may grow no further than this: the write fails part way, as
        // on a full disk.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = before.size() + 8;
        setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_EQ(KVRegSetString(key, "Big", std::string(4096, 'x')), KV_REG_WRITE_FAULT);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(Read(file), before);
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "HKEY_CURRENT_USER.xml" || name == "HKEY_CURRENT_USER.lock") << name;
    }
    std::string text;
    EXPECT_EQ(KVRegQueryString(key, "Location", text), KV_REG_SUCCESS);
    EXPECT_EQ(text, "/opt/plugins");
    EXPECT_EQ(KVRegQueryString(key, "Big", text), KV_REG_FILE_NOT_FOUND);
    KVRegCloseKey(key);
}

TEST_F(Registry, TheHiveStaysPrivateWhateverItsModeWas) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "K", &key), KV_REG_SUCCESS);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(KVRegSetDWORD(key, "n", 1), KV_REG_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    KVRegCloseKey(key);
}

// A hive that cannot be read is reported; a change must not replace it by
// a hive holding only the new value.
TEST_F(Registry, AnUnreadableHiveIsNeverReplaced) {
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string content =
        "<Registry><Key name=\"K\"><Value name=\"keep\" type=\"4\">7</Value></Key></Registry>\n";
    std::ofstream(file) << content;
    // The user may write in the folder but not read the hive, their own
    // (another user's is refused before it is read).
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(file.c_str(), 0222), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    const std::string folder = dir;
    const std::string trace = dir + "/trace.txt";
    const int outcome = RunWithoutPrivileges([&folder, &trace] {
        if (access(folder.c_str(), W_OK | X_OK) != 0)
            _exit(3);
        setenv("QUORL_TRACE", trace.c_str(), 1);
        KVHKEY key = nullptr;
        return KVRegCreateKey(KV_HKEY_CURRENT_USER, "K", &key) != KV_REG_SUCCESS &&
               KVRegSetDWORD(KV_HKEY_CURRENT_USER, "added", 1) != KV_REG_SUCCESS;
    });
    if (outcome == 3)
        GTEST_SKIP() << "the temporary folder is closed to other users";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(Read(file), content);
    // The user is told which file and why, once.
    EXPECT_EQ(Read(trace), "Settings store: \"" + file +
                               "\" cannot be read (permission denied); none of its settings can "
                               "be read or changed.\n");
}

// Byte strings that look like UTF-8 but that XML cannot carry: overlong
// forms, surrogates, the two non-characters, code points above U+10FFFF.
static const std::string kNotXMLText[] = {
    "\xC0\x80", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xF4\x90\x80\x80", "\xE0\x80\x80",
};

TEST_F(Registry, TextsXMLCannotCarryRoundTripAndKeepTheHiveReadable) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software\\T", &key), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetDWORD(key, "Keep", 42), KV_REG_SUCCESS);
    for (size_t i = 0; i < std::size(kNotXMLText); ++i) {
        const std::string name = "Bad" + std::to_string(i);
        ASSERT_EQ(KVRegSetString(key, name.c_str(), kNotXMLText[i]), KV_REG_SUCCESS) << i;
    }
    // Every query still reads the hive, and a later change keeps what was there.
    uint32_t n = 0;
    ASSERT_EQ(KVRegQueryDWORD(key, "Keep", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 42u);
    ASSERT_EQ(KVRegSetDWORD(key, "Later", 7), KV_REG_SUCCESS);
    EXPECT_FALSE(fs::exists(dir + "/HKEY_CURRENT_USER.xml.bad"));
    KVRegCloseKey(key);

    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "Software\\T", &key), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegQueryDWORD(key, "Keep", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 42u);
    for (size_t i = 0; i < std::size(kNotXMLText); ++i) {
        std::string back;
        EXPECT_EQ(KVRegQueryString(key, ("Bad" + std::to_string(i)).c_str(), back), KV_REG_SUCCESS);
        EXPECT_EQ(back, kNotXMLText[i]) << i;
    }
    KVRegCloseKey(key);
}

namespace {

// Makes the store read the hive file again: the same bytes in a new file.
void ReplaceByACopy(const std::string& file) {
    fs::copy_file(file, file + ".copy");
    fs::rename(file + ".copy", file);
}

} // namespace

// Key names, value names and texts that are not UTF-8, or hold control
// bytes, come back from the hive file with the bytes they were stored with
// (a plug-in folder named "caf\xE9dm" stays that folder); the file stays
// one a UTF-8 XML reader takes.
TEST_F(Registry, NamesAndTextsOfAnyBytesComeBackByteForByte) {
    const std::string names[] = {
        "caf\xE9"
        "dm",
        "ctl\x01\x1F\x7F end",
        "\xFF\xFE",
        "  blanks at both ends \t ",
        "caf\xC3\xA9 & <\"quoted\"> 'x'",
        "k\xED\xA0\x80",
        std::string(254, 'n') + "\xE9",   // the longest key name
        "\xE9" + std::string(16382, 'v'), // the longest value name
    };
    for (const std::string& name : names) {
        for (const std::string& text : {std::string("caf\xE9\x01"), name}) {
            const bool keyName = name.size() <= 255;
            KVHKEY key = nullptr;
            const std::string path = "Software\\" + (keyName ? name : std::string("Long"));
            ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, path.c_str(), &key), KV_REG_SUCCESS)
                << name.substr(0, 40);
            ASSERT_EQ(KVRegSetString(key, name.c_str(), text), KV_REG_SUCCESS)
                << name.substr(0, 40);
            KVRegCloseKey(key);
        }
    }
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string stored = Read(file);
    EXPECT_EQ(stored.find("\xEF\xBF\xBD"), std::string::npos); // nothing became U+FFFD
    EXPECT_NE(stored.find("nameHex=\"1\""), std::string::npos);
    EXPECT_EQ(stored.find("\x01"), std::string::npos);
    ReplaceByACopy(file);

    std::vector<std::string> keys;
    KVHKEY software = nullptr;
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "Software", &software), KV_REG_SUCCESS);
    std::vector<char> buffer(300);
    for (uint32_t i = 0;; ++i) {
        uint32_t size = static_cast<uint32_t>(buffer.size());
        if (KVRegEnumKey(software, i, buffer.data(), &size) != KV_REG_SUCCESS)
            break;
        keys.emplace_back(buffer.data(), size);
    }
    KVRegCloseKey(software);
    for (const std::string& name : names) {
        const bool keyName = name.size() <= 255;
        if (keyName) {
            EXPECT_NE(std::find(keys.begin(), keys.end(), name), keys.end()) << name.substr(0, 40);
        }
        KVHKEY key = nullptr;
        ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER,
                               ("Software\\" + (keyName ? name : std::string("Long"))).c_str(),
                               &key),
                  KV_REG_SUCCESS)
            << name.substr(0, 40);
        std::string back;
        EXPECT_EQ(KVRegQueryString(key, name.c_str(), back), KV_REG_SUCCESS) << name.substr(0, 40);
        EXPECT_EQ(back, name) << name.substr(0, 40);
        KVRegCloseKey(key);
    }
    // The name compares without regard to ASCII case, its other bytes as they are.
    KVHKEY key = nullptr;
    EXPECT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER,
                           "SOFTWARE\\CAF\xE9"
                           "DM",
                           &key),
              KV_REG_SUCCESS);
    std::string back;
    EXPECT_EQ(KVRegQueryString(key,
                               "CAF\xE9"
                               "DM",
                               back),
              KV_REG_SUCCESS);
    EXPECT_EQ(back, "caf\xE9"
                    "dm");
    EXPECT_EQ(KVRegQueryString(key,
                               "caf\xC9"
                               "dm",
                               back),
              KV_REG_FILE_NOT_FOUND);
    KVRegCloseKey(key);
    // Names longer than a key or value name may be are still refused.
    EXPECT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, std::string(256, '\xE9').c_str(), &key),
              KV_REG_INVALID_PARAMETER);
    EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, std::string(16384, '\xE9').c_str(), 1),
              KV_REG_INVALID_PARAMETER);
}

// A hive as the store writes it today reads back exactly, and is written back
// byte for byte when a change leaves its settings as they were.
TEST_F(Registry, TodaysHiveFileReadsAndIsWrittenBackAsItWas) {
    const std::string today =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Registry>\n"
        "\t<Value name=\"\" type=\"4\">4294967295</Value>\n"
        "\t<Key name=\"Software\">\n"
        "\t\t<Key name=\"Quorl Audio\">\n"
        "\t\t\t<Value name=\"PopType\" type=\"4\">2</Value>\n"
        "\t\t\t<Value name=\"PopFilename\" type=\"1\">/home/a b/caf\xC3\xA9 &amp; "
        "&lt;x&gt; &quot;q&quot; 'a'&#9;&#10;&#13;</Value>\n"
        "\t\t\t<Value name=\"Blob\" type=\"3\" hex=\"1\">00ff10abcdef7f80</Value>\n"
        "\t\t\t<Value name=\"NoNul\" type=\"1\" hex=\"1\">6162</Value>\n"
        "\t\t\t<Value name=\"NotUtf8\" type=\"1\" hex=\"1\">e9ff0700</Value>\n"
        "\t\t\t<Value name=\"Short\" type=\"4\" hex=\"1\">0102</Value>\n"
        "\t\t\t<Value name=\"Empty\" type=\"3\" hex=\"1\"></Value>\n"
        "\t\t\t<Key name=\"a&amp;b &quot;c&quot;&#9;\xC3\xA9\">\n"
        "\t\t\t\t<Value name=\"Text\" type=\"1\"></Value>\n"
        "\t\t\t</Key>\n"
        "\t\t\t<Key name=\"Empty\">\n"
        "\t\t\t</Key>\n"
        "\t\t</Key>\n"
        "\t</Key>\n"
        "</Registry>\n";
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    std::ofstream(file, std::ios::binary) << today;

    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "Software\\Quorl Audio", &key), KV_REG_SUCCESS);
    std::string text;
    EXPECT_EQ(KVRegQueryString(key, "PopFilename", text), KV_REG_SUCCESS);
    EXPECT_EQ(text, "/home/a b/caf\xC3\xA9 & <x> \"q\" 'a'\t\n\r");
    const struct {
        const char* name;
        uint32_t type;
        std::string data;
    } values[] = {
        {"Blob", KV_REG_BINARY, std::string("\x00\xff\x10\xab\xcd\xef\x7f\x80", 8)},
        {"NoNul", KV_REG_SZ, "ab"},
        {"NotUtf8", KV_REG_SZ, std::string("\xe9\xff\x07\x00", 4)},
        {"Short", KV_REG_DWORD, "\x01\x02"},
        {"Empty", KV_REG_BINARY, ""},
    };
    for (const auto& v : values) {
        char data[16];
        uint32_t type = 0, size = sizeof data;
        EXPECT_EQ(KVRegQueryValue(key, v.name, &type, data, &size), KV_REG_SUCCESS) << v.name;
        EXPECT_EQ(type, v.type) << v.name;
        EXPECT_EQ(std::string(data, size), v.data) << v.name;
    }
    KVHKEY sub = nullptr;
    ASSERT_EQ(KVRegOpenKey(key, "a&b \"c\"\t\xC3\xA9", &sub), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegQueryString(sub, "Text", text), KV_REG_SUCCESS);
    EXPECT_EQ(text, "");
    KVRegCloseKey(sub);
    // A change that leaves every setting as it was writes the same bytes.
    ASSERT_EQ(KVRegSetDWORD(key, "PopType", 2), KV_REG_SUCCESS);
    KVRegCloseKey(key);
    EXPECT_EQ(Read(file), today);
}

namespace {

// A hive file of `depth` keys, each inside the one before.
std::string NestedHive(size_t depth) {
    std::string text = "<Registry>";
    text.reserve(depth * 20 + 64);
    for (size_t i = 0; i < depth; ++i)
        text += "<Key name=\"k\">";
    text += "<Value name=\"Deep\" type=\"4\">5</Value>";
    for (size_t i = 0; i < depth; ++i)
        text += "</Key>";
    return text + "</Registry>\n";
}

} // namespace

TEST_F(Registry, ADeeplyNestedHiveIsReadChangedAndWrittenWithoutCrashing) {
    constexpr size_t kDepth = 10000; // as deep as a hive within its bound is written back
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    {
        std::ofstream out(file, std::ios::binary);
        out << NestedHive(kDepth);
    }
    ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "Top", 1), KV_REG_SUCCESS);
    // The rewritten hive does not grow with the square of its depth.
    EXPECT_LT(fs::file_size(file), kDepth * 100);
    // The deep value is still there.
    std::string path;
    for (size_t i = 0; i < kDepth; ++i)
        path += "k\\";
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, path.c_str(), &key), KV_REG_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(KVRegQueryDWORD(key, "Deep", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 5u);
    KVRegCloseKey(key);
}

// A hive holds a few settings: a file larger than 1 MB is no hive the store
// wrote. It is reported as damaged on every access (never read whole), and
// the next change keeps it aside and starts a new hive; a value too large
// for the bound is refused.
TEST_F(Registry, AHiveLargerThanItsBoundIsDamagedAndKeptAside) {
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string big = "<Registry><Value name=\"Big\" type=\"1\">" +
                            std::string((1 << 20) + 1, 'x') + "</Value></Registry>\n";
    std::ofstream(file, std::ios::binary) << big;
    std::string text;
    EXPECT_EQ(KVRegQueryString(KV_HKEY_CURRENT_USER, "Big", text), KV_REG_BADDB);
    // Kept aside, and the user is told which file and why, in one line.
    const std::string trace = dir + "/trace.txt";
    {
        ScopedEnv traced("QUORL_TRACE", trace.c_str());
        EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_SUCCESS);
    }
    EXPECT_EQ(fs::file_size(file + ".bad"), big.size());
    std::string line;
    std::getline(std::ifstream(trace), line);
    EXPECT_NE(line.find("\"" + file + "\" is larger than 1 MB"), std::string::npos) << line;
    EXPECT_NE(line.find(file + ".bad"), std::string::npos) << line;
    uint32_t n = 0;
    EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 1u);
    const std::string value((1 << 19) + 1, 'v');
    EXPECT_EQ(KVRegSetValue(KV_HKEY_CURRENT_USER, "v", KV_REG_BINARY, value.data(),
                            static_cast<uint32_t>(value.size())),
              KV_REG_NO_SYSTEM_RESOURCES);
    EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
}

// The bound holds for what a hive stands for, not only for its bytes: a file
// under 1 MB whose own declarations make each reference stand for a long
// text would hold a hundred times its size in memory. The store never writes
// such declarations; a file that has them reads as damaged, and the next
// change keeps it aside whole.
TEST_F(Registry, AHiveThatDeclaresEntitiesIsDamagedNotExpanded) {
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    std::string refs;
    for (int i = 0; i < 20000; ++i)
        refs += "&e;";
    const struct {
        const char* what;
        std::string hive;
    } cases[] = {
        {"in a value", "<!DOCTYPE Registry [<!ENTITY e \"" + std::string(250, 'x') +
                           "\">]>\n<Registry><Value name=\"v\" type=\"1\">" + refs +
                           "</Value></Registry>\n"},
        {"in a name", "<!DOCTYPE Registry [<!ENTITY e \"" + std::string(250, 'x') +
                          "\">]>\n<Registry><Value name=\"" + refs +
                          "\" type=\"4\">1</Value></Registry>\n"},
        {"a short one", "<!DOCTYPE Registry [<!ENTITY e \"abc\">]>\n"
                        "<Registry><Value name=\"v\" type=\"1\">&e;</Value></Registry>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file + ".bad");
        std::ofstream(file, std::ios::binary) << c.hive;
        uint32_t type = 0, size = 0;
        char name[8];
        uint32_t nameSize = sizeof name;
        EXPECT_EQ(KVRegQueryValue(KV_HKEY_CURRENT_USER, "v", &type, nullptr, &size), KV_REG_BADDB);
        EXPECT_EQ(KVRegEnumValue(KV_HKEY_CURRENT_USER, 0, name, &nameSize, &type, nullptr, &size),
                  KV_REG_BADDB);
        const std::string trace = root + "/trace.txt";
        {
            ScopedEnv traced("QUORL_TRACE", trace.c_str());
            EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_SUCCESS);
        }
        EXPECT_TRUE(Read(file + ".bad") == c.hive); // kept whole
        uint32_t n = 0;
        EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
        EXPECT_EQ(n, 1u);
    }
}

// The hive is parsed once per change, and every change of its file shows:
// one written in place, one replaced, one removed.
TEST_F(Registry, EveryChangeOfTheHiveFileIsSeen) {
    ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_SUCCESS);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    uint32_t n = 0;
    ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 1u);
    std::ofstream(file, std::ios::binary)
        << "<Registry><Value name=\"n\" type=\"4\">2</Value></Registry>";
    ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 2u);
    std::ofstream(file + ".new", std::ios::binary)
        << "<Registry><Value name=\"n\" type=\"4\">3</Value></Registry>";
    fs::rename(file + ".new", file);
    ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 3u);
    fs::remove(file);
    EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_FILE_NOT_FOUND);
}

TEST_F(Registry, KeysOutOfOrderOrNamedTwiceReadAsTheStoreWritesThem) {
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    {
        std::ofstream out(file, std::ios::binary);
        out << "<Registry><Key name=\"b\"><Value name=\"x\" type=\"4\">1</Value></Key>"
               "<Key name=\"A\"><Key name=\"z\"/></Key>"
               "<Key name=\"B\"><Value name=\"y\" type=\"4\">2</Value><Key name=\"c\"/></Key>"
               "<Key name=\"a\"><Key name=\"y\"/></Key></Registry>";
    }
    char name[16];
    std::vector<std::string> top;
    for (uint32_t i = 0;; ++i) {
        uint32_t size = sizeof name;
        if (KVRegEnumKey(KV_HKEY_CURRENT_USER, i, name, &size) != KV_REG_SUCCESS)
            break;
        top.push_back(name);
    }
    EXPECT_EQ(top, (std::vector<std::string>{"A", "b"}));
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "B", &key), KV_REG_SUCCESS);
    uint32_t n = 0;
    EXPECT_EQ(KVRegQueryDWORD(key, "x", n), KV_REG_SUCCESS);
    EXPECT_EQ(KVRegQueryDWORD(key, "y", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 2u);
    KVRegCloseKey(key);
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "a\\y", &key), KV_REG_SUCCESS);
    KVRegCloseKey(key);
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "a\\z", &key), KV_REG_SUCCESS);
    KVRegCloseKey(key);
}

TEST_F(Registry, AHiveWithBytesXMLCannotCarryIsReadByteForByte) {
    // As earlier versions of the store wrote such values and names: raw.
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    {
        std::ofstream out(file, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Registry>\n"
               "\t<Key name=\"T\">\n"
               "\t\t<Value name=\"Keep\" type=\"4\">42</Value>\n"
               "\t\t<Value name=\"Bad\" type=\"1\">\xC0\x80 caf\xC3\xA9&#13;</Value>\n"
               "\t\t<Key name=\"k\xED\xA0\x80\">\n"
               "\t\t\t<Value name=\"n\xEF\xBF\xBE\" type=\"4\">7</Value>\n"
               "\t\t</Key>\n"
               "\t</Key>\n</Registry>\n";
    }
    const auto check = [&] {
        KVHKEY key = nullptr;
        ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "T", &key), KV_REG_SUCCESS);
        uint32_t n = 0;
        EXPECT_EQ(KVRegQueryDWORD(key, "Keep", n), KV_REG_SUCCESS);
        EXPECT_EQ(n, 42u);
        std::string text;
        EXPECT_EQ(KVRegQueryString(key, "Bad", text), KV_REG_SUCCESS);
        EXPECT_EQ(text, "\xC0\x80 caf\xC3\xA9\r");
        char name[16];
        uint32_t size = sizeof name;
        ASSERT_EQ(KVRegEnumKey(key, 0, name, &size), KV_REG_SUCCESS);
        EXPECT_EQ(std::string(name, size), "k\xED\xA0\x80");
        KVRegCloseKey(key);
    };
    check();
    // A change keeps every value, and the hive stays readable.
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "T", &key), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetDWORD(key, "Later", 1), KV_REG_SUCCESS);
    KVRegCloseKey(key);
    EXPECT_FALSE(fs::exists(file + ".bad"));
    check();
}

namespace {

// The lines of the trace file (empty when there is none).
std::vector<std::string> TraceLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A hive file the store cannot use is named once, with the reason, as soon
// as it is read (not only when a change moves it aside), and never waited
// on: every query gives the failure, but the user is told once.
TEST_F(Registry, AHiveThatCannotBeReadIsNamedOnceWithItsReason) {
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string trace = root + "/trace.txt";
    const struct {
        const char* what;
        std::function<void()> make;
        long status;
        const char* reason;
    } cases[] = {
        {"larger than its bound",
         [&] {
             std::ofstream(file, std::ios::binary) << "<Registry><Value name=\"Big\" type=\"1\">" +
                                                          std::string((1 << 20) + 1, 'x') +
                                                          "</Value></Registry>\n";
         },
         KV_REG_BADDB, "is larger than 1 MB, more than a settings hive holds"},
        {"damaged", [&] { std::ofstream(file, std::ios::binary) << "<Registry><Key name=\"A\">"; },
         KV_REG_BADDB, "is not a well-formed settings hive"},
        {"a folder", [&] { fs::create_directory(file); }, KV_REG_ACCESS_DENIED,
         "is a folder, not a regular file"},
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, KV_REG_ACCESS_DENIED,
         "is a named pipe, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        fs::remove(trace);
        c.make();
        ScopedEnv traced("QUORL_TRACE", trace.c_str());
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        KVHKEY key = nullptr;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(KVRegQueryString(KV_HKEY_CURRENT_USER, "Big", text), c.status);
            EXPECT_EQ(KVRegOpenKey(KV_HKEY_CURRENT_USER, "A", &key), c.status);
        }
        EXPECT_LT(SecondsSince(start), 3.0);
        const auto lines = TraceLines(trace);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("\"" + file + "\" " + c.reason), std::string::npos) << lines[0];
        if (c.status == KV_REG_ACCESS_DENIED) {
            // Not a file the store may replace: a change is refused and the
            // object stays as it was, without a second line.
            EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_ACCESS_DENIED);
            EXPECT_FALSE(fs::is_regular_file(file));
            EXPECT_EQ(TraceLines(trace).size(), 1u);
        }
    }
}

// The hive's lock file must be a regular file: a folder or a named pipe in
// its place is refused at once, named with the reason, and nothing is
// changed; reading needs no lock and goes on.
TEST_F(Registry, ALockFileThatIsNotARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_SUCCESS);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string lock = dir + "/HKEY_CURRENT_USER.lock";
    const std::string before = Read(file);
    const std::string trace = root + "/trace.txt";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(lock); }, "is a folder, not a regular file"},
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
         "is a named pipe, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(lock);
        fs::remove(trace);
        c.make();
        ScopedEnv traced("QUORL_TRACE", trace.c_str());
        const auto start = std::chrono::steady_clock::now();
        KVHKEY key = nullptr;
        EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 2), KV_REG_ACCESS_DENIED);
        EXPECT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "New", &key), KV_REG_ACCESS_DENIED);
        EXPECT_LT(SecondsSince(start), 3.0);
        EXPECT_EQ(Read(file), before);
        const auto lines = TraceLines(trace);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("lock file \"" + lock + "\" " + c.reason), std::string::npos)
            << lines[0];
        uint32_t n = 0;
        EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
        EXPECT_EQ(n, 1u);
    }
    // Once the lock file is a file again, changes are kept.
    fs::remove_all(lock);
    EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 3), KV_REG_SUCCESS);
    EXPECT_TRUE(fs::is_regular_file(lock));
}

// A hive the store may not write is left as it is, and the user is told why
// once.
TEST_F(Registry, AHiveThatCannotBeWrittenIsNamedOnce) {
    ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_SUCCESS);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string before = Read(file);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0); // read-only to everyone
    const std::string trace = root + "/trace.txt";
    {
        ScopedEnv traced("QUORL_TRACE", trace.c_str());
        EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 2), KV_REG_WRITE_FAULT);
        EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "m", 2), KV_REG_WRITE_FAULT);
    }
    EXPECT_EQ(Read(file), before);
    const auto lines = TraceLines(trace);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"" + file + "\" cannot be written (permission denied)"),
              std::string::npos)
        << lines[0];
    uint32_t n = 0;
    EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "n", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 1u);
}

// A change that cannot be written because the folder takes no new file (the
// hive itself may be written) is named with that reason, not with a code;
// the hive stays as it was.
TEST_F(Registry, AHiveWhoseFolderCannotBeWrittenIsNamedWithTheReason) {
    ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_SUCCESS);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string before = Read(file);
    const std::string traces = root + "/traces";
    fs::create_directories(traces);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(traces.c_str(), 0777), 0);
    // The hive and its lock are the writer's own (another user's are
    // refused); the hive may not be written either, so that it is not
    // written in place.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir + "/HKEY_CURRENT_USER.lock").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0); // no new file in it for others
    const std::string trace = traces + "/trace.txt";
    const std::string folder = dir;
    const int outcome = RunWithoutPrivileges([&folder, &trace] {
        if (access(folder.c_str(), R_OK | X_OK) != 0)
            _exit(3);
        setenv("QUORL_TRACE", trace.c_str(), 1);
        return KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 2) == KV_REG_WRITE_FAULT;
    });
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    if (outcome == 3)
        GTEST_SKIP() << "the temporary folder is closed to other users";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(Read(file), before);
    EXPECT_EQ(Read(trace), "Settings store: \"" + file + "\" cannot be written: its folder \"" +
                               dir +
                               "\" takes no new file (permission denied); the change is "
                               "not kept.\n");
}

// An XDG_CONFIG_HOME the store cannot use is named, escaped, with the
// system's reason: it is no folder, or another user's link leads to it.
// Nothing is made through it.
TEST_F(Registry, AConfigFolderThatCannotBeUsedIsNamedWithTheReason) {
    unsetenv("QUORL_REGISTRY_DIR");
    const std::string plain = root + "/plain\x01" + "file";
    std::ofstream(plain) << "not a folder";
    const std::string theirs = root + "/theirs";
    fs::create_directories(root + "/elsewhere");
    fs::create_symlink(root + "/elsewhere", theirs);
    const bool linkOfAnother = geteuid() == 0 && lchown(theirs.c_str(), 65534, 65534) == 0;
    const std::string trace = root + "/trace.txt";
    const struct {
        const char* what;
        std::string config;
        std::string shown; // its control byte escaped
        const char* reason;
    } cases[] = {
        {"a regular file", plain, root + "/plain\\x01file", "not a folder"},
        {"another user's link", theirs, theirs, "permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.config == theirs && !linkOfAnother)
            continue; // only the super-user can give a link to another user
        fs::remove(trace);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.config.c_str());
        ScopedEnv traced("QUORL_TRACE", trace.c_str());
        EXPECT_EQ(KVRegistryFolder(), "");
        EXPECT_NE(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", 1), KV_REG_SUCCESS);
        const auto lines = TraceLines(trace);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Settings store: the folder \"" + c.shown +
                                "\" cannot be used for the settings (" + c.reason +
                                "); no setting can be changed.");
    }
    EXPECT_TRUE(fs::is_empty(root + "/elsewhere"));
}

// Every damaged hive is kept aside under a name of its own: one kept
// before is never replaced, and the line names the file kept.
TEST_F(Registry, EveryDamagedHiveIsKeptAside) {
    fs::create_directories(dir);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string trace = root + "/trace.txt";
    const std::string damaged[] = {"<Registry><Key name=\"first\">", "<Registry><Key",
                                   "not a hive at all"};
    const std::string kept[] = {file + ".bad", file + ".bad.2", file + ".bad.3"};
    for (std::size_t i = 0; i < std::size(damaged); ++i) {
        SCOPED_TRACE(i);
        std::ofstream(file, std::ios::binary) << damaged[i];
        fs::remove(trace);
        {
            ScopedEnv traced("QUORL_TRACE", trace.c_str());
            EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "n", uint32_t(i)), KV_REG_SUCCESS);
        }
        const std::string line = Read(trace);
        EXPECT_NE(line.find("kept aside as \"" + kept[i] + "\""), std::string::npos) << line;
        for (std::size_t j = 0; j <= i; ++j)
            EXPECT_EQ(Read(kept[j]), damaged[j]) << j;
    }
}

// A change that leaves the hive as it is writes nothing: the file is the
// same file, untouched.
TEST_F(Registry, AnUnchangedHiveIsNotWritten) {
    KVHKEY key = nullptr;
    ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software\\Quorl Audio", &key), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetDWORD(key, "n", 1), KV_REG_SUCCESS);
    ASSERT_EQ(KVRegSetString(key, "s", "text"), KV_REG_SUCCESS);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    const struct {
        const char* what;
        std::function<long()> change;
    } same[] = {
        {"the same number", [&] { return KVRegSetDWORD(key, "n", 1); }},
        {"the same text", [&] { return KVRegSetString(key, "s", "text"); }},
        {"a key that is there",
         [&] {
             KVHKEY again = nullptr;
             const long rc = KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software\\Quorl Audio", &again);
             KVRegCloseKey(again);
             return rc;
         }},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.change(), KV_REG_SUCCESS);
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    // A change is written.
    ASSERT_EQ(KVRegSetDWORD(key, "n", 2), KV_REG_SUCCESS);
    struct stat changed {};
    ASSERT_EQ(stat(file.c_str(), &changed), 0);
    EXPECT_NE(changed.st_ino, before.st_ino);
    uint32_t n = 0;
    EXPECT_EQ(KVRegQueryDWORD(key, "n", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 2u);
    KVRegCloseKey(key);
}

// A hive in a shared registry folder that another user made (or reached
// through another user's link) is neither read nor written, as its lock
// file would be refused: none of its values is taken, every change is
// refused, and the user is told once why.
TEST_F(Registry, AnotherUsersHiveIsNeitherReadNorWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only the super-user can give a file to another user here";
    fs::create_directories(dir);
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string file = dir + "/HKEY_CURRENT_USER.xml";
    const std::string planted = root + "/planted.xml";
    const std::string hive = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Registry>\n\t<Value "
                             "name=\"PopRunPath\" type=\"1\">/home/other/evil.pop</Value>\n"
                             "</Registry>\n";
    const std::string trace = root + "/trace.txt";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"another user's file",
         [&] {
             std::ofstream(file, std::ios::binary) << hive;
             ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
         },
         "\"" + file + "\" is another user's file"},
        {"another user's link to a file of the user's",
         [&] {
             std::ofstream(planted, std::ios::binary) << hive;
             ASSERT_EQ(symlink(planted.c_str(), file.c_str()), 0);
             ASSERT_EQ(lchown(file.c_str(), 65534, 65534), 0);
         },
         "\"" + file + "\" is reached through \"" + file + "\", a link of another user's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        fs::remove(trace);
        c.make();
        const std::string before = Read(file);
        ScopedEnv traced("QUORL_TRACE", trace.c_str());
        std::string text;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(KVRegQueryString(KV_HKEY_CURRENT_USER, "PopRunPath", text),
                      KV_REG_ACCESS_DENIED);
        EXPECT_EQ(text, "");
        EXPECT_NE(KVRegSetString(KV_HKEY_CURRENT_USER, "PopRunPath", "/mine.pop"), KV_REG_SUCCESS);
        EXPECT_EQ(Read(file), before);
        const auto lines = TraceLines(trace);
        ASSERT_EQ(lines.size(), 1u) << Read(trace);
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
}

// Within a batch the hive is looked at once: its reads see one state of
// the hive, and the batch's own changes. Another process's save made
// meanwhile is seen by the next batch, and by a read outside any batch.
TEST_F(Registry, ABatchReadsOneStateOfTheHiveAndTheNextBatchSeesOtherProcessesSaves) {
    ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "v", 1), KV_REG_SUCCESS);
    const auto otherProcessSets = [](uint32_t value) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "v", value) == KV_REG_SUCCESS ? 0 : 1);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    uint32_t n = 0;
    {
        const KVRegBatch batch;
        ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v", n), KV_REG_SUCCESS);
        EXPECT_EQ(n, 1u);
        otherProcessSets(2);
        ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v", n), KV_REG_SUCCESS);
        EXPECT_EQ(n, 1u) << "one state of the hive through the batch";
        {
            const KVRegBatch inner; // a nested batch's end is not the batch's
        }
        ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v", n), KV_REG_SUCCESS);
        EXPECT_EQ(n, 1u);
    }
    for (const uint32_t next : {3u, 4u}) {
        {
            const KVRegBatch batch;
            ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v", n), KV_REG_SUCCESS);
            EXPECT_EQ(n, next - 1) << "the next batch sees the other process's save";
            // A change in the batch is read back in it, and kept.
            ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "mine", next), KV_REG_SUCCESS);
            ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "mine", n), KV_REG_SUCCESS);
            EXPECT_EQ(n, next);
            ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v", n), KV_REG_SUCCESS);
            EXPECT_EQ(n, next - 1) << "the other process's value is kept by the change";
        }
        otherProcessSets(next);
        ASSERT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "v", n), KV_REG_SUCCESS);
        EXPECT_EQ(n, next) << "a read outside a batch sees it at once";
    }
}

// A batch of keys takes the hive's lock once and reads the hive at most
// once; outside a batch, a hive that did not change is not read again
// however many keys are read.
TEST_F(Registry, ABatchTakesTheLockOnceAndAnUnchangedHiveIsReadOnce) {
    ASSERT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "first", 1), KV_REG_SUCCESS);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_OPEN), 0);
    // Opens of each name in the folder since the last call.
    const auto opens = [watch] {
        std::map<std::string, int> count;
        alignas(inotify_event) char events[1 << 16];
        ssize_t n;
        while ((n = read(watch, events, sizeof events)) > 0)
            for (char* p = events; p < events + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0)
                    ++count[e->name];
                p += sizeof(inotify_event) + e->len;
            }
        return count;
    };
    {
        const KVRegBatch batch;
        KVHKEY key = nullptr;
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(KVRegCreateKey(KV_HKEY_CURRENT_USER, "Software\\Quorl", &key),
                      KV_REG_SUCCESS);
            EXPECT_EQ(KVRegSetDWORD(key, ("n" + std::to_string(i)).c_str(), 7), KV_REG_SUCCESS);
            EXPECT_EQ(KVRegSetDWORD(key, "same", 7), KV_REG_SUCCESS);
            KVRegCloseKey(key);
        }
    }
    auto count = opens();
    EXPECT_EQ(count["HKEY_CURRENT_USER.lock"], 1);
    EXPECT_LE(count["HKEY_CURRENT_USER.xml"], 1);
    uint32_t n = 0;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "first", n), KV_REG_SUCCESS);
    count = opens();
    EXPECT_EQ(count["HKEY_CURRENT_USER.lock"], 0);
    EXPECT_EQ(count["HKEY_CURRENT_USER.xml"], 0);
    // Another process's save is seen at the next read and kept by the next
    // change.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "other", 9) == KV_REG_SUCCESS ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(KVRegQueryDWORD(KV_HKEY_CURRENT_USER, "other", n), KV_REG_SUCCESS);
    EXPECT_EQ(n, 9u);
    {
        const KVRegBatch batch;
        EXPECT_EQ(KVRegSetDWORD(KV_HKEY_CURRENT_USER, "mine", 1), KV_REG_SUCCESS);
    }
    EXPECT_NE(Read(dir + "/HKEY_CURRENT_USER.xml").find("\"other\""), std::string::npos);
    close(watch);
}
