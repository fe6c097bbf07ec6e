// User presets: real files in the user presets folder under
// $XDG_CONFIG_HOME, saved, listed, loaded and deleted through the preset
// menus; damaged and foreign files are refused and lose nothing.
#include "TestXML.h"
#include "foundation/KCStFile.h"
#include "foundation/KUUtils.h"
#include "foundation/kvFMDialogs.h"
#include "guilib/Algorithm.h"
#include "guilib/MenuEx.h"
#include "guilib/MessageService.h"
#include "guilib/Presets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Rejects saving a preset named "Locked" and lists no preset named "Hidden";
// names a folder of dynamic factory presets when one is set.
class FilteringAlg : public cALGORITHM {
public:
    FilteringAlg() : cALGORITHM(nullptr, nullptr) {}
    long
    GetPluginDynamicFactoryPresetsDirectories(std::vector<KCDynamicFactoryPreset>& out) override {
        if (dynamicFolder.empty())
            return -1;
        out.push_back({kvFM::KCStPath(dynamicFolder), "Rooms"});
        return 0;
    }
    std::string dynamicFolder;
    EReplyFromPresetFilter QueryPresetFilterSelf(EQueryPresetFilter query, std::string* name,
                                                 CPresetInfo*, long) override {
        if ((query == eQueryPresetFilterSave && name && *name == "Locked") ||
            (query == eQueryPresetFilterShow && name && *name == "Hidden"))
            return eReplyFromPresetFilterReject;
        return eReplyFromPresetFilterAccept;
    }
    // The messages the plug-in heard; it shows them itself while
    // `showsMessages`.
    bool showsMessages = false;
    std::vector<std::string> messages;

protected:
    long DisplayMessageSelf(const std::string& text) override {
        messages.push_back(text);
        return showsMessages ? 1 : 0;
    }
};

// Questions answered in turn (text questions with the texts given, "" for
// Cancel; yes/no questions with the answers given) while it lives, each
// noted as caption and text (a text question with the text it proposed).
class AnsweredBoxes {
public:
    explicit AnsweredBoxes(std::vector<int> answers, std::vector<std::string> texts = {})
        : answers_(std::move(answers)), texts_(std::move(texts)) {
        oldShow_ = KMMessageService::SetHandler(
            [this](const std::string& text, const std::string& caption, KMMessageService::Kind) {
                asked.push_back(caption + ": " + text);
                if (answers_.empty())
                    return static_cast<int>(KMMessageService::kNo);
                const int a = answers_.front();
                answers_.erase(answers_.begin());
                return a;
            });
        oldText_ = KMMessageService::SetTextHandler(
            [this](const std::string& prompt, const std::string& caption, std::string& text) {
                asked.push_back(caption + ": " + prompt + " [" + text + "]");
                if (texts_.empty() || texts_.front().empty()) {
                    if (!texts_.empty())
                        texts_.erase(texts_.begin());
                    return false;
                }
                text = texts_.front();
                texts_.erase(texts_.begin());
                return true;
            });
    }
    ~AnsweredBoxes() {
        KMMessageService::SetHandler(oldShow_);
        KMMessageService::SetTextHandler(oldText_);
    }
    std::vector<std::string> asked;

private:
    std::vector<int> answers_;
    std::vector<std::string> texts_;
    KMMessageService::Handler oldShow_;
    KMMessageService::TextHandler oldText_;
};

// The message boxes shown while it lives: caption, then text. Questions
// (a delete's) are answered Yes and not noted.
class ShownMessages {
public:
    ShownMessages() {
        old_ =
            KMMessageService::SetHandler([this](const std::string& text, const std::string& caption,
                                                KMMessageService::Kind kind) {
                if (kind == KMMessageService::kYesNo)
                    return static_cast<int>(KMMessageService::kYes);
                shown.push_back(caption + ": " + text);
                return static_cast<int>(KMMessageService::kOK);
            });
    }
    ~ShownMessages() { KMMessageService::SetHandler(old_); }
    std::vector<std::string> shown;

private:
    KMMessageService::Handler old_;
};

