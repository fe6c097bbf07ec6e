#include "registry/KVRegistry.h"

#include "HiveText.h"

#include "foundation/KCFileWriter.h"
#include "foundation/KCStFile.h"
#include "foundation/KTErr.h"
#include "foundation/KUHex.h"
#include "foundation/KUTrace.h"
#include "foundation/KUUtils.h"
#include "foundation/XMLText.h"

#include <expat.h> // the reading settings of the foundation's parser

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

KVHKEY const KV_HKEY_CURRENT_USER = reinterpret_cast<KVHKEY>(static_cast<uintptr_t>(0x80000001u));
KVHKEY const KV_HKEY_LOCAL_MACHINE = reinterpret_cast<KVHKEY>(static_cast<uintptr_t>(0x80000002u));

// An open key: its hive and the names from the hive's root.
struct KVRegKeyRecord {
    int hive;
    std::vector<std::string> path;
};

namespace {

enum { kCurrentUser = 0, kLocalMachine = 1 };

struct Value {
    std::string name;
    uint32_t type = KV_REG_NONE;
    std::string data; // raw bytes
};

struct Node {
    std::string name;
    std::vector<Node> children; // kept in name order
    std::vector<Value> values;  // in the order they were first set

    Node() = default;
    Node(Node&&) = default;
    Node& operator=(Node&&) = default;
    // Without recursion, so that a deeply nested hive cannot exhaust the
    // stack: the subtrees are taken apart level by level.
    ~Node() {
        std::vector<Node> pending = std::move(children);
        while (!pending.empty()) {
            Node last = std::move(pending.back());
            pending.pop_back();
            for (Node& child : last.children)
                pending.push_back(std::move(child));
            last.children.clear();
        }
    }
};

// Largest hive file that is read, and so written. A hive holds a few
// settings of each program (under 1 KB); a larger file is taken as damaged
// and moved aside by the next change.
constexpr size_t kMaxHiveBytes = size_t(1) << 20;
// Keys deeper than this are written without further indentation, so that a
// deep hive does not grow by its depth squared.
constexpr size_t kMaxIndent = 32;

std::mutex gMutex;         // guards gHandles and serialises writers here
std::set<KVHKEY> gHandles; // keys opened and not yet closed

// ---- names ---------------------------------------------------------------

int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int ca = static_cast<unsigned char>(a[i]);
        int cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca += 32;
        if (cb >= 'A' && cb <= 'Z')
            cb += 32;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Text that an XML file can hold exactly; anything else (bytes that are not
// UTF-8, control bytes) is stored as hexadecimal digits of its bytes.
bool IsStorableText(const std::string& s) {
    return KUIsXMLText(s);
}

bool SplitPath(const char* subKey, std::vector<std::string>& out) {
    if (subKey == nullptr)
        return true;
    std::string cur;
    for (const char* p = subKey; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (!cur.empty())
                out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    for (const auto& name : out)
        if (name.size() > 255)
            return false;
    return true;
}

Node* FindChild(Node& node, const std::string& name) {
    auto it = std::lower_bound(
        node.children.begin(), node.children.end(), name,
        [](const Node& c, const std::string& n) { return CompareNoCase(c.name, n) < 0; });
    return it != node.children.end() && CompareNoCase(it->name, name) == 0 ? &*it : nullptr;
}

Node* AddChild(Node& node, const std::string& name) {
    auto it = std::find_if(node.children.begin(), node.children.end(),
                           [&](const Node& c) { return CompareNoCase(c.name, name) > 0; });
    Node fresh;
    fresh.name = name;
    return &*node.children.insert(it, std::move(fresh));
}

Node* FindPath(Node& root, const std::vector<std::string>& path) {
    Node* node = &root;
    for (const auto& name : path) {
        node = FindChild(*node, name);
        if (node == nullptr)
            return nullptr;
    }
    return node;
}

Value* FindValue(Node& node, const std::string& name) {
    for (auto& v : node.values)
        if (CompareNoCase(v.name, name) == 0)
            return &v;
    return nullptr;
}

// ---- files ---------------------------------------------------------------

const char* HiveName(int hive) {
    return hive == kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Empty when there is no registry folder.
std::string HiveFile(int hive) {
    const std::string folder = KVRegistryFolder();
    return folder.empty() ? folder : folder + "/" + HiveName(hive) + ".xml";
}

// ---- reading ---------------------------------------------------------------

struct Reader {
    bool sawRoot = false; // the document element "Registry" is the hive's root key
    std::vector<Node*> stack;
    Value* value = nullptr;
    bool hex = false;
    std::string text;
    bool bad = false;
    bool latin1 = false; // the file is read byte for byte (see ParseHive)
};

// What the parser hands out, as the bytes of the file: read as ISO-8859-1,
// each byte became one character below U+0100 and turns back into that
// byte; a character reference above it stays UTF-8.
std::string FileBytes(const Reader& r, const char* s, size_t n) {
    if (!r.latin1)
        return std::string(s, n);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (len == 2 && i + 1 < n && c < 0xC4)
            out.push_back(static_cast<char>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F)));
        else
            out.append(s + i, std::min(len, n - i));
        i += len;
    }
    return out;
}

const char* Attribute(const char** atts, const char* name) {
    for (int i = 0; atts[i] != nullptr; i += 2)
        if (std::strcmp(atts[i], name) == 0)
            return atts[i + 1];
    return nullptr;
}

// The name of a key or value as stored: the attribute's text, or, marked by
// nameHex="1", the bytes its hexadecimal digits stand for (a name that XML
// cannot carry; files written before such names were stored never have it).
bool ReadName(const Reader& r, const char** atts, std::string& out) {
    const char* name = Attribute(atts, "name");
    if (name == nullptr)
        return false;
    const size_t n = std::strlen(name);
    const char* marked = Attribute(atts, "nameHex");
    if (marked != nullptr && std::strcmp(marked, "1") == 0)
        return KUAppendHexBytes(std::string_view(name, n), out);
    out = FileBytes(r, name, n);
    return true;
}

void OnStart(Reader& r, const char* element, const char** atts) {
    if (r.bad)
        return;
    if (!r.sawRoot) {
        r.sawRoot = true;
        r.bad = std::strcmp(element, "Registry") != 0;
        return;
    }
    if (r.stack.empty() || r.value != nullptr) {
        r.bad = true;
        return;
    }
    std::string name;
    if (!ReadName(r, atts, name)) {
        r.bad = true;
    } else if (std::strcmp(element, "Key") == 0) {
        // Children are gathered as they come; MergeKeys puts them in order.
        Node& parent = *r.stack.back();
        parent.children.emplace_back();
        parent.children.back().name = std::move(name);
        r.stack.push_back(&parent.children.back());
    } else if (std::strcmp(element, "Value") == 0) {
        const char* type = Attribute(atts, "type");
        uint32_t t = 0;
        if (type == nullptr ||
            std::from_chars(type, type + std::strlen(type), t).ec != std::errc()) {
            r.bad = true;
            return;
        }
        Node& node = *r.stack.back();
        node.values.push_back(Value{std::move(name), t, std::string()});
        r.value = &node.values.back();
        const char* hex = Attribute(atts, "hex");
        r.hex = hex != nullptr && std::strcmp(hex, "1") == 0;
        r.text.clear();
    } else {
        r.bad = true;
    }
}

bool DecodeValue(Value& v, const std::string& text, bool hex) {
    if (hex)
        return KUAppendHexBytes(text, v.data);
    if (v.type == KV_REG_DWORD) {
        uint32_t n = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), n);
        if (res.ec != std::errc() || res.ptr != text.data() + text.size())
            return false;
        char bytes[4] = {static_cast<char>(n), static_cast<char>(n >> 8),
                         static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
        v.data.assign(bytes, 4);
        return true;
    }
    if (v.type == KV_REG_SZ) {
        v.data = text;
        v.data.push_back('\0');
        return true;
    }
    return false;
}

