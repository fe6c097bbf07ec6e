// The hooks a plug-in's algorithm overrides, each heard through the
// framework operation it belongs to; the algorithm's own XML and its session
// chunk (with a chunk as the framework wrote it before the plug-in could
// keep a part of its own); and the buffers the editor's controls return.
#include "TestXML.h"
#include "foundation/RM.h"
#include "foundation/ResConverters.h"
#include "foundation/XMLText.h"
#include "guilib/Algorithm.h"
#include "guilib/MessageService.h"
#include "guilib/StandardGUI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testxml::Parse;

// Five parameters, read by index through P(i): BAL 0, VU 1, LED 2, HALF 3 and CURVE 4. Each of
// BAL, VU, HALF and CURVE names one thing that only the plug-in's Prepare…Self hooks supply: the
// mouse-delta function Double, the display function MyDisplay, the scale HalfScale with its
// extension MyExt, and the draw class MyStrip. LED names none, and BAL names no draw class, so the
// test can check that a parameter which names nothing gets nothing.
const char* kParams = R"(<Parameter_List>
 <Parameter Name="BAL"><Scale><Minimum>0</Minimum><Maximum>240</Maximum><Resolution>1</Resolution>
  <ScaleType>linear</ScaleType></Scale><InitialValue Type="RealWorld">120</InitialValue>
  <MouseDeltaFunction>Double</MouseDeltaFunction></Parameter>
 <Parameter Name="VU"><Scale><Minimum>-60</Minimum><Maximum>0</Maximum><Resolution>1</Resolution>
  <ScaleType>linear</ScaleType></Scale><Flags><NotSavable/></Flags>
  <DisplayFunction>MyDisplay</DisplayFunction></Parameter>
 <Parameter Name="LED"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>2</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">0</InitialValue></Parameter>
 <Parameter Name="HALF"><Scale><Minimum>0</Minimum><Maximum>10</Maximum><Resolution>1</Resolution>
  <ScaleType>HalfScale</ScaleType></Scale><InitialValue Type="RealWorld">4</InitialValue>
  <Extension Type="MyExt" Note="kept"/></Parameter>
 <Parameter Name="CURVE"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>1</Resolution>
  <ScaleType>linear</ScaleType></Scale><Flags><NotSavable/></Flags>
  <DrawClass Type="MyStrip"><Data Type="Point">8</Data></DrawClass></Parameter>
</Parameter_List>)";

// Follows the next links from the chain's head until a null link and counts the blocks it passes,
// so an empty chain counts 0. Callers pass TakeBuffers' result straight in.
size_t Count(BufferChain chain) {
    size_t n = 0;
    for (BUFFER_HEADER* b = chain.get(); b; b = b->next)
        ++n;
    return n;
}

// One slider on parameter 0, 200 pixels long across. The drag test presses at (150,60), inside it,
// and divides a pixel move by that length.
const char* kLayout = R"(<GUI Width="400" Height="300">
 <Control Class="Slider" Params="0" Rect="50,100,70,300"/>
</GUI>)";

// The HalfScale pair: the real-world value is half the state. So the initial value 4 becomes state
// 8, and state 3 reads back as 1.5. The scale info is not used.
double HalfToValue(double state, const sSCALE_INFO*) {
    return state / 2;
}
double HalfToState(double value, const sSCALE_INFO*) {
    return value * 2;
}
// The first argument is ignored, and the value is cut to an integer after "my ".
void MyDisplay(double, double value, std::string& text) {
    text = "my " + std::to_string(static_cast<int>(value));
}

// The extension HALF's XML names. It keeps only the Note attribute, which the test expects to read
// "kept", and Apply does nothing.
class MyExtension : public KCParamExtension {
public:
    void Apply() override {}
    void ReadFromXML(const kvXML::CXMLElement* e) override { e->GetAttrib("Note", note); }
    std::string note;
};

