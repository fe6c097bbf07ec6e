#include "foundation/KUUtils.h"
#include "loggerui/ScriptFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace loggerui;

namespace {

class ScriptFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "scriptsXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        settings = (dir / "Rigwell.ini").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    std::string settings;
};

TEST(ScriptText, ActionsSlaveIdsAndComments) {
    EXPECT_EQ(ActionNumber(L"wRiTe"), 1);
    EXPECT_EQ(ActionNumber(L"Delay"), 3);
    EXPECT_EQ(ActionNumber(L"Wait"), 0);
    EXPECT_EQ(ActionName(2), L"Read");
    EXPECT_EQ(ActionName(0), L"UNKNOWN");
    const struct {
        const wchar_t* text;
        uint8_t id;
    } ids[] = {{L"0x73", 0x73}, {L"115", 115}, {L"-1", 0xFF},   {L"12x", 12},
               {L"x12", 0},     {L"101b", 5},  {L"0x1FF", 0xFF}};
    for (const auto& c : ids)
        EXPECT_EQ(ParseSlaveId(c.text), c.id);
    EXPECT_EQ(CommentFromSource(L"  // a // b"), L"a  b");
    EXPECT_EQ(CommentFromSource(L"\t//x"), L"\tx");
    EXPECT_EQ(CommentFromSource(L"Setup\t"), L"Setup\t");
}

TEST(ScriptText, ReadsWhatItWritesAndSkipsMalformedLines) {
    const std::string text = "1\twrite\t1\t0x73\t3\t0x00, 0xA5, 0x00\t//Setup\t\r\n"
                             "2\tRead\t1\t0x73\t3\t0 //five tabs only\n"
                             "3\tJump\t1\t0x73\t3\t0\t//unknown\t\n"
                             "4\tDelay\t1\t\t1\t100\tafter\tsixth\n";
    const ScriptTable rows = ParseScriptText(text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (ScriptRow{L"", L"write", L"1", L"0x73", L"3", L"0x00, 0xA5, 0x00", L"Setup\t"}));
    EXPECT_EQ(rows[1], (ScriptRow{L"", L"Delay", L"1", L"", L"1", L"100", L"after\tsixth"}));
    // Written again: every cell trimmed and followed by a TAB.
    EXPECT_EQ(ScriptText(rows), "\twrite\t1\t0x73\t3\t0x00, 0xA5, 0x00\t//Setup\t\r\n"
                                "\tDelay\t1\t\t1\t100\t//after\tsixth\t\r\n");
    EXPECT_EQ(ScriptText({}), "");
    // 8-bit text: UTF-8, and Latin-1 where it is no UTF-8.
    const ScriptTable accents = ParseScriptText("\tRead\t1\t0x73\t1\t0\t//caf\xC3\xA9 caf\xE9\t\n");
    ASSERT_EQ(accents.size(), 1u);
    EXPECT_EQ(accents[0][6], L"caf\u00E9 caf\u00E9\t");
}

TEST(ScriptText, CommandTablesFromCSource) {
    const std::string text = "const unsigned char preset[] = {\n"
                             "    0x00, 0xA5, 0x00, // start\n"
                             "    0x00, 165, 0x00, // decimal\n"
                             "    0x00, 0xC5, 0x00,\n"
                             "    0x01, 0x02\n"
                             "};\n";
    const ScriptTable rows = ParseCTableText(text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (ScriptRow{L"", L"Write", L"1", L"0x73", L"3", L"    0x00, 0xA5, 0x00", L"start"}));
    EXPECT_EQ(rows[1][5], L"    0x00, 0xC5, 0x00");
    EXPECT_EQ(rows[1][6], L"");
}

TEST_F(ScriptFolder, FilesRoundTripAndBecomeRecent) {
    ScriptFiles files(settings);
    ScriptTable rows{{L"1", L" Write ", L"1", L"0x73", L"3", L"0x00, 0xA5, 0x00", L" Setup "}};
    ASSERT_TRUE(files.WriteScriptFile(rows, Path("a.tqs")));
    EXPECT_EQ(Read("a.tqs"), "1\tWrite\t1\t0x73\t3\t0x00, 0xA5, 0x00\t//Setup\t\r\n");
    ScriptTable back{{L"stale"}};
    ASSERT_TRUE(files.ReadScriptFile(back, Path("a.tqs")));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][6], L"Setup\t");
    Write("t.c", "0x00, 0xA5, 0x00, // start\n");
    ASSERT_TRUE(files.ImportCFile(back, Path("t.c")));
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(files.RecentFiles(), (std::vector<std::string>{Path("t.c"), Path("a.tqs")}));
    // A missing file: failure, the rows emptied, the list unchanged.
    EXPECT_FALSE(files.ReadScriptFile(back, Path("missing.tqs")));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(files.ImportCFile(back, Path("missing.c")));
    EXPECT_EQ(files.LoadRecentFiles().size(), 2u);
}

