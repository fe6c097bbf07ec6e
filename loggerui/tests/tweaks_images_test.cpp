/*
 * Tests how LoadTweaksImage finds, reads and checks the Tweaks code image for a chip firmware
 * version, and how ParseTweaksWords turns its text into 24-bit words of an exact count. A good
 * image yields its words along with its load address, signature and firmware hook; a bad one
 * yields nothing and a problem text. Each test makes its own folder with mkdtemp and removes it at
 * the end. One helper forks a child that drops root, so that a permission failure can be seen.
 */
#include "loggerui/TweaksImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace loggerui;

namespace {

// Builds count lines holding the decimal digits of 100000+i, with 0x in front on every odd line,
// then appends extra. Read as hexadecimal, the first line gives 0x100000. With a few hundred lines
// every value stays within six hex digits.
std::string Words(std::size_t count, const char* extra = "") {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i % 2 ? "0x" : "") + std::to_string(100000 + i) + "\n";
    return text + extra;
}

TEST(TweaksImages, TheTwoImagesAndTheirFiles) {
    std::string pattern = (fs::temp_directory_path() / "tweaksXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // The 0x0606 file holds exactly the 180 words its image needs. The 0x0704 file is checked
    // against the 264 words that TweaksImageFor gives for it.
    std::ofstream(dir / "tweaks-0606.txt") << Words(180);
    std::ofstream(dir / "tweaks-0704.txt") << Words(263); // one word short

    const std::optional<TweaksImage> a2 = LoadTweaksImage(0x0606, dir.string());
    ASSERT_TRUE(a2.has_value());
    EXPECT_EQ(a2->code.size(), 180u);
    EXPECT_EQ(a2->code[0], 0x100000u);
    EXPECT_EQ(a2->loadAddress, 0x300);
    EXPECT_EQ(a2->signature, 0xA50100u);
    EXPECT_EQ(a2->firmwareHook, 0xC1B5u);
    // Three separate ways to get nothing: a wrong word count, a version with no image defined, and
    // a folder that does not exist.
    EXPECT_FALSE(LoadTweaksImage(0x0704, dir.string()).has_value()); // malformed
    EXPECT_FALSE(LoadTweaksImage(0x0505, dir.string()).has_value()); // no code
    EXPECT_FALSE(LoadTweaksImage(0x0606, (dir / "none").string()).has_value());
    // A folder in place of the image reads as no image.
    fs::remove(dir / "tweaks-0704.txt");
    fs::create_directory(dir / "tweaks-0704.txt");
    EXPECT_FALSE(LoadTweaksImage(0x0704, dir.string()).has_value());
    // TweaksImageFor describes the 0x0704 image without reading the folder, so it still answers
    // while the file is a directory: 264 words, loaded at 0x200.
    EXPECT_EQ(TweaksImageFor(0x0704)->words, 264u);
    EXPECT_EQ(TweaksImageFor(0x0704)->loadAddress, 0x200);
    fs::remove_all(dir);
}

// An image holds a few hundred short lines: a file over 64 KB is refused
// before it is read, with its name and why; one at the bound is read.
TEST(TweaksImages, AFileLargerThanTheBoundIsRefusedUnread) {
    std::string pattern = (fs::temp_directory_path() / "tweaksXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string words = Words(180);
    const std::size_t bound = 64 * 1024;
    const struct {
        std::size_t size;
        bool read;
    } cases[] = {{bound, true}, {bound + 1, false}, {std::size_t(60) << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Pads the 180 valid words with newlines to exactly c.size bytes. Binary mode keeps each
        // newline one byte, and the parser skips blank lines, so at the bound the image still
        // loads.
        std::ofstream(dir / "tweaks-0606.txt", std::ios::binary)
            << words << std::string(c.size - words.size(), '\n');
        std::string problem;
        EXPECT_EQ(LoadTweaksImage(0x0606, dir.string(), &problem).has_value(), c.read);
        if (!c.read) {
            EXPECT_EQ(problem, "The Tweaks code image file " + (dir / "tweaks-0606.txt").string() +
                                   " is larger than 64 KB, more than an image of 180 words "
                                   "holds; it is not read.");
        }
    }
    // More words than the image has are refused at the first one too many.
    EXPECT_FALSE(ParseTweaksWords(Words(181), 180).has_value());
    fs::remove_all(dir);
}

TEST(TweaksImages, WordsAreTwentyFourBitHexadecimalLines) {
    // A CRLF ending, a blank line and spaces around a 0x-prefixed value are all tolerated, giving
    // 0xFFFFFF and 1.
    EXPECT_EQ(ParseTweaksWords("FFFFFF\r\n\n 0x000001 \n", 2),
              (std::vector<uint32_t>{0xFFFFFF, 1}));
    // Seven digits exceed 24 bits (0x1000000 is 2^24), so the whole parse fails.
    EXPECT_FALSE(ParseTweaksWords("1000000\n", 1).has_value());
    EXPECT_FALSE(ParseTweaksWords("12 34\n", 1).has_value());
    EXPECT_FALSE(ParseTweaksWords("xyz\n", 1).has_value());
    // Two words where three are expected fails, so too few words is refused as well as too many.
    EXPECT_FALSE(ParseTweaksWords("1\n2\n", 3).has_value());
}

// The problem LoadTweaksImage reports for the 0606 image in `folder`, as the
// user 65534 when the process runs as root (to whom every file is readable).
std::string ProblemWithoutPrivileges(const fs::path& folder) {
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(30); // a child that hangs is ended
        ::close(out[0]);
        // The group is dropped before the user, since after setuid(65534) the process may no
        // longer call setgid. Exit code 2 marks a failed drop.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string problem;
        if (LoadTweaksImage(0x0606, folder.string(), &problem))
            problem = "read";
        // Exit status 1 marks a short or failed write, so the parent never accepts a partial
        // message.
        const bool written =
            ::write(out[1], problem.data(), problem.size()) == static_cast<ssize_t>(problem.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string problem;
    char buffer[512];
    // Reads until end of file, which comes once the child exits, because the parent already closed
    // its own write end.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        problem.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Any abnormal end of the child, including the 30 s alarm, turns into a fixed text that
    // matches no expected message.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? problem : "the child failed";
}

// An image that cannot be read says what stands in its place, not only
// that it is missing or unreadable.
TEST(TweaksImages, AnImageThatIsNoFileSaysWhatItIs) {
    std::string pattern = (fs::temp_directory_path() / "tweaksXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // mkdtemp makes the folder private to its owner. Opening it lets user 65534 reach the image
    // and meet each case's cause, not a denied folder.
    fs::permissions(dir, fs::perms::all);
    const fs::path image = dir / "tweaks-0606.txt";
    const std::string said = "The Tweaks code image file tweaks-0606.txt for this chip firmware "
                             "version (0x0606) ";
    const std::string searched = ".\n\nFolder searched: " + dir.string();
    const struct {
        const char* what;
        std::function<void()> make;
        std::string words;
    } cases[] = {
        {"nothing", [] {}, "is missing"},
        {"a folder", [&] { fs::create_directory(image); }, "is a folder, not a file"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(image.c_str(), 0666), 0); },
         "is a named pipe, not a file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", image); },
         "is a device, not a file"},
        {"a socket",
         [&] {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // A Unix socket path, with its terminating null, must fit in sun_path.
             ASSERT_LT(image.string().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, image.c_str());
             ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(s);
         },
         "is a socket, not a file"},
        {"unreadable",
         [&] {
             std::ofstream(image) << Words(180);
             // With no permission bits the read fails for an ordinary user, which is why the check
             // runs as 65534.
             fs::permissions(image, fs::perms::none);
         },
         "cannot be read (permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(ProblemWithoutPrivileges(dir), said + c.words + searched);
        std::error_code ec;
        // Errors are ignored, as the first case leaves nothing to remove.
        fs::remove_all(image, ec);
    }
    fs::remove_all(dir);
}

TEST(TweaksImages, TheFolderComesFromTheEnvironment) {
    setenv("QUORL_TWEAKS_DIR", "/opt/tweaks", 1);
    EXPECT_EQ(TweaksImageFolder(), "/opt/tweaks");
    unsetenv("QUORL_TWEAKS_DIR");
    // Without the variable a default folder is still given, whatever its value.
    EXPECT_FALSE(TweaksImageFolder().empty());
}

} // namespace
