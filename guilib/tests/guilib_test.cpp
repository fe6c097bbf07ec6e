// The framework library on its own: parameter lists and scales, preset
// payload equality, the filter helpers and loading without a display.
#include "TestXML.h"
#include "foundation/XMLText.h"
#include "guilib/Algorithm.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

using kvXML::CXMLElement;

using testxml::Parse;

const char* kList = R"(<Parameter_List>
 <Parameter Name="GAIN"><Scale><Minimum>-18</Minimum><Maximum>17.7</Maximum>
  <Resolution>0.1</Resolution><ScaleType>linear</ScaleType></Scale>
  <InitialValue Type="RealWorld">6.0</InitialValue><DisplayFunction>DisplayFloat1</DisplayFunction></Parameter>
 <Parameter Name="Q"><Scale><Minimum>0.4</Minimum><Maximum>6</Maximum><Resolution>0.01</Resolution>
  <ScaleType>logarithmic</ScaleType></Scale><InitialValue Type="RealWorld">3.00</InitialValue>
  <ResetValue Type="RealWorld">3.00</ResetValue><Flags><DontUpdateWhileDrag/></Flags></Parameter>
 <!-- <Parameter Name="GONE"/> -->
 <Parameter Name="TYPE"><Scale><Minimum>0</Minimum><Maximum>4</Maximum><Resolution>5</Resolution>
  <ScaleType>toggle</ScaleType></Scale><InitialValue Type="state">2</InitialValue>
  <DisplayFunction>DisplayLowType</DisplayFunction><Flags><NotSavable/></Flags></Parameter>
 <Parameter Name="GAIN2" Parent="GAIN"><InitialValue Type="RealWorld">99</InitialValue></Parameter>
 <Parameter Name="LABEL"><Label>POP File</Label><DisplayFunction>DisplayIgnore</DisplayFunction></Parameter>
</Parameter_List>)";

// GAIN checks the linear mapping: state runs 0 to 1000 over the range, so 6.0 in -18 to 17.7 gives
// (6 + 18) / 35.7 * 1000, about 672.27.
TEST(ParameterList, ReadsScalesValuesFlagsAndInheritance) {
    std::vector<sCONTROL_PARAM> params;
    // The commented-out GONE parameter must not be read, so exactly five records come back.
    ASSERT_EQ(ReadParameterList(Parse(kList), params), 0);
    ASSERT_EQ(params.size(), 5u);
    const sCONTROL_PARAM& gain = params[0];
    EXPECT_DOUBLE_EQ(gain.realWorld[0], 6.0);
    EXPECT_NEAR(gain.state[1], (6.0 + 18) / 35.7 * 1000, 1e-9);
    std::string text;
    gain.TranslateValueString(1000, text);
    // State 1000 is the top of the scale, and DisplayFloat1 prints that maximum with one decimal.
    EXPECT_EQ(text, "17.7");
    // On the logarithmic Q scale, state 500 lands on the geometric mean of 0.4 and 6, that is 0.4
    // * sqrt(15), about 1.549.
    EXPECT_NEAR(params[1].StateToRealWorld(500), 0.4 * std::sqrt(6 / 0.4), 1e-12);
    EXPECT_EQ(params[1].flags, kParamDontUpdateWhileDrag);
    EXPECT_EQ(params[2].type, eParamToggle);
    // For a toggle scale the Resolution field is the number of states, so 5 gives numStates 5.
    EXPECT_EQ(params[2].numStates, 5);
    EXPECT_DOUBLE_EQ(params[2].realWorld[0], 2.0);
    EXPECT_EQ(params[2].displayFunc, nullptr); // a name only the plug-in knows
    EXPECT_EQ(params[2].flags, kParamNotSavable);
    // The child inherits the scale and replaces the initial value (clamped).
    EXPECT_EQ(params[3].name, "GAIN2");
    // The child's initial value of 99 lies outside the inherited range, so it is clamped to the
    // parent's maximum of 17.7.
    EXPECT_DOUBLE_EQ(params[3].realWorld[0], 17.7);
    // GAIN2 names no display function of its own, so a non-null one here has to come from GAIN.
    EXPECT_NE(params[3].displayFunc, nullptr);
    EXPECT_EQ(params[4].label, "POP File");
    // LABEL has no Scale, so it gets no state-to-value conversion.
    EXPECT_EQ(params[4].stateToRealWorld, nullptr);
}

