// The text form of XML element trees: the expat wrapper, the tree builder
// (fed in one call or in pieces) and the writer.
#pragma once

#include "foundation/KTErr.h"
#include "foundation/XMLElement.h"

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <vector>

struct XML_ParserStruct;

namespace kvXML {

// One expat parser whose events arrive as virtual calls.
class expatpp {
public:
    expatpp();
    virtual ~expatpp();
    expatpp(const expatpp&) = delete;
    expatpp& operator=(const expatpp&) = delete;

    // `atts` is a null-terminated list of name, value, name, value...
    virtual void startElement(const char* name, const char** atts) {}
    virtual void endElement(const char* name) {}
    // A piece of character data, not terminated.
    virtual void charData(const char* s, int len) {}
    virtual void processingInstruction(const char* target, const char* data) {}
    virtual void defaultHandler(const char* s, int len) {}
    virtual void unparsedEntityDecl(const char* entityName, const char* base, const char* systemId,
                                    const char* publicId, const char* notationName) {}
    virtual void notationDecl(const char* notationName, const char* base, const char* systemId,
                              const char* publicId) {}

    // expat's functions of the same names on this object's parser. The error
    // code is expat's enum XML_Error. An exception thrown by a handler stops
    // the parse and leaves XML_Parse.
    int XML_Parse(const char* s, int len, int isFinal);
    int XML_GetErrorCode() const;
    unsigned long XML_GetCurrentLineNumber() const;
    operator void*() const { return parser; }

    // The number of leading blanks, tabs, line feeds and carriage returns.
    static int skipWhiteSpace(const char* s);

protected:
    static void startElementCallback(void* userData, const char* name, const char** atts);
    static void endElementCallback(void* userData, const char* name);
    static void charDataCallback(void* userData, const char* s, int len);
    static void processingInstructionCallback(void* userData, const char* target, const char* data);
    static void defaultHandlerCallback(void* userData, const char* s, int len);
    static void unParsedEntityDeclCallback(void* userData, const char* entityName, const char* base,
                                           const char* systemId, const char* publicId,
                                           const char* notationName);
    static void notationDeclCallback(void* userData, const char* notationName, const char* base,
                                     const char* systemId, const char* publicId);

    template <typename F>
    static void Dispatch(void* userData, F call);
    void RethrowPending();

    XML_ParserStruct* parser;
    std::exception_ptr pendingException;
};

// Deepest nesting of elements below a document's root that a builder
// accepts; a deeper document is refused with eXMLTreeNotValid (the tree keeps
// what was built). No file of the system comes near it, and the writer's
// indentation of a deeper tree would grow with the square of its depth.
inline constexpr unsigned kMaxXMLDepth = 4096;

// Most nodes (elements and attributes, the document element included) a
// builder makes unless told otherwise (SetMaxNodes); a document with more is
// refused with eXMLTreeNotValid (the tree keeps what was built). A node
// costs about 200 bytes in memory however little of the file it takes, so
// the bound keeps a tree under about 100 MB; the largest files of the
// system (presets files and plug-in descriptions of a few hundred KB) hold
// well under 100,000 nodes.
inline constexpr size_t kMaxXMLNodes = 500000;

// Largest text the writer makes (WriteElementText): a tree whose text would
// be longer is refused with eMemNewFailed before any of it is made.
inline constexpr size_t kMaxXMLTextBytes = size_t(128) << 20;

// Values kept byte for byte. A tree may hold any bytes in its texts and
// attribute values; those XML cannot carry (control characters other than
// tab, line feed and carriage return, bytes that are not UTF-8, U+FFFE and
// U+FFFF) are written escaped: every such byte, and every '%', becomes '%'
// and two hex digits, and in a text also the white space and a single quote
// at either end (which the reader would otherwise take away). The element
// then carries one more attribute, kXMLEscapedAttribute, whose value names
// the escaped values, separated by blanks: the attribute names, and
// kXMLEscapedText for the element's text. A value that needs no escape is
// written exactly as before, so a document without the attribute reads as
// it always did. The builder undoes the escape and leaves the marker out of
// the tree. The marker's name is the writer's own: an attribute of that name
// held in a tree is not written.
inline constexpr char kXMLEscapedAttribute[] = "kv-escaped";
inline constexpr char kXMLEscapedText[] = "#text";

// An element without children whose "xml:space" is "preserve" keeps its text
// as the document holds it: neither white space at its ends nor the quotes of
// a six-character text go (NormalizeText). The text of an element with
// children, which holds the layout between them, is normalised all the same.
inline constexpr char kXMLSpaceAttribute[] = "xml:space";
inline constexpr char kXMLSpacePreserve[] = "preserve";

// Sets the text of `element` so that it reads back exactly: when reading
// would change it (NormalizeText), the element is marked "xml:space" =
// "preserve"; otherwise it is left as it would be written without the mark.
// For an element without children.
void SetTextExactly(CXMLElement& element, const std::string& text);

// The memory of the elements one build makes: blocks of many elements each,
// so that building costs one allocation per block and freeing the tree
// gives the blocks back at once. Every element made here holds a reference;
// the blocks go with the last one (the builder holds one while it builds).
class CXMLNodeArena {
public:
    CXMLNodeArena(const CXMLNodeArena&) = delete;
    CXMLNodeArena& operator=(const CXMLNodeArena&) = delete;