TEST_F(ScriptFolder, DroppedLinksAndTheExtensionDispatch) {
    ScriptFiles files(settings);
    ASSERT_TRUE(files.WriteScriptFile({{L"1", L"Read", L"1", L"0x73", L"2", L"0, 0", L""}},
                                      Path("real.tqs")));
    fs::create_symlink(Path("real.tqs"), Path("link.TQS"));
    fs::create_symlink(Path("gone.tqs"), Path("dangling.tqs"));
    EXPECT_EQ(fs::path(ScriptFiles::ResolveDroppedPath(Path("link.TQS"))),
              fs::canonical(Path("real.tqs")));
    EXPECT_EQ(ScriptFiles::ResolveDroppedPath(Path("dangling.tqs")), Path("dangling.tqs"));
    EXPECT_EQ(ScriptFiles::ResolveDroppedPath(Path("real.tqs")), Path("real.tqs"));

    ScriptTable rows;
    EXPECT_TRUE(files.LoadByExtension(rows, Path("link.TQS")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], L"Read");
    Write("table.C", "0x00, 0xA5, 0x00, // start\n");
    EXPECT_TRUE(files.LoadByExtension(rows, Path("table.C")));
    EXPECT_EQ(rows[0][6], L"start");
    // Any other extension: nothing read, the rows kept.
    Write("notes.txt", "1\tWrite\t1\t0x73\t3\t0x00, 0xA5, 0x00\t//x\t\r\n");
    EXPECT_FALSE(files.LoadByExtension(rows, Path("notes.txt")));
    EXPECT_EQ(rows.size(), 1u);
    // A folder, or a fifo, named like a script fails like a missing file.
    fs::create_directory(Path("x.tqs"));
    ASSERT_EQ(::mkfifo(Path("y.c").c_str(), 0600), 0);
    for (const char* name : {"x.tqs", "y.c"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(files.LoadByExtension(rows, Path(name)));
        EXPECT_TRUE(rows.empty());
        rows.push_back({});
    }
}

// Runs `save` in a child process that sees `folder` mounted read-only (in
// a user namespace of its own, where it is root over its own user): the
// save fails for every user, root included. Answers the child's status: 0
// when the save failed, 1 when it succeeded, 2 when the folder could not be
// mounted read-only, 77 when the system offers no user namespaces.
int SaveOnAReadOnlyFolder(const fs::path& folder, const std::function<bool()>& save) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto write = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            out.flush();
            return static_cast<bool>(out);
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(77);
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0)
            ::_exit(2);
        ::_exit(save() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A script or table holds what a chip's set-up needs: one with more lines
// or bytes than that is refused before it is parsed, with its reason, and
// does not become a recent file.
TEST_F(ScriptFolder, AFileLargerThanAScriptIsRefusedWithItsReason) {
    ScriptFiles files(settings);
    const std::string tableLine = "0x00,0xA5,0x00,\n";
    const std::string scriptLine = "1\tWrite\t1\t0x73\t3\t0x00\t//x\t\r\n";
    std::string table, script;
    for (size_t i = 0; i < ScriptFiles::kMaxScriptLines; ++i) {
        table += tableLine;
        script += scriptLine;
    }
    const struct {
        std::string name, text;
        const char* reason; // null: read
        size_t rows;
    } cases[] = {
        {"full.c", table, nullptr, ScriptFiles::kMaxScriptLines},
        {"full.tqs", script, nullptr, ScriptFiles::kMaxScriptLines},
        {"long.c", table + "0x01,0x02,0x03,", "more than 65536 lines", 0},
        {"long.tqs", script + scriptLine, "more than 65536 lines", 0},
        {"big.c", "// " + std::string(ScriptFiles::kMaxScriptBytes, 'x'), "larger than 4 MB", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.name, c.text);
        ScriptTable rows{ScriptRow{}};
        EXPECT_EQ(files.LoadByExtension(rows, Path(c.name)), c.reason == nullptr);
        EXPECT_EQ(rows.size(), c.rows);
        if (c.reason != nullptr) {
            EXPECT_NE(files.FailureReason().find(c.reason), std::string::npos)
                << files.FailureReason();
            EXPECT_NE(files.LoadRecentFiles().front(), Path(c.name));
        }
    }
}

TEST_F(ScriptFolder, AFailedSaveLeavesTheOldFile) {
    ScriptFiles files(settings);
    // A folder that cannot exist (a file stands in its place).
    Write("plain", "x");
    EXPECT_FALSE(files.WriteScriptFile({ScriptRow{L"1", L"Write"}}, Path("plain/new.tqs")));
    EXPECT_TRUE(files.LoadRecentFiles().empty());
    // A folder the save may not write to.
    Write("keep.tqs", "old\r\n");
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entries();
    const int saved = SaveOnAReadOnlyFolder(dir, [&] {
        return files.WriteScriptFile({ScriptRow{L"1", L"Write"}}, Path("keep.tqs"));
    });
    if (saved == 77)
        GTEST_SKIP() << "no user namespaces to mount the folder read-only in";
    ASSERT_NE(saved, 2) << "the folder could not be mounted read-only in the user namespace";
    EXPECT_EQ(saved, 0) << "the save on a read-only folder was reported as done";
    EXPECT_EQ(Read("keep.tqs"), "old\r\n");
    EXPECT_EQ(entries(), before) << "the failed save left a file behind";
}

TEST_F(ScriptFolder, TheRecentFilesKeepTwelveMostRecentFirst) {
    ScriptFiles files(settings);
    for (int i = 0; i < 13; ++i)
        files.NoteRecentFile("/scripts/s" + std::to_string(i) + ".tqs");
    EXPECT_EQ(files.RecentFiles().size(), 13u); // shown until read again
    const std::vector<std::string> kept = files.LoadRecentFiles();
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.front(), "/scripts/s12.tqs");
    EXPECT_EQ(kept.back(), "/scripts/s1.tqs");
    // A path used again moves to the front.
    files.NoteRecentFile("/scripts/s5.tqs");
    EXPECT_EQ(files.LoadRecentFiles().front(), "/scripts/s5.tqs");
    EXPECT_EQ(files.LoadRecentFiles().size(), 12u);
    // A value with ";" loses the character before it and the rest.
    std::ofstream(settings, std::ios::app) << "";
    ASSERT_TRUE(files.SaveRecentFiles({"/x/a;b.tqs", "  /x/c.tqs  "}));
    EXPECT_EQ(files.LoadRecentFiles(), (std::vector<std::string>{"/x/", "/x/c.tqs"}));
}

