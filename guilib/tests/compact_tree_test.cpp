// The compact form of a parsed XML tree, and the parameter list read from it
// in place of its XML.
#include "TestXML.h"
#include "foundation/KCMemObj.h"
#include "foundation/KTErr.h"
#include "foundation/RM.h"
#include "foundation/ResConverters.h"
#include "foundation/XMLText.h"
#include "guilib/Algorithm.h"
#include "guilib/CompactTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kvXML::CXMLElement;

using testxml::Parse;

std::string Text(const CXMLElement& e) {
    std::string text;
    EXPECT_EQ(WriteElementText(e, text), 0);
    return text;
}

// Everything a tree may hold: attributes in their order (one empty),
// entities, CDATA, text beside children, empty elements, UTF-8, a name of
// the longest length kept, deep nesting.
const char* kTree = R"(<?xml version="1.0" encoding="UTF-8"?>
<Root Name="a &amp; b" Other="&lt;x&gt;" Name2="" Last="again">
  <Text>tab	and "quotes" &amp; 'apostrophes'</Text>
  <Data><![CDATA[<not> & parsed]]></Data>
  <Empty/>
  <Empty Type="state"></Empty>
  <Mixed>before<Inner Id="1">inner</Inner>after</Mixed>
  <Unicode Value="Gr&#252;&#223;e">Ωmega ✓</Unicode>
  <N12345678901234567890123456789012345678901234567890123456789012/>
  <A><B><C><D><E>deep</E></D></C></B></A>
</Root>)";

TEST(CompactTree, GivesBackTheTreeItWasMadeOf) {
    CXMLElement tree = Parse(kTree);
    tree.children[1]->cdata = true; // written back as a CDATA section
    const std::string compact = WriteCompactTree(tree);
    CXMLElement* read = nullptr;
    ASSERT_EQ(ReadCompactTree(compact.data(), compact.size(), read), 0);
    std::unique_ptr<CXMLElement> owned(read);
    EXPECT_EQ(Text(*read), Text(tree));
    // What the text of the two trees could hide.
    ASSERT_EQ(read->children.size(), tree.children.size());
    EXPECT_TRUE(read->children[1]->cdata);
    EXPECT_EQ(read->children[1]->text, "<not> & parsed");
    std::string value;
    ASSERT_EQ(read->GetAttribVec().size(), 4u);
    EXPECT_EQ(std::string(read->GetAttribVec()[3].value.c_str()), "again");
    EXPECT_TRUE(read->GetAttrib("Name2", value));
    EXPECT_EQ(value, "");
    // The same bytes again from the tree read.
    EXPECT_EQ(WriteCompactTree(*read), compact);
}

// Bytes that are not a whole compact form make no tree: every cut of a
// valid form, and each field broken on its own.
TEST(CompactTree, RefusesBytesThatAreNotAWholeForm) {
    const std::string whole = WriteCompactTree(Parse(R"(<R A="v"><C>t</C></R>)"));
    // "KVCT" 1, then R: name, CDATA flag, text, one attribute, one child.
    ASSERT_EQ(whole, std::string("KVCT\x01"
                                 "\x01R\0"
                                 "\0"
                                 "\0\0"
                                 "\x01"
                                 "\x01"
                                 "A\0\x01v\0"
                                 "\x01"
                                 "\x01"
                                 "C\0\0\x01t\0\0\0",
                                 28));
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        CXMLElement* read = reinterpret_cast<CXMLElement*>(1);
        EXPECT_EQ(ReadCompactTree(whole.data(), cut, read), eXMLTreeNotValid);
        EXPECT_EQ(read, nullptr);
    }
    struct Case {
        const char* what;
        size_t at;
        std::string bytes; // put in place of the one byte at `at`
    };
    for (const Case& c :
         {Case{"another start", 0, "X"}, Case{"another version", 4, "\x02"},
          Case{"a name longer than its bytes", 5, "\x7f"}, Case{"a name without its zero", 7, "x"},
          Case{"a zero inside a name", 5, std::string("\x02", 1)},
          Case{"a CDATA flag of 2", 8, "\x02"},
          Case{"a count that never ends", 11, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"},
          Case{"more attributes than bytes", 11, "\x05"},
          Case{"more children than bytes", 18, "\x02"},
          Case{"a byte after the root", whole.size() - 1, std::string("\0\0", 2)}}) {
        SCOPED_TRACE(c.what);
        std::string broken = whole;
        broken.replace(c.at, 1, c.bytes);
        CXMLElement* read = nullptr;
        EXPECT_EQ(ReadCompactTree(broken.data(), broken.size(), read), eXMLTreeNotValid);
        EXPECT_EQ(read, nullptr);
    }
}

