/*
 * Keeps shell preferences in an XML tree whose root is named ShellPrefs: the plug-in folder
 * location as element text, and the plug-in manager address as IP and Port attributes. The getters
 * report false when an element or attribute is missing or unusable. The setters reuse the first
 * element of the name, or append one when there is none.
 */
#include "hosting/ShellPreferences.h"

#include "HostingText.h"
#include "foundation/KUUtils.h"
#include "foundation/XMLText.h"

#include <charconv>

namespace {

constexpr const char* kRootName = "ShellPrefs";
constexpr const char* kFolderLocation = "PluginFolderLocation";
constexpr const char* kManagerAddress = "PluginManagerAddress";

// The first child of that name, appended when there is none.
kvXML::CXMLElement* FindOrAppend(kvXML::CXMLElement& root, const char* name) {
    if (kvXML::CXMLElement* child = kvhosting::FirstChild(root, name))
        return child;
    return kvhosting::AppendChild(&root, name, "");
}

// A decimal port: digits only (blanks around allowed), at most 65535.
bool ParsePort(const std::string& text, uint16_t& port) {
    // Blanks and tabs are trimmed. from_chars accepts no sign or prefix and must consume the whole
    // remainder. Example: " 8080 " gives 8080, while "70000", "80x" and "+80" fail.
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    if (first == std::string::npos)
        return false;
    unsigned long value = 0;
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

KCShellPreferences::KCShellPreferences(const std::string& name) : KCXMLPreferencesFile(name) {
    root.name = kRootName;
}

// Whatever a failed read leaves behind, the root is named ShellPrefs again; the error is still
// returned.
KTErr KCShellPreferences::Read() {
    const KTErr result = KCXMLPreferencesFile::Read();
    if (result != eNoErr)
        root.name = kRootName;
    return result;
}

// An element with empty text gives false but still overwrites location.
bool KCShellPreferences::GetPluginFolderLocation(std::string& location) const {
    const kvXML::CXMLElement* child = kvhosting::FirstChild(root, kFolderLocation);
    if (child == nullptr)
        return false;
    location = child->text;
    return !location.empty();
}

void KCShellPreferences::SetPluginFolderLocation(const std::string& location) {
    // A folder's name may end in blanks: the text reads back as it is.
    kvXML::SetTextExactly(*FindOrAppend(root, kFolderLocation), location);
}

// ip and port change only when both attributes exist and the port parses.
bool KCShellPreferences::GetPluginManagerAddress(std::string& ip, uint16_t& port) const {
    const kvXML::CXMLElement* child = kvhosting::FirstChild(root, kManagerAddress);
    std::string address, portText;
    if (child == nullptr || !child->GetAttrib("IP", address) || !child->GetAttrib("Port", portText))
        return false;
    if (!ParsePort(portText, port))
        return false;
    ip = address;
    return true;
}

// The port is written in base 10, which ParsePort reads back.
void KCShellPreferences::SetPluginManagerAddress(const std::string& ip, uint16_t port) {
    kvXML::CXMLElement* child = FindOrAppend(root, kManagerAddress);
    child->SetAttrib("IP", ip);
    std::string text;
    child->SetAttrib("Port", KUUtoa(port, text, 10));
}
