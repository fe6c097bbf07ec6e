#include "foundation/XMLText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kvXML::CXMLElement;
using kvXML::CXMLTreeBuilder;

namespace {

KTErr Build(const std::string& text, CXMLElement& root) {
    CXMLTreeBuilder builder(root);
    return builder.BuildFromSingleBuffer(text.data(), text.size());
}

std::string Write(const CXMLElement& root) {
    std::string out;
    kvXML::WriteElementText(root, out);
    return out;
}

CXMLElement MakePrefs() {
    CXMLElement prefs("Prefs", "");
    prefs.AddAttrib("Version", "1");
    prefs.push_back(new CXMLElement("Name", "a<b"));
    prefs.push_back(new CXMLElement("Empty", ""));
    auto* code = new CXMLElement("Code", "x=1");
    code->cdata = true;
    prefs.push_back(code);
    auto* list = new CXMLElement("List", "");
    auto* item = new CXMLElement("Item", "");
    item->AddAttrib("ID", "3");
    list->push_back(item);
    prefs.push_back(list);
    return prefs;
}

TEST(XMLWriter, WritesTheDocumentForm) {
    const char* expected = "<Prefs Version=\"1\">\n"
                           "\t<Name>a&lt;b</Name>\n"
                           "\t<Empty/>\n"
                           "\t<Code>\n"
                           "\t\t<![CDATA[\n"
                           "\t\tx=1\n"
                           "\t\t]]>\n"
                           "\t</Code>\n"
                           "\t<List>\n"
                           "\t\t<Item ID=\"3\"/>\n"
                           "\t</List>\n"
                           "</Prefs>\n";
    const CXMLElement prefs = MakePrefs();
    EXPECT_EQ(Write(prefs), expected);
    EXPECT_EQ(CXMLElement::level, 0u);

    // The builder's string form is the same text, replacing what was there.
    CXMLElement root;
    CXMLTreeBuilder builder(root);
    ASSERT_EQ(builder.BuildFromSingleBuffer(expected, std::strlen(expected)), eNoErr);
    std::string out = "old";
    builder.WriteToString(out);
    EXPECT_NE(out, expected); // read back, the CDATA flag is gone...
    root.children[2]->cdata = true;
    builder.WriteToString(out);
    EXPECT_EQ(out, expected); // ...and nothing else differs
}

TEST(XMLWriter, SmallFormsAndIndentation) {
    struct {
        CXMLElement element;
        const char* text;
    } cases[] = {
        {CXMLElement("e", ""), "<e/>\n"},
        {CXMLElement("e", "t"), "<e>t</e>\n"},
        {CXMLElement("q", "<\"&'>"), "<q>&lt;&quot;&amp;&apos;&gt;</q>\n"},
    };
    cases[0].element.AddAttrib("a", "<\"&'>");
    cases[0].element.cdata = true; // an empty CDATA text changes nothing
    const char* withAttribute = "<e a=\"&lt;&quot;&amp;&apos;&gt;\"/>\n";
    EXPECT_EQ(Write(cases[0].element), withAttribute);
    for (size_t i = 1; i < std::size(cases); ++i)
        EXPECT_EQ(Write(cases[i].element), cases[i].text);

    // Text beside children goes on its own line, without tabs.
    CXMLElement mixed("m", "t");
    mixed.push_back(new CXMLElement("c", ""));
    EXPECT_EQ(Write(mixed), "<m>\nt\n\t<c/>\n</m>\n");

    // The writer starts at the shared depth and leaves it as it was.
    CXMLElement::level = 1;
    EXPECT_EQ(Write(mixed), "\t<m>\nt\n\t\t<c/>\n\t</m>\n");
    EXPECT_EQ(CXMLElement::level, 1u);
    CXMLElement::level = 0;
}

TEST(XMLReader, TextNormalisation) {
    struct {
        const char* doc;
        const char* text;
    } cases[] = {
        {"<a>'abcd'</a>", "abcd"},
        {"<a>'abc'</a>", "'abc'"},
        {"<a>'abcde'</a>", "'abcde'"},
        {"<a>  a b  </a>", "a b"},
        {"<a>x<b/>y</a>", "xy"},
        {"<a> x <b/> y </a>", "x  y"},
        {"<a>&lt;&#65;&amp;</a>", "<A&"},
        {"<a><![CDATA[<b>]]></a>", "<b>"},
        {"<a>\n\t\xC3\xA9 \r\n</a>", "\xC3\xA9"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", "\xC3\xA9"},
        {"<!DOCTYPE a [<!ENTITY e \"zz\">]><a>x&e;y</a>", "xy"},
    };
    for (const auto& c : cases) {
        CXMLElement root;
        ASSERT_EQ(Build(c.doc, root), eNoErr) << c.doc;
        EXPECT_EQ(root.text, c.text) << c.doc;
        EXPECT_FALSE(root.cdata);
    }
}

TEST(XMLReader, MarkupThatAddsNothing) {
    const std::string plain = "<r k=\"v\" j=\"w\"><c>t</c><d/></r>";
    const std::string dressed = "<?xml version=\"1.0\"?>\n<!-- c1 -->\n<?pi data?>\n"
                                "<r k=\"v\" j=\"w\">\n  <!-- c2 --><c>t<?pi2?></c>\n"
                                "  <d></d>\n</r>\n<!-- trailing -->\n";
    CXMLElement a, b;
    ASSERT_EQ(Build(plain, a), eNoErr);
    ASSERT_EQ(Build(dressed, b), eNoErr);
    EXPECT_EQ(Write(a), Write(b));
    EXPECT_TRUE(b.IsValid());
    ASSERT_EQ(b.GetAttribVec().size(), 2u);
    EXPECT_STREQ(b.GetAttribVec()[1].name.c_str(), "j");
    for (const CXMLElement* c : b.children) {
        EXPECT_TRUE(c->IsValid());
        EXPECT_EQ(c->parent, nullptr);
    }
}

TEST(XMLReader, RoundTripOfEscapesAndCDATA) {
    CXMLElement tree("r", "");
    tree.AddAttrib("q", "<\"&'>");
    const char* cdataTexts[] = {"a<b&c", "x]]>y", "]]>", "a]]]]>>b]]", "]]]", "a\rb\r\nc]]\r>"};
    for (const char* t : cdataTexts) {
        auto* e = new CXMLElement("c", t);
        e->cdata = true;
        tree.push_back(e);
    }
    tree.push_back(new CXMLElement("p", "1 < 2 > 0 & \"x\" 'y'"));

    CXMLElement back;
    ASSERT_EQ(Build(Write(tree), back), eNoErr);
    std::string q;
    EXPECT_TRUE(back.GetAttrib("q", q));
    EXPECT_EQ(q, "<\"&'>");
    ASSERT_EQ(back.children.size(), std::size(cdataTexts) + 1);
    for (size_t i = 0; i < std::size(cdataTexts); ++i)
        EXPECT_EQ(back.children[i]->text, cdataTexts[i]);
    EXPECT_EQ(back.children.back()->text, "1 < 2 > 0 & \"x\" 'y'");
}

TEST(XMLReader, FailuresOfTheOneCallForm) {
    struct {
        const char* doc;
        KTErr status;
        bool rootValid;
    } cases[] = {
        {"<a>", eMemNullPointer, false},
        {"<a></a>", eNoErr, true},
        {"<a/>", eNoErr, true},
        {"<a><b>", eXMLParserFailed, false},
        {"<a><b/>", eXMLParserFailed, false},
        {"<a></b>", eXMLParserFailed, false},
        {"<a x='1' x='2'/>", eXMLParserFailed, false},
        {"<a/><b/>", eXMLParserFailed, true},
        {"just text", eXMLParserFailed, false},
        {"<a>\x01</a>", eXMLParserFailed, false},
    };
    for (const auto& c : cases) {
        CXMLElement root;
        EXPECT_EQ(Build(c.doc, root), c.status) << c.doc;
        EXPECT_EQ(root.IsValid(), c.rootValid) << c.doc;
    }
    CXMLElement root;
    CXMLTreeBuilder builder(root);
    EXPECT_EQ(builder.BuildFromSingleBuffer(nullptr, 10), eMemNullPointer);
    EXPECT_EQ(root.GetError(), eXMLElementIncomplete);
}

TEST(XMLReader, PartialTreeOfAFailedBuild) {
    CXMLElement root;
    {
        CXMLTreeBuilder builder(root);
        const std::string doc = "<a><b/><c><d>";
        EXPECT_EQ(builder.BuildFromSingleBuffer(doc.data(), doc.size()), eXMLParserFailed);
        EXPECT_FALSE(builder.IsBuildingDone());
    }
    EXPECT_STREQ(root.name.c_str(), "a");
    EXPECT_EQ(root.GetError(), eXMLElementIncomplete);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_TRUE(root.children[0]->IsValid());
    EXPECT_EQ(root.children[1]->children[0]->parent, nullptr);
    EXPECT_EQ(root.children[1]->parent, nullptr);
}

// Feeds `doc` in pieces of `piece` bytes, then finishes.
KTErr BuildInPieces(const std::string& doc, size_t piece, CXMLElement& root, bool& done) {
    CXMLTreeBuilder builder(root);
    done = false;
    for (size_t at = 0; at < doc.size() && !done; at += piece) {
        const KTErr err =
            builder.BuildFromBuffer(doc.data() + at, std::min(piece, doc.size() - at), done);
        if (err != eNoErr)
            return err;
    }
    EXPECT_EQ(done, builder.IsBuildingDone());
    return builder.Finish();
}

TEST(XMLReader, PiecesGiveTheSameTree) {
    const std::string doc = Write(MakePrefs());
    CXMLElement whole;
    ASSERT_EQ(Build(doc, whole), eNoErr);
    for (size_t piece : {1, 2, 7, 64, 4096}) {
        CXMLElement root;
        bool done = false;
        EXPECT_EQ(BuildInPieces(doc, piece, root, done), eNoErr) << piece;
        EXPECT_TRUE(done);
        EXPECT_TRUE(root.IsValid());
        EXPECT_EQ(Write(root), Write(whole)) << piece;
    }
}

TEST(XMLReader, EndOfInputBeforeTheDocumentEnds) {
    struct {
        const char* doc;
        KTErr status;
    } cases[] = {
        {"<a><b/>", eXMLElementIncomplete}, // truncated: not a success
        {"<a><b", eXMLElementIncomplete},   {"", eXMLParserFailed}, {"  ", eXMLParserFailed},
        {"<a></b>", eXMLParserFailed},      {"<a/>", eNoErr},
    };
    for (const auto& c : cases) {
        CXMLElement root;
        bool done = false;
        EXPECT_EQ(BuildInPieces(c.doc, 3, root, done), c.status) << c.doc;
        EXPECT_EQ(root.IsValid(), c.status == eNoErr) << c.doc;
    }
    CXMLElement root;
    bool done = false;
    EXPECT_EQ(BuildInPieces("<a><b/>", 100, root, done), eXMLElementIncomplete);
    EXPECT_STREQ(root.name.c_str(), "a");
    EXPECT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.GetError(), eXMLElementIncomplete);
}

TEST(XMLReader, IdleCallbackAfterEachPiece) {
    std::string doc = "<r>";
    while (doc.size() < 3000)
        doc += "<item v=\"123456789\"/>";
    doc += "</r>";
    CXMLElement root;
    CXMLTreeBuilder builder(root);
    int calls = 0;
    builder.SetIdleCallBack([](void* data) { ++*static_cast<int*>(data); }, &calls);
    EXPECT_EQ(builder.BuildFromSingleBufferWithIdle(doc.data(), doc.size()), eNoErr);
    EXPECT_EQ(calls, static_cast<int>((doc.size() + 1023) / 1024));
    EXPECT_TRUE(root.IsValid());

    CXMLElement bad;
    CXMLTreeBuilder failing(bad);
    const std::string truncated = doc.substr(0, 2500);
    EXPECT_EQ(failing.BuildFromSingleBufferWithIdle(truncated.data(), truncated.size()),
              eXMLParserFailed);
    EXPECT_FALSE(bad.IsValid());
}

TEST(XMLReader, WrapperReportsErrorsAndWhiteSpace) {
    CXMLElement root;
    CXMLTreeBuilder builder(root);
    const std::string doc = "<a>\n\n<b></c>";
    EXPECT_EQ(builder.BuildFromSingleBuffer(doc.data(), doc.size()), eXMLParserFailed);
    EXPECT_NE(builder.XML_GetErrorCode(), 0);
    EXPECT_EQ(builder.XML_GetCurrentLineNumber(), 3u);
    EXPECT_NE(static_cast<void*>(builder), nullptr);
    EXPECT_EQ(kvXML::expatpp::skipWhiteSpace(" \t\r\nx "), 4);
    EXPECT_EQ(kvXML::expatpp::skipWhiteSpace("\v"), 0);
}

TEST(XMLReader, HandlerExceptionsLeaveTheParse) {
    struct Throwing : kvXML::expatpp {
        void startElement(const char* name, const char**) override {
            ++starts;
            if (std::string(name) == "bad")
                throw std::runtime_error("no");
        }
        int starts = 0;
    } parser;
    const std::string doc = "<a><bad/><c/></a>";
    EXPECT_THROW(parser.XML_Parse(doc.data(), static_cast<int>(doc.size()), 1), std::runtime_error);
    EXPECT_EQ(parser.starts, 2); // the parse stopped at once
}

TEST(XMLWriter, WriteAllTextHandlesShortAndFailingWrites) {
    const std::string text = "0123456789";
    std::string sink;
    // At most three bytes per call.
    EXPECT_EQ(kvXML::WriteAllText(text,
                                  [&](const char* d, unsigned long n, unsigned long& written) {
                                      written = std::min(n, 3ul);
                                      sink.append(d, written);
                                      return eNoErr;
                                  }),
              eNoErr);
    EXPECT_EQ(sink, text);

    int calls = 0;
    EXPECT_EQ(kvXML::WriteAllText(text,
                                  [&](const char*, unsigned long, unsigned long& written) {
                                      ++calls;
                                      written = 0; // success without progress
                                      return eNoErr;
                                  }),
              eFMWriteFailed);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kvXML::WriteAllText(text,
                                  [&](const char*, unsigned long n, unsigned long& written) {
                                      written = n;
                                      return eFMDiskFull;
                                  }),
              eFMDiskFull);
}

