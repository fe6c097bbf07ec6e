#include "ini/PrivateProfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kviniXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        file = (dir / "settings.ini").string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    void Write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string Read() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::wstring Get(const std::wstring& section, const std::wstring& key, std::size_t size = 520) {
        return kvini::ReadProfileString(file, section, key, L"dflt", size);
    }

    fs::path dir;
    std::string file;
};

TEST_F(Profile, ReadsValuesTrimmedUnquotedAndMatchedWithoutCase) {
    Write("; comment\n[General]\nName =  some value  \r\nQuoted=\" padded \"\nSingle='x'\n"
          "Odd=\"x'\nEmpty=\n[other]\nName=second\n[GENERAL]\nLate=ignored section\n");
    EXPECT_EQ(Get(L"general", L"NAME"), L"some value");
    EXPECT_EQ(Get(L"General", L"Quoted"), L" padded ");
    EXPECT_EQ(Get(L"General", L"Single"), L"x");
    EXPECT_EQ(Get(L"General", L"Odd"), L"\"x'");
    EXPECT_EQ(Get(L"General", L"Empty"), L"");
    EXPECT_EQ(Get(L"Other", L"name"), L"second");
    // Missing key, missing section, missing file: the default.
    EXPECT_EQ(Get(L"General", L"Nope"), L"dflt");
    EXPECT_EQ(Get(L"Nope", L"Name"), L"dflt");
    EXPECT_EQ(kvini::ReadProfileString((dir / "none.ini").string(), L"a", L"b", L"d", 520), L"d");
}

TEST_F(Profile, ReadsAreCutToTheBufferAndDecodeUtf8) {
    Write("[s]\nlong=" + std::string(600, 'x') + "\nword=caf\xC3\xA9\nlatin=caf\xE9\n");
    EXPECT_EQ(Get(L"s", L"long").size(), 519u);
    EXPECT_EQ(Get(L"s", L"long", 4), L"xxx");
    EXPECT_EQ(Get(L"s", L"word"), L"caf\u00E9");
    EXPECT_EQ(Get(L"s", L"latin"), L"caf\u00E9");
    EXPECT_EQ(Get(L"s", L"nothing", 3), L"df");
}