// Three inputs must be refused: a root other than Parameter_List, a Parent naming a parameter that
// is not in the list, and a Parameter with no Name.
TEST(ParameterList, RejectsOtherDocumentsAndUnknownParents) {
    std::vector<sCONTROL_PARAM> params;
    EXPECT_NE(ReadParameterList(Parse("<Other/>"), params), 0);
    EXPECT_NE(ReadParameterList(Parse("<Parameter_List><Parameter Name=\"A\" Parent=\"B\"/>"
                                      "</Parameter_List>"),
                                params),
              0);
    EXPECT_NE(ReadParameterList(Parse("<Parameter_List><Parameter/></Parameter_List>"), params), 0);
}

// A count a record cannot hold (a toggle's states, a graph's points) refuses
// the list instead of becoming a number by chance.
TEST(ParameterList, RefusesCountsOutOfRange) {
    // Builds a toggle T, whose Resolution is its state count, and a parameter G, whose DrawClass
    // Data is a graph point count.
    auto list = [](const std::string& resolution, const std::string& data) {
        return Parse("<Parameter_List><Parameter Name=\"T\"><Scale><Minimum>0</Minimum>"
                     "<Maximum>1</Maximum><Resolution>" +
                     resolution +
                     "</Resolution><ScaleType>toggle</ScaleType></Scale></Parameter>"
                     "<Parameter Name=\"G\"><DrawClass><Data>" +
                     data + "</Data></DrawClass></Parameter></Parameter_List>");
    };
    struct Case {
        const char* resolution;
        const char* data;
        long states, points; // -1: refused
    };
    // Negative counts are raised to the floor rather than refused, so -1e300 gives one state and
    // -5 gives zero points. 2147483647 states are accepted, but 2147483648, 1e300 and 65537 points
    // refuse the list.
    for (const Case& c :
         {Case{"3", "128", 3, 128}, Case{"-1e300", "-5", 1, 0}, Case{"1e300", "128", -1, -1},
          Case{"2147483648", "128", -1, -1}, Case{"2147483647", "0", 2147483647, 0},
          Case{"3", "1e300", -1, -1}, Case{"3", "65537", -1, -1}}) {
        SCOPED_TRACE(std::string(c.resolution) + " " + c.data);
        std::vector<sCONTROL_PARAM> params;
        const long err = ReadParameterList(list(c.resolution, c.data), params);
        // A states value of -1 marks a case whose whole list must fail with eXMLTreeNotValid.
        if (c.states < 0) {
            EXPECT_EQ(err, eXMLTreeNotValid);
            continue;
        }
        ASSERT_EQ(err, 0);
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0].GetNumStates(), c.states);
        // The point count shows up as the size of the first graph vector.
        EXPECT_EQ(static_cast<long>(params[1].graph[0].size()), c.points);
    }
}

TEST(ParameterRecord, ConversionsAndLimits) {
    sCONTROL_PARAM bare;
    // A record with no scale still takes the value and marks updateFlag 3, but its state stays 0
    // and every conversion gives 0.
    bare.SetRealWorldAndUpdate(5.0, eSetupA);
    EXPECT_EQ(bare.updateFlag, 3);
    EXPECT_DOUBLE_EQ(bare.state[0], 0.0);
    EXPECT_EQ(bare.StateToRealWorld(7), 0.0);

    sCONTROL_PARAM p;
    // The range is 98 wide, so state 500 is -80 + 0.5 * 98 = -31.
    p.SetScaleLinear(-80, 18, 0.01);
    p.state[0] = 500;
    p.realWorld[0] = -31.0 + 1e-13; // maps to 500 within rounding, but not exactly
    const double kept = p.realWorld[0];
    // UpdateRealWorldFromState must return the mapped value both when realWorld already equals it
    // exactly and when realWorld is only within rounding of it.
    p.realWorld[0] = p.StateToRealWorld(500);
    EXPECT_DOUBLE_EQ(p.UpdateRealWorldFromState(eSetupA), p.StateToRealWorld(500));
    p.realWorld[0] = kept;
    EXPECT_DOUBLE_EQ(p.UpdateRealWorldFromState(eSetupA), p.StateToRealWorld(500));
    double v = 40;
    p.LimitRealWorld(v);
    EXPECT_DOUBLE_EQ(v, 18);
    // NaN is not let through; it is limited to the minimum, -80.
    v = NAN;
    p.LimitRealWorld(v);
    EXPECT_DOUBLE_EQ(v, -80);
    EXPECT_FALSE(p.ValidateRealWorld(18.5));

    sCONTROL_PARAM t;
    // Three states over 0 to 2 put one unit between states, so 1.4 falls to state 1.
    t.SetScaleToggle(3);
    t.scaleInfo.minimum = 0;
    t.scaleInfo.maximum = 2;
    EXPECT_DOUBLE_EQ(t.StateToRealWorld(2), 2.0);
    EXPECT_DOUBLE_EQ(t.RealWorldToState(1.4), 1.0);
    t.valueString = "kept";
    // DisplayState shows state 1 as "On". It writes only into the output string and leaves
    // valueString as it was.
    t.SetDisplayFunc(FrameworkDisplayFunc("DisplayState"));
    std::string text;
    t.TranslateValueString(1, text);
    EXPECT_EQ(text, "On");
    EXPECT_EQ(t.valueString, "kept");
}