class UserPresets : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        root = fs::path(tmp ? tmp : "/tmp") /
               ("guilib-presets-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        oldConfig = old ? old : "";
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        Prepare(alg);
        // A user who takes the proposed name and answers Yes, unless a
        // test asks otherwise.
        oldText_ = KMMessageService::SetTextHandler(
            [](const std::string&, const std::string&, std::string&) { return true; });
        oldShow_ = KMMessageService::SetHandler(
            [](const std::string&, const std::string&, KMMessageService::Kind kind) {
                return static_cast<int>(kind == KMMessageService::kYesNo ? KMMessageService::kYes
                                                                         : KMMessageService::kOK);
            });
    }
    // The algorithm's parameters (gain, a switch, a switch that is not
    // saved) and its plug-in name.
    static void Prepare(FilteringAlg& alg) {
        ASSERT_EQ(alg.FinishCreate(), 0);
        ASSERT_EQ(ReadParameterList(testxml::Parse(R"(<Parameter_List>
 <Parameter Name="GAIN"><Scale><Minimum>-12</Minimum><Maximum>12</Maximum><Resolution>0.5</Resolution>
  <ScaleType>linear</ScaleType></Scale><InitialValue Type="RealWorld">0</InitialValue></Parameter>
 <Parameter Name="ON"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>2</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">0</InitialValue></Parameter>
 <Parameter Name="LINK"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>2</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">0</InitialValue>
  <Flags><NotSavable/></Flags></Parameter>
</Parameter_List>)"),
                                    *alg.GetParamVector()),
                  0);
        alg.GetPresetsManager()->SetPluginName("TestPlug");
    }
    void TearDown() override {
        KMMessageService::SetTextHandler(oldText_);
        KMMessageService::SetHandler(oldShow_);
        kvFM::SetDialogService(nullptr);
        KCMenuEx::SetChooser(nullptr);
        if (oldConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        fs::remove_all(root);
    }
    CPresetsManager& Presets() { return *alg.GetPresetsManager(); }
    fs::path Folder() const { return root / "Quorl Audio" / "Presets" / "TestPlug"; }
    void Set(double gain, double on, double link) {
        alg.SetParamState(0, alg.GetParamVector()->at(0).RealWorldToState(gain));
        alg.SetParamState(1, on);
        alg.SetParamState(2, link);
    }
    double RealWorld(size_t p) { return alg.GetParamVector()->at(p).realWorld[0]; }
    // The names of the presets the user presets file holds.
    std::vector<std::string> NamesInFile() {
        FilteringAlg reader;
        Prepare(reader);
        const fs::path file = Folder() / "User Presets.xml";
        EXPECT_EQ(reader.GetPresetsManager()->UserPresetFile_Open(CPublicAlg(&reader),
                                                                  kvFM::KCStPath(file.string())),
                  0);
        std::vector<std::string> names;
        for (const auto& p : reader.GetPresetsManager()->UserPresets())
            names.push_back(p->GetPresetName());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Saves `each` presets named `parentWho` and a number here while a child
    // process (once `prepare` answered true) saves as many named
    // `childWho` and a number: every save of both succeeds.
    void SaveFromTwoProcesses(
        int each, const std::string& parentWho, const std::string& childWho,
        const std::function<bool()>& prepare = [] { return true; }) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(120);
            if (!prepare())
                ::_exit(2);
        }
        const std::string who = child == 0 ? childWho : parentWho;
        int failures = 0;
        for (int i = 0; i < each; ++i)
            failures += Presets().SaveUserPreset(CPublicAlg(&alg), who + std::to_string(i)) != 0;
        if (child == 0)
            ::_exit(failures == 0 ? 0 : 1);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(failures, 0);
    }
    static std::string Read(const fs::path& p) {
        std::string text;
        kvFM::ReadRegularFile(p.string(), text);
        return text;
    }
    // Opens the load menu and picks the item whose title is `title`;
    // returns the titles shown.
    std::vector<std::string> PickFromLoadMenu(const std::string& title) {
        std::vector<std::string> titles;
        KCMenuEx::SetChooser([&](const KCMenuEx& menu) {
            long chosen = -1;
            for (const KCMenuEx::Item& item : menu.GetItems()) {
                titles.push_back(item.title);
                if (item.title == title && !item.disabled && chosen < 0)
                    chosen = item.command;
            }
            return chosen;
        });
        Presets().LoadPresetMenu(CPublicAlg(&alg), KCPoint<short>(0, 0));
        return titles;
    }

    fs::path root;
    std::string oldConfig;
    FilteringAlg alg;
    KMMessageService::TextHandler oldText_;
    KMMessageService::Handler oldShow_;
};

// A value is written as the shortest text of its double; reading that text
// gives the same double, so a preset saved again is the same text (the
// values used to drift by a last digit on each load and save).
TEST(PresetValues, TheTextOfAValueReadsBackAsTheSameDouble) {
    const double values[] = {1.4142135623773093,
                             1.4142135623730951,
                             0.1,
                             -10.4,
                             -1.4142135623773093,
                             -2.2250738585072014e-308,
                             3.0000000000000004,
                             123456.78901234567,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             5e-324};
    std::string words;
    for (double v : values) {
        char buffer[64];
        words += std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr) + " ";
    }
    const std::string text = "<PresetXMLTree version=\"1\"><Preset Name=\"P\"><PresetData "
                             "Setup=\"CURRENT\"><Parameters Type=\"RealWorld\">" +
                             words + "</Parameters></PresetData></Preset></PresetXMLTree>";
    std::vector<std::unique_ptr<CPresetInfo>> read;
    ASSERT_EQ(ReadFactoryPresets(testxml::Parse(text), read), 0);
    ASSERT_EQ(read.size(), 1u);
    const sPresetData& data = *read[0]->GetPresetDataVec()->front();
    ASSERT_EQ(data.parameterValues.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(data.parameterValues[i], values[i]) << words;
    // Texts no writer makes still read as before.
    read.clear();
    ASSERT_EQ(
        ReadFactoryPresets(testxml::Parse("<PresetXMLTree version=\"1\"><Preset Name=\"P\">"
                                          "<PresetData Setup=\"CURRENT\"><Parameters "
                                          "Type=\"RealWorld\">+2 1.5x abc 1e999 +-2</Parameters>"
                                          "</PresetData></Preset></PresetXMLTree>"),
                           read),
        0);
    const sPresetData& odd = *read[0]->GetPresetDataVec()->front();
    ASSERT_EQ(odd.parameterValues.size(), 5u);
    EXPECT_EQ(odd.parameterValues[0], 2.0);
    EXPECT_EQ(odd.parameterValues[1], 1.5);
    EXPECT_EQ(odd.parameterValues[2], 0.0);
    EXPECT_EQ(odd.parameterValues[3], KUAtof("1e999"));
    EXPECT_EQ(odd.parameterValues[4], 0.0);
    EXPECT_FALSE(std::signbit(odd.parameterValues[4]));
}

TEST_F(UserPresets, SaveListLoadAndDeleteThroughTheFileAndTheMenus) {
    Set(6, 1, 1);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Mine"), 0);
    Set(-3, 0, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Mine"), 0);
    const fs::path file = Folder() / "User Presets.xml";
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string text = Read(file);
    EXPECT_NE(text.find("Name=\"Mine 2\""), std::string::npos) << text;
    EXPECT_NE(text.find("<PluginName>TestPlug</PluginName>"), std::string::npos);
    EXPECT_NE(text.find(">6 1 *<"), std::string::npos) << text; // not savable: left out

    // Opened again, the file's presets are listed in the load menu.
    alg.GetPresetsManager()->UserPresetFile_Open(CPublicAlg(&alg), kvFM::KCStPath(file.string()));
    Set(0, 0, 1);
    const std::vector<std::string> titles = PickFromLoadMenu("Mine");
    EXPECT_EQ(RealWorld(0), 6.0);
    EXPECT_EQ(RealWorld(1), 1.0);
    EXPECT_EQ(RealWorld(2), 1.0); // a value the preset leaves out stays
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Mine 2"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Open User Presets File..."), titles.end());

    // Deleting from the delete list rewrites the file.
    KCMenuEx::SetChooser([](const KCMenuEx&) {
        return static_cast<long>(CPresetsManager::kCmdDeleteBase); // the first user preset
    });
    Presets().LoadPresetMenu(CPublicAlg(&alg), KCPoint<short>(0, 0));
    ASSERT_EQ(Presets().UserPresets().size(), 1u);
    EXPECT_EQ(Presets().UserPresets().front()->GetPresetName(), "Mine 2");
    EXPECT_EQ(Read(file).find("Name=\"Mine\""), std::string::npos);
}