// As deep below the root as the XML builder goes, and no deeper.
TEST(CompactTree, TakesTheDepthOfAnXMLResource) {
    for (const unsigned depth : {kvXML::kMaxXMLDepth, kvXML::kMaxXMLDepth + 1}) {
        SCOPED_TRACE(depth);
        CXMLElement root("E", "");
        CXMLElement* last = &root;
        for (unsigned d = 0; d < depth; ++d) {
            last->push_back(new CXMLElement("E", ""));
            last = last->children.back();
        }
        const std::string compact = WriteCompactTree(root);
        CXMLElement* read = nullptr;
        const long err = ReadCompactTree(compact.data(), compact.size(), read);
        std::unique_ptr<CXMLElement> owned(read);
        EXPECT_EQ(err, depth <= kvXML::kMaxXMLDepth ? 0 : eXMLTreeNotValid);
    }
}

class ListAlg : public cALGORITHM {
public:
    explicit ListAlg(KTResContainerType* container) : cALGORITHM(nullptr, container) {}
};

const char* kListA = R"(<Parameter_List>
 <Parameter Name="GAIN"><Scale><Minimum>-18</Minimum><Maximum>17.7</Maximum>
  <Resolution>0.1</Resolution><ScaleType>linear</ScaleType></Scale>
  <InitialValue Type="RealWorld">6.0</InitialValue></Parameter>
</Parameter_List>)";
const char* kListB = R"(<Parameter_List>
 <Parameter Name="TYPE"><Scale><Minimum>0</Minimum><Maximum>4</Maximum><Resolution>5</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">2</InitialValue></Parameter>
 <Parameter Name="TYPE2" Parent="TYPE"><InitialValue Type="state">3</InitialValue></Parameter>
</Parameter_List>)";
const char* kUnknownParent = R"(<Parameter_List>
 <Parameter Name="A" Parent="B"/>
</Parameter_List>)";

// A parameter extension that keeps the text of the element it read.
class TextExtension : public KCParamExtension {
public:
    void ReadFromXML(const CXMLElement* element) override {
        read = element ? Text(*element) : std::string("(none)");
    }
    void Apply() override {}
    std::string read;
};

// What a record holds, as text: the records read from the two forms of one
// list are compared by it.
std::string Described(const std::vector<sCONTROL_PARAM>& params) {
    std::string out;
    for (const sCONTROL_PARAM& p : params) {
        char numbers[256];
        std::snprintf(numbers, sizeof numbers, " %d %u %d %.17g %.17g %.17g %.17g %.17g %.17g %zu",
                      static_cast<int>(p.type), p.flags, p.numStates, p.stateStep, p.state[0],
                      p.realWorld[1], p.resetState, p.resetRealWorld, p.scaleInfo.maximum,
                      p.graph[0].size());
        const auto* extension = dynamic_cast<const TextExtension*>(p.extension.get());
        out += p.name + "|" + p.label + "|" + p.units + "|" + p.scaleType + "|" +
               p.displayFuncName + "|" + (p.displayFunc ? "shown" : "-") + "|" +
               (p.stateToRealWorld ? "scaled" : "-") + numbers + "|" +
               (extension ? extension->read : "-") + "\n";
    }
    return out;
}