void OnEnd(Reader& r, const char* element) {
    if (r.bad)
        return;
    if (r.value != nullptr) {
        if (!DecodeValue(*r.value, r.text, r.hex))
            r.bad = true;
        r.value = nullptr;
    } else if (std::strcmp(element, "Key") == 0) {
        r.stack.pop_back();
    }
}

void OnText(Reader& r, const char* s, int len) {
    if (r.value != nullptr)
        r.text += FileBytes(r, s, static_cast<size_t>(len));
}

// Puts every key's subkeys in name order and merges subkeys that a file
// names twice (the first spelling stays; values keep their order). One pass
// from the root down, without recursion.
void MergeKeys(Node& root) {
    std::vector<Node*> pending{&root};
    while (!pending.empty()) {
        Node& node = *pending.back();
        pending.pop_back();
        auto& kids = node.children;
        std::stable_sort(kids.begin(), kids.end(), [](const Node& a, const Node& b) {
            return CompareNoCase(a.name, b.name) < 0;
        });
        size_t kept = 0;
        for (size_t i = 0; i < kids.size(); ++i) {
            if (kept > 0 && CompareNoCase(kids[kept - 1].name, kids[i].name) == 0) {
                Node& first = kids[kept - 1];
                for (Value& v : kids[i].values)
                    first.values.push_back(std::move(v));
                for (Node& c : kids[i].children)
                    first.children.push_back(std::move(c));
                kids[i].children.clear();
            } else if (kept++ != i) {
                kids[kept - 1] = std::move(kids[i]);
            }
        }
        kids.erase(kids.begin() + static_cast<long>(kept), kids.end());
        for (Node& child : kids)
            pending.push_back(&child);
    }
}

// The hive's events from the foundation's expat parser, which owns the
// parser and carries an exception of a handler (memory running out) out of
// the parse. The hive keeps names of up to 16,383 bytes in attributes, so it
// is read from the events, not through the foundation's element tree, whose
// attribute values hold 127 bytes.
class HiveParser final : public kvXML::expatpp {
public:
    HiveParser(Reader& reader, bool latin1) : r(reader) {
        // As the store always read its files: as UTF-8 (or one character per
        // byte, see ParseHive) whatever the declaration says.
        XML_SetEncoding(parser, latin1 ? "ISO-8859-1" : "UTF-8");
        XML_SetDefaultHandlerExpand(parser, nullptr);
        XML_SetEntityDeclHandler(parser, RefuseEntity);
    }
    void startElement(const char* element, const char** atts) override {
        OnStart(r, element, atts);
    }
    void endElement(const char* element) override { OnEnd(r, element); }
    void charData(const char* s, int len) override { OnText(r, s, len); }

private:
    // The store never declares entities. A file that does could make each of
    // its bytes stand for a hundred of text and names in memory, far past
    // the hive's bound, so it reads as damaged: its text never grows larger
    // than the file.
    static void XMLCALL RefuseEntity(void* self, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
        XML_StopParser(static_cast<HiveParser*>(static_cast<kvXML::expatpp*>(self))->parser,
                       XML_FALSE);
    }

    Reader& r;
};