// The test expects values to be compared only as far as the shorter list goes, so {1,2,3} equals
// {1,2} but not {1,5}; a different secondValue also makes them differ.
TEST(PresetData, EqualityRules) {
    sPresetData a, b;
    a.parameterValues = {1, 2, 3};
    b.parameterValues = {1, 2};
    EXPECT_TRUE(sPresetData::IsSameData(a, b));
    b.parameterValues = {1, 5};
    EXPECT_FALSE(sPresetData::IsSameData(a, b));
    b.parameterValues = {1, 2};
    b.secondValue = 4;
    EXPECT_FALSE(sPresetData::IsSameData(a, b));

    // Element comparison depends on order: swapping either the attributes or the children makes
    // the elements differ.
    const CXMLElement x = Parse("<D a=\"1\" b=\"2\"><c/><d/></D>");
    EXPECT_TRUE(XMLElementsAreSame(x, Parse("<D a=\"1\" b=\"2\"><c/><d/></D>")));
    EXPECT_FALSE(XMLElementsAreSame(x, Parse("<D b=\"2\" a=\"1\"><c/><d/></D>")));
    EXPECT_FALSE(XMLElementsAreSame(x, Parse("<D a=\"1\" b=\"2\"><d/><c/></D>")));

    // A copy owns its own plug-in specific entries.
    auto* original = new sPresetData;
    // After the original is deleted the copy still reads "v", which shows the copy holds its own
    // entries.
    original->pluginSpecific.push_back(new sPluginSpecific);
    original->pluginSpecific[0]->GetDescriptorMap().push_back({"k", "v"});
    sPresetData copy(*original);
    EXPECT_NE(copy.pluginSpecific[0], original->pluginSpecific[0]);
    EXPECT_TRUE(sPresetData::IsSameData(copy, *original));
    delete original;
    EXPECT_STREQ(copy.pluginSpecific[0]->GetDescriptorMap()[0].value.c_str(), "v");

    // Indices 33 and 1 set and clear the same flag.
    CPresetInfo info;
    info.SetFlag(33, true);
    EXPECT_TRUE(info.GetFlag(1));
    info.SetFlag(1, false);
    EXPECT_FALSE(info.GetFlag(33));
}

TEST(FilterHelpers, SectionsAndGraphPoints) {
    BIQUAD s;
    s.b0 = 3.0;
    s.b1 = -1.5;
    s.b2 = 0.5;
    // 3 is halved twice to 0.75, below 1, so the shift is 2. A default section needs no shift.
    Normalise_EqSec(s);
    EXPECT_EQ(s.shift, 2);
    EXPECT_DOUBLE_EQ(s.b0, 0.75);
    BIQUAD unit;
    Normalise_EqSec(unit);
    EXPECT_EQ(unit.shift, 0);

    ZorbComplex z1[kGraphPoints], z2[kGraphPoints];
    double freqs[kGraphPoints];
    // freqs[12] is double freqs[0], so the axis places twelve points per octave upward from 16 Hz.
    KUInit_ZPlain_Axes(kGraphPoints, freqs, z1, z2, 48000, 500);
    EXPECT_DOUBLE_EQ(freqs[0], 16.0);
    EXPECT_NEAR(freqs[12], 32.0, 1e-9);
    // Low-pass Butterworth: 1 at DC, 1/2 (-3 dB) at the corner.
    BIQUAD lp;
    // Type 0 makes the low-pass and type 1 the high-pass. BiquadSqMag takes z^-1 and z^-2, so
    // passing 1 and 1 evaluates the response at DC.
    O2Butterworth(0, 1000, lp, 48000);
    EXPECT_NEAR(BiquadSqMag(lp, ZorbComplex(1, 0), ZorbComplex(1, 0)), 1.0, 1e-12);
    // w is the corner frequency as an angle, so e^-jw and e^-2jw put the evaluation exactly on the
    // corner.
    const double w = Translate_Frequency(1000, 48000);
    EXPECT_NEAR(BiquadSqMag(lp, ZorbComplex::polar(1, -w), ZorbComplex::polar(1, -2 * w)), 0.5,
                1e-9);
    BIQUAD hp;
    O2Butterworth(1, 1000, hp, 48000);
    EXPECT_NEAR(BiquadSqMag(hp, ZorbComplex(1, 0), ZorbComplex(1, 0)), 0.0, 1e-12);

    // Multiplying the sections gives numerator (1 + 0.5z)(1 - 0.5z) = 1 - 0.25z^2 and denominator
    // (1 - 0.25z)(1 + 0.5z) = 1 + 0.25z - 0.125z^2.
    BIQUAD a, b, out;
    a.b1 = 0.5;
    a.a1 = -0.25;
    b.b1 = -0.5;
    b.a1 = 0.5;
    DoubleOrd1(a, b, out);
    EXPECT_DOUBLE_EQ(out.b2, -0.25);
    EXPECT_DOUBLE_EQ(out.a1, 0.25);
    EXPECT_DOUBLE_EQ(out.a2, -0.125);
    // 10^(-6/20) is about 0.501187.
    EXPECT_NEAR(dbToGain(-6), 0.501187, 1e-6);
}