// A recent file is its path's bytes: names that differ only in case are
// two files, and a name that is not UTF-8 is kept (and shown) by its own
// bytes, not as the text a guess at its encoding makes of it.
TEST_F(ScriptFolder, RecentFilesAreComparedAndKeptByTheirBytes) {
    ScriptFiles files(settings);
    const ScriptTable one{{L"1", L"Read", L"1", L"0x73", L"1", L"0", L"latin"}};
    ASSERT_TRUE(files.WriteScriptFile(one, Path("Song.tqs")));
    ASSERT_TRUE(files.WriteScriptFile(one, Path("song.tqs")));
    EXPECT_EQ(files.LoadRecentFiles(),
              (std::vector<std::string>{Path("song.tqs"), Path("Song.tqs")}));

    // "caf\xE9.tqs" and the UTF-8 "caf\xC3\xA9.tqs" are two files.
    const std::string latin = Path("caf\xE9.tqs");
    Write("caf\xE9.tqs", "1\tRead\t1\t0x73\t1\t0\t//latin\t\r\n");
    Write("caf\xC3\xA9.tqs", "1\tWrite\t1\t0x73\t1\t0\t//utf-8\t\r\n");
    ScriptTable rows;
    ASSERT_TRUE(files.ReadScriptFile(rows, latin));
    const std::vector<std::string> expected{latin, Path("song.tqs"), Path("Song.tqs")};
    EXPECT_EQ(files.RecentFiles(), expected);
    EXPECT_EQ(KUShownName(files.RecentFiles().front()),
              KUShownName(dir.string()) + "/caf\\xE9.tqs");
    // Read again from the settings file, the entry opens the same file.
    ASSERT_EQ(files.LoadRecentFiles(), expected);
    EXPECT_NE(Read("Rigwell.ini").find("caf\\xE9.tqs"), std::string::npos) << Read("Rigwell.ini");
    ASSERT_TRUE(files.LoadByExtension(rows, files.LoadRecentFiles().front()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], L"latin\t");
}

