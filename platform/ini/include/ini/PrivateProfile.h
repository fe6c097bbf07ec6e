// Private-profile (".ini") files: sections "[name]" holding "key=value"
// lines.
//
// A file larger than 256 KB (a real one holds a few values and paths) is
// neither read nor written: one line names it and why, and it reads as
// unreadable.
//
// Reading: section and key names match without regard to ASCII case and
// without their leading and trailing blanks, as a line holds them (the
// first matching section and key count); the value is trimmed of blanks,
// loses one pair of surrounding quotes (" or ') and is cut to size - 1
// characters. A missing file, section or key gives the default (cut the same
// way).
//
// Writing: the key's line is replaced in place, or a new line is added after
// the section's last line, or a new section is added at the end of the file;
// every other line keeps its bytes. The file is UTF-8 (a byte-order mark at
// its start is skipped, and kept); the new text goes to a new file that is
// renamed over the old one (the foundation's writer), so a failed write
// leaves the old file as it was. A write that is refused is named once, with
// the system's reason.
#pragma once

#include <cstddef>
#include <string>

namespace kvini {

// The longest value a read gives: size - 1 characters (size 0 gives none).
std::wstring ReadProfileString(const std::string& path, const std::wstring& section,
                               const std::wstring& key, const std::wstring& defaultValue,
                               std::size_t size);

// Non-zero on success; 0 when a name is empty or holds a line break, the
// section name holds ']', the key name holds '=', the value holds a line
// break, or the file cannot be read or written, or would grow past the
// bound. The names are written without their leading and trailing blanks.
int WriteProfileString(const std::string& path, const std::wstring& section,
                       const std::wstring& key, const std::wstring& value);

// Removes the key's line; non-zero when the key is gone afterwards (also
// when it was never there), 0 when the file cannot be read or written.
int DeleteProfileKey(const std::string& path, const std::wstring& section, const std::wstring& key);

// The same for the file `name` in the folder open as `folderFd` (the user's
// temporary folder, say): a new file there is the user's alone (0600,
// whatever the umask).
std::wstring ReadProfileStringAt(int folderFd, const std::string& name, const std::wstring& section,
                                 const std::wstring& key, const std::wstring& defaultValue,
                                 std::size_t size);
int WriteProfileStringAt(int folderFd, const std::string& name, const std::wstring& section,
                         const std::wstring& key, const std::wstring& value);
int DeleteProfileKeyAt(int folderFd, const std::string& name, const std::wstring& section,
                       const std::wstring& key);

// UTF-8 and wide text (for values: a file's path is bytes and never goes
// through them). Bytes that are not UTF-8 are taken as Latin-1; wide
// characters that are no Unicode scalar value become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

} // namespace kvini