TEST(XMLReader, CutNamesAndValuesStayReadable) {
    // Cut at the capacity, a character of several bytes would leave half of
    // itself behind, and the written document could not be read at all.
    const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC";
    CXMLElement tree((std::string(62, 'n') + e).c_str(), "");
    tree.AddAttrib("a", std::string(126, 'v') + e);
    tree.AddAttrib("b", std::string(125, 'v') + euro);
    tree.AddAttrib("c", std::string(125, 'v') + e); // fits whole
    CXMLElement back;
    ASSERT_EQ(Build(Write(tree), back), eNoErr);
    EXPECT_EQ(std::string(back.name.c_str()), std::string(62, 'n'));
    std::string value;
    EXPECT_TRUE(back.GetAttrib("a", value));
    EXPECT_EQ(value, std::string(126, 'v'));
    EXPECT_TRUE(back.GetAttrib("b", value));
    EXPECT_EQ(value, std::string(125, 'v'));
    EXPECT_TRUE(back.GetAttrib("c", value));
    EXPECT_EQ(value, std::string(125, 'v') + e);
}

TEST(XMLReader, LineBreaksAndTabsSurviveARoundTrip) {
    // A reader turns tabs and line ends in attribute values into blanks and
    // carriage returns in text into line feeds, unless they are written as
    // character references.
    CXMLElement tree("r", "");
    tree.AddAttrib("a", "1\t2\n3\r4\r\n5");
    tree.push_back(new CXMLElement("t", "x\r\ny\rz\n\tw"));
    const std::string written = Write(tree);
    EXPECT_EQ(written, "<r a=\"1&#9;2&#10;3&#13;4&#13;&#10;5\">\n"
                       "\t<t>x&#13;\ny&#13;z\n\tw</t>\n"
                       "</r>\n");
    CXMLElement back;
    ASSERT_EQ(Build(written, back), eNoErr);
    std::string value;
    EXPECT_TRUE(back.GetAttrib("a", value));
    EXPECT_EQ(value, "1\t2\n3\r4\r\n5");
    ASSERT_EQ(back.children.size(), 1u);
    EXPECT_EQ(back.children[0]->text, "x\r\ny\rz\n\tw");
}

