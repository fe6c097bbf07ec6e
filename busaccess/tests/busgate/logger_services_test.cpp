/*
 * Turns formatted log text into one record per line, written as the pane, the colour and the
 * escaped quoted text, and passed to a callback or, when there is none, appended to the file named
 * by QUORL_BUSGATE_LOG. LogQueue formats printf-style text for the traffic, status ("Main") and
 * evb panes, and keeps each pane's current colour. HeadlessLogger stands in for the windows,
 * keeping their state without drawing anything. The tests cover record format and order, the
 * 1023-byte cut with its UTF-8 trimming, the colour table, the function-name check, and the
 * refusal to write a log file that belongs to another user.
 */
#include "busaccess/busgate/HeadlessLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace busgate;

namespace {

// Printf goes to traffic, PrintfMain to status and PrintfEvb to evb. A colour stays until it is
// changed, so Append keeps traffic colour 3. ResetFormat records "traffic clear" and sets the
// colour back to 1, and ResetFormatMain does the same for status. Tab, quote and backslash are
// escaped.
TEST(HeadlessLogger, WritesEveryTextInOrderWithItsPaneAndColour) {
    std::vector<std::string> out;
    HeadlessLogger ui([&](std::string_view r) { out.emplace_back(r); });
    LogQueue log(ui);
    log.SetTrafficColor(3);
    log.Printf("Fail to open %s. \n ", "USB-to-I2C device");
    log.SetTrafficColor(3); // unchanged: nothing queued
    log.SetColorIfChanged(2);
    log.PrintfMain("* Chip I2C address 0x%02X \n ", 0x73);
    log.Append("tab\there \"quoted\" back\\slash");
    log.ResetFormat();
    log.Append("after");
    log.ResetFormatMain();
    log.PrintfMain("x");
    log.SetEvbColor(3);
    log.PrintfEvb(" * Found %s device. \n ", "TAS5713");
    ui.QueueClear(Pane::Evb);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "traffic 3 \"Fail to open USB-to-I2C device. \\n \"\n",
                       "status 2 \"* Chip I2C address 0x73 \\n \"\n",
                       "traffic 3 \"tab\\there \\\"quoted\\\" back\\\\slash\"\n",
                       "traffic clear\n",
                       "traffic 1 \"after\"\n",
                       "status clear\n",
                       "status 1 \"x\"\n",
                       "evb 3 \" * Found TAS5713 device. \\n \"\n",
                       "evb clear\n",
                   }));
}

// A message longer than 1023 bytes is cut there. A cut inside a UTF-8
// character takes that character's first bytes away too, so that the pane
// still reads the message as UTF-8; a message that is no UTF-8 (Latin-1)
// keeps every byte. Only the structure of the bytes is judged: overlong
// forms and surrogates, which the panes' decoder shows, count as UTF-8.
TEST(LoggerServices, AMessageCutInsideACharacterLosesItsFirstBytes) {
    // These fillers put a multi-byte character at byte 1021 or 1022 so the cut falls inside it.
    // For example, y1022 plus C3 A9 is cut to y1022 plus C3; that lone lead byte is then dropped,
    // leaving y1022. In the Latin-1 case, E9 followed by 'y' is not UTF-8, so the whole message is
    // treated as bytes and C3 is kept.
    const std::string y1022(1022, 'y');
    const std::string y1021(1021, 'y');
    const struct {
        const char* what;
        std::string message;
        std::string shown;
    } cases[] = {
        {"fits", std::string(1023, 'x'), std::string(1023, 'x')},
        {"cut in e-acute", y1022 + "\xC3\xA9 more", y1022},
        {"cut after a euro sign's first byte", y1022 + "\xE2\x82\xAC", y1022},
        {"cut after a euro sign's second byte", y1021 + "\xE2\x82\xAC", y1021},
        {"cut in a four-byte character", y1021 + "\xF0\x9F\x8E\xB5", y1021},
        {"Latin-1 before the cut", "caf\xE9" + y1022.substr(4) + "\xC3\xA9",
         "caf\xE9" + y1022.substr(4) + "\xC3"},
        {"a stray continuation before the cut", "\x80" + y1022.substr(1) + "\xC3\xA9",
         "\x80" + y1022.substr(1) + "\xC3"},
        {"an overlong form before the cut", "\xC0\xAF" + y1022.substr(2) + "\xC3\xA9",
         "\xC0\xAF" + y1022.substr(2)},
        {"a surrogate before the cut", "\xED\xA0\x80" + y1022.substr(3) + "\xC3\xA9",
         "\xED\xA0\x80" + y1022.substr(3)},
        {"a lead of an overlong form at the cut", y1022 + "\xC1\x81", y1022},
        {"a lead above U+10FFFF at the cut", y1021 + "\xF5\x80\x80\x80", y1021},
        {"no lead at the cut", y1022 + "\xF8\x80", y1022 + "\xF8"},
        {"four continuations at the cut", y1021.substr(2) + "\x80\x80\x80\x80\x80",
         y1021.substr(2) + "\x80\x80\x80\x80"},
    };
    // Each message is passed as an argument to "%s", so it is never read as a format, and the same
    // cut is expected in both panes.
    for (const auto& c : cases) {
        std::vector<std::string> out;
        HeadlessLogger ui([&](std::string_view r) { out.emplace_back(r); });
        LogQueue log(ui);
        log.Printf("%s", c.message.c_str());
        log.PrintfMain("%s", c.message.c_str());
        ASSERT_EQ(out.size(), 2u) << c.what;
        EXPECT_EQ(out[0], "traffic 1 \"" + c.shown + "\"\n") << c.what;
        EXPECT_EQ(out[1], "status 1 \"" + c.shown + "\"\n") << c.what;
    }
}