// The list read in place from its compact form gives the records the XML
// tree gives: inheritance (a parent's child replaced, others kept), every
// scale kind, flags, initial and reset values of either kind, a graph's
// points, an extension reading its element, and names and values cut as an
// XML element keeps them (an attribute value past 127 bytes, an element
// name past 63).
TEST(CompactTree, TheListReadInPlaceGivesTheRecordsOfItsTree) {
    const char* xml = R"(<Parameter_List>
 <Parameter Name="BASE"><Label>Base</Label><Units>dB</Units>
  <Scale><Minimum>-12</Minimum><Maximum>12</Maximum><Resolution>0.5</Resolution>
  <ScaleType>linear</ScaleType></Scale><DisplayFunction>Float1</DisplayFunction>
  <Flags><NotSavable/><DontUpdateWhileDrag/></Flags>
  <InitialValue Type="RealWorld">3</InitialValue><ResetValue Type="state">250</ResetValue></Parameter>
 <Parameter Name="CHILD" Parent="BASE"><Label>Child</Label>
  <InitialValue Type="state">600</InitialValue></Parameter>
 <Parameter Name="FREQ"><Scale><Minimum>20</Minimum><Maximum>20000</Maximum>
  <Resolution>1</Resolution><ScaleType>logarithmic</ScaleType></Scale>
  <MouseDeltaFunction>Fine</MouseDeltaFunction><InitialValue>1000</InitialValue></Parameter>
 <Parameter Name="SHAPE"><Scale><Minimum>0</Minimum><Maximum>3</Maximum><Resolution>4</Resolution>
  <ScaleType>toggle</ScaleType></Scale><Extension Type="Text" Kind="x">ext<Inner A="1"/></Extension>
  <DisplayFunction>OnOff</DisplayFunction></Parameter>
 <Parameter Name="GRAPH"><DrawClass Type="None"><Data>64</Data></DrawClass></Parameter>
 <Parameter Name="LABEL"/>
 <Other Name="skipped"/>
 <Parameter Name="LAST" Parent="SHAPE"><Units>Hz</Units></Parameter>
</Parameter_List>)";
    const CXMLElement tree = Parse(xml);
    const std::string compact = WriteCompactTree(tree);
    sParamListNames names;
    names.paramExtensions["Text"] = []() -> KCParamExtension* { return new TextExtension; };

    std::vector<sCONTROL_PARAM> fromTree, inPlace;
    ASSERT_EQ(ReadParameterList(tree, fromTree, names), 0);
    CompactTreeView view;
    ASSERT_EQ(view.Read(compact.data(), compact.size()), 0);
    ASSERT_EQ(ReadParameterList(view, inPlace, names), 0);
    EXPECT_EQ(Described(inPlace), Described(fromTree));
    // What the comparison rests on.
    ASSERT_EQ(inPlace.size(), 7u);
    EXPECT_EQ(inPlace[1].label, "Child");
    EXPECT_EQ(inPlace[1].units, "dB");
    EXPECT_EQ(inPlace[6].units, "Hz");
    const auto* extension = dynamic_cast<const TextExtension*>(inPlace[3].extension.get());
    ASSERT_NE(extension, nullptr);
    EXPECT_NE(extension->read.find("<Inner A=\"1\""), std::string::npos) << extension->read;
}