TEST(BufferChain, ChainsInOrderAndFreesAll) {
    cALGORITHM alg(nullptr, nullptr, false);
    // NewBuffer takes an offset and a size in words and returns them in bytes, so 42 words at 4
    // bytes each is an offset of 168.
    ASSERT_EQ(alg.FinishCreate(), 0);
    EXPECT_EQ(alg.GetWordSize(), 4);
    EXPECT_EQ(alg.GetCoefsSize(), cALGORITHM::kCoefWords * 4);
    BUFFER_HEADER* a = alg.NewBuffer(0, 2, 5);
    BUFFER_HEADER* b = alg.NewBuffer(1, 42, 17);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->offset, 42 * 4);
    EXPECT_EQ(b->size, 17 * 4);
    // An offset of kCoefWords - 2 plus 5 words would run past the coefficient area, so this
    // request is refused.
    EXPECT_EQ(alg.NewBuffer(0, cALGORITHM::kCoefWords - 2, 5), nullptr);
    // ChainBufs adds the buffer to the end of the chain, which puts a at the head with b as its
    // next.
    BufferChain chain(ChainBufs(ChainBufs(nullptr, a), b));
    EXPECT_EQ(chain.get(), a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(alg.GetPointerToCoef(2, 0), nullptr);
    std::string name = "x";
    // The name is cleared, not left as "x".
    alg.GetMidiPortName(name);
    EXPECT_TRUE(name.empty());
}

TEST(AlgorithmBase, LockAndExtensionMembers) {
    cALGORITHM alg(nullptr, nullptr);
    alg.LockAlg();
    bool got = true;
    // The try runs on another thread, so its failure does not depend on whether the lock lets the
    // same thread take it twice.
    std::thread([&] { got = alg.TryLockAlg(); }).join();
    EXPECT_FALSE(got);
    alg.UnLockAlg();
    std::thread([&] {
        got = alg.TryLockAlg();
        if (got)
            alg.UnLockAlg();
    }).join();
    EXPECT_TRUE(got);
    EXPECT_NE(alg.GetProcessSemaphoreIDPtr(), nullptr);

    // These local subclasses exist only to supply the overrides the base types require.
    struct Data : KCParamExtension::Data {
        void Describe() const override {}
    } data;
    struct Extension : KCParamExtension {
        void Apply() override {}
    } a;
    // A fresh extension has no data, and the base CreateData makes none.
    EXPECT_EQ(a.GetDataPtr(), nullptr);
    EXPECT_EQ(a.CreateData(), nullptr);
    a.SetDataPtr(&data);
    Extension b(a);
    EXPECT_EQ(b.GetDataPtr(), &data); // copies share the data object
}