long ParseHiveAs(const std::string& bytes, Node& root, bool latin1, bool& malformed) {
    malformed = false;
    Reader r;
    r.latin1 = latin1;
    r.stack.push_back(&root);
    r.stack.reserve(64);
    HiveParser parser(r, latin1);
    const bool ok =
        parser.XML_Parse(bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    malformed = !ok;
    if (!ok || r.bad)
        return KV_REG_BADDB;
    MergeKeys(root);
    return KV_REG_SUCCESS;
}

// Reads the text of a hive file. Earlier versions of the store wrote some
// byte strings that XML cannot carry (overlong forms, surrogates, U+FFFE)
// as they were, and a UTF-8 parser refuses such a file as a whole. A file
// that does not parse as UTF-8 is therefore read again byte for byte
// (as ISO-8859-1, whatever its declaration says), so that every name and
// value comes back with the bytes it was stored with.
long ParseHive(const std::string& bytes, Node& root) {
    bool malformed = false;
    const long rc = ParseHiveAs(bytes, root, false, malformed);
    if (rc == KV_REG_SUCCESS || !malformed)
        return rc;
    root = Node();
    return ParseHiveAs(bytes, root, true, malformed);
}

// Which file a parsed hive came from: a hive file is always replaced by a
// new one, so a file that is still the one read has not changed.
struct FileIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity& o) const {
        return present == o.present && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileIdentity IdentityOfStat(const struct stat& st) {
    FileIdentity id;
    id.present = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return id;
}

FileIdentity IdentityOf(const std::string& file) {
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0)
        return FileIdentity();
    return IdentityOfStat(st);
}

// The identity of the file open as `fd` (nothing when it cannot be read).
FileIdentity IdentityOfOpen(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? IdentityOfStat(st) : FileIdentity();
}

// What the store last said about a problem with a file, so that a file it
// cannot use is named once, not on every access: the same line about the
// same file is not repeated, and a file that is used again is forgotten.
struct Told {
    std::string line;
    FileIdentity identity;
};

void TellOnce(Told& told, const std::string& line, const FileIdentity& identity) {
    if (told.line == line && told.identity == identity)
        return;
    KUTraceLine(line);
    told.line = line;
    told.identity = identity;
}

// Each hive as last read or written, so that a hive file is parsed once
// per change, not on every access. Its mutex is only ever taken after the
// hive's lock file, or alone.
struct HiveCache {
    std::mutex mutex;
    bool valid = false;
    std::string file;
    FileIdentity identity;
    // The count of saves that the hive's lock file held when the cached tree
    // was read or written under the lock (kNoGeneration: read without it).
    uint64_t generation = 0;
    Node root;
    Told readTold;  // the hive file could not be read
    Told writeTold; // it could not be written
    Told lockTold;  // its lock file could not be used
};

HiveCache gCache[2];

constexpr uint64_t kNoGeneration = ~uint64_t(0);