// Bytes no XML tree writes (the writer's names and values are already cut):
// names and values longer than an element keeps, cut in the view as the
// tree ReadCompactTree makes of them cuts them, never inside a UTF-8
// character.
TEST(CompactTree, NamesAndValuesAreCutInPlaceAsInATree) {
    const auto count = [](size_t n) {
        std::string out;
        do {
            out.push_back(static_cast<char>((n & 0x7f) | (n > 0x7f ? 0x80 : 0)));
            n >>= 7;
        } while (n);
        return out;
    };
    const auto text = [&](const std::string& t) {
        return count(t.size()) + t + std::string(1, '\0');
    };
    // An element: name, no CDATA, text, attributes, children.
    const auto element = [&](const std::string& name, const std::string& body,
                             const std::vector<std::pair<std::string, std::string>>& attributes,
                             const std::vector<std::string>& children) {
        std::string out = text(name) + std::string(1, '\0') + text(body) + count(attributes.size());
        for (const auto& [n, v] : attributes)
            out += text(n) + text(v);
        out += count(children.size());
        for (const std::string& c : children)
            out += c;
        return out;
    };
    // "ü" (2 bytes) across the 127th byte of the value, and a name of 70 bytes.
    const std::string longValue = std::string(126, 'N') + "\xc3\xbc" + "tail";
    const std::string longElement(70, 'E');
    const std::string scale =
        element("Scale", "", {},
                {element("Maximum", "5", {}, {}), element("ScaleType", "toggle", {}, {}),
                 element("Resolution", "6", {}, {})});
    const std::string compact =
        std::string("KVCT\x01", 5) +
        element("Parameter_List", "", {},
                {element("Parameter", "", {{"Name", "P"}}, {scale}),
                 element("Parameter", "", {{"Name", longValue}, {"Parent", "P"}},
                         {element(longElement, "x", {}, {}), element("Label", "long", {}, {})}),
                 element("Parameter", "", {{"Name", "Q"}, {"Parent", longValue}},
                         {element("Label", "inherits the cut name", {}, {})})});
    CXMLElement* tree = nullptr;
    ASSERT_EQ(ReadCompactTree(compact.data(), compact.size(), tree), 0);
    std::unique_ptr<CXMLElement> owned(tree);
    CompactTreeView view;
    ASSERT_EQ(view.Read(compact.data(), compact.size()), 0);
    const CompactTreeView::Element* second = view.Root()->firstChild->next;
    EXPECT_EQ(second->attributes[0].value.String(), std::string(126, 'N'));
    EXPECT_EQ(second->firstChild->name.String(), std::string(63, 'E'));
    EXPECT_EQ(second->firstChild->name.String(),
              std::string(tree->children[1]->children[0]->name.c_str()));
    std::vector<sCONTROL_PARAM> fromTree, inPlace;
    ASSERT_EQ(ReadParameterList(*tree, fromTree), 0);
    ASSERT_EQ(ReadParameterList(view, inPlace), 0);
    EXPECT_EQ(Described(inPlace), Described(fromTree));
    ASSERT_EQ(inPlace.size(), 3u);
    EXPECT_EQ(inPlace[1].name, std::string(126, 'N'));
    EXPECT_EQ(inPlace[2].numStates, 6);
}

// A list refused from its tree is refused with the same error read in
// place, and a view of bytes that are no compact form holds no tree.
TEST(CompactTree, TheListReadInPlaceIsRefusedAsItsTree) {
    for (const char* xml :
         {kUnknownParent, "<Other/>", "<Parameter_List><Parameter/></Parameter_List>",
          "<Parameter_List><Parameter Name=\"T\"><Scale><ScaleType>toggle</ScaleType>"
          "<Resolution>3e9</Resolution></Scale></Parameter></Parameter_List>",
          "<Parameter_List><Parameter Name=\"G\"><DrawClass><Data>1e6</Data></DrawClass>"
          "</Parameter></Parameter_List>"}) {
        SCOPED_TRACE(xml);
        const CXMLElement tree = Parse(xml);
        std::vector<sCONTROL_PARAM> fromTree, inPlace;
        const long refused = ReadParameterList(tree, fromTree);
        EXPECT_NE(refused, 0);
        const std::string compact = WriteCompactTree(tree);
        CompactTreeView view;
        ASSERT_EQ(view.Read(compact.data(), compact.size()), 0);
        EXPECT_EQ(ReadParameterList(view, inPlace), refused);
    }
    const std::string compact = WriteCompactTree(Parse(kListA));
    CompactTreeView view;
    EXPECT_EQ(view.Read(compact.data(), compact.size() - 1), eXMLTreeNotValid);
    EXPECT_EQ(view.Root(), nullptr);
    std::vector<sCONTROL_PARAM> params(1);
    EXPECT_EQ(ReadParameterList(view, params), eXMLTreeEmpty);
    EXPECT_TRUE(params.empty());
}

// A view's records point into its own storage: a view moved away reads the
// same list after the one it was moved from is gone, and none is copied (a
// copy's records would point into the view copied).
static_assert(!std::is_copy_constructible_v<CompactTreeView> &&
              !std::is_copy_assignable_v<CompactTreeView>);
TEST(CompactTree, AMovedViewOutlivesTheViewItCameFrom) {
    const std::string compact = WriteCompactTree(Parse(kListB));
    CompactTreeView kept;
    {
        CompactTreeView view;
        ASSERT_EQ(view.Read(compact.data(), compact.size()), 0);
        auto moved = std::make_unique<CompactTreeView>(std::move(view));
        kept = std::move(*moved);
    }
    std::vector<sCONTROL_PARAM> params;
    ASSERT_EQ(ReadParameterList(kept, params), 0);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].name, "TYPE2");
    EXPECT_EQ(params[1].numStates, 5);
}

