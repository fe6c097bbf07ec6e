/*
 * Finds and reads the Tweaks code image for a chip firmware version. kImages maps each known
 * firmware to its file name and word count. TweaksImageFolder picks where to look, LoadTweaksImage
 * reads the file under a size cap, and ParseTweaksWords turns its lines into exactly that many
 * 24-bit words. Each refusal is traced and, when the caller asks, handed back as text.
 */
#include "loggerui/TweaksImages.h"

#include "busaccess/busgate/FilterLog.h"
#include "busaccess/busgate/TraceSink.h"
#include "foundation/KCFileWriter.h"
#include "foundation/KUUtils.h"

#include <charconv>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sstream>

namespace loggerui {

namespace {

// The most an image file may hold. The images hold 180 and 264 words, one
// a line of at most ten bytes ("0xFFFFFF" and CR LF): under 3 KB; the bound
// leaves room for blank lines and blanks around the words. A larger file is
// no image and is refused before it is read.
constexpr uint64_t kMaxTweaksImageBytes = 64 * 1024;

// TweaksImageFor returns a copy of an entry, so filling in its code never changes this table.
const TweaksImage kImages[] = {
    {0x0606, "tweaks-0606.txt", 180, 0x300, 0xA50100, 0xC1B5, {}},
    {0x0704, "tweaks-0704.txt", 264, 0x200, 0xA50300, 0xC18D, {}},
};

// Strips a trailing CR as well, so files with CR LF line ends parse like those with LF alone.
std::string_view TrimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

// Why an image was not read, in words that follow its name.
std::string WhyNotRead(const kvFM::KTFileResult& read) {
    // The words follow the file's name in LoadTweaksImage's message, as in "tweaks-0606.txt ... is
    // missing"; a non-file is named by kind only when the reader reported one.
    switch (read.status) {
    case eFMFileNotFound:
        return "is missing";
    case eFMIsAFolder:
        return "is a folder, not a file";
    case eFMIsNotAFile:
        return read.kind != 0 ? std::string("is ") + kvFM::FileKindWords(read.kind) + ", not a file"
                              : "is not a file";
    default:
        return std::string("cannot be read (") + read.Reason() + ")";
    }
}

} // namespace

// A linear search by firmware; a version not in the table, such as 0x0500, gives no image.
std::optional<TweaksImage> TweaksImageFor(uint16_t firmware) {
    for (const TweaksImage& image : kImages)
        if (image.firmware == firmware)
            return image;
    return std::nullopt;
}

std::string TweaksImageFolder() {
    // A non-empty QUORL_TWEAKS_DIR wins; otherwise dladdr on this function finds the file of the
    // module holding this code, and its folder is used; failing both, the current folder.
    if (const char* folder = std::getenv("QUORL_TWEAKS_DIR"); folder && *folder)
        return folder;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&TweaksImageFolder), &info) && info.dli_fname)
        return std::filesystem::path(info.dli_fname).parent_path().string();
    return ".";
}

std::optional<std::vector<uint32_t>> ParseTweaksWords(const std::string& text, std::size_t words) {
    std::vector<uint32_t> code;
    std::istringstream lines(text);
    std::string raw;
    while (std::getline(lines, raw)) {
        std::string_view line = TrimmedLine(raw);
        if (line.empty())
            continue;
        // Requiring more than two characters keeps a bare "0x" whole, so it fails below as no
        // number.
        if (line.size() > 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X'))
            line.remove_prefix(2);
        uint32_t word = 0;
        // The whole line must be hex digits with no sign or inner blanks, and at most 0xFFFFFF;
        // "0x1000000" is refused as wider than 24 bits.
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), word, 16);
        if (ec != std::errc() || end != line.data() + line.size() || word > 0xFFFFFF)
            return std::nullopt;
        code.push_back(word);
        // Stops at the first word too many instead of reading the rest of the file.
        if (code.size() > words)
            return std::nullopt; // more words than the image has
    }
    if (code.size() != words)
        return std::nullopt;
    return code;
}

std::optional<TweaksImage> LoadTweaksImage(uint16_t firmware, const std::string& folder,
                                           std::string* problem) {
    // A firmware not in the table gives no image, with nothing traced and problem left untouched.
    std::optional<TweaksImage> image = TweaksImageFor(firmware);
    if (!image)
        return std::nullopt;
    // problem may be null; the trace is written either way.
    auto refuse = [&](const std::string& text) -> std::optional<TweaksImage> {
        busgate::DebugTrace(text + "\n");
        if (problem)
            *problem = text;
        return std::nullopt;
    };
    const std::string path = (std::filesystem::path(folder) / image->fileName).string();
    std::string text;
    const kvFM::KTFileResult read =
        kvFM::ReadRegularFileAt(AT_FDCWD, path, text, kMaxTweaksImageBytes);
    // A file over the cap gets its own message naming the limit, apart from other read failures.
    if (read.status == eFMFileSizeTooBig)
        return refuse(busgate::FormatC(
            1024,
            "The Tweaks code image file %s is larger than %u KB, more than an image of %u words "
            "holds; it is not read.",
            KUShownName(path).c_str(), static_cast<unsigned>(kMaxTweaksImageBytes / 1024),
            static_cast<unsigned>(image->words)));
    if (!read.Ok())
        return refuse(busgate::FormatC(
            1024,
            "The Tweaks code image file %s for this chip firmware version (0x%04X) %s."
            "\n\nFolder searched: %s",
            image->fileName, static_cast<unsigned>(firmware), WhyNotRead(read).c_str(),
            KUShownName(folder).c_str()));
    std::optional<std::vector<uint32_t>> code = ParseTweaksWords(text, image->words);
    if (!code)
        return refuse(busgate::FormatC(
            1024, "The Tweaks code image file %s is not %u words of 24 bits, one a line.",
            KUShownName(path).c_str(), static_cast<unsigned>(image->words)));
    image->code = std::move(*code);
    return image;
}

} // namespace loggerui