std::string MegaBytes(size_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

// Why a file could not be opened, read or replaced for what stands at its
// name, or for the system's reason (a read's), as the end of a sentence that
// starts with its name.
std::string ReadFailure(const kvFM::KTFileResult& result) {
    if (result.status == eFMIsAFolder || result.status == eFMIsNotAFile)
        return std::string("is ") + kvFM::FileKindWords(result.kind) + ", not a regular file";
    return std::string("cannot be read (") + result.Reason() + ")";
}

// Reads a hive: a missing file is an empty hive; one that is there but
// cannot be read (or is no file) is reported, never taken as empty. The file
// is opened as the lock file is: a link of another user's on the way, or a
// file of another user's, is refused and not read. `why` tells what is wrong
// with a file that gives a failure; `identity` is the file's as it was read
// (through its descriptor), nothing for a missing file.
long LoadHiveFile(const std::string& text, Node& root, std::string& why, FileIdentity& identity) {
    root = Node();
    identity = FileIdentity();
    if (text.empty())
        return KV_REG_SUCCESS; // no registry folder: nothing was ever stored
    int fd = -1;
    std::string refused;
    kvFM::KTFileResult read = kvFM::OpenOwnFileAt(AT_FDCWD, text, fd, &refused);
    if (read.status == eFMFileNotFound)
        return KV_REG_SUCCESS;
    std::string bytes;
    if (read.Ok()) {
        identity = IdentityOfOpen(fd);
        read = kvFM::ReadOpenFile(fd, bytes, kMaxHiveBytes);
        // A file that changed while it was read is read again next time.
        if (!(IdentityOfOpen(fd) == identity))
            identity = FileIdentity();
        ::close(fd);
    }
    if (read.status == eFMFileSizeTooBig) {
        why = "is larger than " + MegaBytes(kMaxHiveBytes) + ", more than a settings hive holds";
        return KV_REG_BADDB;
    }
    if (read.status == eMemNewFailed)
        throw std::bad_alloc();
    if (!read.Ok()) {
        why = refused.empty() ? ReadFailure(read) : refused;
        return KV_REG_ACCESS_DENIED;
    }
    const long rc = ParseHive(bytes, root);
    if (rc != KV_REG_SUCCESS)
        why = "is not a well-formed settings hive";
    return rc;
}

class HiveLock;

// The locks a batch holds on this thread (see KVRegBatch): taken at the
// batch's first change of a hive and held until its end. A hive whose file
// the batch found unchanged once is not looked at again until the batch
// ends: the batch's own changes keep the cached tree current, and another
// process's change is seen by the next batch.
struct BatchLocks {
    int depth = 0;
    std::unique_ptr<HiveLock> held[2];
    bool checked[2] = {false, false};
    std::string checkedFile[2];
};
extern thread_local BatchLocks tBatch;

// The cached tree of the hive, read again when its file changed. Called
// with the cache's mutex held; on failure the cache is left invalid and
// the file is named with the reason (once for the same file).
long FreshHive(int hive, Node*& root) {
    HiveCache& cache = gCache[hive];
    const std::string file = HiveFile(hive);
    const bool inBatch = tBatch.depth > 0;
    if (inBatch && tBatch.checked[hive] && cache.valid && cache.file == file &&
        tBatch.checkedFile[hive] == file) {
        root = &cache.root;
        return KV_REG_SUCCESS;
    }
    const FileIdentity now = IdentityOf(file);
    if (cache.valid && cache.file == file && cache.identity == now) {
        root = &cache.root;
        if (inBatch) {
            tBatch.checked[hive] = true;
            tBatch.checkedFile[hive] = file;
        }
        return KV_REG_SUCCESS;
    }
    cache.valid = false;
    std::string why;
    FileIdentity read;
    const long rc = LoadHiveFile(file, cache.root, why, read);
    if (rc != KV_REG_SUCCESS) {
        cache.root = Node();
        TellOnce(cache.readTold,
                 "Settings store: \"" + KUShownName(file) + "\" " + why +
                     (rc == KV_REG_BADDB ? "; none of its settings is read, and the next change "
                                           "keeps it aside beside it (as \"" +
                                               KUShownName(file) +
                                               ".bad\", or numbered after the files kept "
                                               "before) and starts a new one."
                                         : "; none of its settings can be read or changed."),
                 now);
        return rc;
    }
    cache.readTold = Told();
    cache.identity = read;
    cache.generation = kNoGeneration;
    cache.valid = cache.identity.present || !now.present;
    cache.file = file;
    if (inBatch && cache.valid) {
        tBatch.checked[hive] = true;
        tBatch.checkedFile[hive] = file;
    }
    root = &cache.root;
    return KV_REG_SUCCESS;
}

// ---- writing ---------------------------------------------------------------

void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

// The name attribute of a key or value. A name XML cannot carry exactly is
// written as hexadecimal digits of its bytes and marked (see ReadName).
void AppendName(std::string& out, const std::string& name) {
    out += "name=\"";
    if (IsStorableText(name)) {
        AppendEscaped(out, name);
        out += '"';
    } else {
        KUAppendHex(name, out, KUHexCase::kLower);
        out += "\" nameHex=\"1\"";
    }
}

void AppendIndent(std::string& out, size_t depth) {
    out.append(std::min(depth, kMaxIndent), '\t');
}

void AppendValue(std::string& out, const Value& v, size_t depth) {
    AppendIndent(out, depth);
    out += "<Value ";
    AppendName(out, v.name);
    char type[16];
    std::snprintf(type, sizeof type, "%u", v.type);
    out += " type=\"";
    out += type;
    out += '"';
    const bool plainText = v.type == KV_REG_SZ && !v.data.empty() && v.data.back() == '\0' &&
                           v.data.find('\0') == v.data.size() - 1 &&
                           IsStorableText(v.data.substr(0, v.data.size() - 1));
    if (v.type == KV_REG_DWORD && v.data.size() == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(v.data.data());
        const uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%u", n);
        out += ">";
        out += digits;
    } else if (plainText) {
        out += ">";
        AppendEscaped(out, v.data.substr(0, v.data.size() - 1));
    } else {
        out += " hex=\"1\">";
        KUAppendHex(v.data, out, KUHexCase::kLower); // as every hive was written
    }
    out += "</Value>\n";
}

void AppendKeyStart(std::string& out, const Node& key, size_t depth) {
    AppendIndent(out, depth);
    out += "<Key ";
    AppendName(out, key.name);
    out += ">\n";
}

void AppendKeyEnd(std::string& out, size_t depth) {
    AppendIndent(out, depth);
    out += "</Key>\n";
}

// The values and subkeys of `root`, without recursion: each open key
// remembers which of its subkeys comes next.
void AppendNode(std::string& out, const Node& root, size_t depth) {
    struct Open {
        const Node* node;
        size_t next;
    };
    for (const auto& v : root.values)
        AppendValue(out, v, depth);
    std::vector<Open> open{{&root, 0}};
    while (!open.empty()) {
        Open& top = open.back();
        const size_t level = depth + open.size() - 1;
        if (top.next == top.node->children.size()) {
            open.pop_back();
            if (!open.empty())
                AppendKeyEnd(out, level - 1);
            continue;
        }
        const Node& child = top.node->children[top.next++];
        AppendKeyStart(out, child, level);
        for (const auto& v : child.values)
            AppendValue(out, v, level + 1);
        open.push_back({&child, 0});
    }
}

// The text of a hive file.
std::string HiveText(const Node& root) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Registry>\n";
    AppendNode(text, root, 1);
    text += "</Registry>\n";
    return text;
}

// Why a hive could not be written, as the end of a sentence that starts with
// its name: what stands there, or the system's reason in the one style.
std::string WriteFailure(const kvFM::KTFileResult& result) {
    if (result.status == eFMIsAFolder || result.status == eFMIsNotAFile)
        return ReadFailure(result);
    return kvFM::WriteFailureText(result);
}

// Writes the hive to a new file beside the old one and renames it over.
// Called with the cache's mutex held; a file that cannot be written is named
// (once for the same file).
long SaveHive(int hive, const std::string& text) {
    if (text.size() > kMaxHiveBytes)
        return KV_REG_NO_SYSTEM_RESOURCES; // it could not be read back

    // A new file beside the old one, private to the user, renamed over it.
    const std::string file = HiveFile(hive);
    kvFM::KSWriteOptions options;
    options.newFileMode = 0600;
    options.applyUmask = false;
    options.keepExistingMode = false;
    const kvFM::KTFileResult written =
        kvFM::WriteWholeFile(file, text.data(), text.size(), options);
    if (written.Ok()) {
        gCache[hive].writeTold = Told();
        return KV_REG_SUCCESS;
    }
    TellOnce(gCache[hive].writeTold,
             "Settings store: \"" + KUShownName(file) + "\" " + WriteFailure(written) +
                 "; the change is not kept.",
             IdentityOf(file));
    return KV_REG_WRITE_FAULT;
}