// This program's file as a resource container holding the list's XML
// ('XPRM') and, when given, a compact form's bytes ('XPRC'), as the build
// packs them.
class PackedList : public ::testing::Test {
protected:
    void TearDown() override { Reopen(); }
    void Pack(const char* xml, const std::string* compact) {
        ASSERT_EQ(RMOpenResContainer(kvFM::KCStPath(fs::read_symlink("/proc/self/exe").string()), 0,
                                     container),
                  eNoErr);
        // Held until the container is closed: an added resource goes with
        // its last holder.
        ASSERT_EQ(AddXMLResource(container, KCFourCC(QGLFourCC("XPRM")), cALGORITHM::kParamListId,
                                 new CXMLElement(Parse(xml)), xmlResource),
                  eNoErr);
        if (compact) {
            // The bytes, as the build packs them.
            const auto size = static_cast<unsigned long>(compact->size());
            void* bytes = KCMemUtils::NewKTPtr(size);
            ASSERT_NE(bytes, nullptr);
            std::memcpy(bytes, compact->data(), size);
            ASSERT_EQ(RMAddResource(container, KCFourCC(QGLFourCC("XPRC")),
                                    cALGORITHM::kParamListId, bytes, size, compactResource,
                                    &kDefaultResConvertFuncs),
                      eNoErr);
        }
    }
    void Reopen() {
        for (KTResourceType** r : {&xmlResource, &compactResource})
            if (*r)
                RMReleaseResource(*r);
        if (container)
            RMCloseResContainer(container);
        container = nullptr;
    }

    KTResContainerType* container = nullptr;
    KTResourceType* xmlResource = nullptr;
    KTResourceType* compactResource = nullptr;
};

TEST_F(PackedList, TheCompactFormIsReadWhereThereIsOne) {
    const std::string compactB = WriteCompactTree(Parse(kListB));
    ASSERT_NO_FATAL_FAILURE(Pack(kListA, &compactB));
    ListAlg alg(container);
    ASSERT_EQ(alg.FinishCreate(), 0);
    const std::vector<sCONTROL_PARAM>& params = *alg.GetParamVector();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].name, "TYPE2");
    EXPECT_EQ(params[1].numStates, 5);
    EXPECT_DOUBLE_EQ(params[1].realWorld[eSetupB], 3.0);
}

TEST_F(PackedList, WithoutACompactFormTheXMLIsRead) {
    ASSERT_NO_FATAL_FAILURE(Pack(kListA, nullptr));
    ListAlg alg(container);
    ASSERT_EQ(alg.FinishCreate(), 0);
    ASSERT_EQ(alg.GetParamVector()->size(), 1u);
    EXPECT_DOUBLE_EQ(alg.GetParamVector()->front().realWorld[eSetupA], 6.0);
}

// A list the framework refuses is refused with the same error from its
// compact form (never passed over for the XML).
TEST_F(PackedList, ABrokenListGivesTheSameErrorInEitherForm) {
    ASSERT_NO_FATAL_FAILURE(Pack(kUnknownParent, nullptr));
    const long fromXML = ListAlg(container).FinishCreate();
    EXPECT_EQ(fromXML, eXMLAttribMissing);
    Reopen();
    const std::string compact = WriteCompactTree(Parse(kUnknownParent));
    ASSERT_NO_FATAL_FAILURE(Pack(kListA, &compact));
    EXPECT_EQ(ListAlg(container).FinishCreate(), fromXML);
}

// The resource converter refuses what ReadCompactTree refuses, and makes
// the tree it makes.
TEST(CompactTree, TheResourceConverterReadsTheForm) {
    std::string compact = WriteCompactTree(Parse(kListB));
    void* tree = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(kCompactTreeConvertFuncs.load(
                  compact.data(), static_cast<unsigned long>(compact.size()), tree, size, nullptr),
              0);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(Text(*static_cast<CXMLElement*>(tree)), Text(Parse(kListB)));
    EXPECT_EQ(kCompactTreeConvertFuncs.release(tree, nullptr), 0);
    EXPECT_EQ(kCompactTreeConvertFuncs.load(compact.data(), 20, tree, size, nullptr),
              eXMLTreeNotValid);
    EXPECT_EQ(tree, nullptr);
}

} // namespace