TEST_F(UserPresets, DamagedForeignAndOddFilesAreRefusedAndLoseNothing) {
    Set(3, 1, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Kept"), 0);
    const std::string kept = Read(Folder() / "User Presets.xml");
    struct Case {
        const char* name;
        std::string content; // empty: make a folder of that name
        long status;
    };
    const std::vector<Case> cases = {
        {"garbage.xml", "<PresetXMLTree version=\"1\"><Preset", ePresetFileProblem},
        {"folder.xml", "", eFMIsAFolder},
        {"other.xml", "<Settings/>", eInvalidFileFormatProblem},
        {"foreign.xml",
         "<PresetXMLTree version=\"1\"><Preset Name=\"X\"><PresetHeader><PluginName>Other"
         "</PluginName></PresetHeader><PresetData Setup=\"CURRENT\"><Parameters "
         "Type=\"RealWorld\">1 1 1</Parameters></PresetData></Preset></PresetXMLTree>",
         eInvalidFileFormatProblem},
    };
    for (const Case& c : cases) {
        const fs::path p = root / c.name;
        if (c.content.empty())
            fs::create_directories(p);
        else
            std::ofstream(p, std::ios::binary) << c.content;
        EXPECT_EQ(Presets().UserPresetFile_Open(CPublicAlg(&alg), kvFM::KCStPath(p.string())),
                  c.status)
            << c.name;
        ASSERT_EQ(Presets().UserPresets().size(), 1u) << c.name;
        EXPECT_EQ(Presets().UserPresets().front()->GetPresetName(), "Kept");
    }
    EXPECT_EQ(Read(Folder() / "User Presets.xml"), kept);
}

TEST_F(UserPresets, FilterAndSaveToANewFileThroughTheFileDialog) {
    // The plug-in's filter refuses the save and hides a preset.
    EXPECT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Locked"), ePresetLockedProblem);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Hidden"), 0);
    ASSERT_EQ(Presets().UserPresets().size(), 1u);
    std::vector<std::string> titles = PickFromLoadMenu("none");
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Hidden"), 0);

    kvFM::KCScriptedDialogService dialogs;
    kvFM::SetDialogService(&dialogs);
    const fs::path chosen = root / "elsewhere" / "Set A.xml";
    dialogs.Push(chosen.string());
    Set(9, 0, 0);
    ASSERT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSaveToNewFile),
              0);
    ASSERT_TRUE(fs::is_regular_file(chosen));
    EXPECT_EQ(Presets().GetUserPresetsFile().GetPath().GetPathString(), chosen.string());
    ASSERT_EQ(Presets().UserPresets().size(), 1u);
    // A cancelled dialog changes nothing.
    dialogs.PushCancel();
    EXPECT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSaveToNewFile),
              eUserCanceled);
    EXPECT_EQ(Presets().GetUserPresetsFile().GetPath().GetPathString(), chosen.string());
}

TEST_F(UserPresets, DynamicFactoryGroupsAndTheDefaultPreset) {
    // A folder of the plug-in's own: two group files, one damaged.
    const fs::path folder = root / "rooms";
    fs::create_directories(folder);
    std::ofstream(folder / "Hall.xml")
        << "<PresetXMLTree version=\"1\"><Preset Name=\"Big\"><PresetHeader><PluginName>TestPlug"
           "</PluginName></PresetHeader><PresetData Setup=\"CURRENT\"><Parameters "
           "Type=\"RealWorld\">-6 1 *</Parameters></PresetData></Preset></PresetXMLTree>";
    std::ofstream(folder / "Broken.xml") << "<PresetXMLTree";
    alg.dynamicFolder = folder.string();
    Set(0, 0, 0);
    const std::vector<std::string> titles = PickFromLoadMenu("Big");
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Rooms - Hall"), titles.end());
    EXPECT_EQ(std::find(titles.begin(), titles.end(), "Rooms - Broken"), titles.end());
    EXPECT_EQ(RealWorld(0), -6.0);
    ASSERT_EQ(Presets().DynamicPresets().size(), 1u);
    EXPECT_TRUE(Presets().DynamicPresets().front()->GetFlag(ePresetReadOnly));

    // The default preset: saved, then loaded back over other values.
    Set(3, 1, 0);
    ASSERT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSaveAsDefault),
              0);
    EXPECT_TRUE(fs::is_regular_file(Folder() / "Default Preset.xml"));
    Set(-9, 0, 0);
    ASSERT_EQ(Presets().LoadPresetFromCurrentPresetSection(CPublicAlg(&alg), true), 0);
    EXPECT_EQ(RealWorld(0), 3.0);
    EXPECT_EQ(RealWorld(1), 1.0);
}

