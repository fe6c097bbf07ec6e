#include "ini/PrivateProfile.h"

#include "foundation/KCFileWriter.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvini {

namespace {

// The most a profile file may hold. The files written here hold a few
// sections of short values and at most a dozen file paths (4 KB each at
// the longest): some 50 KB at the very most. A larger file is no such file
// and is neither read nor changed.
constexpr uint64_t kMaxProfileFileBytes = 256 * 1024;

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring_view Trim(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

wchar_t FoldCase(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// One line of the file, its end of line kept apart.
struct Line {
    std::string bytes;
    const char* end; // "\n", "\r\n" or "" for a last line without one
};

// What a line is to the profile rules.
struct LineKind {
    enum { Other, Section, Key } kind = Other;
    std::wstring name;
    std::wstring value;
};

// The UTF-8 byte-order mark some editors put at the start of a file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// `first`: the file's first line, whose byte-order mark is no part of it.
LineKind Classify(const std::string& bytes, bool first) {
    LineKind out;
    const std::wstring wide =
        WideFromUtf8(first && bytes.rfind(kByteOrderMark, 0) == 0 ? bytes.substr(3) : bytes);
    const std::wstring_view text = Trim(wide);
    if (text.empty() || text.front() == L';')
        return out;
    if (text.front() == L'[') {
        const std::size_t close = text.find(L']');
        out.kind = LineKind::Section;
        out.name = Trim(text.substr(1, close == std::wstring_view::npos ? text.npos : close - 1));
        return out;
    }
    const std::size_t equals = text.find(L'=');
    if (equals == std::wstring_view::npos)
        return out;
    out.kind = LineKind::Key;
    out.name = Trim(text.substr(0, equals));
    out.value = Trim(text.substr(equals + 1));
    return out;
}

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        std::size_t contentEnd = newline;
        if (contentEnd > start && text[contentEnd - 1] == '\r')
            --contentEnd;
        lines.push_back(
            {text.substr(start, contentEnd - start), contentEnd < newline ? "\r\n" : "\n"});
        start = newline + 1;
    }
    return lines;
}

// A settings file: a name in a folder (AT_FDCWD: a path from the current
// folder), and the mode a new one gets.
struct Target {
    int folder;
    const std::string& name;
    // A file of the user's own only (0600, whatever the umask), else 0666
    // less the umask.
    bool privateFile;

    // Its name in messages: the folder's path and the name, shown escaped
    // where they are not UTF-8.
    std::string Shown() const {
        std::string text = name;
        if (folder != AT_FDCWD && (name.empty() || name[0] != '/')) {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
            std::string where(4096, '\0');
            const ssize_t n = ::readlink(link, where.data(), where.size());
            if (n > 0 && static_cast<std::size_t>(n) < where.size()) {
                where.resize(static_cast<std::size_t>(n));
                text = (where == "/" ? "" : where) + "/" + name;
            }
        }
        return KUShownName(text);
    }
};

// A file that cannot be used is named once with the reason, not on every
// key read from it; the same file changed is named again.
void TellOnce(const Target& target, const std::string& line) {
    struct stat st {};
    ::fstatat(target.folder, target.name.c_str(), &st, 0);
    const std::string told = line + '\0' + std::to_string(st.st_ino) + ':' +
                             std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) +
                             '.' + std::to_string(st.st_mtim.tv_nsec);
    static std::mutex mutex;
    static std::string last;
    const std::lock_guard lock(mutex);
    if (last == told)
        return;
    last = told;
    KUTraceLine(line);
}

// The file's bytes; nothing when it exists but cannot be read (named with
// the reason). A missing file reads as empty.
std::optional<std::string> ReadFileBytes(const Target& target) {
    if (target.name.empty())
        return std::nullopt; // no file at all: nothing to read or write
    std::string bytes;
    const kvFM::KTFileResult r =
        kvFM::ReadRegularFileAt(target.folder, target.name, bytes, kMaxProfileFileBytes);
    if (r.status == eFMFileNotFound)
        return std::string();
    if (r.Ok())
        return bytes;
    std::string why;
    switch (r.status) {
    case eFMFileSizeTooBig:
        why = "is larger than " + std::to_string(kMaxProfileFileBytes / 1024) +
              " KB, more than a settings file holds";
        break;
    case eFMIsAFolder:
        why = "is a folder, not a file";
        break;
    case eFMIsNotAFile:
        why = std::string("is ") + r.Reason() + ", not a regular file";
        break;
    default:
        why = std::string("cannot be read (") + r.Reason() + ")";
        break;
    }
    TellOnce(target, "Settings file \"" + target.Shown() + "\" " + why +
                         "; it is neither read nor changed.");
    return std::nullopt;
}

// Where the key's line is, where the section's last line is; npos when
// absent.
struct Place {
    std::size_t section = std::string::npos;
    std::size_t lastOfSection = std::string::npos;
    std::size_t key = std::string::npos;
    std::wstring value;
};

