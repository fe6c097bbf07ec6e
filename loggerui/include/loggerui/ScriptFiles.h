// The Script Helper's files: scripts (".tqs"), command tables imported from
// C source (".c"), and the settings file with the default line and the
// recently used scripts.
//
// A script line is a row of seven cells: number, action, slave-ID length,
// slave ID, data length, data, comment. Files are 8-bit text, UTF-8 (bytes
// that are no UTF-8 read as Latin-1); written lines end with CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <vector>

namespace loggerui {

inline constexpr std::size_t kScriptColumns = 7;
using ScriptRow = std::array<std::wstring, kScriptColumns>;
using ScriptTable = std::vector<ScriptRow>;

// Action numbers: "Write" 1, "Read" 2, "Delay" 3 (names matched without
// regard to case), 0 for any other name; the reverse gives "UNKNOWN" for 0.
int ActionNumber(const std::wstring& name);
std::wstring ActionName(int action);

// The slave ID typed into a cell or the settings: decimal, hexadecimal or
// binary; exactly "-1" gives 0xFF; any other text the value of its leading
// decimal digits (0 without any). Only the low byte counts.
uint8_t ParseSlaveId(const std::wstring& text);

// A comment from the text after the last field: every "//" removed, then
// the leading spaces.
std::wstring CommentFromSource(std::wstring source);

// The rows of a script file's text; lines with fewer than six TABs or with
// an unknown action are skipped.
ScriptTable ParseScriptText(const std::string& text);
// The rows of a C file's command table: lines whose first three
// comma-separated fields each hold "0x" become Write lines to 0x73.
ScriptTable ParseCTableText(const std::string& text);
// The text of a script file: every cell trimmed and followed by a TAB, the
// comment after "//", each row ended with CR LF.
std::string ScriptText(const ScriptTable& rows);

// The line the page inserts.
struct DefaultLine {
    int32_t action = 0;
    int32_t slaveIdLength = 1;
    uint8_t slaveId = 0x73;
    int32_t dataLength = 3;
    std::wstring data = L"0xFF";
};

// Where the page's settings file is: `name` in the folder open as `folder`
// (AT_FDCWD: `name` is a path, from the current folder when relative).
// Without a name there is no settings file: nothing is read or written.
struct ScriptSettingsFile {
    int folder = AT_FDCWD; // not the page's to close
    std::string name;
    // The folder's text and the name, for messages.
    std::string text;
};

// The script files and the settings file of the page.
class ScriptFiles {
public:
    static constexpr std::size_t kMaxRecentFiles = 12;
    // The most a script file (".tqs") or a command table (".c") holds: a
    // chip's whole set-up is a few thousand register writes of 20 to 60
    // bytes a line. A larger file is refused as it is, before any of it is
    // parsed.
    static constexpr std::size_t kMaxScriptLines = 65536;
    static constexpr std::size_t kMaxScriptBytes = std::size_t(4) << 20;

    explicit ScriptFiles(ScriptSettingsFile settings) : settings_(std::move(settings)) {}
    // The settings file at a path.
    explicit ScriptFiles(const std::string& settingsPath)
        : ScriptFiles(ScriptSettingsFile{AT_FDCWD, settingsPath, settingsPath}) {}

    // The executable's name with ".ini" for its extension, in the user's
    // own temporary folder, held open by its descriptor (kvFM's
    // UserTemporaryFolder: no other user can write in it, and a file made
    // there is the user's alone, 0600); no file when the user has no such
    // folder.
    static ScriptSettingsFile DefaultSettingsPath();

    // Each fills rows (emptied first, also on failure); false when the file
    // cannot be read, or holds more than a script may (FailureReason tells
    // why). On success the path becomes the most recent file.
    bool ReadScriptFile(ScriptTable& rows, const std::string& path);
    bool ImportCFile(ScriptTable& rows, const std::string& path);
    // Replaces the file as a whole through the foundation's writer (a failed
    // write leaves the old one; FailureReason says why it failed).
    bool WriteScriptFile(const ScriptTable& rows, const std::string& path);

    // A file chosen from the recent list or dropped: ".tqs" is read as a
    // script, ".c" imported (extensions in any case); false for a failure
    // or any other extension, which leaves rows untouched.
    bool LoadByExtension(ScriptTable& rows, const std::string& path);
    // A dropped path: a symbolic link gives its target, anything else (an
    // unresolvable link too) the path unchanged.
    static std::string ResolveDroppedPath(const std::string& path);
    // Why the last read, import or write failed, in one sentence.
    const std::string& FailureReason() const { return failure_; }

    // The default line from the DefaultCmd section over `line`, and the
    // recent files.
    void ReadScriptSettings(DefaultLine& line);

    // The recent files are paths as the system takes them, bytes, and two
    // paths are the same file only when their bytes are: "Song.tqs" and
    // "song.tqs" are two files here (the rule of folding case belongs to
    // file systems that fold it). The settings file keeps each path as
    // ShownPath gives it, so that a name that is not UTF-8 survives its
    // text, and the page shows that form.
    std::vector<std::string> LoadRecentFiles() const;
    bool SaveRecentFiles(std::vector<std::string> list) const;
    // The path first in the list; the list as shown afterwards (it may hold
    // one entry more than the file keeps).
    void NoteRecentFile(const std::string& path);
    // The "File:" list as last built.
    const std::vector<std::string>& RecentFiles() const { return recent_; }

    const std::string& SettingsPath() const { return settings_.text; }

private:
    // The file's text within the bounds, or false with failure_ set.
    bool ReadScriptText(const std::string& path, std::string& text);

    std::string failure_;
    ScriptSettingsFile settings_;
    std::vector<std::string> recent_;
};

} // namespace loggerui