// CreateMainDialog with no parent still makes MainWindowExists true. A second CreateEvbDialog with
// the same type returns the same object, and DestroyEvbDialogs sets the type back to 0.
TEST(HeadlessLogger, KeepsWhatTheWindowsWouldShow) {
    HeadlessLogger ui([](std::string_view) {});
    EXPECT_FALSE(ui.MainWindowExists());
    EXPECT_EQ(ui.FindHostWindow(), nullptr);
    ui.CreateMainDialog(nullptr);
    EXPECT_TRUE(ui.MainWindowExists());
    EXPECT_FALSE(ui.IsChecked(ctl::kClearLogOnStart));
    ui.SetChecked(ctl::kClearLogOnStart, true);
    EXPECT_TRUE(ui.IsChecked(ctl::kClearLogOnStart));
    CEvbCfg_Dialog* evb = ui.CreateEvbDialog(4);
    ASSERT_NE(evb, nullptr);
    EXPECT_EQ(ui.CreateEvbDialog(4), evb);
    ui.DestroyEvbDialogs();
    EXPECT_EQ(ui.EvbDialogType(), 0);
}

// Codes 0 to 7 index a fixed table, and a code outside it, such as 99, gives 0. The name cases
// show that a leading digit, an empty name, a hyphen or a space makes a name invalid.
TEST(LoggerServices, ColourRefsAndFunctionNames) {
    const uint32_t expected[] = {0, 0, 0x008000, 0x0000FF, 0xFF0000, 0xE22B8A, 0x008CFF, 0x808000};
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(LogColourRef(code), expected[code]) << code;
    EXPECT_EQ(LogColourRef(99), 0u);
    struct {
        const char* text;
        bool valid;
    } names[] = {{"preset_1", true}, {"_x", true},   {"1abc", false},
                 {"", false},        {"a-b", false}, {"a b", false}};
    for (const auto& n : names)
        EXPECT_EQ(IsValidFunctionName(n.text), n.valid) << n.text;
}

} // namespace

namespace {

// A file that cannot be opened reads as an empty string, which is what the trace checks below rely
// on when nothing was written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The bus log (QUORL_BUSGATE_LOG) is appended to; a link of another user's
// at its name is not written through, nor is another user's file written
// into: one line says so, and the records go to the trace instead.
TEST(HeadlessLogger, TheBusLogIsNeverAnotherUsersFile) {
    // Changing a file's owner to user 1 with chown or lchown needs the super-user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the super-user can give a file to another user here";
    // TMPDIR is used only when it is an absolute path.
    const char* base = std::getenv("TMPDIR");
    std::string folder =
        std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/kvbuslogXXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string victim = folder + "/victim.txt";
    const std::string trace = folder + "/trace.txt";
    std::ofstream(victim) << "the victim's own\n";
    const std::string linked = folder + "/linked.log";
    ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
    // The link itself, not its target, is given to user 1.
    ASSERT_EQ(::lchown(linked.c_str(), 1, 1), 0);
    const std::string others = folder + "/others.log";
    std::ofstream(others) << "another user's\n";
    ASSERT_EQ(::chown(others.c_str(), 1, 1), 0);
    const std::string own = folder + "/own.log";
    std::ofstream(own) << "before\n";
    const struct {
        std::string log;
        bool taken;
    } cases[] = {{linked, false}, {others, false}, {own, true}};
    ::setenv("QUORL_TRACE", trace.c_str(), 1);
    // Removing the trace first means its contents come from this case only. `before` is read so
    // the log can be shown to be unchanged, or only appended to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        ::unlink(trace.c_str());
        const std::string before = ReadAll(c.log);
        ::setenv("QUORL_BUSGATE_LOG", c.log.c_str(), 1);
        {
            // With no callback, the logger writes to the file in QUORL_BUSGATE_LOG. The inner
            // block destroys it before the files are read.
            HeadlessLogger ui;
            LogQueue log(ui);
            log.PrintfMain("line");
            log.PrintfMain("again");
        }
        const std::string records = "status 1 \"line\"\nstatus 1 \"again\"\n";
        if (c.taken) {
            EXPECT_EQ(ReadAll(c.log), before + records);
            EXPECT_EQ(ReadAll(trace), "");
        } else {
            EXPECT_EQ(ReadAll(c.log), before);
            // Each refused log gives exactly one notice naming the file, followed by the records
            // that would have gone to it.
            EXPECT_EQ(ReadAll(trace), "Bus log: \"" + c.log +
                                          "\" cannot be written (permission denied); the lines "
                                          "go to the trace.\n" +
                                          records);
        }
    }
    ::unsetenv("QUORL_BUSGATE_LOG");
    ::unsetenv("QUORL_TRACE");
    std::filesystem::remove_all(folder);
}