// A plug-in's algorithm that overrides every hook the framework calls on
// its own and records what it heard.
class AllHooksAlg : public cALGORITHM {
public:
    // The first constructor argument is null, and the container holds the parameter list that
    // FinishCreate reads. A single meter is declared with {1}, and ReadFromDSP then asks the meter
    // hook for meter 0 only.
    explicit AllHooksAlg(KTResContainerType* container) : cALGORITHM(nullptr, container) {
        SetMeterParams({1});
    }
    // Each hook pushes a short record here in call order, and the tests compare the whole sequence
    // or its last entry.
    std::vector<std::string> heard;
    // Holds the text SetSessionChunk last received. The session test compares it with sessionOut
    // to show that the own part survived the chunk round trip.
    std::string sessionIn;
    // Holds a control byte and XML's special characters, so the chunk can carry it only in a form
    // that XML text can hold, namely hexadecimal digits according to the later tests.
    std::string sessionOut = "own\x01part<>&";
    // Returned by DisplayMessageSelf: 1 makes the framework treat the message as shown by the
    // plug-in, and 0 leaves the message box to the framework's handler.
    long showsMessages = 1;

    using cALGORITHM::executionCallback_;
    using cALGORITHM::executionRef_;
    using cALGORITHM::ReadFromXML;
    using cALGORITHM::SetCapability;
    using cALGORITHM::WriteToXML;

protected:
    // Records the parameter and the state cut to an integer, for example "drag 0 600". It returns
    // one fresh block for the active setup, which the drag test then counts among the pending
    // buffers.
    BUFFER_HEADER* DragParamSelf(unsigned long param, double state) override {
        heard.push_back("drag " + std::to_string(param) + " " + std::to_string(int(state)));
        return NewBuffer(GetActiveSetup(), 100, 1);
    }

public:
    // Makes BAL's named delta function double the pixel delta, so 3 becomes 6, and a 10-pixel drag
    // moves as if it were 20.
    long PrepareMouseDeltaFunctionsMapSelf(std::map<std::string, double (*)(double)>& m) override {
        m["Double"] = [](double d) { return 2 * d; };
        return 0;
    }
    long PrepareScaleFunctionsMapSelf(std::map<std::string, sUserScaleFunctions>& m) override {
        m["HalfScale"] = sUserScaleFunctions{HalfToValue, HalfToState};
        return 0;
    }
    long PrepareDrawClassFactoryMapSelf(std::map<std::string, KCGraphData* (*)()>& m) override {
        m["MyStrip"] = []() -> KCGraphData* { return new KCDrawGraph_LineStrip(); };
        return 0;
    }
    long PrepareDisplayFunctionsMapSelf(std::map<std::string, DisplayFunc>& m) override {
        m["MyDisplay"] = MyDisplay;
        return 0;
    }
    long PrepareParamExtensionFactoryMapSelf(
        std::map<std::string, KCParamExtension* (*)()>& m) override {
        m["MyExt"] = []() -> KCParamExtension* { return new MyExtension(); };
        return 0;
    }
    // Records the meter index and reports -7.5, which GetMeterValue hands back afterwards.
    void ReadMeterSelf(unsigned long meter, KCParamExtensionMeter*, double& value) override {
        heard.push_back("meter " + std::to_string(meter));
        value = -7.5;
    }
    // Reads the Value attribute of each child of the plug-in's part, so the last child that has
    // one wins. With no child, or none with the attribute, the record is just "load ". The setup
    // is ignored.
    long LoadFromPresetSelf(kvXML::CXMLElement& own, EPluginSetup setup) override {
        std::string value;
        for (const kvXML::CXMLElement* c : own.children)
            c->GetAttrib("Value", value);
        heard.push_back("load " + value);
        return 0;
    }
    // Appends a Mine element whose value is "v" plus std::to_string of BAL's real-world value in
    // the given setup. std::to_string writes six decimals, so 30 gives "v30.000000" and 75.5 gives
    // "v75.500000".
    long SaveToPresetSelf(kvXML::CXMLElement& own, EPluginSetup setup) override {
        auto* mine = new kvXML::CXMLElement("Mine", "");
        mine->AddAttrib("Value", "v" + std::to_string(GetParamVector()->at(0).realWorld[setup]));
        own.push_back(mine);
        return 0;
    }
    // The 5 comes back unchanged from the editor's FinishCreate, which shows that the editor
    // returns the hook's result.
    long DefaultGUIFinishCreateSelf(CStandardGUI_X*) override {
        heard.push_back("gui finish");
        return 5;
    }
    // "tied" only when the editor already points at this algorithm as the hook runs.
    long InitDefaultGUISelf(CStandardGUI_X* gui) override {
        heard.push_back(std::string("gui init ") + (gui->GetAlg() == this ? "tied" : "untied"));
        return 0;
    }
    long DestroyDefaultGUISelf(CStandardGUI_X*) override {
        heard.push_back("gui destroy");
        return 0;
    }
    // The flag is recorded as 1 or 0, so the tests can see which value GetChunk passed through.
    long GetSessionChunk(std::string& text, bool flag) override {
        heard.push_back(std::string("session get ") + (flag ? "1" : "0"));
        text = sessionOut;
        return 0;
    }
    // The text is copied as a C string, so it ends at the first NUL. sessionOut contains none.
    long SetSessionChunk(char* text) override {
        sessionIn = text;
        heard.push_back("session set");
        return 0;
    }

protected:
    // Only the first four characters are recorded, which keeps the record short whatever the
    // message text is.
    long DisplayMessageSelf(const std::string& text) override {
        heard.push_back("message " + text.substr(0, 4));
        return showsMessages;
    }
};