TEST_F(UserPresets, TwoWritersKeepEachOthersPresets) {
    // A second instance of the plug-in, with the same user presets file.
    FilteringAlg other;
    Prepare(other);
    Set(1, 1, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "First"), 0);
    ASSERT_EQ(other.GetPresetsManager()->SaveUserPreset(CPublicAlg(&other), "Second"), 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Third"), 0);
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"First", "Second", "Third"}));
    // Each saver lists what the file holds, and names stay unique in it.
    EXPECT_EQ(Presets().UserPresets().size(), 3u);
    ASSERT_EQ(other.GetPresetsManager()->SaveUserPreset(CPublicAlg(&other), "First"), 0);
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"First", "First 2", "Second", "Third"}));

    // A delete removes only its own preset, whatever the deleter read last.
    AnsweredBoxes yes({KMMessageService::kYes, KMMessageService::kYes});
    CPresetInfo* second = Presets().FindUserPreset("Second");
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(other.GetPresetsManager()->RunLoadMenuCommand(CPublicAlg(&other),
                                                            CPresetsManager::kCmdDeleteBase),
              0); // "First"
    ASSERT_EQ(Presets().RunLoadMenuCommand(CPublicAlg(&alg),
                                           CPresetsManager::kCmdDeleteBase +
                                               static_cast<long>(second->GetPresetIndex())),
              0);
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"First 2", "Third"}));
    ASSERT_EQ(Presets().UserPresets().size(), 2u);
}

// "Save Preset" asks the name, proposing the next free "User Preset N"; a
// name taken asks whether to replace (No asks for another name, Yes
// replaces the preset in its place); Cancel saves nothing and says nothing.
// A delete from the menu asks first: No keeps the preset.
TEST_F(UserPresets, SavingAsksTheNameAndDeletingAsksFirst) {
    const long save = CPresetsManager::kCmdSavePreset;
    Set(1, 1, 0);
    {
        AnsweredBoxes boxes({}, {"User Preset"});
        ASSERT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), save), 0);
        EXPECT_EQ(boxes.asked,
                  (std::vector<std::string>{"Save Preset: Name of the preset: [User Preset]"}));
    }
    Set(2, 1, 0);
    {
        AnsweredBoxes boxes({KMMessageService::kNo}, {"  User Preset ", "Warm"});
        ASSERT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), save), 0);
        ASSERT_EQ(boxes.asked.size(), 3u);
        EXPECT_EQ(boxes.asked[0], "Save Preset: Name of the preset: [User Preset 2]");
        EXPECT_EQ(boxes.asked[1],
                  "Save Preset: A user preset named \"User Preset\" exists already. Replace it?");
    }
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"User Preset", "Warm"}));
    Set(3, 0, 0);
    {
        AnsweredBoxes boxes({KMMessageService::kYes}, {"User Preset"});
        ASSERT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), save), 0);
    }
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"User Preset", "Warm"}));
    Set(0, 0, 0);
    ASSERT_EQ(Presets().RunLoadMenuCommand(
                  CPublicAlg(&alg),
                  CPresetsManager::kCmdUserBase +
                      static_cast<long>(Presets().FindUserPreset("User Preset")->GetPresetIndex())),
              0);
    EXPECT_EQ(RealWorld(0), 3.0);
    {
        ShownMessages errors;
        AnsweredBoxes boxes({}, {""});
        EXPECT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), save), eUserCanceled);
        EXPECT_EQ(boxes.asked.size(), 1u);
    }
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"User Preset", "Warm"}));

    const long deleteWarm = CPresetsManager::kCmdDeleteBase +
                            static_cast<long>(Presets().FindUserPreset("Warm")->GetPresetIndex());
    {
        AnsweredBoxes boxes({KMMessageService::kNo});
        EXPECT_EQ(Presets().RunLoadMenuCommand(CPublicAlg(&alg), deleteWarm), eUserCanceled);
        EXPECT_EQ(boxes.asked, (std::vector<std::string>{
                                   "Delete User Preset: Delete the user preset \"Warm\"? This "
                                   "cannot be undone."}));
    }
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"User Preset", "Warm"}));
    {
        AnsweredBoxes boxes({KMMessageService::kYes});
        EXPECT_EQ(Presets().RunLoadMenuCommand(CPublicAlg(&alg), deleteWarm), 0);
    }
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{"User Preset"}));
}

// A name longer than a preset file keeps is never cut without a word:
// "Save Preset" says so and asks again, proposing the part the file keeps
// (whole characters); the name given then is the one saved.
TEST_F(UserPresets, ANameTooLongIsRefusedWithTheKeptPartProposed) {
    const long save = CPresetsManager::kCmdSavePreset;
    Set(1, 1, 0);
    // 64 two-byte characters (128 bytes): the file keeps 63 of them.
    std::string twoByte;
    for (int i = 0; i < 64; ++i)
        twoByte += "\xC3\xA9";
    const struct {
        std::string typed, kept, then;
    } cases[] = {
        {std::string(128, 'A'), std::string(127, 'A'), "Short"},
        {std::string(200, 'B'), std::string(127, 'B'), std::string(127, 'B')},
        {twoByte, twoByte.substr(0, 126), twoByte.substr(0, 126)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        AnsweredBoxes boxes({}, {c.typed, c.then});
        ASSERT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), save), 0);
        ASSERT_EQ(boxes.asked.size(), 3u);
        EXPECT_NE(boxes.asked[1].find("longer than a preset file keeps (127 bytes)"),
                  std::string::npos)
            << boxes.asked[1];
        EXPECT_EQ(boxes.asked[2], "Save Preset: Name of the preset: [" + c.kept + "]");
        EXPECT_NE(Presets().FindUserPreset(c.then), nullptr);
    }
    EXPECT_EQ(NamesInFile().size(), 3u);
}

