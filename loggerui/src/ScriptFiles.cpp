/*
 * Loads and saves script tables as tab-separated text, imports rows from comma-separated C tables,
 * and keeps default-command values and a most-recent-files list in an ini file in the user's
 * temporary folder. Every read goes through ReadScriptText, which enforces the byte and line
 * limits and leaves a user-facing reason in failure_. Each successful read or write moves the path
 * to the front of the recent list, which is saved to the MRU section and mirrored in recent_.
 * ScriptText writes rows in the form ParseScriptText reads: a tab after each column, "//" before
 * the comment and CR LF line endings.
 */
#include "loggerui/ScriptFiles.h"

#include "foundation/KCFileWriter.h"
#include "foundation/KUUtils.h"
#include "ini/PrivateProfile.h"
#include "loggerui/TextUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace loggerui {

namespace {

namespace fs = std::filesystem;

// Character limit passed to each profile-string read.
constexpr std::size_t kSettingsBuffer = 260;
// Index plus one is the action number (Write 1, Read 2, Delay 3); ActionNumber and ActionName both
// rely on this order.
const wchar_t* const kActionNames[] = {L"Write", L"Read", L"Delay"};
const wchar_t* const kMruSection = L"MRU";
const wchar_t* const kDefaultSection = L"DefaultCmd";

// Folds only ASCII letters; every other character must match exactly.
wchar_t FoldCase(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

// The lines of a text, without their CR LF or LF.
std::vector<std::wstring> TextLines(const std::string& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    // Empty text gives no lines, a trailing newline adds no empty line, and a last line without a
    // newline is kept: "a\r\nb" gives "a" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.push_back(kvini::WideFromUtf8(std::string_view(text).substr(start, end - start)));
        start = next;
    }
    return lines;
}

// The first `count` fields before a separator and the rest after the last
// of them; nothing when the line has fewer separators.
std::optional<std::vector<std::wstring>> LeadingFields(const std::wstring& line, wchar_t separator,
                                                       std::size_t count) {
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    // Returns count + 1 fields: "x\ty\tz" with count 2 gives x, y and "z"; with count 3 it gives
    // nothing.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = line.find(separator, start);
        if (at == std::wstring::npos)
            return std::nullopt;
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The system's decimal conversion: optional sign, digits up to the first
// other character (wrapping in 32 bits).
int32_t DecimalPrefix(const std::wstring& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
    // Negation is done unsigned, so any magnitude wraps instead of overflowing: "12ab" gives 12,
    // and an empty text gives 0.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

std::wstring RecentKey(std::size_t index) {
    // Keys run FILE0, FILE1 and so on, in list order.
    return L"FILE" + std::to_wstring(index);
}

} // namespace

// Case-insensitive match: "read" gives 2, and an unknown name gives 0.
int ActionNumber(const std::wstring& name) {
    for (int i = 0; i < 3; ++i)
        if (SameText(name, kActionNames[i]))
            return i + 1;
    return 0;
}

std::wstring ActionName(int action) {
    return action >= 1 && action <= 3 ? kActionNames[action - 1] : L"UNKNOWN";
}

// The first of the three parsers that succeeds gives the value, cut to 8 bits. "-1" gives 0xFF.
// Otherwise the leading decimal digits are used, also cut to 8 bits: leading digits 300 give 44.
uint8_t ParseSlaveId(const std::wstring& text) {
    uint32_t value = 0;
    if (ParseDecimal(text, value) || ParseHex(text, value) || ParseBinary(text, value))
        return static_cast<uint8_t>(value & 0xFF);
    if (text == L"-1")
        return 0xFF;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            break;
        value = value * 10 + static_cast<uint32_t>(c - L'0');
    }
    return static_cast<uint8_t>(value & 0xFF);
}

std::wstring CommentFromSource(std::wstring source) {
    // Every "//" is removed, then leading spaces: " // note" gives "note". A text of only spaces
    // gives an empty string.
    for (std::size_t at = source.find(L"//"); at != std::wstring::npos; at = source.find(L"//", at))
        source.erase(at, 2);
    return source.substr(std::min(source.find_first_not_of(L' '), source.size()));
}

// A line needs at least six tabs and an action name in column 1, or it is skipped. Column 0 is not
// read, and everything after the sixth tab becomes the comment.
ScriptTable ParseScriptText(const std::string& text) {
    ScriptTable rows;
    for (const std::wstring& line : TextLines(text)) {
        const auto fields = LeadingFields(line, L'\t', 6);
        if (!fields || ActionNumber((*fields)[1]) == 0)
            continue;
        ScriptRow row;
        for (std::size_t c = 1; c <= 5; ++c)
            row[c] = (*fields)[c];
        row[6] = CommentFromSource((*fields)[6]);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A line needs three commas and "0x" in each of its first three fields. It becomes a Write row
// whose data is those fields rejoined: "0x01, 0x02, 0x03, // x" gives data "0x01, 0x02, 0x03" and
// comment "x".
ScriptTable ParseCTableText(const std::string& text) {
    ScriptTable rows;
    for (const std::wstring& line : TextLines(text)) {
        const auto fields = LeadingFields(line, L',', 3);
        if (!fields)
            continue;
        const std::vector<std::wstring>& f = *fields;
        if (f[0].find(L"0x") == std::wstring::npos || f[1].find(L"0x") == std::wstring::npos ||
            f[2].find(L"0x") == std::wstring::npos)
            continue;
        rows.push_back(ScriptRow{L"", L"Write", L"1", L"0x73", L"3",
                                 f[0] + L"," + f[1] + L"," + f[2], CommentFromSource(f[3])});
    }
    return rows;
}

std::string ScriptText(const ScriptTable& rows) {
    std::wstring text;
    for (const ScriptRow& row : rows) {
        for (std::size_t c = 0; c < kScriptColumns; ++c) {
            if (c == 6)
                text += L"//";
            text += Trim(row[c]);
            text += L'\t';
        }
        text += L"\r\n";
    }
    return kvini::Utf8FromWide(text);
}

ScriptSettingsFile ScriptFiles::DefaultSettingsPath() {
    // The user's own temporary folder: a file in a folder every user may
    // write in could be another user's (or a link of theirs). With no such
    // folder there is no settings file, and nothing is read or written.
    ScriptSettingsFile settings;
    if (!kvFM::UserTemporaryFolder(settings.folder, settings.text).Ok())
        return ScriptSettingsFile{};
    std::error_code ec;
    // The settings file is named after the running program: "tool" gives "tool.ini". If the link
    // cannot be read, the name becomes "program.ini".
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.filename().empty())
        program = "program";
    settings.name = program.filename().replace_extension(".ini").string();
    if (settings.text.empty() || settings.text.back() != '/')
        settings.text += '/';
    settings.text += settings.name;
    return settings;
}

// On success failure_ is left empty. On any failure the text is emptied (the swap also frees its
// memory) and failure_ holds the reason.
bool ScriptFiles::ReadScriptText(const std::string& path, std::string& text) {
    failure_.clear();
    const kvFM::KTFileResult read = kvFM::ReadRegularFileAt(AT_FDCWD, path, text, kMaxScriptBytes);
    switch (read.status) {
    case eNoErr:
        // The line count is the number of newlines plus one for an unterminated last line: "a\nb"
        // counts 2.
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                (!text.empty() && text.back() != '\n') <=
            kMaxScriptLines)
            return true;
        failure_ = "It has more than " + std::to_string(kMaxScriptLines) +
                   " lines, the most a script may hold.";
        break;
    case eFMFileSizeTooBig:
        // Shifting by 20 gives whole megabytes, rounded down.
        failure_ = "It is larger than " + std::to_string(kMaxScriptBytes >> 20) +
                   " MB, the most a script may hold.";
        break;
    case eFMIsAFolder:
        failure_ = "It is a folder, not a file.";
        break;
    case eFMIsNotAFile:
        failure_ = read.kind != 0
                       ? std::string("It is ") + kvFM::FileKindWords(read.kind) + ", not a file."
                       : "It is not a regular file.";
        break;
    case eFMFileNotFound:
        failure_ = "There is no such file.";
        break;
    default:
        failure_ = std::string("It cannot be read (") + read.Reason() + ").";
        break;
    }
    std::string().swap(text);
    return false;
}

bool ScriptFiles::ReadScriptFile(ScriptTable& rows, const std::string& path) {
    // The rows are cleared first, so a failed read leaves an empty table. Only a successful read
    // adds the path to the recent list.
    rows.clear();
    std::string text;
    if (!ReadScriptText(path, text))
        return false;
    rows = ParseScriptText(text);
    NoteRecentFile(path);
    return true;
}

bool ScriptFiles::ImportCFile(ScriptTable& rows, const std::string& path) {
    rows.clear();
    std::string text;
    if (!ReadScriptText(path, text))
        return false;
    rows = ParseCTableText(text);
    NoteRecentFile(path);
    return true;
}

bool ScriptFiles::WriteScriptFile(const ScriptTable& rows, const std::string& path) {
    failure_.clear();
    const std::string text = ScriptText(rows);
    const kvFM::KTFileResult written = kvFM::WriteWholeFile(path, text.data(), text.size());
    // A failed write leaves the recent list unchanged.
    if (!written.Ok()) {
        failure_ = "It " + kvFM::WriteFailureText(written) + ".";
        return false;
    }
    NoteRecentFile(path);
    return true;
}

void ScriptFiles::ReadScriptSettings(DefaultLine& line) {
    auto read = [&](const wchar_t* key) {
        return kvini::ReadProfileStringAt(settings_.folder, settings_.name, kDefaultSection, key,
                                          L"", kSettingsBuffer);
    };
    const std::wstring action = read(L"Action");
    // A missing action means 1. A parsed negative number becomes a large unsigned value, so it
    // falls outside 1..3 and also gives 1.
    const uint32_t number = action.empty() ? 1u : static_cast<uint32_t>(DecimalPrefix(action));
    line.action = number >= 1 && number <= 3 ? static_cast<int32_t>(number) : 1;
    // Each missing key keeps the value the line already had.
    if (const std::wstring v = read(L"SlaveIDLength"); !v.empty())
        line.slaveIdLength = DecimalPrefix(v);
    if (const std::wstring v = read(L"SlaveID"); !v.empty())
        line.slaveId = ParseSlaveId(v);
    if (const std::wstring v = read(L"DataLength"); !v.empty())
        line.dataLength = DecimalPrefix(v);
    if (const std::wstring v = read(L"Data"); !v.empty())
        line.data = v;
    recent_ = LoadRecentFiles();
}

std::vector<std::string> ScriptFiles::LoadRecentFiles() const {
    std::vector<std::string> list;
    const CTrIniFile ini(settings_.name, settings_.folder);
    for (std::size_t i = 0; i < kMaxRecentFiles; ++i) {
        std::wstring value;
        // Reading stops at the first missing key, so a gap in the numbering ends the list.
        if (!ini.ReadString(kMruSection, RecentKey(i), value))
            break;
        list.push_back(KUNameFromShown(kvini::Utf8FromWide(value)));
    }
    return list;
}

bool ScriptFiles::SaveRecentFiles(std::vector<std::string> list) const {
    const CTrIniFile ini(settings_.name, settings_.folder);
    const std::size_t n = std::min(list.size(), kMaxRecentFiles);
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        std::wstring value = kvini::WideFromUtf8(KUShownName(list[i]));
        // ok is on the right of &&, so every entry is still written after a failure, and the
        // result is false if any write failed.
        ok = ini.WriteString(value, kMruSection, RecentKey(i)) != 0 && ok;
    }
    // Removing the key at index n makes the reader, which stops at the first gap, see exactly n
    // entries.
    kvini::DeleteProfileKeyAt(settings_.folder, settings_.name, kMruSection, RecentKey(n));
    return ok;
}

void ScriptFiles::NoteRecentFile(const std::string& path) {
    std::vector<std::string> list = LoadRecentFiles();
    // An existing copy of the path (exact string match) is removed before it goes to the front:
    // noting b in [a, b, c] gives [b, a, c].
    std::erase(list, path);
    list.insert(list.begin(), path);
    SaveRecentFiles(list);
    recent_ = std::move(list);
}

bool ScriptFiles::LoadByExtension(ScriptTable& rows, const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The extension is upper-cased in ASCII, so ".Tqs" and ".c" are accepted the same as ".TQS"
    // and ".C".
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == ".TQS")
        return ReadScriptFile(rows, path);
    if (extension == ".C")
        return ImportCFile(rows, path);
    failure_ = "Only script files (.tqs) and command tables (.c) are read.";
    return false;
}

std::string ScriptFiles::ResolveDroppedPath(const std::string& path) {
    std::error_code ec;
    // Paths that are not symlinks, including when the check itself fails, are returned as given.
    if (!std::filesystem::is_symlink(path, ec))
        return path;
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    // A link whose target cannot be resolved is returned unchanged.
    return ec ? path : target.string();
}

} // namespace loggerui