// Names are compared as a line holds them: without their leading and
// trailing blanks.
Place Locate(const std::vector<Line>& lines, std::wstring_view section, std::wstring_view key) {
    section = Trim(section);
    key = Trim(key);
    Place place;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineKind kind = Classify(lines[i].bytes, i == 0);
        if (kind.kind == LineKind::Section) {
            if (place.section != std::string::npos && inside)
                break; // past the first matching section
            inside = SameName(kind.name, section);
            if (inside) {
                place.section = i;
                place.lastOfSection = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (kind.kind != LineKind::Other || !Trim(WideFromUtf8(lines[i].bytes)).empty())
            place.lastOfSection = i;
        if (kind.kind == LineKind::Key && place.key == std::string::npos &&
            SameName(kind.name, key)) {
            place.key = i;
            place.value = kind.value;
        }
    }
    return place;
}

std::wstring Unquote(std::wstring value) {
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

bool HasLineBreak(std::wstring_view text) {
    return text.find_first_of(L"\r\n") != std::wstring_view::npos;
}

} // namespace

std::wstring WideFromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    while (i < text.size()) {
        uint32_t code = 0;
        const std::size_t length = KUUtf8Decode(data + i, data + text.size(), code);
        if (length == 0) {
            out += static_cast<wchar_t>(data[i]); // Latin-1
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += length;
    }
    return out;
}

std::string Utf8FromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text)
        KUAppendUtf8(static_cast<uint32_t>(w), out);
    return out;
}

namespace {

std::wstring ReadValue(const Target& target, const std::wstring& section, const std::wstring& key,
                       const std::wstring& defaultValue, std::size_t size) {
    std::wstring value = defaultValue;
    if (const std::optional<std::string> bytes = ReadFileBytes(target)) {
        const Place place = Locate(SplitLines(*bytes), section, key);
        if (place.key != std::string::npos)
            value = Unquote(place.value);
    }
    const std::size_t limit = size == 0 ? 0 : size - 1;
    if (value.size() > limit)
        value.resize(limit);
    return value;
}

} // namespace

namespace {

std::string JoinLines(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines) {
        text += line.bytes;
        text += line.end;
    }
    return text;
}

// The new text through a file beside the old (the foundation's writer: a
// read-only file, another user's file or link is refused and stays as it
// is). A refusal is named once, with the system's reason.
int ReplaceFile(const Target& target, const std::string& text) {
    if (text.size() > kMaxProfileFileBytes) {
        // A file past the bound could not be read back.
        TellOnce(target, "Settings file \"" + target.Shown() + "\" would be larger than " +
                             std::to_string(kMaxProfileFileBytes / 1024) +
                             " KB, more than a settings file holds; the change is not kept.");
        return 0;
    }
    const kvFM::KTFileResult r =
        target.privateFile
            ? kvFM::WritePrivateFileAt(target.folder, target.name, text.data(), text.size())
            : kvFM::WriteWholeFileAt(target.folder, target.name, text.data(), text.size());
    if (r.Ok())
        return 1;
    TellOnce(target, "Settings file \"" + target.Shown() + "\" " + kvFM::WriteFailureText(r) +
                         "; the change is not kept.");
    return 0;
}

int DeleteKey(const Target& target, const std::wstring& section, const std::wstring& key) {
    const std::optional<std::string> bytes = ReadFileBytes(target);
    if (!bytes)
        return 0;
    std::vector<Line> lines = SplitLines(*bytes);
    const Place place = Locate(lines, section, key);
    if (place.key == std::string::npos)
        return 1;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(place.key));
    return ReplaceFile(target, JoinLines(lines));
}

int WriteValue(const Target& target, const std::wstring& section, const std::wstring& key,
               const std::wstring& value) {
    if (Trim(section).empty() || Trim(key).empty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || section.find(L']') != std::wstring::npos ||
        key.find(L'=') != std::wstring::npos)
        return 0;
    const std::optional<std::string> bytes = ReadFileBytes(target);
    if (!bytes)
        return 0;
    std::vector<Line> lines = SplitLines(*bytes);
    const char* eol = bytes->find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const Place place = Locate(lines, section, key);
    const std::string keyLine = Utf8FromWide(Trim(key)) + "=" + Utf8FromWide(value);
    if (place.key != std::string::npos) {
        lines[place.key].bytes = keyLine;
    } else {
        const std::size_t at =
            place.section != std::string::npos ? place.lastOfSection + 1 : lines.size();
        // A last line without an end of line gets one when a line follows.
        if (at == lines.size() && !lines.empty() && *lines.back().end == '\0')
            lines.back().end = eol;
        if (place.section != std::string::npos) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{keyLine, eol});
        } else {
            lines.push_back({"[" + Utf8FromWide(Trim(section)) + "]", eol});
            lines.push_back({keyLine, eol});
        }
    }
    return ReplaceFile(target, JoinLines(lines));
}

} // namespace

std::wstring ReadProfileString(const std::string& path, const std::wstring& section,
                               const std::wstring& key, const std::wstring& defaultValue,
                               std::size_t size) {
    return ReadValue({AT_FDCWD, path, false}, section, key, defaultValue, size);
}

int WriteProfileString(const std::string& path, const std::wstring& section,
                       const std::wstring& key, const std::wstring& value) {
    return WriteValue({AT_FDCWD, path, false}, section, key, value);
}

int DeleteProfileKey(const std::string& path, const std::wstring& section,
                     const std::wstring& key) {
    return DeleteKey({AT_FDCWD, path, false}, section, key);
}

std::wstring ReadProfileStringAt(int folderFd, const std::string& name, const std::wstring& section,
                                 const std::wstring& key, const std::wstring& defaultValue,
                                 std::size_t size) {
    return ReadValue({folderFd, name, true}, section, key, defaultValue, size);
}

int WriteProfileStringAt(int folderFd, const std::string& name, const std::wstring& section,
                         const std::wstring& key, const std::wstring& value) {
    return WriteValue({folderFd, name, true}, section, key, value);
}

int DeleteProfileKeyAt(int folderFd, const std::string& name, const std::wstring& section,
                       const std::wstring& key) {
    return DeleteKey({folderFd, name, true}, section, key);
}

} // namespace kvini