TEST_F(UserPresets, TwoProcessesSavingAtOnceLoseNothing) {
    Set(2, 0, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Start"), 0);
    constexpr int kEach = 15;
    SaveFromTwoProcesses(kEach, "Parent ", "Child ");
    const std::vector<std::string> names = NamesInFile();
    EXPECT_EQ(names.size(), 1u + 2 * kEach);
    for (int i = 0; i < kEach; ++i)
        for (const char* w : {"Child ", "Parent "})
            EXPECT_NE(std::find(names.begin(), names.end(), w + std::to_string(i)), names.end())
                << w << i;
}

TEST_F(UserPresets, ASaveNeverMakesTheFileTooLargeToRead) {
    // A file just under the reader's bound: presets with long version
    // texts, the last one's making up the rest.
    constexpr size_t kBound = CPresetsManager::kMaxPresetFileBytes;
    std::vector<CPresetInfo> presets(8);
    std::vector<const CPresetInfo*> list;
    for (CPresetInfo& p : presets) {
        p.SetPluginName("TestPlug");
        p.SetPluginVersion(std::string(kBound / 9, 'v'));
        list.push_back(&p);
    }
    std::string text;
    WritePresetTree(list, text);
    ASSERT_LT(text.size(), kBound - 64);
    presets.back().SetPluginVersion(presets.back().GetPluginVersion() +
                                    std::string(kBound - 64 - text.size(), 'w'));
    text.clear();
    WritePresetTree(list, text);
    ASSERT_EQ(text.size(), kBound - 64);
    ASSERT_LE(text.size(), CPresetsManager::kMaxPresetFileBytes);
    const fs::path file = Folder() / "User Presets.xml";
    fs::create_directories(Folder());
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(Presets().UserPresetFile_Open(CPublicAlg(&alg), kvFM::KCStPath(file.string())), 0);

    ShownMessages messages;
    EXPECT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "One too many"), eFMFileSizeTooBig);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown.front().find("larger than 8 MB"), std::string::npos)
        << messages.shown.front();
    EXPECT_EQ(Read(file), text); // the file is as it was, and still opens
    EXPECT_EQ(Presets().UserPresetFile_Open(CPublicAlg(&alg), kvFM::KCStPath(file.string())), 0);
    EXPECT_EQ(Presets().UserPresets().size(), presets.size());
}

TEST_F(UserPresets, AFileNameThatIsNotUTF8KeepsItsMenuHeading) {
    const fs::path file = root / "Caf\xE9 \xFF.xml"; // Latin-1 and a stray byte
    kvFM::KCScriptedDialogService dialogs;
    kvFM::SetDialogService(&dialogs);
    dialogs.Push(file.string());
    Set(4, 1, 0);
    ASSERT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSaveToNewFile),
              0);
    // Named by the names' display rule: the bytes that are no UTF-8 shown
    // as "\xNN", nothing of the name lost.
    const std::vector<std::string> titles = PickFromLoadMenu("none");
    EXPECT_NE(std::find(titles.begin(), titles.end(), "User Presets (Caf\\xE9 \\xFF)"),
              titles.end());
}

TEST_F(UserPresets, ADamagedFileChosenToOpenIsRefusedWithAReason) {
    Set(3, 1, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Kept"), 0);
    kvFM::KCScriptedDialogService dialogs;
    kvFM::SetDialogService(&dialogs);
    struct Case {
        const char* name;
        const char* content;
        const char* reason;
    } cases[] = {
        {"cut.xml", "<PresetXMLTree version=\"1\"><Preset", "damaged"},
        {"settings.xml", "<Settings/>", "another plug-in"},
        {"pipe.xml", nullptr, "not a regular file"}, // a named pipe is never waited on
    };
    for (const Case& c : cases) {
        const fs::path p = root / c.name;
        if (c.content)
            std::ofstream(p, std::ios::binary) << c.content;
        else
            ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
        dialogs.Push(p.string());
        ShownMessages messages;
        EXPECT_NE(Presets().RunLoadMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdOpenUserFile),
                  0);
        ASSERT_EQ(messages.shown.size(), 1u) << c.name;
        EXPECT_NE(messages.shown.front().find(c.name), std::string::npos) << messages.shown[0];
        EXPECT_NE(messages.shown.front().find(c.reason), std::string::npos) << messages.shown[0];
        ASSERT_EQ(Presets().UserPresets().size(), 1u);
    }
    // A cancelled choice says nothing.
    dialogs.PushCancel();
    ShownMessages messages;
    EXPECT_EQ(Presets().RunLoadMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdOpenUserFile),
              eUserCanceled);
    EXPECT_TRUE(messages.shown.empty());
}

// The presets' messages go through the plug-in's message hook: a plug-in
// that shows a message itself leaves no box of the framework's.
TEST_F(UserPresets, APresetsMessageReachesThePluginFirst) {
    kvFM::KCScriptedDialogService dialogs;
    kvFM::SetDialogService(&dialogs);
    const fs::path damaged = root / "cut.xml";
    std::ofstream(damaged, std::ios::binary) << "<PresetXMLTree version=\"1\"><Preset";
    for (const bool itself : {false, true}) {
        alg.showsMessages = itself;
        alg.messages.clear();
        dialogs.Push(damaged.string());
        ShownMessages boxes;
        EXPECT_NE(Presets().RunLoadMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdOpenUserFile),
                  0);
        ASSERT_EQ(alg.messages.size(), 1u) << itself;
        EXPECT_NE(alg.messages[0].find("cut.xml"), std::string::npos) << alg.messages[0];
        EXPECT_EQ(boxes.shown.size(), itself ? 0u : 1u);
    }
}

// A presets file of more elements than any presets file holds (however
// small each is) is refused with its reason, before a tree costing many
// times the file's size is built; a save does not write over it.
// A presets file that grew past the reader's bound on disk (another program
// wrote it) is never saved into in silence: whether it was open already or
// is opened by the save, the box names the file and why, and it is kept.
TEST_F(UserPresets, SavingIntoAFileGrownTooLargeSaysWhy) {
    const fs::path file = Folder() / "User Presets.xml";
    const std::string grown(CPresetsManager::kMaxPresetFileBytes + 1, ' ');
    fs::create_directories(Folder());
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open);
        if (open) {
            ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Kept"), 0);
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << grown;
        ShownMessages messages;
        EXPECT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSavePreset),
                  eFMFileSizeTooBig);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_NE(messages.shown[0].find("User Presets.xml"), std::string::npos)
            << messages.shown[0];
        EXPECT_NE(messages.shown[0].find("larger than 8 MB"), std::string::npos)
            << messages.shown[0];
        EXPECT_EQ(Read(file), grown);
        fs::remove(file);
    }
}