// Only well-formed UTF-8 is read as such; any other byte is a Latin-1
// character of its own.
TEST(ProfileText, WellFormedUtf8OrLatin1ByteByByte) {
    const struct {
        const char* bytes;
        const wchar_t* text;
    } cases[] = {
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE2\x82\xAC\xF0\x9F\x8E\xB5", L"\u20AC\U0001F3B5"},
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"\xC0\xAF", L"\u00C0\u00AF"},                     // overlong
        {"\xE0\x80\xAF", L"\u00E0\u0080\u00AF"},           // overlong
        {"\xED\xA0\x80", L"\u00ED\u00A0\u0080"},           // surrogate
        {"\xF4\x90\x80\x80", L"\u00F4\u0090\u0080\u0080"}, // above U+10FFFF
        {"\xE2\x82", L"\u00E2\u0082"},                     // cut short
        {"a\xC3", L"a\u00C3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvini::WideFromUtf8(c.bytes), c.text) << c.bytes;
}

// Text is written as UTF-8; what UTF-8 cannot hold (a lone surrogate, a
// value above U+10FFFF) is written as U+FFFD.
TEST(ProfileText, WrittenAsUtf8WithAReplacementForWhatItCannotHold) {
    const struct {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"caf\u00E9", "caf\xC3\xA9"},
        {L"\u07FF\u0800\uFFFF", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {L"\U0001F3B5\U0010FFFF", "\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF"},
        {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, "a\xEF\xBF\xBD"
                                                                 "b"},
        {std::wstring{static_cast<wchar_t>(0xDFFF)}, "\xEF\xBF\xBD"},
        {std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
        {std::wstring{static_cast<wchar_t>(-1)}, "\xEF\xBF\xBD"},
        {std::wstring(1, L'\0'), std::string(1, '\0')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvini::Utf8FromWide(c.text), c.bytes) << c.bytes;
}

TEST_F(Profile, WritesReplaceInPlaceAppendOrAddASectionKeepingOtherLines) {
    const std::string before = "; keep me  \r\n[One]\r\nA = 1\r\n  b=2\r\n\r\n[Two]\r\nC=3";
    Write(before);
    ASSERT_NE(kvini::WriteProfileString(file, L"one", L"B", L"20"), 0);
    EXPECT_EQ(Read(), "; keep me  \r\n[One]\r\nA = 1\r\nB=20\r\n\r\n[Two]\r\nC=3");
    ASSERT_NE(kvini::WriteProfileString(file, L"One", L"New", L"caf\u00E9"), 0);
    EXPECT_EQ(Read(),
              "; keep me  \r\n[One]\r\nA = 1\r\nB=20\r\nNew=caf\xC3\xA9\r\n\r\n[Two]\r\nC=3");
    ASSERT_NE(kvini::WriteProfileString(file, L"Three", L"D", L"4"), 0);
    EXPECT_EQ(Read(),
              "; keep me  \r\n[One]\r\nA = 1\r\nB=20\r\nNew=caf\xC3\xA9\r\n\r\n[Two]\r\nC=3\r\n"
              "[Three]\r\nD=4\r\n");
    EXPECT_EQ(Get(L"three", L"d"), L"4");
    EXPECT_EQ(Get(L"One", L"new"), L"caf\u00E9");
}

TEST_F(Profile, DeletingAKeyRemovesOnlyItsLine) {
    Write("[A]\nx=1\ny=2\n[B]\nx=3\n");
    EXPECT_NE(kvini::DeleteProfileKey(file, L"a", L"X"), 0);
    EXPECT_EQ(Read(), "[A]\ny=2\n[B]\nx=3\n");
    EXPECT_NE(kvini::DeleteProfileKey(file, L"A", L"missing"), 0);
    EXPECT_EQ(Read(), "[A]\ny=2\n[B]\nx=3\n");
    EXPECT_NE(kvini::DeleteProfileKey((dir / "none.ini").string(), L"A", L"x"), 0);
    EXPECT_FALSE(fs::exists(dir / "none.ini"));
}

TEST_F(Profile, AWriteCreatesTheFile) {
    ASSERT_NE(kvini::WriteProfileString(file, L"S", L"K", L"V"), 0);
    EXPECT_EQ(Read(), "[S]\nK=V\n");
}

TEST_F(Profile, AFailedWriteGivesZeroAndLeavesTheFile) {
    Write("[S]\nK=old\n");
    // Names and values that cannot be stored.
    EXPECT_EQ(kvini::WriteProfileString(file, L"", L"K", L"V"), 0);
    EXPECT_EQ(kvini::WriteProfileString(file, L"S", L"a=b", L"V"), 0);
    EXPECT_EQ(kvini::WriteProfileString(file, L"S]", L"K", L"V"), 0);
    EXPECT_EQ(kvini::WriteProfileString(file, L"S", L"K", L"two\nlines"), 0);
    // A file that may not be written, in a folder that may not be written:
    // no new file can replace the old, nor can it be written in place. Its
    // owner's rights, over which the super-user's pass, so the write is made
    // by the user "nobody", given both, when the tests run as root.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    const pid_t child = fork();
    if (child == 0) {
        alarm(30);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(file, fs::perms::owner_read);
        const bool refused = kvini::WriteProfileString(file, L"S", L"K", L"new") == 0;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(dir, fs::perms::owner_all);
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Read(), "[S]\nK=old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Profile, AReadOnlyFileIsNeitherWrittenNorReplaced) {
    Write("[S]\nK=old\nL=1\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(kvini::WriteProfileString(file, L"S", L"K", L"new"), 0);
    EXPECT_EQ(kvini::WriteProfileString(file, L"T", L"K", L"new"), 0);
    EXPECT_EQ(kvini::DeleteProfileKey(file, L"S", L"L"), 0);
    EXPECT_EQ(Read(), "[S]\nK=old\nL=1\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

} // namespace

namespace {

// Sets QUORL_TRACE (where the program's lines go) for the life of the
// object.
struct TraceTo {
    explicit TraceTo(const std::string& file) { setenv("QUORL_TRACE", file.c_str(), 1); }
    ~TraceTo() { unsetenv("QUORL_TRACE"); }
};

} // namespace

// A key (and a section) is what a line holds without its blanks: what is
// written under a name with blanks around it is found under that name.
TEST_F(Profile, NamesWithBlanksReadBackWhatWasWrittenUnderThem) {
    const struct {
        const wchar_t* section;
        const wchar_t* key;
    } names[] = {{L"s", L"key "}, {L"s", L" key"}, {L" t ", L"\tk\t"}, {L"u", L"two words "}};
    for (const auto& n : names) {
        ASSERT_NE(kvini::WriteProfileString(file, n.section, n.key, L"value"), 0) << n.key;
        EXPECT_EQ(Get(n.section, n.key), L"value") << n.key;
        ASSERT_NE(kvini::WriteProfileString(file, n.section, n.key, L"again"), 0) << n.key;
        EXPECT_EQ(Get(n.section, n.key), L"again") << n.key;
        EXPECT_NE(kvini::DeleteProfileKey(file, n.section, n.key), 0) << n.key;
        EXPECT_EQ(Get(n.section, n.key), L"dflt") << n.key;
    }
    EXPECT_EQ(Read(), "[s]\n[t]\n[u]\n");
}

// A profile file holds a few short values and a dozen paths: one larger
// than 256 KB is no such file. It is neither read nor written, and one line
// names it and why; a file at the bound is read and written.
TEST_F(Profile, AFileLargerThanTheBoundIsNeitherReadNorChanged) {
    const std::size_t bound = 256 * 1024;
    const std::string head = "[s]\nk=v\n";
    const std::string trace = (dir / "trace.txt").string();
    const struct {
        std::string text;
        bool used;
    } cases[] = {
        {head + std::string(bound - head.size(), '\n'), true},
        {head + std::string(bound - head.size() + 1, '\n'), false},
        {head + std::string(16 << 20, '\n'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        Write(c.text);
        fs::remove(trace);
        {
            TraceTo traced(trace);
            EXPECT_EQ(Get(L"s", L"k"), c.used ? L"v" : L"dflt");
            EXPECT_EQ(kvini::DeleteProfileKey(file, L"s", L"k") != 0, c.used);
            EXPECT_EQ(kvini::WriteProfileString(file, L"s", L"n", L"1") != 0, c.used);
            // A file the write would take past the bound is not written.
            EXPECT_EQ(kvini::WriteProfileString(file, L"s", L"n", L"12"), 0);
        }
        std::ifstream lines(trace);
        std::string line;
        std::getline(lines, line);
        if (c.used) {
            EXPECT_EQ(Get(L"s", L"n"), L"1");
            EXPECT_EQ(line, "Settings file \"" + file +
                                "\" would be larger than 256 KB, more than a settings file "
                                "holds; the change is not kept.");
        } else {
            EXPECT_EQ(fs::file_size(file), c.text.size()); // left as it was
            EXPECT_EQ(line, "Settings file \"" + file +
                                "\" is larger than 256 KB, more than a settings file holds; it "
                                "is neither read nor changed.");
        }
    }
}

// A UTF-8 byte-order mark at the start of the file is no part of its first
// line: the section it starts is found, and a write keeps the mark.
TEST_F(Profile, AByteOrderMarkAtTheStartIsSkipped) {
    Write("\xEF\xBB\xBF[S]\r\nK=v\r\n");
    EXPECT_EQ(Get(L"S", L"K"), L"v");
    ASSERT_NE(kvini::WriteProfileString(file, L"S", L"L", L"w"), 0);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF[S]\r\nK=v\r\nL=w\r\n");
}

// A write the system refuses is named once, with the system's reason, and
// the file stays as it was.
TEST_F(Profile, ARefusedWriteIsSaidOnceWithItsReason) {
    Write("[S]\nK=old\n");
    fs::permissions(file, fs::perms::owner_read);
    const std::string trace = (dir / "trace.txt").string();
    {
        TraceTo traced(trace);
        EXPECT_EQ(kvini::WriteProfileString(file, L"S", L"K", L"new"), 0);
        EXPECT_EQ(kvini::WriteProfileString(file, L"S", L"K", L"new"), 0);
        EXPECT_EQ(kvini::DeleteProfileKey(file, L"S", L"K"), 0);
    }
    std::ifstream in(trace);
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "Settings file \"" + file +
                               "\" cannot be written (permission denied); the change is not "
                               "kept.\n");
    EXPECT_EQ(Read(), "[S]\nK=old\n");
}

// A file that cannot be used, read from two threads at once (the plug-in's
// threads and the GUI thread read their settings): each read gives the
// default, and the file is named once, not once a thread.
TEST_F(Profile, AnUnusableFileReadFromTwoThreadsIsSaidOnce) {
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); // a folder where the file should be
    const std::string trace = (dir / "trace.txt").string();
    {
        TraceTo traced(trace);
        std::latch start(2);
        auto reader = [&] {
            start.arrive_and_wait();
            for (int i = 0; i < 100; ++i)
                EXPECT_EQ(Get(L"S", L"K"), L"dflt");
        };
        std::thread other(reader);
        reader();
        other.join();
    }
    std::ifstream in(trace);
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "Settings file \"" + file +
                               "\" is a folder, not a file; it is neither read nor changed.\n");
}

// A file in a folder held open: its name is bytes (not UTF-8 here), and a
// new one is the user's alone whatever the umask.
TEST_F(Profile, AFileInAFolderHeldOpenIsTheUsersAlone) {
    const std::string folder = (dir / "caf\xE9").string();
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const mode_t mask = ::umask(0);
    EXPECT_NE(kvini::WriteProfileStringAt(fd, "enc.ini", L"S", L"K", L"v"), 0);
    ::umask(mask);
    EXPECT_EQ(kvini::ReadProfileStringAt(fd, "enc.ini", L"S", L"K", L"dflt", 16), L"v");
    EXPECT_NE(kvini::DeleteProfileKeyAt(fd, "enc.ini", L"S", L"K"), 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/enc.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(dir / "caf\xC3\xA9"));
    // One left readable by others (by an earlier version) becomes the
    // user's alone at the next write.
    ASSERT_EQ(::chmod((folder + "/enc.ini").c_str(), 0644), 0);
    EXPECT_NE(kvini::WriteProfileStringAt(fd, "enc.ini", L"S", L"K", L"w"), 0);
    ASSERT_EQ(::stat((folder + "/enc.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::close(fd);
}
