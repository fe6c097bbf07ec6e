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

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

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

// This program's file as a resource container holding the list's XML
// ('XPRM') and, when given, the tree of a compact form's bytes ('XPRC'), as
// the build packs them.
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
            void* tree = nullptr;
            unsigned long size = 0;
            ASSERT_EQ(kCompactTreeConvertFuncs.load(const_cast<char*>(compact->data()),
                                                    static_cast<unsigned long>(compact->size()),
                                                    tree, size, nullptr),
                      eNoErr);
            ASSERT_EQ(RMAddResource(container, KCFourCC(QGLFourCC("XPRC")),
                                    cALGORITHM::kParamListId, tree, size, compactResource,
                                    &kCompactTreeConvertFuncs),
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