// Why the store has no folder: the user's application-data folder that
// cannot be used, with the system's reason; only when no folder is named
// at all (neither XDG_CONFIG_HOME nor a home folder), that none is known.
std::string NoFolderProblem() {
    std::string tried;
    const kvFM::KTFileResult found = kvFM::UserAppDataFolder(tried);
    if (tried.empty())
        return "Settings store: there is no folder for the settings (no home folder is known); "
               "no setting can be changed.";
    return "Settings store: the folder \"" + KUShownName(tried) +
           "\" cannot be used for the "
           "settings (" +
           (found.Ok() ? KTErrReason(eFMNoSuchSystemFolder) : found.Reason()) +
           "); no setting can be changed.";
}

// Holds the hive's lock file against other processes, for a bounded time.
// The lock file must be a regular file: anything else is refused at once
// (it is never waited on), and `problem` says why.
class HiveLock {
public:
    explicit HiveLock(int hive) {
        const std::string folder = KVRegistryFolder();
        const kvFM::KTFileResult made = kvFM::MakeFolders(folder, 0700);
        if (!made.Ok()) {
            problem = folder.empty() ? NoFolderProblem()
                                     : "Settings store: the folder \"" + KUShownName(folder) +
                                           "\" cannot be made (" + made.Reason() +
                                           "); no setting can be changed.";
            return;
        }
        file = folder + "/" + HiveName(hive) + ".lock";
        const kvFM::KTFileResult opened = kvFM::OpenLockFile(file, fd);
        if (opened.status == eFMIsAFolder || opened.status == eFMIsNotAFile) {
            status = KV_REG_ACCESS_DENIED;
            problem = "Settings store: the lock file \"" + KUShownName(file) + "\" is " +
                      kvFM::FileKindWords(opened.kind) +
                      ", not a regular file; no setting can be changed until it is removed.";
            return;
        }
        if (!opened.Ok()) {
            status = KV_REG_WRITE_FAULT;
            problem = "Settings store: the lock file \"" + KUShownName(file) +
                      "\" cannot be opened (" + opened.Reason() + "); no setting can be changed.";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() > deadline) {
                ::close(fd);
                fd = -1;
                status = KV_REG_LOCK_VIOLATION;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        status = KV_REG_SUCCESS;
    }
    ~HiveLock() {
        if (fd >= 0)
            ::close(fd);
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    // The count of saves of the hive, kept in its lock file: every save
    // under the lock adds one, so that a writer that finds the count it left
    // knows the hive file is the one it wrote or read (a file's identity
    // alone can repeat: an inode given back, coarse timestamps).
    // Read once while the lock is held (a batch's lock serves many
    // changes): no other writer can count a save before it is given back.
    uint64_t Generation() const {
        if (known)
            return count;
        unsigned char bytes[8] = {};
        if (::pread(fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
            return 0;
        uint64_t n = 0;
        for (int i = 7; i >= 0; --i)
            n = n << 8 | bytes[i];
        count = n;
        known = true;
        return n;
    }
    // Counts a save; false when the count could not be written (the next
    // change then reads the hive again).
    bool CountSave(uint64_t& generation) const {
        const uint64_t next = Generation() + 1;
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(next >> (8 * i));
        if (::pwrite(fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
            known = false; // what the file holds now is not known
            return false;
        }
        count = next;
        generation = next;
        return true;
    }

    long status = KV_REG_WRITE_FAULT;
    std::string file;    // the lock file
    std::string problem; // one line for the user when the lock cannot be had

private:
    int fd = -1;
    mutable bool known = false;
    mutable uint64_t count = 0;
};

thread_local BatchLocks tBatch;

// The hive's lock for a change: the batch's when this thread runs one (taken
// now when it holds none yet), else `own`, taken here.
const HiveLock& TakeLock(int hive, std::unique_ptr<HiveLock>& own) {
    if (tBatch.depth > 0) {
        std::unique_ptr<HiveLock>& held = tBatch.held[hive];
        if (!held || held->status != KV_REG_SUCCESS)
            held = std::make_unique<HiveLock>(hive);
        return *held;
    }
    own = std::make_unique<HiveLock>(hive);
    return *own;
}

// Moves a damaged hive file aside, to "<file>.bad" or, when a file kept
// before has that name, to the first free "<file>.bad.N" (N from 2): a
// file kept aside is never replaced. The name it was kept under; empty
// when it could not be moved (it then stays where it is).
std::string KeepAside(const std::string& file) {
    constexpr int kMostKept = 1000;
    for (int n = 1; n <= kMostKept; ++n) {
        const std::string kept = file + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
        const kvFM::KTFileResult moved = kvFM::RenameWithoutReplacing(file, kept);
        if (moved.Ok())
            return kept;
        if (moved.errnum != EEXIST)
            return std::string();
    }
    return std::string();
}

// Runs `change` on the hive under the lock and saves when it asks for it.
// A damaged hive file is kept aside (see KeepAside) and the change starts
// from an empty hive. A change that leaves the hive's text as it was
// writes nothing. The change works on the hive read afresh under the
// lock, which is cached only when the change succeeds and what it asked to
// save is saved.
template <typename Change>
long ModifyLoadedHive(int hive, Change change) {
    HiveCache& cache = gCache[hive];
    std::unique_ptr<HiveLock> own;
    const HiveLock& lock = TakeLock(hive, own);
    if (lock.status != KV_REG_SUCCESS) {
        if (!lock.problem.empty()) {
            const std::lock_guard<std::mutex> guard(cache.mutex); // alone: no lock is held
            TellOnce(cache.lockTold, lock.problem, IdentityOf(lock.file));
        }
        return lock.status;
    }
    const std::lock_guard<std::mutex> guard(cache.mutex);
    cache.lockTold = Told();
    // A change starts from the file as it is now: the cached tree is kept
    // only when no save was counted since it was read or written under the
    // lock and the file is still the one it came from (the file's identity
    // alone can repeat after another process's writes, and a change made to
    // a stale copy would write another process's values away).
    const uint64_t generation = lock.Generation();
    if (cache.generation != generation || generation == kNoGeneration)
        cache.valid = false;
    Node* root = nullptr;
    const long loaded = FreshHive(hive, root);
    if (loaded == KV_REG_BADDB) {
        const std::string file = HiveFile(hive);
        struct stat st;
        const bool large =
            ::stat(file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxHiveBytes;
        const std::string kept = KeepAside(file);
        if (kept.empty())
            return KV_REG_BADDB;
        // Never silent: the user finds the old values where they were kept.
        KUTraceLine("Settings store: \"" + KUShownName(file) + "\" " +
                    (large ? "is larger than " + std::to_string(kMaxHiveBytes >> 20) +
                                 " MB, more than a settings hive holds"
                           : std::string("is not a well-formed settings hive")) +
                    "; it was kept aside as \"" + KUShownName(kept) + "\" and a new one started.");
        if (const long again = FreshHive(hive, root))
            return again;
    } else if (loaded != KV_REG_SUCCESS) {
        return loaded; // saving now would replace values that could not be read
    }
    cache.valid = false;
    const std::string before = HiveText(*root);
    bool save = false;
    long rc = change(*root, save);
    bool saved = false;
    if (rc == KV_REG_SUCCESS && save) {
        const std::string after = HiveText(*root);
        saved = after != before;
        if (saved)
            rc = SaveHive(hive, after);
    }
    uint64_t counted = generation;
    if (rc == KV_REG_SUCCESS && (!saved || lock.CountSave(counted))) {
        // Unsaved, the file is still the one the tree was read from (the
        // lock keeps other writers out).
        if (saved)
            cache.identity = IdentityOf(cache.file);
        cache.generation = counted;
        cache.valid = cache.identity.present || !save;
    } else {
        cache.root = Node();
        cache.valid = false;
    }
    return rc;
}

// Runs a step that builds hives in memory: running out of memory is a
// status, never an exception out of the store.
template <typename Step>
long Guarded(Step step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return KV_REG_OUTOFMEMORY;
    }
}

template <typename Change>
long ModifyHive(int hive, Change change) {
    const long rc = Guarded([&] { return ModifyLoadedHive(hive, change); });
    if (rc == KV_REG_OUTOFMEMORY) {
        const std::lock_guard<std::mutex> guard(gCache[hive].mutex);
        gCache[hive].valid = false;
        gCache[hive].root = Node();
    }
    return rc;
}

// Runs `read` on the hive as its file holds it now.
template <typename Read>
long ReadHive(int hive, Read read) {
    HiveCache& cache = gCache[hive];
    const std::lock_guard<std::mutex> guard(cache.mutex);
    return Guarded([&]() -> long {
        Node* root = nullptr;
        if (const long rc = FreshHive(hive, root))
            return rc;
        return read(*root);
    });
}

// ---- handles ---------------------------------------------------------------

int PredefinedHive(KVHKEY key) {
    if (key == KV_HKEY_CURRENT_USER)
        return kCurrentUser;
    if (key == KV_HKEY_LOCAL_MACHINE)
        return kLocalMachine;
    return -1;
}

// The hive and path of a handle; false for a handle that is not open.
bool Resolve(KVHKEY key, int& hive, std::vector<std::string>& path) {
    hive = PredefinedHive(key);
    if (hive >= 0) {
        path.clear();
        return true;
    }
    std::lock_guard<std::mutex> guard(gMutex);
    if (key == nullptr || gHandles.count(key) == 0)
        return false;
    hive = key->hive;
    path = key->path;
    return true;
}

KVHKEY NewHandle(int hive, std::vector<std::string> path) {
    auto* key = new KVRegKeyRecord{hive, std::move(path)};
    std::lock_guard<std::mutex> guard(gMutex);
    gHandles.insert(key);
    return key;
}

std::string NameOf(const char* name) {
    return name ? name : "";
}

// Runs `read` on the key of an open handle as the hive's file holds it.
template <typename Read>
long ReadKey(KVHKEY key, Read read) {
    int hive;
    std::vector<std::string> path;
    if (!Resolve(key, hive, path))
        return KV_REG_INVALID_HANDLE;
    return ReadHive(hive, [&](Node& root) -> long {
        Node* node = FindPath(root, path);
        return node == nullptr ? KV_REG_KEY_DELETED : read(*node);
    });
}

// Runs `change` on the key of an open handle under the hive's lock (see
// ModifyHive).
template <typename Change>
long ChangeKey(KVHKEY key, Change change) {
    int hive;
    std::vector<std::string> path;
    if (!Resolve(key, hive, path))
        return KV_REG_INVALID_HANDLE;
    return ModifyHive(hive, [&](Node& root, bool& save) {
        Node* node = FindPath(root, path);
        return node == nullptr ? KV_REG_KEY_DELETED : change(node, save);
    });
}

// Hands out a value as RegQueryValueEx does: with null `data` only the
// size; a buffer that is too small gives KV_REG_MORE_DATA and the size.
long CopyValue(const Value& v, uint32_t* type, void* data, uint32_t* size) {
    if (type != nullptr)
        *type = v.type;
    const auto needed = static_cast<uint32_t>(v.data.size());
    if (data != nullptr && *size < needed) {
        *size = needed;
        return KV_REG_MORE_DATA;
    }
    if (data != nullptr)
        std::memcpy(data, v.data.data(), needed);
    if (size != nullptr)
        *size = needed;
    return KV_REG_SUCCESS;
}

} // namespace

int KVRegHiveRoundTrip(const std::string& bytes) {
    const long result = Guarded([&]() -> long {
        Node root;
        if (bytes.size() > kMaxHiveBytes || ParseHive(bytes, root) != KV_REG_SUCCESS)
            return 0;
        const std::string written = HiveText(root);
        Node again;
        if (ParseHive(written, again) != KV_REG_SUCCESS)
            return -1;
        return HiveText(again) == written ? 1 : -1;
    });
    return result == 1 || result == -1 ? static_cast<int>(result) : 0;
}

std::string KVRegistryFolder() {
    const char* dir = std::getenv("QUORL_REGISTRY_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return dir;
    // The maker's folder in the user's application-data folder, as the
    // file manager names it (walking, and making, the folders on the way);
    // empty when the user has no such folder. Found once for the user and
    // the variables that name it.
    static std::mutex mutex;
    static std::string foundFor;
    static std::string found;
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::string(value) + '\0' : std::string(1, '\1');
    };
    const std::string key =
        variable("XDG_CONFIG_HOME") + variable("HOME") + std::to_string(::geteuid());
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!found.empty() && foundFor == key)
            return found;
    }
    const kvFM::KCStPath folder(kvFM::KCStPath(kvFM::eUserDomain, kvFM::eQuorlAppDataFolder),
                                "Registry");
    if (!folder.IsValid())
        return std::string();
    const std::lock_guard<std::mutex> guard(mutex);
    foundFor = key;
    found = folder.GetPathString();
    return found;
}

KVRegBatch::KVRegBatch() {
    ++tBatch.depth;
}

KVRegBatch::~KVRegBatch() {
    if (--tBatch.depth == 0) {
        for (auto& held : tBatch.held)
            held.reset();
        for (bool& checked : tBatch.checked)
            checked = false;
    }
}

std::string KVRegistryHiveFile(KVHKEY hive) {
    const int h = PredefinedHive(hive);
    return h < 0 ? std::string() : HiveFile(h);
}

long KVRegCreateKey(KVHKEY parent, const char* subKey, KVHKEY* out, bool* created) {
    if (out == nullptr)
        return KV_REG_INVALID_PARAMETER;
    *out = nullptr;
    if (created)
        *created = false;
    int hive;
    std::vector<std::string> path;
    if (!Resolve(parent, hive, path))
        return KV_REG_INVALID_HANDLE;
    std::vector<std::string> rest;
    if (!SplitPath(subKey, rest))
        return KV_REG_INVALID_PARAMETER;
    const size_t parentDepth = path.size();
    path.insert(path.end(), rest.begin(), rest.end());
    bool made = false;
    const long rc = ModifyHive(hive, [&](Node& root, bool& save) {
        Node* node =
            FindPath(root, std::vector<std::string>(path.begin(), path.begin() + parentDepth));
        if (node == nullptr)
            return KV_REG_KEY_DELETED;
        for (size_t i = parentDepth; i < path.size(); ++i) {
            Node* child = FindChild(*node, path[i]);
            made = child == nullptr;
            node = child ? child : AddChild(*node, path[i]);
            path[i] = node->name; // the stored spelling
        }
        save = made;
        return KV_REG_SUCCESS;
    });
    if (rc != KV_REG_SUCCESS)
        return rc;
    if (created)
        *created = made;
    *out = NewHandle(hive, std::move(path));
    return KV_REG_SUCCESS;
}

long KVRegOpenKey(KVHKEY parent, const char* subKey, KVHKEY* out) {
    if (out == nullptr)
        return KV_REG_INVALID_PARAMETER;
    *out = nullptr;
    int hive;
    std::vector<std::string> path;
    if (!Resolve(parent, hive, path))
        return KV_REG_INVALID_HANDLE;
    std::vector<std::string> rest;
    if (!SplitPath(subKey, rest))
        return KV_REG_FILE_NOT_FOUND;
    const size_t parentDepth = path.size();
    path.insert(path.end(), rest.begin(), rest.end());
    if (long rc = ReadHive(hive, [&](Node& root) -> long {
            if (FindPath(root, std::vector<std::string>(path.begin(),
                                                        path.begin() + parentDepth)) == nullptr)
                return KV_REG_KEY_DELETED;
            return FindPath(root, path) == nullptr ? KV_REG_FILE_NOT_FOUND : KV_REG_SUCCESS;
        }))
        return rc;
    *out = NewHandle(hive, std::move(path));
    return KV_REG_SUCCESS;
}

long KVRegCloseKey(KVHKEY key) {
    if (PredefinedHive(key) >= 0)
        return KV_REG_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(gMutex);
        if (key == nullptr || gHandles.erase(key) == 0)
            return KV_REG_INVALID_HANDLE;
    }
    delete key;
    return KV_REG_SUCCESS;
}

long KVRegQueryValue(KVHKEY key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    if (data != nullptr && size == nullptr)
        return KV_REG_INVALID_PARAMETER;
    return ReadKey(key, [&](Node& node) -> long {
        const Value* v = FindValue(node, NameOf(name));
        return v == nullptr ? KV_REG_FILE_NOT_FOUND : CopyValue(*v, type, data, size);
    });
}

long KVRegSetValue(KVHKEY key, const char* name, uint32_t type, const void* data, uint32_t size) {
    if (data == nullptr && size > 0)
        return KV_REG_INVALID_PARAMETER;
    const std::string valueName = NameOf(name);
    if (valueName.size() > 16383)
        return KV_REG_INVALID_PARAMETER;
    if (size > kMaxHiveBytes / 2) // stored as hexadecimal text, it would not fit
        return KV_REG_NO_SYSTEM_RESOURCES;
    const std::string bytes(static_cast<const char*>(data), size);
    return ChangeKey(key, [&](Node* node, bool& save) {
        Value* v = FindValue(*node, valueName);
        if (v == nullptr) {
            node->values.push_back(Value{valueName, type, bytes});
        } else {
            v->type = type;
            v->data = bytes;
        }
        save = true;
        return KV_REG_SUCCESS;
    });
}

long KVRegDeleteValue(KVHKEY key, const char* name) {
    const std::string valueName = NameOf(name);
    return ChangeKey(key, [&](Node* node, bool& save) {
        auto it = std::find_if(node->values.begin(), node->values.end(), [&](const Value& v) {
            return CompareNoCase(v.name, valueName) == 0;
        });
        if (it == node->values.end())
            return KV_REG_FILE_NOT_FOUND;
        node->values.erase(it);
        save = true;
        return KV_REG_SUCCESS;
    });
}

long KVRegDeleteKey(KVHKEY parent, const char* subKey) {
    int hive;
    std::vector<std::string> path;
    if (!Resolve(parent, hive, path))
        return KV_REG_INVALID_HANDLE;
    std::vector<std::string> rest;
    if (!SplitPath(subKey, rest) || rest.empty())
        return KV_REG_INVALID_PARAMETER; // a hive or the parent itself
    path.insert(path.end(), rest.begin(), rest.end());
    return ModifyHive(hive, [&](Node& root, bool& save) {
        Node* owner = FindPath(root, std::vector<std::string>(path.begin(), path.end() - 1));
        Node* node = owner ? FindChild(*owner, path.back()) : nullptr;
        if (node == nullptr)
            return KV_REG_FILE_NOT_FOUND;
        if (!node->children.empty())
            return KV_REG_ACCESS_DENIED;
        owner->children.erase(owner->children.begin() + (node - owner->children.data()));
        save = true;
        return KV_REG_SUCCESS;
    });
}

namespace {

long CopyName(const std::string& name, char* out, uint32_t* size) {
    if (out == nullptr || size == nullptr)
        return KV_REG_INVALID_PARAMETER;
    if (*size < name.size() + 1) {
        *size = static_cast<uint32_t>(name.size());
        return KV_REG_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<uint32_t>(name.size());
    return KV_REG_SUCCESS;
}

} // namespace

long KVRegEnumKey(KVHKEY key, uint32_t index, char* name, uint32_t* nameSize) {
    return ReadKey(key, [&](Node& node) -> long {
        if (index >= node.children.size())
            return KV_REG_NO_MORE_ITEMS;
        return CopyName(node.children[index].name, name, nameSize);
    });
}

long KVRegEnumValue(KVHKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                    void* data, uint32_t* dataSize) {
    if (data != nullptr && dataSize == nullptr)
        return KV_REG_INVALID_PARAMETER;
    return ReadKey(key, [&](Node& node) -> long {
        if (index >= node.values.size())
            return KV_REG_NO_MORE_ITEMS;
        const Value& v = node.values[index];
        if (long rc = CopyName(v.name, name, nameSize))
            return rc;
        return CopyValue(v, type, data, dataSize);
    });
}

long KVRegQueryDWORD(KVHKEY key, const char* name, uint32_t& out) {
    uint32_t type = 0, value = 0, size = sizeof value;
    const long rc = KVRegQueryValue(key, name, &type, &value, &size);
    if (rc == KV_REG_MORE_DATA)
        return KV_REG_INVALID_PARAMETER;
    if (rc != KV_REG_SUCCESS)
        return rc;
    if (type != KV_REG_DWORD || size != sizeof value)
        return KV_REG_INVALID_PARAMETER;
    out = value; // little-endian, as the hive stores it
    return KV_REG_SUCCESS;
}

long KVRegQueryString(KVHKEY key, const char* name, std::string& out) {
    uint32_t type = 0, size = 0;
    long rc = KVRegQueryValue(key, name, &type, nullptr, &size);
    if (rc != KV_REG_SUCCESS)
        return rc;
    if (type != KV_REG_SZ)
        return KV_REG_INVALID_PARAMETER;
    std::string buffer(size, '\0');
    rc = KVRegQueryValue(key, name, &type, buffer.data(), &size);
    if (rc != KV_REG_SUCCESS)
        return rc;
    buffer.resize(std::min<size_t>(size, std::strlen(buffer.c_str())));
    out = std::move(buffer);
    return KV_REG_SUCCESS;
}

long KVRegSetDWORD(KVHKEY key, const char* name, uint32_t value) {
    return KVRegSetValue(key, name, KV_REG_DWORD, &value, sizeof value);
}

long KVRegSetString(KVHKEY key, const char* name, const std::string& text) {
    return KVRegSetValue(key, name, KV_REG_SZ, text.c_str(),
                         static_cast<uint32_t>(text.size() + 1));
}
