#include "foundation/XMLText.h"

#include "foundation/KUHex.h"
#include "foundation/KUUtils.h"

#include <climits>
#include <cstring>
#include <exception>
#include <expat.h>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace kvXML {

// ---- expatpp -----------------------------------------------------------------

expatpp::expatpp() : parser(XML_ParserCreate(nullptr)) {
    if (parser == nullptr)
        throw std::bad_alloc();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, startElementCallback, endElementCallback);
    XML_SetCharacterDataHandler(parser, charDataCallback);
    XML_SetProcessingInstructionHandler(parser, processingInstructionCallback);
    XML_SetDefaultHandler(parser, defaultHandlerCallback);
    XML_SetUnparsedEntityDeclHandler(parser, unParsedEntityDeclCallback);
    XML_SetNotationDeclHandler(parser, notationDeclCallback);
}

expatpp::~expatpp() {
    XML_ParserFree(parser);
}

int expatpp::XML_Parse(const char* s, int len, int isFinal) {
    const int status = ::XML_Parse(parser, s, len, isFinal);
    RethrowPending();
    return status;
}

// An exception of a handler must not unwind through the parser's C code: it
// stops the parser and is thrown again once XML_Parse has returned.
template <typename F>
void expatpp::Dispatch(void* userData, F call) {
    auto* self = static_cast<expatpp*>(userData);
    try {
        call(self);
    } catch (...) {
        self->pendingException = std::current_exception();
        XML_StopParser(self->parser, XML_FALSE);
    }
}

void expatpp::RethrowPending() {
    if (pendingException)
        std::rethrow_exception(std::exchange(pendingException, nullptr));
}

int expatpp::XML_GetErrorCode() const {
    return ::XML_GetErrorCode(parser);
}

unsigned long expatpp::XML_GetCurrentLineNumber() const {
    return ::XML_GetCurrentLineNumber(parser);
}

int expatpp::skipWhiteSpace(const char* s) {
    int n = 0;
    while (s[n] == ' ' || s[n] == '\t' || s[n] == '\n' || s[n] == '\r')
        ++n;
    return n;
}

void expatpp::startElementCallback(void* userData, const char* name, const char** atts) {
    Dispatch(userData, [&](expatpp* self) { self->startElement(name, atts); });
}

void expatpp::endElementCallback(void* userData, const char* name) {
    Dispatch(userData, [&](expatpp* self) { self->endElement(name); });
}

void expatpp::charDataCallback(void* userData, const char* s, int len) {
    Dispatch(userData, [&](expatpp* self) { self->charData(s, len); });
}

void expatpp::processingInstructionCallback(void* userData, const char* target, const char* data) {
    Dispatch(userData, [&](expatpp* self) { self->processingInstruction(target, data); });
}

void expatpp::defaultHandlerCallback(void* userData, const char* s, int len) {
    Dispatch(userData, [&](expatpp* self) { self->defaultHandler(s, len); });
}

void expatpp::unParsedEntityDeclCallback(void* userData, const char* entityName, const char* base,
                                         const char* systemId, const char* publicId,
                                         const char* notationName) {
    Dispatch(userData, [&](expatpp* self) {
        self->unparsedEntityDecl(entityName, base, systemId, publicId, notationName);
    });
}

void expatpp::notationDeclCallback(void* userData, const char* notationName, const char* base,
                                   const char* systemId, const char* publicId) {
    Dispatch(userData,
             [&](expatpp* self) { self->notationDecl(notationName, base, systemId, publicId); });
}

// ---- CXMLNodeArena ---------------------------------------------------------------

CXMLElement* CXMLNodeArena::Make(const char* name) {
    if (usedInLast == kElementsPerBlock) {
        if (blocks.size() == blocks.capacity()) // the push below cannot fail
            blocks.reserve(2 * blocks.size() + 8);
        blocks.push_back(::operator new(kElementsPerBlock * sizeof(CXMLElement)));
        usedInLast = 0;
        ASAN_POISON_MEMORY_REGION(blocks.back(), kElementsPerBlock * sizeof(CXMLElement));
    }
    void* memory = static_cast<CXMLElement*>(blocks.back()) + usedInLast;
    ASAN_UNPOISON_MEMORY_REGION(memory, sizeof(CXMLElement));
    auto* element = ::new (memory) CXMLElement(name, "");
    ++usedInLast;
    element->arena = this;
    Retain();
    return element;
}