// Runs `work` on a thread with a small stack (128 KB).
template <typename F>
void OnSmallStack(F work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    auto run = [](void* data) -> void* {
        (*static_cast<F*>(data))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(XMLTree, DeepTreesNeedNoDeepStack) {
    // A document nested a few thousand levels deep is small, yet copying or
    // writing its tree must not recurse once per level.
    constexpr int kDepth = 3000;
    std::string doc;
    for (int i = 0; i < kDepth; ++i)
        doc += "<e>";
    doc += "x";
    for (int i = 0; i < kDepth; ++i)
        doc += "</e>";
    CXMLElement root;
    ASSERT_EQ(Build(doc, root), eNoErr);

    std::string written, copyWritten, assignedWritten;
    OnSmallStack([&] {
        CXMLElement copy(root);
        CXMLElement assigned("other", "");
        assigned.push_back(new CXMLElement("old", ""));
        assigned = root;
        written = Write(root);
        copyWritten = Write(copy);
        assignedWritten = Write(assigned);
    });
    EXPECT_EQ(written.size(), size_t(kDepth) * kDepth + 7u * kDepth + 1u); // tabs grow per level
    EXPECT_EQ(written.substr(written.size() - 11), "\t</e>\n</e>\n");
    EXPECT_EQ(copyWritten, written);
    EXPECT_EQ(assignedWritten, written);

    CXMLElement back;
    ASSERT_EQ(Build(written, back), eNoErr);
    const CXMLElement* deepest = &back;
    int depth = 1;
    while (!deepest->children.empty()) {
        deepest = deepest->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(deepest->text, "x");
}

// Values hold any bytes: file names in an 8-bit encoding, control
// characters, codes of four arbitrary bytes. Each reads back as it was held,
// in an attribute, in a text and in a CDATA text, at either end of the
// value too.
TEST(XMLBytes, EveryValueReadsBackByteForByte) {
    const std::string cases[] = {
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", // UTF-8 is kept as it is
        "/home/u/caf\xE9"
        "dm", // an 8-bit file name
        "a\x01"
        "b\x1F"
        "c",                // control characters
        "\x01\xE9\x7F\x80", // a four-character code
        "caf\xE9 100% %41", // '%' beside an escape
        "  caf\xE9  ",      // white space at the ends
        "\t\xE9\n",         //
        "'\x01"
        "ab'",                                    // quotes of a six-character text
        "'\xE9'",                                 //
        "\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80", // overlong, surrogate, too high
        "\xE2\x82|\xEF\xBF\xBF|\xEF\xBF\xBE",     // cut short; no characters
        "x\r\xE9\ry",                             // carriage returns
        "a]]>\xE9",                               // ends a CDATA section
    };
    for (const std::string& held : cases) {
        SCOPED_TRACE(held);
        CXMLElement tree("r", "");
        tree.AddAttrib("a", held);
        tree.AddAttrib("plain", "1");
        tree.push_back(new CXMLElement("t", held));
        auto* cdata = new CXMLElement("c", held);
        cdata->cdata = true;
        tree.push_back(cdata);
        auto* parent = new CXMLElement("p", held);
        parent->push_back(new CXMLElement("child", ""));
        tree.push_back(parent);
        auto* quoted = new CXMLElement("q", "'" + held + "'");
        tree.push_back(quoted);

        const std::string written = Write(tree);
        CXMLElement back;
        ASSERT_EQ(Build(written, back), eNoErr) << written;
        ASSERT_EQ(back.GetAttribVec().size(), 2u) << written; // no marker in the tree
        std::string value;
        EXPECT_TRUE(back.GetAttrib("a", value));
        EXPECT_EQ(value, held) << written;
        EXPECT_TRUE(back.GetAttrib("plain", value));
        EXPECT_EQ(value, "1");
        ASSERT_EQ(back.children.size(), 4u);
        EXPECT_EQ(back.children[0]->text, held) << written;
        EXPECT_EQ(back.children[1]->text, held) << written;
        EXPECT_EQ(back.children[2]->text, held) << written;
        EXPECT_EQ(back.children[2]->children.size(), 1u);
        EXPECT_EQ(back.children[3]->text, "'" + held + "'") << written;
        for (const CXMLElement* child : back.children)
            EXPECT_TRUE(child->GetAttribVec().empty()) << written;
    }
    // A text may hold NUL bytes too (an attribute value ends at the first).
    CXMLElement nul("r", std::string("x\0y\0", 4));
    CXMLElement back;
    ASSERT_EQ(Build(Write(nul), back), eNoErr);
    EXPECT_EQ(back.text, std::string("x\0y\0", 4));
}

// Only values that need it are escaped: every other value is written as it
// always was, and the escaped form is plain text.
TEST(XMLBytes, OnlyWhatXMLCannotCarryIsEscaped) {
    CXMLElement clean("Prefs", "  100% 'abcd'  ");
    clean.AddAttrib("Path", "/opt/caf\xC3\xA9 50%");
    clean.push_back(new CXMLElement("Code", "'abcd'"));
    EXPECT_EQ(Write(clean), "<Prefs Path=\"/opt/caf\xC3\xA9 50%\">\n"
                            "  100% &apos;abcd&apos;  \n"
                            "\t<Code>&apos;abcd&apos;</Code>\n"
                            "</Prefs>\n");

    CXMLElement odd("FileID", " caf\xE9 100% ");
    odd.AddAttrib("Value", "/tmp/caf\xE9"
                           "dm 1%");
    odd.AddAttrib("Other", "x%");
    EXPECT_EQ(Write(odd), "<FileID Value=\"/tmp/caf%E9dm 1%25\" Other=\"x%\" "
                          "kv-escaped=\"Value #text\">%20caf%E9 100%25%20</FileID>\n");
    CXMLElement back;
    ASSERT_EQ(Build(Write(odd), back), eNoErr);
    ASSERT_EQ(back.GetAttribVec().size(), 2u);
    EXPECT_EQ(back.GetAttribVec()[0].value.c_str(), std::string("/tmp/caf\xE9"
                                                                "dm 1%"));
    EXPECT_EQ(back.GetAttribVec()[1].value.c_str(), std::string("x%"));
    EXPECT_EQ(back.text, " caf\xE9 100% ");

    // The marker's name is the writer's own: a tree's attribute of that name
    // is not written, so it can neither spoil the document nor be taken for
    // the marker.
    CXMLElement named("e", "caf\xE9");
    named.AddAttrib(kvXML::kXMLEscapedAttribute, "#text");
    named.AddAttrib("a", "1");
    EXPECT_EQ(Write(named), "<e a=\"1\" kv-escaped=\"#text\">caf%E9</e>\n");
    named.text = "cafe";
    EXPECT_EQ(Write(named), "<e a=\"1\">cafe</e>\n");
}

// Documents written before values were escaped read as they always did: a
// '%' and hex digits, U+FFFD, are what they say, and texts lose their white
// space at the ends.
TEST(XMLBytes, DocumentsWithoutTheMarkerReadAsBefore) {
    const std::string doc = "<RigwellPrefs>\n"
                            "\t<FileID Value=\"/opt/caf%E9dm/\xEF\xBF\xBD%25%zz\"/>\n"
                            "\t<Text>  caf%E9  </Text>\n"
                            "\t<Code>'ab%0'</Code>\n"
                            "\t<Space xml:space=\"default\"> a </Space>\n"
                            "</RigwellPrefs>\n";
    CXMLElement root;
    ASSERT_EQ(Build(doc, root), eNoErr);
    ASSERT_EQ(root.children.size(), 4u);
    std::string value;
    EXPECT_TRUE(root.children[0]->GetAttrib("Value", value));
    EXPECT_EQ(value, "/opt/caf%E9dm/\xEF\xBF\xBD%25%zz");
    EXPECT_EQ(root.children[1]->text, "caf%E9");
    EXPECT_EQ(root.children[2]->text, "ab%0");
    EXPECT_EQ(root.children[3]->text, "a");
    // A marker that names what the element does not have changes nothing
    // else; a '%' without two hex digits after it stays.
    CXMLElement marked;
    ASSERT_EQ(Build("<e a=\"1%\" b=\"%4\" kv-escaped=\"b c #text\">%41%g</e>", marked), eNoErr);
    EXPECT_TRUE(marked.GetAttrib("a", value));
    EXPECT_EQ(value, "1%");
    EXPECT_TRUE(marked.GetAttrib("b", value));
    EXPECT_EQ(value, "%4");
    EXPECT_EQ(marked.text, "A%g");
    EXPECT_EQ(marked.GetAttribVec().size(), 2u);
}

// A text set to be kept exactly reads back with its white space and quotes;
// one that reads back as it is anyway is written as before.
TEST(XMLBytes, TextsSetExactlyKeepTheirEnds) {
    const std::string texts[] = {"/opt/plugins  ", "  a", "'abcd'", "a\tb", "\xE9 "};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        CXMLElement root("r", "");
        auto* child = new CXMLElement("Folder", "");
        kvXML::SetTextExactly(*child, text);
        root.push_back(child);
        CXMLElement back;
        ASSERT_EQ(Build(Write(root), back), eNoErr) << Write(root);
        ASSERT_EQ(back.children.size(), 1u);
        EXPECT_EQ(back.children[0]->text, text) << Write(root);
    }
    CXMLElement clean("Folder", "");
    kvXML::SetTextExactly(clean, "/opt/plugins");
    EXPECT_EQ(Write(clean), "<Folder>/opt/plugins</Folder>\n");
    kvXML::SetTextExactly(clean, "/opt/plugins ");
    EXPECT_EQ(Write(clean), "<Folder xml:space=\"preserve\">/opt/plugins </Folder>\n");
    kvXML::SetTextExactly(clean, "/opt/other");
    CXMLElement back;
    ASSERT_EQ(Build(Write(clean), back), eNoErr);
    EXPECT_EQ(back.text, "/opt/other");
}

// Only an element without children keeps its text as the document holds it:
// one with children (a file made elsewhere that marks its whole document, or
// a kept text given children later) reads as before, without the lines and
// tabs of the layout.
TEST(XMLBytes, ElementsWithChildrenAreTrimmedEvenWhenPreserved) {
    CXMLElement doc;
    ASSERT_EQ(Build("<Presets xml:space=\"preserve\">\n\t<Preset Name=\"a\"> x </Preset>\n"
                    "\t<Preset xml:space=\"preserve\"> y </Preset>\n</Presets>\n",
                    doc),
              eNoErr);
    EXPECT_EQ(doc.text, "");
    ASSERT_EQ(doc.children.size(), 2u);
    EXPECT_EQ(doc.children[0]->text, "x");
    EXPECT_EQ(doc.children[1]->text, " y ");

    CXMLElement folder("Folder", "");
    kvXML::SetTextExactly(folder, " /opt/plugins ");
    folder.push_back(new CXMLElement("Note", "n"));
    CXMLElement back;
    ASSERT_EQ(Build(Write(folder), back), eNoErr) << Write(folder);
    EXPECT_EQ(back.text, "/opt/plugins");
}

// The elements of a build share their memory; each one still lives as long
// as whoever holds it: moved to another tree that outlives the built root,
// deleted one by one, promoted, or left by a failed build. (Under
// AddressSanitizer an element freed too early or twice is reported.)
TEST(XMLTree, BuiltElementsLiveAsLongAsTheirHolder) {
    std::string doc = "<r>";
    for (int i = 0; i < 700; ++i) // several blocks of elements
        doc +=
            "<e n='" + std::to_string(i) + "'><t>text of element " + std::to_string(i) + "</t></e>";
    doc += "</r>";

    CXMLElement keeper("keeper", "");
    std::unique_ptr<CXMLElement> lone;
    {
        auto root = std::make_unique<CXMLElement>();
        ASSERT_EQ(Build(doc, *root), eNoErr);
        ASSERT_EQ(root->children.size(), 700u);
        // Taken out: the first into another tree, the last alone.
        keeper.push_back(root->children.front());
        root->children.erase(root->children.begin());
        lone.reset(root->children.back());
        root->children.pop_back();
        // Deleted one by one, and a level promoted.
        for (int i = 0; i < 100; ++i) {
            delete root->children.back();
            root->children.pop_back();
        }
        root->children.front()->PromoteSubElements();
        CXMLElement copy(*root);
        EXPECT_EQ(Write(copy), Write(*root));
    }
    ASSERT_EQ(keeper.children.size(), 1u);
    EXPECT_EQ(Write(keeper), "<keeper>\n\t<e n=\"0\">\n\t\t<t>text of element 0</t>\n\t</e>\n"
                             "</keeper>\n");
    EXPECT_EQ(lone->children.at(0)->text, "text of element 699");
    lone.reset();
    keeper.ClearSubElements();

    // A failed build, and a builder that ends before its root.
    for (const std::string& bad : {doc.substr(0, doc.size() / 2), doc.substr(0, 4000) + "<"}) {
        CXMLElement partial;
        EXPECT_NE(Build(bad, partial), eNoErr);
        EXPECT_FALSE(partial.children.empty());
    }
}

// The elements of one build may end on different threads (a tree handed to
// another thread while an element taken out of it stays): their shared
// blocks go once, with the last of them, whichever thread that is.
TEST(XMLTreeThreads, ElementsOfOneBuildEndingOnTwoThreadsFreeTheirBlocksOnce) {
    std::string doc = "<r>";
    for (int i = 0; i < 600; ++i) // several blocks of elements
        doc += "<e><t>" + std::to_string(i) + "</t></e>";
    doc += "</r>";
    for (int round = 0; round < 20; ++round) {
        auto root = std::make_unique<CXMLElement>();
        ASSERT_EQ(Build(doc, *root), eNoErr);
        // Half the elements taken out into a tree of their own.
        auto other = std::make_unique<CXMLElement>("other", "");
        for (int i = 0; i < 300; ++i) {
            other->push_back(root->children.back());
            root->children.pop_back();
        }
        std::thread ending([tree = std::move(other)]() mutable { tree.reset(); });
        root.reset();
        ending.join();
    }
}
} // namespace

TEST(XMLReader, NestingDeeperThanTheLimitIsRefused) {
    const auto nested = [](unsigned depth) {
        std::string doc;
        for (unsigned i = 0; i < depth; ++i)
            doc += "<e>";
        for (unsigned i = 0; i < depth; ++i)
            doc += "</e>";
        return doc;
    };
    // The root and kMaxXMLDepth levels below it are read.
    CXMLElement fits;
    EXPECT_EQ(Build(nested(kvXML::kMaxXMLDepth + 1), fits), eNoErr);
    // One more is refused, in one piece or in many; the tree keeps what
    // was built.
    CXMLElement deep;
    EXPECT_EQ(Build(nested(kvXML::kMaxXMLDepth + 2), deep), eXMLTreeNotValid);
    EXPECT_EQ(deep.children.size(), 1u);
    CXMLElement pieces;
    CXMLTreeBuilder builder(pieces);
    const std::string doc = nested(kvXML::kMaxXMLDepth + 2);
    bool done = false;
    EXPECT_EQ(builder.BuildFromBuffer(doc.data(), doc.size(), done), eXMLTreeNotValid);
    EXPECT_FALSE(done);
    EXPECT_EQ(builder.Finish(), eXMLTreeNotValid);
}

// A tree costs far more memory than its text: the nodes (elements and
// attributes) a builder makes are bounded, so that a file of empty
// elements cannot take memory many times its size.
TEST(XMLReader, MoreNodesThanTheBoundAreRefused) {
    const auto flat = [](size_t elements, const char* element) {
        std::string doc = "<r>";
        for (size_t i = 1; i < elements; ++i)
            doc += element;
        return doc + "</r>";
    };
    CXMLElement fits;
    EXPECT_EQ(Build(flat(kvXML::kMaxXMLNodes, "<a/>"), fits), eNoErr);
    EXPECT_EQ(fits.children.size(), kvXML::kMaxXMLNodes - 1);
    const struct {
        std::string doc;
        size_t most;
    } refused[] = {
        {flat(kvXML::kMaxXMLNodes + 1, "<a/>"), kvXML::kMaxXMLNodes},
        {flat(kvXML::kMaxXMLNodes / 2 + 1, "<a b=''/>"), kvXML::kMaxXMLNodes}, // attributes count
        {flat(11, "<a/>"), 10},
        {"<r a='1' b='2'/>", 2},
    };
    for (const auto& c : refused) {
        CXMLElement tree;
        CXMLTreeBuilder builder(tree);
        builder.SetMaxNodes(c.most);
        EXPECT_EQ(builder.BuildFromSingleBuffer(c.doc.data(), c.doc.size()), eXMLTreeNotValid)
            << c.doc.substr(0, 40);
        EXPECT_LE(builder.NodeCount(), c.most + 2);
    }
    // Read in pieces, as a file is: the document is refused, never taken as
    // complete at the element that was refused.
    const std::string over = flat(kvXML::kMaxXMLNodes + 1, "<a/>");
    CXMLElement pieces;
    CXMLTreeBuilder builder(pieces);
    KTErr err = eNoErr;
    bool done = false;
    for (size_t at = 0; at < over.size() && err == eNoErr && !done; at += 4096)
        err = builder.BuildFromBuffer(over.data() + at, std::min<size_t>(4096, over.size() - at),
                                      done);
    EXPECT_EQ(err, eXMLTreeNotValid);
    EXPECT_FALSE(done);
    EXPECT_FALSE(builder.IsBuildingDone());
    EXPECT_EQ(builder.Finish(), eXMLTreeNotValid);
}
