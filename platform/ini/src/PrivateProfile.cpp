#include "ini/PrivateProfile.h"

#include "foundation/KCStFile.h"
#include "foundation/KCStPath.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"

#include <cerrno>
#include <filesystem>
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

LineKind Classify(const std::string& bytes) {
    LineKind out;
    const std::wstring wide = WideFromUtf8(bytes);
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

// A file that cannot be used is named once with the reason, not on every
// key read from it; the same file changed is named again.
void TellOnce(const std::string& path, const std::string& line) {
    struct stat st {};
    ::stat(path.c_str(), &st);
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
std::optional<std::string> ReadFileBytes(const std::string& path) {
    if (path.empty())
        return std::nullopt; // no file at all: nothing to read or write
    std::string bytes;
    const KTErr status = kvFM::ReadRegularFile(path, bytes, kMaxProfileFileBytes);
    if (status == eFMFileNotFound)
        return std::string();
    if (status == eNoErr)
        return bytes;
    std::string why;
    switch (status) {
    case eFMFileSizeTooBig:
        why = "is larger than " + std::to_string(kMaxProfileFileBytes / 1024) +
              " KB, more than a settings file holds";
        break;
    case eFMIsAFolder:
        why = "is a folder, not a file";
        break;
    case eFMIsNotAFile:
        why = "is a pipe, a socket or a device, not a regular file";
        break;
    default:
        why = std::string("cannot be read: ") + KTErrReason(status);
        break;
    }
    TellOnce(path, "Settings file \"" + path + "\" " + why + "; it is neither read nor changed.");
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
        const LineKind kind = Classify(lines[i].bytes);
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

std::wstring ReadProfileString(const std::string& path, const std::wstring& section,
                               const std::wstring& key, const std::wstring& defaultValue,
                               std::size_t size) {
    std::wstring value = defaultValue;
    if (const std::optional<std::string> bytes = ReadFileBytes(path)) {
        const Place place = Locate(SplitLines(*bytes), section, key);
        if (place.key != std::string::npos)
            value = Unquote(place.value);
    }
    const std::size_t limit = size == 0 ? 0 : size - 1;
    if (value.size() > limit)
        value.resize(limit);
    return value;
}

namespace {

std::string JoinLines(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines) {
        text += line.bytes;
        text += line.end;
    }
    return text;
}

// A file whose mode gives nobody the right to write it is read-only, also
// for a user whom the system would let write it anyway.
bool IsReadOnlyFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// The new text through a file beside the old; a read-only file is refused
// and stays as it is.
int ReplaceFile(const std::string& path, const std::string& text) {
    if (IsReadOnlyFile(path))
        return 0;
    if (text.size() > kMaxProfileFileBytes) {
        // A file past the bound could not be read back.
        TellOnce(path, "Settings file \"" + path + "\" would be larger than " +
                           std::to_string(kMaxProfileFileBytes / 1024) +
                           " KB, more than a settings file holds; the change is not kept.");
        return 0;
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return 0;
    kvFM::KCStPath target(absolute.string());
    if (!target.IsValid())
        return 0;
    return kvFM::WriteFileAtomically(target.GetPathRef(), text.data(), text.size()) == 0 ? 1 : 0;
}

} // namespace

int DeleteProfileKey(const std::string& path, const std::wstring& section,
                     const std::wstring& key) {
    const std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes)
        return 0;
    std::vector<Line> lines = SplitLines(*bytes);
    const Place place = Locate(lines, section, key);
    if (place.key == std::string::npos)
        return 1;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(place.key));
    return ReplaceFile(path, JoinLines(lines));
}

int WriteProfileString(const std::string& path, const std::wstring& section,
                       const std::wstring& key, const std::wstring& value) {
    if (Trim(section).empty() || Trim(key).empty() || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value) || section.find(L']') != std::wstring::npos ||
        key.find(L'=') != std::wstring::npos)
        return 0;
    const std::optional<std::string> bytes = ReadFileBytes(path);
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
    return ReplaceFile(path, JoinLines(lines));
}

} // namespace kvini