// The test program's own file as a resource container, holding the
// parameter list.
class ContainerFixture : public ::testing::Test {
protected:
    // Opens the test program's own executable, found through /proc/self/exe, as a resource
    // container. It adds the parameter list as an XPRM resource under kParamListId, and only then
    // builds the algorithm and calls FinishCreate, so the list is there when the parameters are
    // read. A failed ASSERT stops SetUp early.
    void SetUp() override {
        ASSERT_EQ(RMOpenResContainer(
                      kvFM::KCStPath(std::filesystem::read_symlink("/proc/self/exe").string()), 0,
                      container),
                  eNoErr);
        auto* root = new kvXML::CXMLElement(Parse(kParams));
        ASSERT_EQ(AddXMLResource(container, KCFourCC(QGLFourCC("XPRM")), cALGORITHM::kParamListId,
                                 root, resource),
                  0);
        alg = std::make_unique<AllHooksAlg>(container);
        ASSERT_EQ(alg->FinishCreate(), 0);
    }
    // The algorithm is destroyed before the resource and the container it was built from are
    // released.
    void TearDown() override {
        alg.reset();
        RMReleaseResource(resource);
        RMCloseResContainer(container);
    }
    // at() throws for an index past the five parameters.
    sCONTROL_PARAM& P(size_t i) { return alg->GetParamVector()->at(i); }
    // Takes every pending block and counts it, so nothing is left pending for the next count.
    size_t Blocks() { return Count(alg->TakeBuffers()); }

    KTResContainerType* container = nullptr;
    KTResourceType* resource = nullptr;
    std::unique_ptr<AllHooksAlg> alg;
};

TEST_F(ContainerFixture, TheParameterListFindsTheNamesThePluginAdds) {
    // VU named MyDisplay, and the lookup finds the very function the hook registered.
    EXPECT_EQ(P(1).displayFunc, &MyDisplay);
    // The named scale converts through the plug-in's functions.
    EXPECT_EQ(P(3).realWorld[0], 4.0);
    // The initial real-world value 4 goes through HalfToState: 4 * 2 = 8.
    EXPECT_EQ(P(3).state[0], 8.0);
    EXPECT_EQ(P(3).StateToRealWorld(3.0), 1.5);
    auto* extension = dynamic_cast<MyExtension*>(P(3).extension.get());
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->note, "kept");
    EXPECT_NE(dynamic_cast<KCDrawGraph_LineStrip*>(P(4).drawClass.get()), nullptr);
    // The draw class's Data asks for 8 points of one double each, so the size is 8 *
    // sizeof(double) bytes.
    EXPECT_EQ(P(4).GetGraphSize(eSetupA), static_cast<long>(8 * sizeof(double)));
    ASSERT_NE(P(0).mouseDelta, nullptr);
    EXPECT_EQ(P(0).mouseDelta(3), 6);
    // Names nobody knows make nothing.
    EXPECT_EQ(P(2).extension, nullptr);
    EXPECT_EQ(P(0).drawClass, nullptr);
}