// The algorithm's lock and its process lock each keep apart a thread that
// takes them with a try (as the editor does) and one that waits for them:
// what one thread changed under the lock is whole when the other takes it.
TEST(AlgorithmBase, ItsLocksKeepTwoThreadsApart) {
    // A table of function pointers lets one loop run the same check on both locks.
    struct Lock {
        const char* name;
        void (*take)(cALGORITHM&);
        bool (*tryTake)(cALGORITHM&);
        void (*release)(cALGORITHM&);
    };
    const Lock locks[] = {
        {"algorithm", [](cALGORITHM& a) { a.LockAlg(); },
         [](cALGORITHM& a) { return a.TryLockAlg(); }, [](cALGORITHM& a) { a.UnLockAlg(); }},
        {"process", [](cALGORITHM& a) { a.GetProcessSemaphoreIDPtr()->obtain(); },
         [](cALGORITHM& a) { return a.GetProcessSemaphoreIDPtr()->tryobtain(); },
         [](cALGORITHM& a) { a.GetProcessSemaphoreIDPtr()->release(); }},
    };
    constexpr int kRounds = 2000;
    for (const Lock& lock : locks) {
        SCOPED_TRACE(lock.name);
        cALGORITHM alg(nullptr, nullptr);
        // Only the lock guards this plain int, so a lost update would leave the total below 2 *
        // kRounds.
        int count = 0; // under the lock
        std::thread other([&] {
            // done advances only on a successful try, so this thread makes exactly kRounds
            // increments however often its tries fail.
            for (int done = 0; done < kRounds;) {
                if (!lock.tryTake(alg)) {
                    std::this_thread::yield();
                    continue;
                }
                ++count;
                ++done;
                lock.release(alg);
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            lock.take(alg);
            ++count;
            lock.release(alg);
        }
        other.join();
        EXPECT_EQ(count, 2 * kRounds);
    }
}

TEST(Library, LoadsWithoutADisplay) {
    // DISPLAY is saved so it can be put back after the test; if it was unset before, it stays
    // unset.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    // RTLD_NOW resolves every symbol at load time, so anything missing makes the load fail here
    // instead of later.
    void* handle = dlopen(QGL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // These are the Itanium-mangled names of RMInit(long) and dbToGain(double), so the check is
    // that both are exported under their C++ signatures.
    EXPECT_NE(dlsym(handle, "_Z6RMInitl"), nullptr);
    EXPECT_NE(dlsym(handle, "_Z8dbToGaind"), nullptr);
    dlclose(handle);
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace

// A process side that reports fixed levels, as a plug-in's meter reader does.
class LevelSource : public KCMeterManager::Listener {
public:
    std::vector<double> levels;
    std::vector<unsigned long> redrawn;
    // Copies levels only up to both the meter count and the number of levels given; any other
    // meter keeps its value.
    void ReadMeters(KCMeterManager::sMeter* meters, unsigned long count, bool) override {
        for (unsigned long i = 0; i < count && i < levels.size(); ++i)
            meters[i].value = levels[i];
    }
    void UpdateMeterDisplay(unsigned long meter, KCParamExtensionMeter*) override {
        redrawn.push_back(meter);
    }
};

TEST(Meters, ReadFromDSPKeepsPeaksAndLatchesClipsUntilReset) {
    KCMeterManager meters;
    LevelSource source;
    // With no meters, nothing is read and no redraw is asked for.
    EXPECT_EQ(meters.ReadFromDSP(source), 0); // no meters: nothing asked, nothing drawn
    EXPECT_TRUE(source.redrawn.empty());

    meters.SetNumMeters(2);
    struct Step {
        double left, right;
        double wantLeft;
        long wantClipLeft, wantClipRight;
    };
    // -0.1 on the right stays below the clip, while 0.0 on the left sets a clip that survives the
    // later -40.
    const Step steps[] = {
        {-12.0, -0.1, -12.0, 0, 0},
        {0.0, -30.0, 0.0, 1, 0},    // 0 dB clips
        {-40.0, -6.0, -40.0, 1, 0}, // the clip stays latched
    };
    for (const Step& s : steps) {
        source.levels = {s.left, s.right};
        EXPECT_EQ(meters.ReadFromDSP(source), 0);
        // v and clip start at values the call must overwrite, so a call that writes nothing would
        // fail the checks.
        double v = 1.0;
        long clip = -1;
        ASSERT_EQ(meters.GetMeterValue(0, &v, &clip), 0);
        EXPECT_DOUBLE_EQ(v, s.wantLeft);
        EXPECT_EQ(clip, s.wantClipLeft);
        ASSERT_EQ(meters.GetMeterValue(1, nullptr, &clip), 0);
        EXPECT_EQ(clip, s.wantClipRight);
    }
    // Each read redraws every meter in index order, so three reads give 0, 1 three times.
    EXPECT_EQ(source.redrawn, (std::vector<unsigned long>{0, 1, 0, 1, 0, 1}));
    long clip = -1;
    EXPECT_EQ(meters.ResetClip(0), 0);
    ASSERT_EQ(meters.GetMeterValue(0, nullptr, &clip), 0);
    EXPECT_EQ(clip, 0);
    // Index 2 is past the two meters, so both the read and the reset report an error.
    EXPECT_NE(meters.GetMeterValue(2, nullptr, &clip), 0);
    EXPECT_NE(meters.ResetClip(2), 0);
}
