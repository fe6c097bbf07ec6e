// The cancellation test's rendered file, written by a real run of the
// program: where it may go, what it never replaces, and the system's own
// words when it cannot be written.
#include "HostTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

const std::string kFolder = KV_PLUGIN_FOLDER;
constexpr uid_t kVictim = 65534;
constexpr uid_t kOtherUser = 1;

ProcessResult Rigwell(const std::vector<std::string>& arguments) {
    return RunProcess(RIGWELL_PATH, arguments, "", std::chrono::seconds(60));
}

// The cancellation test of `in` against itself, its output in `folder`.
std::vector<std::string> Render(const std::string& in, const std::string& folder) {
    return {"-c", "-s", "-n", "PQ5S", "-p", kFolder, "-f", in, "-r", in, "-o", folder};
}

class RenderOutput : public testing::Test {
protected:
    ScratchHome home;
};

// Every name the system takes is written: the temporary file beside it does
// not make the name longer than the system allows.
TEST_F(RenderOutput, NamesUpToTheSystemsLimitAreWritten) {
    const std::string in = home.File("in.wav");
    MakeWav(in, 1000);
    const std::string out = home.scratch.MakeFolder("out");
    const std::string ending = "_PQ5S.wav";
    for (const size_t length : {size_t(245), size_t(250), size_t(255)}) {
        const std::string base(length - ending.size(), 'i');
        const std::string input = home.File(base + ".wav");
        fs::copy_file(in, input, fs::copy_options::overwrite_existing);
        const ProcessResult result = Rigwell(Render(input, out));
        EXPECT_EQ(result.exitStatus, 0) << length << result.err;
        EXPECT_EQ(result.err, "") << length;
        EXPECT_TRUE(fs::exists(out + "/" + base + ending)) << length;
    }
    // Nothing is left beside them.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out))
        ++files;
    EXPECT_EQ(files, 3u);
}

// A name that is not UTF-8 is opened and written by its own bytes, and
// shown escaped where a line names it.
TEST_F(RenderOutput, ANameThatIsNotUtf8IsUsedByItsBytesAndShownEscaped) {
    const std::string out = home.scratch.MakeFolder("caf\xE9");
    const std::string in = home.File("caf\xE9.wav");
    MakeWav(in, 1000);
    const ProcessResult written = Rigwell(Render(in, out));
    EXPECT_EQ(written.exitStatus, 0) << written.err;
    EXPECT_TRUE(fs::exists(out + "/caf\xE9_PQ5S.wav"));
    const std::string text = home.File("b\xE4"
                                       "d.wav");
    WriteText(text, "not audio at all\n");
    const ProcessResult refused = Rigwell(Render(text, out));
    EXPECT_NE(refused.exitStatus, 0);
    EXPECT_EQ(refused.err, "rigwell: " + home.File("b\\xE4d.wav") + ": not a WAV file\n");
}

// A folder that takes no file, or no more bytes, is named with the
// system's reason, and the file the user had there stays as it was.
TEST_F(RenderOutput, AFolderThatCannotTakeTheFileIsNamedInTheSystemsWords) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    // 200,000 frames of 16-bit stereo: 800 KB, more than the small folder
    // holds.
    const std::string in = home.File("in.wav");
    MakeWav(in, 200000);
    struct Case {
        const char* name;
        const char* options;
        bool readOnly;
        std::string reason;
    };
    const Case cases[] = {
        {"read-only", "size=4m", true, "read-only file system"},
        {"full", "size=256k", false, "no space left on the device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mount mount(home.File(c.name), c.options);
        ASSERT_TRUE(mount.mounted) << std::strerror(errno);
        const std::string earlier = mount.where + "/in_PQ5S.wav";
        WriteText(earlier, "an earlier render");
        if (c.readOnly) {
            ASSERT_TRUE(mount.MakeReadOnly()) << std::strerror(errno);
        }
        const ProcessResult result = Rigwell(Render(in, mount.where));
        EXPECT_NE(result.exitStatus, 0);
        // A read-only file system takes no new file at all: its folder is
        // named.
        const std::string where =
            c.readOnly ? ": its folder \"" + mount.where + "\" takes no new file" : "";
        EXPECT_EQ(result.err,
                  "rigwell: " + earlier + ": cannot be written" + where + " (" + c.reason + ")\n");
        EXPECT_EQ(result.out.find("*** OK"), std::string::npos) << result.out;
        EXPECT_EQ(ReadText(earlier), "an earlier render");
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mount.where))
            ++files;
        EXPECT_EQ(files, 1u) << "a temporary file was left behind";
    }
}

// A folder everyone may write in (with the sticky bit, as /tmp): another
// user's link there, named as the output file, leads to the victim's own
// file. The run as the victim refuses it and leaves the file as it was.
TEST_F(RenderOutput, AnotherUsersLinkInASharedFolderIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a second user needs root";
    // The victim's own folder, input and file.
    const std::string own = home.scratch.MakeFolder("victim");
    const std::string in = own + "/in.wav";
    MakeWav(in, 1000);
    const std::string precious = own + "/precious.wav";
    WriteText(precious, "the victim's own file");
    // The run as the victim reads and writes its home like its own.
    for (const auto& entry : fs::recursive_directory_iterator(home.scratch.path))
        ASSERT_EQ(lchown(entry.path().c_str(), kVictim, kVictim), 0) << entry.path();
    ASSERT_EQ(chown(home.scratch.path.c_str(), kVictim, kVictim), 0);
    // The shared folder and the other user's link in it.
    const std::string shared = home.scratch.MakeFolder("shared");
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
    const std::string planted = shared + "/in_PQ5S.wav";
    ASSERT_EQ(symlink(precious.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), kOtherUser, kOtherUser), 0);

    std::vector<std::string> words = {"--reuid=" + std::to_string(kVictim),
                                      "--regid=" + std::to_string(kVictim), "--clear-groups",
                                      RIGWELL_PATH};
    for (const std::string& word : Render(in, shared))
        words.push_back(word);
    const ProcessResult result =
        RunProcess("/usr/bin/setpriv", words, "", std::chrono::seconds(60));
    EXPECT_NE(result.exitStatus, 0) << result.out;
    EXPECT_EQ(result.err, "rigwell: " + planted + ": cannot be written (permission denied)\n");
    EXPECT_EQ(result.out.find("*** OK"), std::string::npos) << result.out;
    EXPECT_EQ(ReadText(precious), "the victim's own file");
    EXPECT_TRUE(fs::is_symlink(planted));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(own))
        ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left beside the victim's file";
}

} // namespace