TEST_F(ContainerFixture, ADragGoesThroughTheDragHookAndTheParametersMouseDelta) {
    CStandardGUI_X editor(alg.get());
    ASSERT_EQ(editor.ReadLayout(Parse(kLayout)), 0);
    alg->SetProcessActive(1);
    KCEventData e;
    // The press and the pointer both start at (150,60), inside the slider.
    e.SetMouseDownLocation({150, 60});
    e.SetMouselocation({150, 60});
    editor.DoMouseDown(&e);
    // Throws away whatever the press queued, so the later count sees only the drag's block.
    Blocks();
    e.SetMouselocation({160, 60});
    // The pointer is now 10 pixels to the right of the press.
    editor.DoMouseMove(&e);
    // 10 pixels, doubled by the parameter's function, over 200 pixels of
    // 1000 states: 100 states up.
    EXPECT_EQ(P(0).state[0], 600.0);
    ASSERT_FALSE(alg->heard.empty());
    EXPECT_EQ(alg->heard.back(), "drag 0 600");
    // The drag hook's block joins the pending ones the host takes.
    EXPECT_EQ(Blocks(), 1u);
    editor.DoMouseUp(&e);
    // Releasing at the same point does not call the drag hook again.
    EXPECT_EQ(std::count(alg->heard.begin(), alg->heard.end(), "drag 0 600"), 1);
}

TEST_F(ContainerFixture, MetersAreReadThroughTheMeterHook) {
    alg->ReadFromDSP();
    // The one declared meter is read exactly once, as meter 0.
    EXPECT_EQ(alg->heard, std::vector<std::string>{"meter 0"});
    double value = 0;
    long clip = 0;
    // The clip flag is filled in but not checked here.
    ASSERT_EQ(alg->GetMeterManager().GetMeterValue(0, &value, &clip), 0);
    EXPECT_EQ(value, -7.5);
}

TEST_F(ContainerFixture, PresetsCarryThePluginsOwnPart) {
    CPresetsManager& presets = *alg->GetPresetsManager();
    // This is the value the preset must carry.
    alg->SetParamRealWorld(0, 30);
    CPresetInfo saved;
    saved.SetPresetName("Mine");
    // Saving calls SaveToPresetSelf, which adds the Mine element with "v30.000000".
    ASSERT_EQ(presets.SavePresetFromPlugin(CPublicAlg(alg.get()), saved), 0);
    std::string text;
    ASSERT_EQ(WritePresetTree({&saved}, text), 0);
    // Only the prefix is matched, which shows that the plug-in's element was written into the
    // preset tree.
    EXPECT_NE(text.find("<Mine Value=\"v30.0"), std::string::npos) << text;

    std::vector<std::unique_ptr<CPresetInfo>> read;
    ASSERT_EQ(ReadFactoryPresets(Parse(text), read), 0);
    ASSERT_EQ(read.size(), 1u);
    // Moved away from 30, so the load has to restore the value itself.
    alg->SetParamRealWorld(0, 200);
    alg->heard.clear();
    ASSERT_EQ(presets.LoadPresetToPlugin(CPublicAlg(alg.get()), *read.front()), 0);
    EXPECT_EQ(P(0).realWorld[0], 30.0);
    ASSERT_EQ(alg->heard.size(), 1u);
    // Exactly one load call, which received the saved Mine value.
    EXPECT_EQ(alg->heard[0].substr(0, 9), "load v30.");
}

// The editor starts with no algorithm. InitDefaultGUI ties it to the algorithm, so the init hook
// already sees "tied". FinishCreate returns the finish hook's 5, and leaving the inner scope
// destroys the editor, which calls the destroy hook last.
TEST_F(ContainerFixture, TheEditorsLifeReachesTheGUIHooks) {
    {
        CStandardGUI_X editor(nullptr);
        editor.InitDefaultGUI(alg.get());
        EXPECT_EQ(editor.FinishCreate(nullptr), 5);
    }
    EXPECT_EQ(alg->heard, (std::vector<std::string>{"gui init tied", "gui finish", "gui destroy"}));
}