    static CXMLNodeArena* Create() { return new CXMLNodeArena(); }
    // A new element of this arena; throws std::bad_alloc.
    CXMLElement* Make(const char* name);
    void Retain() { references.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    // An element of this arena has been destroyed: its memory stays unused
    // until the arena goes.
    void Forget(CXMLElement* destroyed);

private:
    CXMLNodeArena() = default;
    ~CXMLNodeArena();

    static constexpr size_t kElementsPerBlock = 256;
    std::vector<void*> blocks;
    size_t usedInLast = kElementsPerBlock;
    std::atomic<size_t> references{1};
};

// Builds a tree into a root element the caller owns (and passes empty). The
// root is eXMLElementIncomplete until the end tag of the document element.
// No exception leaves a build: running out of memory gives eMemNewFailed.
//
// One call: BuildFromSingleBuffer. In pieces: BuildFromBuffer for each piece
// (stop once `done` is true), then Finish() at the end of the input, which
// reports a document that ended early as a failure.
class CXMLTreeBuilder : public expatpp {
public:
    explicit CXMLTreeBuilder(CXMLElement& root);
    ~CXMLTreeBuilder() override;

    void SetIdleCallBack(void (*fn)(void*), void* data);
    // Before the first piece: the most nodes to make (see kMaxXMLNodes).
    void SetMaxNodes(size_t most) { maxNodes = most; }
    // The nodes made so far.
    size_t NodeCount() const { return nodes; }

    // The whole document in one final piece: 0; eMemNullPointer for a null
    // pointer or fewer than 4 bytes; eXMLParserFailed on a parse error
    // (including a document that ends early).
    KTErr BuildFromSingleBuffer(const void* data, unsigned long size);
    // The same in pieces of 1024 bytes, calling the idle callback after each.
    KTErr BuildFromSingleBufferWithIdle(const void* data, unsigned long size);
    // One more piece of the document (not final): 0 or eXMLParserFailed;
    // `done` tells whether the document element has ended.
    KTErr BuildFromBuffer(const void* data, unsigned long size, bool& done);
    // The input has ended: 0 when the document element is complete;
    // eXMLParserFailed after a parse error or when no document element
    // started; eXMLElementIncomplete when it started but did not end.
    KTErr Finish();
    bool IsBuildingDone() const { return buildingDone; }

    // `out` becomes the text of the root; it stays empty when the text cannot
    // be made (WriteElementText tells why). (To write a tree that was not
    // built here, call WriteElementText: a builder marks its root incomplete.)
    void WriteToString(std::string& out) const;

    // Building steps, public so that a caller can drive a builder itself.
    void startDocument(const char* name, const char** atts);
    void startElement(const char* name, const char** atts) override;
    void endElement(const char* name) override;
    void charData(const char* s, int len) override;
    // Trims white space at both ends, then removes the quotes of a text of
    // exactly six characters that starts and ends with a single quote.
    static void NormalizeText(std::string& text);
    static void startDocumentCallback(void* userData, const char* name, const char** atts);

private:
    void CloseOpenElements();
    KTErr ParsePiece(const char* s, int len, bool isFinal);
    KTErr ParseFinalInPieces(const char* data, unsigned long size, unsigned long piece, bool idle);

    CXMLElement& root;
    CXMLNodeArena* arena = nullptr; // made at the first element below the root
    CXMLElement* current = nullptr;
    void (*idleCallBack)(void*) = nullptr;
    void* idleData = nullptr;
    bool buildingDone = false;
    bool started = false;
    bool tooDeep = false; // too deep, or too many nodes
    // For each open element, innermost last: how its text is to be taken
    // (kEscapedText, kPreservedText).
    std::vector<unsigned char> openTextForms;
    unsigned depth = 0; // elements open below the root
    size_t nodes = 0;
    size_t maxNodes = kMaxXMLNodes;
    KTErr failure = eNoErr; // the status that ended the build
};

// Appends the text of `element` and its subtree: tab indentation starting at
// CXMLElement::level, one line feed after every line, no declaration. A text
// longer than kMaxXMLTextBytes, or one there is no memory for, gives
// eMemNewFailed and leaves `out` as it was.
KTErr WriteElementText(const CXMLElement& element, std::string& out);

// A write function of an output: writes up to `count` bytes, stores how many
// it wrote in `written` and returns a status.
using TextWriteFunc =
    std::function<KTErr(const char* data, unsigned long count, unsigned long& written)>;
// Writes all of `text` through `write`, calling it again for the bytes not yet
// written. The first failing call's status ends it; a call that writes
// nothing while reporting success gives eFMWriteFailed.
KTErr WriteAllText(const std::string& text, const TextWriteFunc& write);

} // namespace kvXML