TEST_F(UserPresets, APresetsFileOfMoreElementsThanAnyHoldsIsRefused) {
    kvFM::KCScriptedDialogService dialogs;
    kvFM::SetDialogService(&dialogs);
    const fs::path crowded = root / "crowded.xml";
    {
        std::string text = "<PresetXMLTree version=\"1\"><Preset><PluginSpecificXMLData>";
        for (int i = 0; i < 600000; ++i)
            text += "<a/>";
        text += "</PluginSpecificXMLData></Preset></PresetXMLTree>";
        std::ofstream(crowded, std::ios::binary) << text;
    }
    const std::string kept = Read(crowded);
    dialogs.Push(crowded.string());
    ShownMessages messages;
    EXPECT_EQ(Presets().RunLoadMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdOpenUserFile),
              eXMLTreeNotValid);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].find("crowded.xml"), std::string::npos) << messages.shown[0];
    EXPECT_NE(messages.shown[0].find("more than 500000 XML elements"), std::string::npos)
        << messages.shown[0];
    EXPECT_EQ(Read(crowded), kept);
    kvFM::SetDialogService(nullptr);
}

TEST_F(UserPresets, ASaveOrDeleteThatCannotChangeTheFileSaysWhy) {
    Set(3, 1, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Kept"), 0);
    const fs::path file = Folder() / "User Presets.xml";
    const std::string kept = Read(file);

    // Another writer holds the file's lock past the wait.
    {
        const int fd =
            ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::flock(fd, LOCK_EX);
            ::sleep(30);
            ::_exit(0);
        }
        ::close(fd);
        // The child holds the lock once a try of our own fails.
        bool held = false;
        for (int i = 0; i < 2000 && !held; ++i) {
            const int probe = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
            held = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
            ::close(probe);
            if (!held)
                ::usleep(10000);
        }
        if (!held) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            FAIL() << "the other process never took the lock";
        }
        ShownMessages messages;
        EXPECT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSavePreset),
                  eFMBusyErr);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_NE(messages.shown[0].find("not saved"), std::string::npos) << messages.shown[0];
        EXPECT_NE(messages.shown[0].find("locked"), std::string::npos) << messages.shown[0];
        EXPECT_EQ(Read(file), kept);
    }

    // The file was damaged on disk after it was opened: neither a save nor
    // a delete writes over it, and each says so.
    std::ofstream(file, std::ios::binary) << "<PresetXMLTree version=\"1\"><Preset";
    const std::string damaged = Read(file);
    for (const long command :
         {long(CPresetsManager::kCmdSavePreset), long(CPresetsManager::kCmdDeleteBase)}) {
        ShownMessages messages;
        const long err = command == CPresetsManager::kCmdSavePreset
                             ? Presets().RunSaveMenuCommand(CPublicAlg(&alg), command)
                             : Presets().RunLoadMenuCommand(CPublicAlg(&alg), command);
        EXPECT_NE(err, 0) << command;
        ASSERT_EQ(messages.shown.size(), 1u) << command;
        EXPECT_NE(messages.shown[0].find(
                      command == CPresetsManager::kCmdSavePreset ? "not saved" : "not deleted"),
                  std::string::npos)
            << messages.shown[0];
        EXPECT_NE(messages.shown[0].find("damaged"), std::string::npos) << messages.shown[0];
        EXPECT_EQ(Read(file), damaged);
    }
}

// A save the file system refuses says which file and the system's reason:
// a read-only file system refuses the lock file beside the presets file,
// a full one the presets file itself. The name is shown escaped.
TEST_F(UserPresets, ASaveTheFileSystemRefusesSaysTheSystemsReason) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    kvFM::KCScriptedDialogService dialogs;
    kvFM::SetDialogService(&dialogs);
    const fs::path disk = root / "disk";
    const fs::path file = disk / "Set\nA.xml";
    const std::string shownDisk = KUShownName(disk.string());
    const std::string shownFile = KUShownName(file.string());
    struct Case {
        const char* name;
        bool readOnly;
        std::string said;
    };
    const Case cases[] = {
        {"read-only", true,
         "Presets: The preset was not saved. The file \"" + shownFile +
             ".lock\" cannot be written: its folder \"" + shownDisk +
             "\" takes no new file (read-only file system)."},
        {"full", false,
         "Presets: The preset was not saved. The file \"" + shownFile +
             "\" cannot be written (no space left on the device)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(disk);
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0)
            << std::strerror(errno);
        struct Unmount {
            const fs::path& where;
            ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
        } unmount{disk};
        if (c.readOnly) {
            ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << std::strerror(errno);
        } else {
            // Every byte of the file system taken.
            std::ofstream filler(disk / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
        }
        dialogs.Push(file.string());
        ShownMessages messages;
        EXPECT_EQ(
            Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSaveToNewFile),
            c.readOnly ? eFMPermissionErr : eFMDiskFull);
        EXPECT_EQ(messages.shown, std::vector<std::string>{c.said});
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(UserPresets, LongNamesAreListedAsTheFileKeepsThem) {
    // A file keeps 127 bytes of a name: two long names stay two presets,
    // and the one deleted is the one gone.
    const std::string longName(200, 'L');
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), longName), 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), longName), 0);
    const std::string first(127, 'L'), second = std::string(125, 'L') + " 2";
    EXPECT_EQ(NamesInFile(), (std::vector<std::string>{second, first})); // sorted
    ASSERT_EQ(Presets().UserPresets().back()->GetPresetName(), second);
    ASSERT_EQ(Presets().RunLoadMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdDeleteBase + 1),
              0);
    EXPECT_EQ(NamesInFile(), std::vector<std::string>{first});
}