TEST_F(ContainerFixture, MessagesGoThroughThePluginFirst) {
    std::vector<std::string> boxes;
    // The old handler is kept so that it can be put back, and the new one records only the caption
    // of each box the framework shows.
    const auto old = KMMessageService::SetHandler(
        [&](const std::string& text, const std::string& caption, KMMessageService::Kind) {
            boxes.push_back(caption);
            return KMMessageService::kOK;
        });
    CStandardGUI_X editor(alg.get());
    editor.System_ExecuteHelp(); // the plug-in shows it
    alg->showsMessages = 0;
    editor.System_ExecuteAbout(); // the plug-in leaves it to the framework
    KMMessageService::SetHandler(old);
    // Both commands passed through the plug-in first. Only the About box also reached the handler,
    // because the plug-in returned 0 for it.
    EXPECT_EQ(alg->heard, (std::vector<std::string>{"message Drag", "message "}));
    EXPECT_EQ(boxes, std::vector<std::string>{"About"});
}

// Boxes raised while held and without a handler (an editor not made yet)
// wait for the next handler, raised from any thread; a question cannot wait
// and goes the headless way at once (stderr, answered No). Released with no handler, they go to
// stderr.
TEST(MessageService, HeldBoxesWaitForTheNextHandler) {
    std::vector<std::string> shown;
    auto handler = [&](const std::string& text, const std::string& caption,
                       KMMessageService::Kind) {
        shown.push_back(caption + ": " + text);
        return KMMessageService::kOK;
    };
    // With no handler and holding on, every box that can wait is queued.
    const auto old = KMMessageService::SetHandler(nullptr);
    KMMessageService::HoldForHandler(true);
    testing::internal::CaptureStderr();
    // A held box returns kOK at once, without being shown anywhere.
    EXPECT_EQ(KMMessageService::Show("first", "POP File", KMMessageService::kInformation),
              KMMessageService::kOK);
    // A box raised on another thread joins the same queue.
    std::thread([] {
        KMMessageService::Show("second", "DulmDSP", KMMessageService::kWarning);
    }).join();
    // A yes/no question cannot wait, so it is answered kNo and written to stderr as "caption:
    // text".
    EXPECT_EQ(KMMessageService::Show("sure?", "EEPROM", KMMessageService::kYesNo),
              KMMessageService::kNo);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EEPROM: sure?\n");
    EXPECT_TRUE(shown.empty());
    // Setting a handler delivers the queued boxes in the order they were raised.
    KMMessageService::SetHandler(handler);
    EXPECT_EQ(shown, (std::vector<std::string>{"POP File: first", "DulmDSP: second"}));
    // Clears the handler and the hold so that the second half starts from neither.
    KMMessageService::SetHandler(nullptr);
    KMMessageService::HoldForHandler(false);

    // Held, then let go with no handler come: to stderr, in order.
    KMMessageService::HoldForHandler(true);
    // Holding twice means the box is released only after two lets-go. Either way the third box
    // reaches stderr before the fourth.
    KMMessageService::HoldForHandler(true);
    testing::internal::CaptureStderr();
    KMMessageService::Show("third", "POP File", KMMessageService::kInformation);
    KMMessageService::HoldForHandler(false);
    KMMessageService::HoldForHandler(false);
    // With no hold and no handler, the box goes straight to stderr.
    KMMessageService::Show("fourth", "POP File", KMMessageService::kInformation);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "POP File: third\nPOP File: fourth\n");
    KMMessageService::SetHandler(old);
}