void CXMLNodeArena::Forget(CXMLElement* destroyed) {
    ASAN_POISON_MEMORY_REGION(destroyed, sizeof(CXMLElement));
    Release();
}

void CXMLNodeArena::Release() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

CXMLNodeArena::~CXMLNodeArena() {
    for (void* block : blocks) {
        ASAN_UNPOISON_MEMORY_REGION(block, kElementsPerBlock * sizeof(CXMLElement));
        ::operator delete(block);
    }
}

// ---- CXMLTreeBuilder -----------------------------------------------------------

namespace {

// Blank, tab, line feed, vertical tab, form feed, carriage return; bytes from
// 128 up are never white space.
inline bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// How the text of an open element is taken.
constexpr unsigned char kEscapedText = 1;   // undo the escape after reading
constexpr unsigned char kPreservedText = 2; // keep as it is ("xml:space")

// Undoes the escape: '%' and two hex digits become that byte; any other
// '%' (a hand-edited file) stays as it is.
std::string Unescape(const char* s, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        if (s[i] == '%' && i + 2 < len) {
            const int high = KUHexDigitValue(s[i + 1]), low = KUHexDigitValue(s[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Whether the blank-separated `list` holds `word`.
bool ListHolds(const char* list, const char* word) {
    const size_t n = std::strlen(word);
    for (const char* p = list; *p != '\0';) {
        while (*p == ' ')
            ++p;
        const char* end = p;
        while (*end != '\0' && *end != ' ')
            ++end;
        if (static_cast<size_t>(end - p) == n && std::memcmp(p, word, n) == 0)
            return true;
        p = end;
    }
    return false;
}

} // namespace

CXMLTreeBuilder::CXMLTreeBuilder(CXMLElement& r) : root(r) {
    XML_SetStartElementHandler(parser, startDocumentCallback);
    root.SetError(eXMLElementIncomplete);
}

CXMLTreeBuilder::~CXMLTreeBuilder() {
    CloseOpenElements();
    if (arena != nullptr)
        arena->Release();
}

// Elements left open by a failed or unfinished build keep no parent link.
void CXMLTreeBuilder::CloseOpenElements() {
    while (current != nullptr) {
        CXMLElement* parent = current->parent;
        current->parent = nullptr;
        current = parent;
    }
}

void CXMLTreeBuilder::SetIdleCallBack(void (*fn)(void*), void* data) {
    idleCallBack = fn;
    idleData = data;
}

// One call of the parser. A parse error, a document nested too deeply, or
// an exception of a building step (memory) ends the build with its status,
// which later calls repeat.
KTErr CXMLTreeBuilder::ParsePiece(const char* s, int len, bool isFinal) {
    if (failure != eNoErr)
        return failure;
    try {
        if (XML_Parse(s, len, isFinal ? 1 : 0) != XML_STATUS_ERROR)
            return eNoErr;
        failure = tooDeep ? eXMLTreeNotValid : eXMLParserFailed;
    } catch (const std::bad_alloc&) {
        failure = eMemNewFailed;
    } catch (...) {
        failure = eXMLParserFailed;
    }
    return failure;
}

KTErr CXMLTreeBuilder::ParseFinalInPieces(const char* data, unsigned long size, unsigned long piece,
                                          bool idle) {
    unsigned long offset = 0;
    do {
        const unsigned long n = size - offset < piece ? size - offset : piece;
        const bool last = offset + n == size;
        if (KTErr err = ParsePiece(data + offset, static_cast<int>(n), last))
            return err;
        offset += n;
        if (idle && idleCallBack != nullptr)
            idleCallBack(idleData);
    } while (offset < size);
    return eNoErr;
}

KTErr CXMLTreeBuilder::BuildFromSingleBuffer(const void* data, unsigned long size) {
    if (data == nullptr || size < 4)
        return eMemNullPointer;
    return ParseFinalInPieces(static_cast<const char*>(data), size, INT_MAX, false);
}

KTErr CXMLTreeBuilder::BuildFromSingleBufferWithIdle(const void* data, unsigned long size) {
    if (data == nullptr && size != 0)
        return eMemNullPointer;
    return ParseFinalInPieces(static_cast<const char*>(data), size, 1024, true);
}

KTErr CXMLTreeBuilder::BuildFromBuffer(const void* data, unsigned long size, bool& done) {
    if (data == nullptr && size != 0)
        return eMemNullPointer;
    const char* bytes = static_cast<const char*>(data);
    unsigned long offset = 0;
    KTErr err = eNoErr;
    do {
        const unsigned long n = size - offset < INT_MAX ? size - offset : INT_MAX;
        err = ParsePiece(bytes + offset, static_cast<int>(n), false);
        offset += n;
    } while (err == eNoErr && offset < size);
    done = buildingDone;
    return err;
}

KTErr CXMLTreeBuilder::Finish() {
    if (failure != eNoErr)
        return failure;
    if (buildingDone)
        return eNoErr;
    const KTErr err = ParsePiece(nullptr, 0, true);
    if (err != eNoErr && err != eXMLParserFailed)
        return err;
    if (buildingDone && err == eNoErr)
        return eNoErr;
    return started ? eXMLElementIncomplete : eXMLParserFailed;
}

void CXMLTreeBuilder::WriteToString(std::string& out) const {
    out.clear();
    (void)WriteElementText(root, out);
}

namespace {

size_t CountAttributes(const char** atts) {
    size_t pairs = 0;
    if (atts != nullptr)
        while (atts[2 * pairs] != nullptr && atts[2 * pairs + 1] != nullptr)
            ++pairs;
    return pairs;
}

// Appends the attributes of a start tag, undoing the escape of those the
// marker names (the marker itself, the last attribute of its name, is left
// out). Returns how the element's text is to be taken.
unsigned char AddAttributes(CXMLElement::AttribVec& attribs, const char** atts) {
    const size_t pairs = CountAttributes(atts);
    const char* marker = nullptr;
    size_t markerAt = pairs;
    unsigned char textForm = 0;
    for (size_t i = 0; i < pairs; ++i) {
        if (std::strcmp(atts[2 * i], kXMLEscapedAttribute) == 0) {
            marker = atts[2 * i + 1];
            markerAt = i;
        } else if (std::strcmp(atts[2 * i], kXMLSpaceAttribute) == 0) {
            textForm = std::strcmp(atts[2 * i + 1], kXMLSpacePreserve) == 0 ? kPreservedText : 0;
        }
    }
    if (marker != nullptr && ListHolds(marker, kXMLEscapedText))
        textForm |= kEscapedText;
    if (pairs == 0)
        return textForm;
    attribs.reserve(attribs.size() + pairs);
    for (size_t i = 0; i < pairs; ++i) {
        const char* name = atts[2 * i];
        const char* value = atts[2 * i + 1];
        if (i == markerAt)
            continue;
        if (marker != nullptr && ListHolds(marker, name))
            attribs.emplace_back(name, Unescape(value, std::strlen(value)).c_str());
        else
            attribs.emplace_back(name, value);
    }
    return textForm;
}

} // namespace

void CXMLTreeBuilder::startDocumentCallback(void* userData, const char* name, const char** atts) {
    Dispatch(userData, [&](expatpp* self) {
        static_cast<CXMLTreeBuilder*>(self)->startDocument(name, atts);
    });
}

void CXMLTreeBuilder::startDocument(const char* name, const char** atts) {
    nodes = 1 + CountAttributes(atts);
    if (nodes > maxNodes) {
        tooDeep = true;
        XML_StopParser(parser, XML_FALSE);
        return;
    }
    root.name = name;
    openTextForms.push_back(AddAttributes(root.attribs, atts));
    root.parent = nullptr;
    current = &root;
    started = true;
    XML_SetStartElementHandler(parser, startElementCallback);
}

void CXMLTreeBuilder::startElement(const char* name, const char** atts) {
    if (current == nullptr)
        return;
    nodes += 1 + CountAttributes(atts);
    if (depth >= kMaxXMLDepth || nodes > maxNodes) {
        tooDeep = true;
        XML_StopParser(parser, XML_FALSE);
        return;
    }
    ++depth;
    if (openTextForms.size() == openTextForms.capacity()) // the push below cannot fail
        openTextForms.reserve(2 * openTextForms.size() + 16);
    if (arena == nullptr)
        arena = CXMLNodeArena::Create();
    std::unique_ptr<CXMLElement> element(arena->Make(name));
    const unsigned char textForm = AddAttributes(element->attribs, atts);
    current->children.push_back(element.get());
    element->parent = current;
    current = element.release();
    openTextForms.push_back(textForm);
}

void CXMLTreeBuilder::endElement(const char* /*name*/) {
    // A stopped parser still ends the empty element whose start was
    // refused: nothing more is built.
    if (current == nullptr || tooDeep)
        return;
    CXMLElement* element = current;
    if (depth > 0)
        --depth;
    element->SetError(eNoErr);
    const unsigned char textForm = openTextForms.empty() ? 0 : openTextForms.back();
    if (!openTextForms.empty())
        openTextForms.pop_back();
    // Between the children of an element lies the writer's layout: such a
    // text is normalised whatever the element says.
    if ((textForm & kPreservedText) == 0 || !element->children.empty())
        NormalizeText(element->text);
    if ((textForm & kEscapedText) != 0)
        element->text = Unescape(element->text.data(), element->text.size());
    current = element->parent;
    element->parent = nullptr;
    if (current == nullptr)
        buildingDone = true;
}

void CXMLTreeBuilder::charData(const char* s, int len) {
    if (current == nullptr)
        return;
    const char* end = s + len;
    const bool preserved = !openTextForms.empty() && (openTextForms.back() & kPreservedText) != 0;
    if (current->text.empty() && !preserved) {
        while (s != end && IsSpace(*s))
            ++s;
    }
    if (s != end)
        current->text.append(s, end);
}

void CXMLTreeBuilder::NormalizeText(std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsSpace(text[first]))
        ++first;
    while (last > first && IsSpace(text[last - 1]))
        --last;
    if (first != 0 || last != text.size())
        text = text.substr(first, last - first);
    if (text.size() == 6 && text.front() == '\'' && text.back() == '\'')
        text = text.substr(1, 4);
}

void SetTextExactly(CXMLElement& element, const std::string& text) {
    element.text = text;
    std::string read = text;
    CXMLTreeBuilder::NormalizeText(read);
    std::string mark;
    if (read != text)
        element.SetAttrib(kXMLSpaceAttribute, kXMLSpacePreserve);
    else if (element.GetAttrib(kXMLSpaceAttribute, mark))
        element.SetAttrib(kXMLSpaceAttribute, "default"); // left from an earlier text
}

// ---- Writer ----------------------------------------------------------------------

namespace {

// The number of bytes at `p` that XML cannot carry as they are: a control
// character other than tab, line feed and carriage return, a byte that is
// not part of well-formed UTF-8 (each alone), or U+FFFE or U+FFFF (three);
// 0 when the character at `p` can be written.
size_t BytesToEscape(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    if (c < 0x80)
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? 1 : 0;
    const size_t n = KUUtf8CharLength(p, end);
    if (n == 0)
        return 1;
    return n == 3 && c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE ? 3 : 0;
}

bool NeedsEscape(const char* s, size_t len) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const auto* end = p + len;
    while (p != end) {
        if (BytesToEscape(p, end) != 0)
            return true;
        p += *p < 0x80 ? 1 : KUUtf8CharLength(p, end);
    }
    return false;
}

void AppendHexByte(std::string& out, unsigned char c) {
    out.push_back('%');
    KUAppendHexByte(c, out, KUHexCase::kUpper);
}

// The escaped form of a value (see kXMLEscapedAttribute): the bytes XML
// cannot carry and '%' as '%' and two hex digits; for a text also the white
// space and a single quote at its ends, which the reader takes away.
std::string EscapeValue(const char* s, size_t len, bool text) {
    size_t keepFrom = 0;
    size_t keepTo = len;
    if (text) {
        while (keepFrom < len && IsSpace(s[keepFrom]))
            ++keepFrom;
        while (keepTo > keepFrom && IsSpace(s[keepTo - 1]))
            --keepTo;
    }
    std::string out;
    out.reserve(len + len / 2);
    const auto* begin = reinterpret_cast<const unsigned char*>(s);
    const auto* end = begin + len;
    for (const unsigned char* p = begin; p != end;) {
        const size_t at = static_cast<size_t>(p - begin);
        size_t odd = BytesToEscape(p, end);
        if (odd == 0 && (*p == '%' || at < keepFrom || at >= keepTo ||
                         (text && *p == '\'' && (at == 0 || at + 1 == len))))
            odd = 1;
        if (odd != 0) {
            for (size_t k = 0; k < odd; ++k)
                AppendHexByte(out, p[k]);
            p += odd;
            continue;
        }
        const size_t n = *p < 0x80 ? 1 : KUUtf8CharLength(p, end);
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return out;
}

// Where the text goes. A reader normalises line ends everywhere and turns
// tabs and line feeds in attribute values into blanks, so those are written
// as character references; inside a CDATA section nothing is escaped, and a
// carriage return or "]]>" splits the section.
enum class EscapeFor { text, attribute, cdata };

// Appends `text` with the markup characters escaped for `where`. The text
// holds only characters XML can carry (EscapeValue made it so otherwise).
void AppendEscaped(std::string& out, const std::string& text, EscapeFor where) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    const auto flush = [&](const char* upTo) { out.append(run, static_cast<size_t>(upTo - run)); };
    while (p != end) {
        const char c = *p;
        const char* replacement = nullptr;
        if (c == '\r')
            replacement = where == EscapeFor::cdata ? "]]>&#13;<![CDATA[" : "&#13;";
        else if (where == EscapeFor::cdata) {
            if (c == ']' && end - p >= 3 && p[1] == ']' && p[2] == '>') {
                // "]]" ends this section, ">" starts the next.
                p += 2;
                flush(p);
                out.append("]]><![CDATA[");
                run = p;
                continue;
            }
        } else if (where == EscapeFor::attribute && (c == '\t' || c == '\n'))
            replacement = c == '\t' ? "&#9;" : "&#10;";
        else if (c == '&')
            replacement = "&amp;";
        else if (c == '<')
            replacement = "&lt;";
        else if (c == '>')
            replacement = "&gt;";
        else if (c == '"')
            replacement = "&quot;";
        else if (c == '\'')
            replacement = "&apos;";
        if (replacement == nullptr) {
            ++p;
            continue;
        }
        flush(p);
        out.append(replacement);
        run = ++p;
    }
    flush(p);
}

// The value as it is written: escaped when `escape`, else as it is held.
std::string Written(const char* s, size_t len, bool escape, bool text) {
    return escape ? EscapeValue(s, len, text) : std::string(s, len);
}

// Writes the start tag and the text of `e`; true when a closing tag must
// follow (the element has children or text). `inner` receives the depth of
// the element's children.
bool WriteElementStart(const CXMLElement& e, std::string& out, uint32_t depth, uint32_t& inner) {
    out.append(depth, '\t');
    out.push_back('<');
    out.append(e.name.c_str(), e.name.size());
    // The values written escaped: every attribute of a name one of whose
    // values needs it, and the text.
    std::string escaped;
    for (const KTXMLAttribute& a : e.GetAttribVec()) {
        if (NeedsEscape(a.value.c_str(), a.value.size()) &&
            !ListHolds(escaped.c_str(), a.name.c_str())) {
            if (!escaped.empty())
                escaped.push_back(' ');
            escaped.append(a.name.c_str(), a.name.size());
        }
    }
    const bool escapeText = NeedsEscape(e.text.data(), e.text.size());
    if (escapeText)
        escaped.append(escaped.empty() ? "" : " ").append(kXMLEscapedText);
    for (const KTXMLAttribute& a : e.GetAttribVec()) {
        if (a.name == kXMLEscapedAttribute)
            continue; // the writer's own
        out.push_back(' ');
        out.append(a.name.c_str(), a.name.size());
        out.append("=\"");
        const bool escape = !escaped.empty() && ListHolds(escaped.c_str(), a.name.c_str());
        AppendEscaped(out, Written(a.value.c_str(), a.value.size(), escape, false),
                      EscapeFor::attribute);
        out.push_back('"');
    }
    if (!escaped.empty()) {
        out.append(" ").append(kXMLEscapedAttribute).append("=\"");
        AppendEscaped(out, escaped, EscapeFor::attribute);
        out.push_back('"');
    }
    const bool hasChildren = !e.children.empty();
    if (!hasChildren && e.text.empty()) {
        out.append("/>\n");
        return false;
    }
    out.push_back('>');
    inner = depth;
    if (hasChildren || e.cdata) {
        out.push_back('\n');
        ++inner;
    }
    if (!e.text.empty()) {
        std::string escapedText;
        if (escapeText)
            escapedText = EscapeValue(e.text.data(), e.text.size(), true);
        const std::string& text = escapeText ? escapedText : e.text;
        if (e.cdata) {
            out.append(inner, '\t');
            out.append("<![CDATA[\n");
            out.append(inner, '\t');
            AppendEscaped(out, text, EscapeFor::cdata);
            out.push_back('\n');
            out.append(inner, '\t');
            out.append("]]>\n");
        } else {
            AppendEscaped(out, text, EscapeFor::text);
            if (hasChildren)
                out.push_back('\n');
        }
    }
    return true;
}

void WriteElementEnd(const CXMLElement& e, std::string& out, uint32_t depth, uint32_t inner) {
    if (inner != depth)
        out.append(depth, '\t');
    out.append("</");
    out.append(e.name.c_str(), e.name.size());
    out.append(">\n");
}

// Without recursion, so that a deeply nested tree cannot exhaust the stack.
// False as soon as `out` grows past `limit`.
bool WriteElement(const CXMLElement& root, std::string& out, uint32_t depth, size_t limit) {
    struct Open {
        const CXMLElement* element;
        uint32_t depth;
        uint32_t inner;
        size_t nextChild;
    };
    std::vector<Open> open;
    uint32_t inner = 0;
    if (WriteElementStart(root, out, depth, inner))
        open.push_back({&root, depth, inner, 0});
    while (!open.empty()) {
        if (out.size() > limit)
            return false;
        Open& top = open.back();
        if (top.nextChild < top.element->children.size()) {
            const CXMLElement& child = *top.element->children[top.nextChild++];
            const uint32_t childDepth = top.inner;
            if (WriteElementStart(child, out, childDepth, inner))
                open.push_back({&child, childDepth, inner, 0});
        } else {
            WriteElementEnd(*top.element, out, top.depth, top.inner);
            open.pop_back();
        }
    }
    return out.size() <= limit;
}

// True when the text of the tree is sure to be longer than `limit`: counts
// the indentation, tags and raw texts (escaping only adds) until the count
// passes the limit, before anything is written.
bool TextExceeds(const CXMLElement& root, uint32_t depth, size_t limit) {
    std::vector<std::pair<const CXMLElement*, size_t>> pending{{&root, depth}};
    size_t total = 0;
    while (!pending.empty()) {
        const auto [e, d] = pending.back();
        pending.pop_back();
        total += d + 2 * e->name.size() + e->text.size() + 4;
        if (total > limit)
            return true;
        for (const CXMLElement* child : e->children)
            pending.emplace_back(child, d + 1);
    }
    return false;
}

} // namespace

KTErr WriteElementText(const CXMLElement& element, std::string& out) {
    const size_t before = out.size();
    bool whole = false;
    try {
        if (TextExceeds(element, CXMLElement::level, kMaxXMLTextBytes))
            return eMemNewFailed;
        // The depth travels as an argument, so that the shared counter is
        // neither raised by an interrupted write nor changed under another
        // thread.
        whole = WriteElement(element, out, CXMLElement::level, before + kMaxXMLTextBytes);
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    if (whole)
        return eNoErr;
    out.resize(before);
    out.shrink_to_fit();
    return eMemNewFailed;
}

KTErr WriteAllText(const std::string& text, const TextWriteFunc& write) {
    const char* data = text.data();
    unsigned long left = text.size();
    while (left > 0) {
        unsigned long written = 0;
        const KTErr err = write(data, left, written);
        if (err != eNoErr)
            return err;
        if (written == 0 || written > left)
            return eFMWriteFailed;
        data += written;
        left -= written;
    }
    return eNoErr;
}

} // namespace kvXML