// Another program puts an older copy of the file in place (as a sync tool
// does, without the lock) again and again while presets are saved: a save
// either holds its preset, made current, or says it was not saved and
// makes nothing current. None crashes.
TEST_F(UserPresets, AFileReplacedWhileSavingNeverCrashesASave) {
    Set(2, 0, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Old"), 0);
    const fs::path file = Folder() / "User Presets.xml";
    const fs::path copy = root / "copy.xml";
    fs::copy_file(file, copy);
    // Both on one processor: the copy then runs while a save waits for its
    // data to reach the disk, right after its write, which is the moment
    // this case is about. On processors of their own the two meet there only
    // by chance, and some machines never see it.
    struct OneProcessor {
        cpu_set_t all{};
        bool pinned = false;
        OneProcessor() {
            if (::sched_getaffinity(0, sizeof all, &all) != 0)
                return;
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &all)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
        ~OneProcessor() {
            if (pinned)
                ::sched_setaffinity(0, sizeof all, &all);
        }
    } const oneProcessor;
    ASSERT_TRUE(oneProcessor.pinned);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        const fs::path temp = root / "copy.tmp";
        for (;;) {
            std::error_code ec;
            fs::copy_file(copy, temp, fs::copy_options::overwrite_existing, ec);
            fs::rename(temp, file, ec);
            ::usleep(500);
        }
    }
    // Until both have been seen: saves the copy came between and saves it
    // did not.
    int saved = 0, refused = 0;
    for (int i = 0; i < 400 && (saved == 0 || refused == 0); ++i) {
        const std::string before = Presets().GetCurrentPreset().GetPresetName();
        ShownMessages messages;
        const long err =
            Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSavePreset);
        if (err == 0) {
            ++saved;
            EXPECT_NE(Presets().FindUserPreset(Presets().GetCurrentPreset().GetPresetName()),
                      nullptr);
            continue;
        }
        ++refused;
        EXPECT_EQ(Presets().GetCurrentPreset().GetPresetName(), before);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_NE(messages.shown[0].find("not saved"), std::string::npos) << messages.shown[0];
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
}

// Two processes save through two names of one file (a symbolic link and
// its target): they take one lock, and every preset is kept.
TEST_F(UserPresets, WritersThroughALinkAndItsTargetLoseNothing) {
    Set(2, 0, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Start"), 0);
    const fs::path target = Folder() / "User Presets.xml";
    const fs::path link = root / "Linked Presets.xml";
    fs::create_symlink(target, link);
    constexpr int kEach = 25;
    // The child saves through the link, the parent through the target.
    SaveFromTwoProcesses(kEach, "Target ", "Link ", [&] {
        return Presets().UserPresetFile_Open(CPublicAlg(&alg), kvFM::KCStPath(link.string())) == 0;
    });
    EXPECT_TRUE(fs::is_symlink(link));
    const std::vector<std::string> names = NamesInFile();
    EXPECT_EQ(names.size(), 1u + 2 * kEach);
    // One lock file, beside the target.
    EXPECT_TRUE(fs::exists(target.string() + ".lock"));
    EXPECT_FALSE(fs::exists(link.string() + ".lock"));
}

namespace {

// Runs `fn` in a child process without root's rights (as "nobody" when the
// tests run as root), so that permissions apply: 0 when fn answered true,
// 1 when false, 3 when the child cannot reach `folder`.
template <typename Fn>
int RunAsAnotherUser(const fs::path& folder, Fn fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0)
            ::_exit(3);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

} // namespace

// A presets file of another user's is never taken over, even when its mode
// and its lock's let every user write them: the save is refused with the
// system's reason, and the file keeps its presets, its owner and its mode.
TEST_F(UserPresets, AnotherUsersFileIsNotTakenOverEvenWhenAllMayWriteIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    Set(2, 0, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Root's"), 0);
    const fs::path file = Folder() / "User Presets.xml";
    const fs::path lock = file.string() + ".lock";
    ASSERT_TRUE(fs::exists(lock));
    for (fs::path p = Folder(); p != root.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::all);
    const fs::perms everyone = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::group_write |
                               fs::perms::others_read | fs::perms::others_write;
    fs::permissions(file, everyone);
    fs::permissions(lock, everyone);
    const std::string kept = Read(file);
    const int refused = RunAsAnotherUser(Folder(), [&] {
        ShownMessages messages;
        return Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSavePreset) ==
                   eFMPermissionErr &&
               messages.shown.size() == 1 &&
               messages.shown[0].find("not saved") != std::string::npos &&
               messages.shown[0].find("permission denied") != std::string::npos;
    });
    if (refused == 3)
        GTEST_SKIP() << "the test folder cannot be reached by another user";
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(Read(file), kept);
    EXPECT_EQ(NamesInFile(), std::vector<std::string>{"Root's"});
    EXPECT_EQ(fs::status(file).permissions(), everyone);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// A presets file opened through another user's link: the save is refused,
// and nothing, not even the lock file, is made beside what the link names.
TEST_F(UserPresets, AnotherUsersLinkLeadsNoLockToWhatItNames) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    Set(2, 0, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Start"), 0);
    const fs::path victim = root / "victim";
    fs::create_directories(victim);
    fs::copy_file(Folder() / "User Presets.xml", victim / "theirs.xml");
    const std::string kept = Read(victim / "theirs.xml");
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(victim / "theirs.xml", shared / "Linked.xml");
    ASSERT_EQ(::lchown((shared / "Linked.xml").c_str(), 65534, 65534), 0);
    ShownMessages messages;
    Presets().UserPresetFile_Open(CPublicAlg(&alg),
                                  kvFM::KCStPath((shared / "Linked.xml").string()));
    EXPECT_NE(Presets().SaveUserPreset(CPublicAlg(&alg), "Root's"), 0);
    EXPECT_EQ(Read(victim / "theirs.xml"), kept);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(victim))
        made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"theirs.xml"});
}

// A presets file its user made read-only, or another user's file in a
// folder every user may write, is not written over by a save: the box says
// why and the file keeps its presets and its mode.
TEST_F(UserPresets, AFileTheUserMayNotWriteIsLeftAsItIs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    Set(2, 0, 0);
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Root's"), 0);
    const fs::path file = Folder() / "User Presets.xml";
    for (fs::path p = Folder(); p != root.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::all);
    fs::permissions(file.string() + ".lock", fs::perms::all);
    const std::string kept = Read(file);
    for (const bool ownFile : {false, true}) {
        SCOPED_TRACE(ownFile);
        if (ownFile) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        const fs::perms mode =
            ownFile ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read
                    : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read;
        fs::permissions(file, mode);
        const int refused = RunAsAnotherUser(Folder(), [&] {
            ShownMessages messages;
            return Presets().RunSaveMenuCommand(
                       CPublicAlg(&alg), CPresetsManager::kCmdSavePreset) == eFMPermissionErr &&
                   messages.shown.size() == 1 &&
                   messages.shown[0].find("not saved") != std::string::npos &&
                   messages.shown[0].find("permission denied") != std::string::npos;
        });
        if (refused == 3)
            GTEST_SKIP() << "the test folder cannot be reached by another user";
        EXPECT_EQ(refused, 0);
        EXPECT_EQ(Read(file), kept);
        EXPECT_EQ(fs::status(file).permissions(), mode);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ownFile ? 65534u : 0u);
    }
}