TEST_F(ContainerFixture, TheSessionChunkIsTheAlgorithmsXMLWithItsOwnPart) {
    alg->SetParamRealWorld(0, 75.5);
    std::string chunk;
    // The flag true given to GetChunk reaches the hook as "session get 1".
    ASSERT_EQ(alg->GetChunk(cALGORITHM::kChunkID, chunk, true), 0);
    EXPECT_EQ(alg->heard.back(), "session get 1");

    // WriteToXML appends the same tree.
    kvXML::CXMLElement holder("Holder", "");
    // WriteToXML returns the tree it appended, which is holder's only child, and its text must
    // match the chunk byte for byte.
    kvXML::CXMLElement* tree = alg->WriteToXML(&holder);
    ASSERT_EQ(holder.children.size(), 1u);
    std::string written;
    ASSERT_EQ(kvXML::WriteElementText(*tree, written), 0);
    EXPECT_EQ(written, chunk);

    // The chunk sets the values, the plug-in's preset part and its session
    // part (bytes XML could not carry as text included).
    alg->SetParamRealWorld(0, 10);
    alg->heard.clear();
    // SetChunk takes a mutable char pointer, so the chunk is copied into a vector of chars.
    std::vector<char> bytes(chunk.begin(), chunk.end());
    ASSERT_EQ(alg->SetChunk(cALGORITHM::kChunkID, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(P(0).realWorld[0], 75.5);
    // The preset part is applied before the session part. The load sees "v75.500000" because the
    // chunk was written with BAL at 75.5.
    EXPECT_EQ(alg->heard, (std::vector<std::string>{"load v75.500000", "session set"}));
    // The control byte and the XML special characters come back exactly as they were given.
    EXPECT_EQ(alg->sessionIn, alg->sessionOut);

    // ReadFromXML applies a tree as SetChunk does.
    alg->SetParamRealWorld(0, 10);
    alg->ReadFromXML(tree);
    EXPECT_EQ(P(0).realWorld[0], 75.5);

    // A session part that is not hexadecimal refuses the chunk.
    std::string bad = chunk;
    // "<SessionChunk>" is 14 characters, so this replaces the first two digits of the session part
    // with "zz".
    bad.replace(bad.find("<SessionChunk>") + 14, 2, "zz");
    alg->SetParamRealWorld(0, 10);
    std::vector<char> badBytes(bad.begin(), bad.end());
    EXPECT_NE(alg->SetChunk(cALGORITHM::kChunkID, badBytes.data(), badBytes.size()), 0);
    // The refused chunk leaves BAL at 10, so no part of the chunk was applied.
    EXPECT_EQ(P(0).realWorld[0], 10.0);
}

// Reads a file from the GUILIB_TEST_DATA directory as raw bytes. A missing file gives an empty
// string, which the callers assert against.
std::string Fixture(const char* name) {
    std::ifstream in(std::string(GUILIB_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A chunk in the form the framework has always written: a plug-in that
// keeps nothing of its own writes it byte for byte, and it reads back.
TEST(SessionChunk, TheStoredFormStaysReadable) {
    const std::string stored = Fixture("session_chunk.xml");
    ASSERT_FALSE(stored.empty());
    // A plain algorithm with no container. Its parameters are read straight into its vector after
    // FinishCreate, and it has no hooks that add an own part.
    cALGORITHM alg(nullptr, nullptr);
    ASSERT_EQ(alg.FinishCreate(), 0);
    ASSERT_EQ(ReadParameterList(Parse(R"(<Parameter_List>
 <Parameter Name="BAL"><Scale><Minimum>0</Minimum><Maximum>240</Maximum><Resolution>1</Resolution>
  <ScaleType>linear</ScaleType></Scale><InitialValue Type="RealWorld">120</InitialValue></Parameter>
 <Parameter Name="VU"><Scale><Minimum>-60</Minimum><Maximum>0</Maximum><Resolution>1</Resolution>
  <ScaleType>linear</ScaleType></Scale><Flags><NotSavable/></Flags></Parameter>
 <Parameter Name="LED"><Scale><Minimum>0</Minimum><Maximum>1</Maximum><Resolution>2</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">0</InitialValue></Parameter>
</Parameter_List>)"),
                                *alg.GetParamVector()),
              0);
    std::vector<char> bytes(stored.begin(), stored.end());
    ASSERT_EQ(alg.SetChunk(cALGORITHM::kChunkID, bytes.data(), bytes.size()), 0);
    // The stored chunk sets BAL to 75.5 and the LED toggle to state 1.
    EXPECT_EQ((*alg.GetParamVector())[0].realWorld[0], 75.5);
    EXPECT_EQ((*alg.GetParamVector())[2].state[0], 1.0);
    std::string written;
    // With flag false and no own part, the text written back must equal the stored file byte for
    // byte.
    ASSERT_EQ(alg.GetChunk(cALGORITHM::kChunkID, written, false), 0);
    EXPECT_EQ(written, stored);
}

// A chunk with the plug-in's own part as the framework writes it (its bytes
// as lower-case hexadecimal digits) reads back byte for byte, and so do the
// same digits in capitals.
TEST_F(ContainerFixture, AStoredOwnPartReadsBackByteForByte) {
    // Adds bytes from 0x7f up to 0xff, so the hexadecimal digits must cover the high range as
    // well.
    alg->sessionOut = "own\x01part<>&\x7f\x80\xab\xcd\xef\xff";
    alg->SetParamRealWorld(0, 75.5);
    const std::string stored = Fixture("session_chunk_own.xml");
    ASSERT_FALSE(stored.empty());
    // Moved away from the stored 75.5, so SetChunk has to restore it.
    alg->SetParamRealWorld(0, 10);
    std::vector<char> bytes(stored.begin(), stored.end());
    ASSERT_EQ(alg->SetChunk(cALGORITHM::kChunkID, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(alg->sessionIn, alg->sessionOut);
    EXPECT_EQ(P(0).realWorld[0], 75.5);
    std::string written;
    ASSERT_EQ(alg->GetChunk(cALGORITHM::kChunkID, written, true), 0);
    EXPECT_EQ(written, stored);

    std::string capitals = stored;
    // The start and end of the session part's digits, found the same way as in the session test.
    const size_t from = capitals.find("<SessionChunk>") + 14;
    const size_t to = capitals.find("</SessionChunk>");
    ASSERT_LT(from, to);
    std::transform(capitals.begin() + from, capitals.begin() + to, capitals.begin() + from,
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    // Shows that the digits held lower-case letters to change, so the capital read really tests
    // something.
    ASSERT_NE(capitals, stored);
    // Cleared so that the next comparison proves the capital digits were decoded again.
    alg->sessionIn.clear();
    std::vector<char> capitalBytes(capitals.begin(), capitals.end());
    ASSERT_EQ(alg->SetChunk(cALGORITHM::kChunkID, capitalBytes.data(), capitalBytes.size()), 0);
    EXPECT_EQ(alg->sessionIn, alg->sessionOut);
}

TEST(AlgorithmMembers, TheExecutionCallbackAndTheCapabilities) {
    AllHooksAlg alg(nullptr);
    // The unary + turns the capture-less lambda into a plain function pointer, which
    // SetExecCallBack takes.
    auto callback = +[](int32_t, int32_t, void*, void*, void*) -> int32_t { return 0; };
    alg.SetExecCallBack(callback, 17);
    EXPECT_EQ(alg.executionCallback_, callback);
    EXPECT_EQ(alg.executionRef_, 17);

    // Each capability bit paired with the member function that reads it.
    const std::pair<cALGORITHM::ECapability, bool (cALGORITHM::*)() const> flags[] = {
        {cALGORITHM::eCapTempoListener, &cALGORITHM::IsTempoListener},
        {cALGORITHM::eCapMidiListener, &cALGORITHM::IsMidiListener},
        {cALGORITHM::eCapMidiBroadcaster, &cALGORITHM::IsMidiBroadcaster},
        {cALGORITHM::eCapTrackInfoListener, &cALGORITHM::IsTrackInfoListener},
        {cALGORITHM::eCapBeatInfoListener, &cALGORITHM::IsBeatInfoListener},
        {cALGORITHM::eCapUsesFunctionFromProcess, &cALGORITHM::IsUsesFunctionFromProcess},
        {cALGORITHM::eCapUsesVecLibSetup, &cALGORITHM::IsUsesVecLibSetup},
        {cALGORITHM::eCapVarIO, &cALGORITHM::CanProcessVarIO},
    };
    // Sets one bit at a time and checks that only its own reader reports true, then clears it and
    // checks that its reader reports false. So each bit is separate from the others.
    for (const auto& [bit, read] : flags) {
        alg.SetCapability(bit, true);
        for (const auto& [other, readOther] : flags)
            EXPECT_EQ((alg.*readOther)(), other == bit) << bit << " " << other;
        alg.SetCapability(bit, false);
        EXPECT_FALSE((alg.*read)());
    }
}

// --- Buffers the controls return ------------------------------------------------

// A control that sends a block of its own on every gesture and key.
class SendingControl : public cControl_X {
public:
    const char* GetControlClass() const override { return "Sender"; }

protected:
    // One block from the control's algorithm, which each gesture returns.
    BUFFER_HEADER* Block() { return GetAlgorithm()->NewBuffer(0, 10, 1); }
    BUFFER_HEADER* MouseDownSelf(KCEventData*, KURect<double>*, bool&) override { return Block(); }
    BUFFER_HEADER* MouseDragSelf(KCEventData*, double, double, KURect<double>*) override {
        return Block();
    }
    BUFFER_HEADER* MouseUpSelf(KCEventData*) override { return Block(); }
    BUFFER_HEADER* MouseWheelSelf(KCEventData*, double, double, KURect<double>*) override {
        return Block();
    }
    // A key marks itself handled and returns two blocks chained, so one key on one control queues
    // two.
    BUFFER_HEADER* KeySelf(KCEventData*, bool& handled) override {
        handled = true;
        return ChainBufs(Block(), Block());
    }
};

class SendingEditor : public CStandardGUI_X {
public:
    using CStandardGUI_X::CStandardGUI_X;
    // "Sender" makes the test control, and any other class goes to the standard editor's factory.
    cControl_X* CreateSpecificControls(std::string& name) override {
        return name == "Sender" ? new SendingControl()
                                : CStandardGUI_X::CreateSpecificControls(name);
    }
};

// Every chain a control returns reaches the host (none is lost, none leaks:
// the sanitized build checks for leaks at exit).
TEST(ControlBuffers, EveryReturnedChainJoinsThePendingBuffers) {
    cALGORITHM alg(nullptr, nullptr);
    ASSERT_EQ(alg.FinishCreate(), 0);
    ASSERT_EQ(ReadParameterList(Parse(kParams), *alg.GetParamVector()), 0);
    SendingEditor editor(&alg);
    // Lets a press on empty space drag out a rectangle that selects the controls under it.
    editor.SetDragSelect(true);
    // Two Sender controls on LED, one above the other, so a drag can cover both and the other
    // gestures reach only the first.
    ASSERT_EQ(editor.ReadLayout(Parse(R"(<GUI Width="400" Height="300">
 <Control Class="Sender" Params="2" Rect="10,10,30,30"/>
 <Control Class="Sender" Params="2" Rect="10,50,30,70"/>
</GUI>)")),
              0);
    KCEventData e;
    auto at = [&](short x, short y) { e.SetMouselocation({x, y}); };
    // Each click queues one block for the press, one for the drag and one for the release: 3 times
    // 3 gives 9.
    for (int i = 0; i < 3; ++i) { // three clicks with a drag each
        e.SetMouseDownLocation({20, 20});
        at(20, 20);
        editor.DoMouseDown(&e);
        at(22, 21);
        editor.DoMouseMove(&e);
        editor.DoMouseUp(&e);
    }
    EXPECT_EQ(Count(alg.TakeBuffers()), 9u);

    // The pointer still rests at (22,21), over the first control only, so the wheel queues one
    // block.
    e.SetMouseWheelDelta(1);
    editor.ModifyControlsOnMouseWheel(&e);
    EXPECT_EQ(Count(alg.TakeBuffers()), 1u);

    // Both controls chosen by a drag-select: a key sends what both return.
    e.SetMouseDownLocation({5, 5});
    at(5, 5);
    editor.DoMouseDown(&e);
    at(80, 40);
    editor.DoMouseMove(&e);
    editor.DoMouseUp(&e);
    ASSERT_EQ(editor.GetNumSelectedControllers(), 2);
    e.SetKeyCode(eKeyUpArrow);
    bool handled = false;
    // The key reaches both selected controls, each returning two blocks: 2 + 2 = 4.
    editor.DoKey(&e, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(Count(alg.TakeBuffers()), 4u);
}

} // namespace