TEST_F(ScriptFolder, TheDefaultLineFromTheSettings) {
    ScriptFiles files(settings);
    DefaultLine line;
    files.ReadScriptSettings(line); // no file: built-in defaults, action Write
    EXPECT_EQ(line.action, 1);
    EXPECT_EQ(line.slaveIdLength, 1);
    EXPECT_EQ(line.slaveId, 0x73);
    EXPECT_EQ(line.dataLength, 3);
    EXPECT_EQ(line.data, L"0xFF");
    EXPECT_TRUE(files.RecentFiles().empty());
    for (const char* action : {"0", "7", "-2", "x"}) {
        Write("Rigwell.ini", std::string("[DefaultCmd]\nAction=") + action + "\n");
        files.ReadScriptSettings(line);
        EXPECT_EQ(line.action, 1) << action;
    }
    Write("Rigwell.ini", "[DefaultCmd]\nAction=3\nSlaveIDLength=2x\nSlaveID=-1\nDataLength=-4\n"
                         "Data=0x01, 0x02\n[MRU]\nFILE0=/a.tqs\nFILE2=/gap.tqs\n");
    files.ReadScriptSettings(line);
    EXPECT_EQ(line.action, 3);
    EXPECT_EQ(line.slaveIdLength, 2);
    EXPECT_EQ(line.slaveId, 0xFF);
    EXPECT_EQ(line.dataLength, -4);
    EXPECT_EQ(line.data, L"0x01, 0x02");
    EXPECT_EQ(files.RecentFiles(), std::vector<std::string>{"/a.tqs"});
    // Empty values keep what the line had.
    Write("Rigwell.ini", "[DefaultCmd]\nAction=2\nSlaveID=\nData=\n");
    files.ReadScriptSettings(line);
    EXPECT_EQ(line.action, 2);
    EXPECT_EQ(line.slaveId, 0xFF);
    EXPECT_EQ(line.data, L"0x01, 0x02");
}

// The file is the program's name in the user's own temporary folder, and
// is the user's alone whatever the umask.
TEST(ScriptSettings, TheFileSitsInTheUsersOwnTemporaryFolderNamedAfterTheProgram) {
    std::string pattern = (fs::temp_directory_path() / "settingsXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", (dir / "mine").c_str(), 1);
    const mode_t umask = ::umask(0);
    {
        ScriptFiles files(ScriptFiles::DefaultSettingsPath());
        EXPECT_EQ(files.SettingsPath(), (dir / "mine/loggerui_text_tests.ini").string());
        files.NoteRecentFile("/scripts/a.tqs");
    }
    ::umask(umask);
    EXPECT_EQ(fs::status(dir / "mine/loggerui_text_tests.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    if (previous)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // Without a temporary folder there is no file: the built-in defaults.
    ScriptFiles files(ScriptSettingsFile{});
    DefaultLine line;
    line.action = 3;
    files.ReadScriptSettings(line);
    EXPECT_EQ(line.action, 1);
    EXPECT_TRUE(files.RecentFiles().empty());
    fs::remove_all(dir);
}

// Runs `fn` in a child as the user 65534 (the process runs as root);
// answers its status: 0 when fn gave true.
template <typename Fn>
int AsVictim(Fn fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(30); // a child that hangs is ended
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// The victim's temporary folder has a name that is not UTF-8; another user's
// open folder bears the name that its Latin-1 reading gives, with a file in
// it where the settings would go. The settings go to the victim's own
// folder, readable by the victim alone, and the other user's file stays.
TEST(ScriptSettings, ANameThatIsNoUtf8IsTheVictimsOwnFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    std::string pattern = (fs::temp_directory_path() / "settingsXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path own = base / "caf\xE9";
    const fs::path other = base / "caf\xC3\xA9";
    fs::create_directory(own);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    fs::permissions(own, fs::perms::owner_all);
    fs::create_directory(other);
    ASSERT_EQ(::chown(other.c_str(), 1, 1), 0);
    fs::permissions(other, fs::perms::all);
    const fs::path planted = other / "loggerui_text_tests.ini";
    std::ofstream(planted) << "[MRU]\nFILE0=/planted.tqs\n";
    ASSERT_EQ(::chown(planted.c_str(), 1, 1), 0);
    fs::permissions(planted, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::group_write |
                                 fs::perms::others_read | fs::perms::others_write);

    EXPECT_EQ(AsVictim([&] {
                  ::setenv("TMPDIR", own.c_str(), 1);
                  ::unsetenv("XDG_RUNTIME_DIR");
                  ScriptFiles files(ScriptFiles::DefaultSettingsPath());
                  files.NoteRecentFile("/scripts/mine.tqs");
                  return files.SettingsPath() == (own / "loggerui_text_tests.ini").string() &&
                         files.LoadRecentFiles() == std::vector<std::string>{"/scripts/mine.tqs"};
              }),
              0);
    struct stat st {};
    ASSERT_EQ(::stat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    std::stringstream text;
    text << std::ifstream(planted).rdbuf();
    EXPECT_EQ(text.str(), "[MRU]\nFILE0=/planted.tqs\n");
    ASSERT_EQ(::stat((own / "loggerui_text_tests.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    fs::remove_all(base);
}

} // namespace