// Whatever stands at the lock's name that is not a regular file is refused
// at once, with its reason: a pipe is not waited on.
TEST_F(UserPresets, ALockThatIsNotARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), "Kept"), 0);
    const fs::path file = Folder() / "User Presets.xml";
    const std::string lock = file.string() + ".lock";
    const std::string kept = Read(file);
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo);
        fs::remove(lock);
        if (fifo)
            ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
        else
            fs::create_directory(lock);
        ShownMessages messages;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Presets().RunSaveMenuCommand(CPublicAlg(&alg), CPresetsManager::kCmdSavePreset),
                  eFMIsNotAFile);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_NE(messages.shown[0].find("not saved"), std::string::npos) << messages.shown[0];
        EXPECT_NE(messages.shown[0].find("not a regular file"), std::string::npos)
            << messages.shown[0];
        EXPECT_EQ(Read(file), kept);
    }
    fs::remove(lock);
}

// A presets file whose name leaves no room for ".lock" (251 to 255 bytes)
// is saved to as any other; its lock file's name stays within the limit.
TEST_F(UserPresets, AFileWithTheLongestNameCanBeSaved) {
    for (const size_t length : {250u, 251u, 255u}) {
        SCOPED_TRACE(length);
        const std::string leaf = std::string(length - 4, 'p') + ".xml";
        const fs::path file = root / leaf;
        FilteringAlg writer;
        Prepare(writer);
        CPresetsManager& presets = *writer.GetPresetsManager();
        kvFM::KCScriptedDialogService dialogs;
        kvFM::SetDialogService(&dialogs);
        dialogs.Push(file.string());
        ShownMessages messages;
        ASSERT_EQ(
            presets.RunSaveMenuCommand(CPublicAlg(&writer), CPresetsManager::kCmdSaveToNewFile), 0);
        EXPECT_EQ(presets.SaveUserPreset(CPublicAlg(&writer), "More"), 0);
        EXPECT_EQ(presets.UserPresets().size(), 2u);
        EXPECT_TRUE(messages.shown.empty());
        kvFM::SetDialogService(nullptr);
        fs::remove(file);
    }
}

// Names are unique as the file keeps them: control bytes and bytes that
// are not UTF-8 are kept as they are, but a name ends at a NUL, so names
// that differ only after one are numbered.
TEST_F(UserPresets, NamesAreUniqueAsTheFileKeepsThem) {
    for (const std::string& name :
         {std::string("Mix\x01"), std::string("Mix\x02"), std::string("Mix\xff"),
          std::string("Take"), std::string("Take\0two", 8)})
        ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), name), 0);
    EXPECT_EQ(NamesInFile(),
              (std::vector<std::string>{"Mix\x01", "Mix\x02", "Mix\xff", "Take", "Take 2"}));
    // Each save made its own preset current, as the file keeps it.
    EXPECT_EQ(Presets().GetCurrentPreset().GetPresetName(), "Take 2");
}

// The load menu lists a preset as its name is written, by the names'
// display rule: a tab (which the toolkit takes for an accelerator's start)
// and a right-to-left override (which turns the title around) are shown
// escaped, never handed to the menu as they are.
TEST_F(UserPresets, TheLoadMenuListsOddNamesAsWritten) {
    const std::string tab = "Loud\tCtrl+K";
    const std::string rlo = "Mix\xE2\x80\xAE"
                            "3.5";
    for (const std::string& name : {tab, rlo})
        ASSERT_EQ(Presets().SaveUserPreset(CPublicAlg(&alg), name), 0);
    const std::vector<std::string> titles = PickFromLoadMenu("");
    for (const std::string& title : titles) {
        EXPECT_EQ(title.find('\t'), std::string::npos) << title;
        EXPECT_EQ(title.find("\xE2\x80\xAE"), std::string::npos) << title;
    }
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Loud\\x09Ctrl+K"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Mix\\xE2\\x80\\xAE3.5"), titles.end());
}

TEST(PresetRecords, MenuDescriptionsAndGroupsCopyTheirMembers) {
    CMenuDescription menu;
    menu.title = L"Presets";
    menu.items.emplace_back(L"One", 1, 0, 0);
    CMenuDescription copy = menu;
    copy.items.front().title = L"Changed";
    EXPECT_EQ(menu.items.front().title, L"One");

    CPresetsManager::KCDynamicFactoryPresetsJustInTime groups;
    SPresetGroupDesc group;
    group.name = "Group";
    group.presetNames = {"a", "b"};
    groups.groups.push_back(group);
    groups.folders.emplace_back("/tmp");
    CPresetsManager::KCDynamicFactoryPresetsJustInTime other = groups;
    other.groups.front().presetNames.pop_back();
    EXPECT_EQ(groups.groups.front().presetNames.size(), 2u);

    unsigned long index = 0;
    struct Step {
        bool next;
        unsigned long expected;
    };
    class Exposed : public CPresetsManager {
    public:
        using CPresetsManager::ComputePresetIndex;
    } manager;
    for (const Step& s : {Step{false, 2}, Step{true, 0}, Step{true, 1}}) {
        ASSERT_EQ(manager.ComputePresetIndex(index, s.next, 3), 0);
        EXPECT_EQ(index, s.expected);
    }
    EXPECT_NE(manager.ComputePresetIndex(index, true, 0), 0);
}

} // namespace
