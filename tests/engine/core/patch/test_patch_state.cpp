// The patch state text: reading, writing and refusing.
#include "engine/core/PatchTestParts.h"

#include "CommaLocale.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/base/XmlTree.h"
#include "framework/UiThread.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace patchtest;

namespace {

// Captures the debugger output (the engine log) while it lives.
struct LogCapture {
    LogCapture()
    {
        vesk::recordUiThread();
        // The sink keeps this object's address and appends to its text, so the destructor must put
        // the previous sink back before the string goes away. Declare a LogCapture ahead of the
        // calls whose log lines a test looks for.
        previous = platform::setDebugSink([this](const std::string& line) { text += line; });
    }
    ~LogCapture()
    {
        platform::setDebugSink(previous);
        // The level lives outside the patch and outlasts it, and tests raise it directly or by
        // loading a Debug element. Setting it to 0 keeps a raised level from leaking into the next
        // test.
        setEngineLogLevel(0);
    }
    platform::DebugSink previous;
    std::string text;
};

class PatchState : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTestParts();
        journal().clear();
        info.setSampleRate(44100.0f);
        info.setMaxBlockSize(256);
        patch = std::make_unique<Z6Patch>(nullptr, &info, nullptr, nullptr, nullptr);
    }
    // The size is passed without the terminating zero. The id picks the route: Chunk loads a whole
    // state, parts included, while Parameters applies parameter values and leaves the parts alone.
    bool set(const std::string& text, int32_t id = PatchTag::Chunk)
    {
        return patch->setData(id, text.data(), static_cast<int32_t>(text.size()));
    }
    // Copies the text into a string at once, so a test can hold one save and compare it with a
    // later one. A null result becomes an empty string.
    std::string written()
    {
        int32_t length = 0;
        const auto* text = static_cast<const char*>(patch->getData(PatchTag::Chunk, &length));
        return text ? std::string(text, static_cast<size_t>(length)) : std::string();
    }
    // The root's element children as name=value, in order.
    static std::vector<std::string> elements(const std::string& text)
    {
        std::vector<std::string> out;
        // Attributes sit in the same child list as elements, hence the isAttribute check in the
        // loop. A text that does not parse gives an empty list, and an element without a value
        // gives "name=". The strings are copied before the tree is freed on return.
        XmlTreePtr root(xmlParse(text.data(), static_cast<int64_t>(text.size())));
        for (XmlNode* c = root ? root->firstChild : nullptr; c; c = c->nextSibling)
            if (!c->isAttribute)
                out.push_back(std::string(c->name) + "=" + (c->value ? c->value : ""));
        return out;
    }

    // Declared before the patch, which holds a pointer to it: members are destroyed in reverse
    // order, so the patch goes first and its pointer stays valid to the end.
    veskPlugin::vqStreamInfo info;
    std::unique_ptr<Z6Patch> patch;
};

// Compares whole entries, so "KeyLow=36" is not satisfied by "KeyLow=360" as a plain text search
// would be.
bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TEST_F(PatchState, FreshPatchWritesOnlyItsHiddenParameters)
{
    const std::string text = written();
    EXPECT_NE(text.find("<Z6Patch Version=\"1.0\">"), std::string::npos) << text;
    const auto e = elements(text);
    EXPECT_TRUE(contains(e, "MasterVolume=0.5"));
    EXPECT_FALSE(contains(e, "MaxPoly=32")) << "public parameters at their defaults are left out";
    for (const std::string& item : e) {
        const std::string name = item.substr(0, item.find('='));
        // The element name is turned back into a parameter index, because the index tells the two
        // kinds apart: from kPublic upwards a parameter is hidden. The ASSERT stops at a name the
        // patch does not know, before its negative index is compared.
        const int32_t index = patch->findParameterIndex(name.c_str(), 0);
        ASSERT_GE(index, 0) << item;
        EXPECT_GE(index, PatchParam::kPublic) << item;
    }
    EXPECT_FALSE(contains(e, "Mod1Rate=0.8004"));
}

TEST_F(PatchState, ChangedPublicParametersAreWrittenAndReadBack)
{
    patch->setParameter(PatchParam::Mod1Rate, 0.5f);
    patch->setParameter(PatchParam::MonoMode, 1.0f);
    // Parameter values run from 0 to 1, and a key is its number divided by 127. So 36/127 is saved
    // as the step 36, and keyRange() gives 36 again after the load.
    patch->setParameter(PatchParam::KeyLow, 36.0f / 127.0f);
    // Eight bytes are listed and the other sixteen are zero by aggregate initialisation. The text
    // holds two hex digits a byte, so 24 bytes give 48 digits: 16 for the listed bytes (33 becomes
    // 21) and then 32 zeros.
    const std::uint8_t shape[8 + 16] = {1, 0, 33, 2, 0, 1, 0, 0};
    patch->setData(PatchParam::Mod1Data, shape, sizeof shape);
    // A length of 0 still stores the whole string up to its terminator. Reading it back reports
    // 10, which is nine characters plus the terminating zero.
    patch->setData(PatchParam::Comment, "a comment", 0);
    const std::string text = written();
    const auto e = elements(text);
    EXPECT_TRUE(contains(e, "Mod1Rate=0.5")) << text;
    EXPECT_TRUE(contains(e, "MonoMode=Mono")) << "named steps are written by name";
    EXPECT_TRUE(contains(e, "KeyLow=36")) << "other steps as numbers";
    EXPECT_TRUE(contains(e, "Comment=a comment"));
    EXPECT_TRUE(contains(e, "Mod1Data=0100210200010000" + std::string(32, '0')));

    Z6Patch again(nullptr, &info, nullptr, nullptr, nullptr);
    ASSERT_TRUE(again.setData(PatchTag::Chunk, text.data(), static_cast<int32_t>(text.size())));
    EXPECT_FLOAT_EQ(again.getParameter(PatchParam::Mod1Rate), 0.5f);
    EXPECT_FLOAT_EQ(again.getParameter(PatchParam::MonoMode), 1.0f);
    EXPECT_EQ(again.keyRange().low, 36);
    int32_t n = 0;
    EXPECT_STREQ(static_cast<const char*>(again.getData(PatchParam::Comment, &n)), "a comment");
    EXPECT_EQ(n, 10);
}

// The state a host saves is the same text whatever locale the host runs in.
TEST_F(PatchState, NumbersAreWrittenWithAPointInACommaLocale)
{
    patch->setParameter(PatchParam::Mod1Rate, 0.5f);
    // Taken before the locale changes, so it can serve as the reference. Comparing the full texts
    // afterwards also covers numbers that the Mod1Rate check does not look at.
    const std::string inC = written();
    const CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma-decimal locale can be made here";
    const std::string text = written();
    EXPECT_TRUE(contains(elements(text), "Mod1Rate=0.5")) << text;
    EXPECT_EQ(text, inC);
}

// Values the patch shows another way while another one stands (an LFO rate as note lengths
// while its sync is on, a depth as bipolar for the pitch, a Smart Knob as what it drives)
// are written as their own numbers, and read back as them.
TEST_F(PatchState, ValuesShownAnotherWayComeBackAsTheyWere)
{
    // The order of the rows matters: each switch comes before the value it affects (sync before
    // rate, destination before depth, display before knob), so the value is set while the other
    // way of showing it is already in force.
    const struct {
        int32_t index;
        float value;
    } values[] = {{PatchParam::Mod1Sync, 1.0f},     {PatchParam::Mod1Rate, 0.0f}, {PatchParam::Mod2Sync, 1.0f},
                  {PatchParam::Mod2Rate, 1.0f},     {PatchParam::Mod1Dest, 1.0f}, {PatchParam::Mod1Depth, 0.3f},
                  {PatchParam::Edit1Display, 1.0f}, {PatchParam::Edit1, 0.25f}};
    for (const auto& v : values)
        patch->setParameter(v.index, v.value);
    const std::string text = written();
    Z6Patch again(nullptr, &info, nullptr, nullptr, nullptr);
    ASSERT_TRUE(again.setData(PatchTag::Chunk, text.data(), static_cast<int32_t>(text.size())));
    // Compared with what the first patch reports, not with the table, so the check is about saving
    // and loading alone and not about how setParameter stores a value.
    for (const auto& v : values)
        EXPECT_FLOAT_EQ(again.getParameter(v.index), patch->getParameter(v.index))
            << patch->getParameterInfo(v.index)->name << " in\n"
            << text;
}

TEST_F(PatchState, PartsAreBuiltByTypeAndUnknownTypesLeftOut)
{
    LogCapture log;
    // The unknown type stands between two known ones, so the test also shows that the list closes
    // up: "two" is third in the text but ends at index 1.
    const std::string text = patchText(part("TestTone", "one", "", "<Time>0.25</Time><Blob>0AFF</Blob>")
                                       + part("Nonexistent", "ghost") + part("TestGain", "two", " Mute=\"On\""));
    setEngineLogLevel(LogMask::PatchState);
    ASSERT_TRUE(set(text));
    ASSERT_EQ(patch->getPartCount(), 2);
    EXPECT_STREQ(patch->getPartName(0), "one");
    EXPECT_STREQ(patch->getPartName(1), "two");
    EXPECT_FLOAT_EQ(patch->getPartModule(0)->getParameter(1), 0.25f);
    // Each pair of hex digits is one byte, so "0AFF" becomes 0x0A and 0xFF. The cast is unchecked
    // and relies on part 0 having been built as one of the test modules.
    EXPECT_EQ(static_cast<TestModule*>(patch->getPartModule(0))->blob, (std::vector<uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(patch->getPartRecord(1)->mute, 1);
    EXPECT_NE(log.text.find("[Z6]   failed to create Nonexistent \"ghost\""), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("[Z6]   Time = 0.25 (0.2500)"), std::string::npos) << log.text;
    // The load succeeded and still left a message, so a message that is not empty does not by
    // itself mean failure; the return value decides.
    EXPECT_NE(patch->lastMessage().find("Nonexistent"), std::string::npos);

    const std::string back = written();
    EXPECT_NE(back.find("Mute=\"On\""), std::string::npos) << back;
    EXPECT_NE(back.find("<Blob>0AFF</Blob>"), std::string::npos) << back;
}

TEST_F(PatchState, BrokenTextsAreRefusedAndChangeNothing)
{
    // Counted once the fixture's patch exists, so the comparison at the end sees just the parts
    // made by the refused loads. The fourth text matters most here, as it breaks off inside a
    // part.
    const int alive = journal().alive;
    const std::string refused[] = {
        "",
        "no XML here",
        "<Other/>",
        "<Z6Patch Version=\"1.0\"><Z6Part Type=\"TestTone\" id=\"a\"><Level>0.1</Level>",
        "<Z6Patch><Level>0.1</Level>",
        "</Z6Patch>",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(set(text)) << text;
        EXPECT_FALSE(patch->lastMessage().empty()) << text;
        EXPECT_EQ(patch->getPartCount(), 0);
        EXPECT_FALSE(set(text, PatchTag::Parameters)) << text;
    }
    EXPECT_FALSE(patch->setData(PatchTag::Chunk, nullptr, 10));
    EXPECT_EQ(journal().alive, alive) << "no half-built part is left behind";
    // Still a patch that takes a good text afterwards.
    EXPECT_TRUE(set(patchText(part("TestTone", "a"))));
}

TEST_F(PatchState, BadValuesKeepTheirDefaults)
{
    // Level appears twice on purpose: inside the part it is the module's parameter 0, at the root
    // it is the patch's own. 1e999 overflows, while junk and nan give no usable number, so those
    // parameters keep their defaults. -7 is a real number and is clamped to 0 instead.
    ASSERT_TRUE(set(patchText(part("TestTone", "a", "", "<Level>1e999</Level><Time>junk</Time>")
                              + "<Level>nan</Level><Pan>-7</Pan><MidiChannel>x</MidiChannel>")));
    EXPECT_FLOAT_EQ(patch->getPartModule(0)->getParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(patch->getPartModule(0)->getParameter(1), 0.5f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Level), 0.7072f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Pan), 0.0f) << "clamped into 0..1";
}

TEST_F(PatchState, SecondFullStateIsRefusedButParametersApply)
{
    LogCapture log;
    ASSERT_TRUE(set(patchText(part("TestTone", "a"))));
    // Pan and Transpose are moved off their defaults so that the later Parameters load has one
    // value to keep and one to reset. Otherwise a kept value and a default could not be told
    // apart.
    patch->setParameter(PatchParam::Pan, 0.25f);
    patch->setParameter(PatchParam::Transpose, 0.75f);
    EXPECT_FALSE(set(patchText(part("TestGain", "b"))));
    EXPECT_NE(log.text.find("Z6Patch::setState should not be called if parts already exist!"), std::string::npos);
    EXPECT_EQ(patch->getPartCount(), 1);

    // With the Parameters id, GlideTime is taken from the text, Pan and Level in the text are
    // ignored, and the TestGain part is not built. Transpose is missing from the text and so falls
    // from 0.75 to its default 0.5.
    ASSERT_TRUE(set(patchText("<Pan>1.0</Pan><Level>0.25</Level><GlideTime>0.25</GlideTime>" + part("TestGain", "b")),
                    PatchTag::Parameters));
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Pan), 0.25f) << "Pan is kept";
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Level), 0.7072f) << "Level is kept";
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::GlideTime), 0.25f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Transpose), 0.5f) << "others go back to their defaults";
    EXPECT_EQ(patch->getPartCount(), 1) << "parts stay";
}

TEST_F(PatchState, RelativeControllerAssignmentSurvivesARoundTrip)
{
    ASSERT_TRUE(set(patchText("<Z6Assign Source=\"CC7\" Dest=\"Level\" Mode=\"Relative\" SourceValue=\"0.75\"/>")));
    const Z6Assignment* a = patch->assignments(AssignSource::Controller, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mode, AssignMode::Relative);
    // A null link means the new assignment is alone in the CC7 list, so it replaced the default
    // one and was not added beside it.
    EXPECT_EQ(a->nextInSource, nullptr) << "the default CC7 assignment gave way";
    // One assignment object is reachable two ways, by its source and by the parameter slot it
    // drives. Both must lead to the same pointer, or a change made through one would be missed
    // through the other.
    EXPECT_EQ(patch->ownRecord()->parameterSlots[PatchParam::Level].chain, a) << "linked to the Level slot";
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::Level), 0.7072f) << "the slot keeps its value";

    const std::string text = written();
    EXPECT_NE(text.find("<Z6Assign Source=\"CC7\" Dest=\"Level\" Mode=\"Relative\" SourceValue=\"0.75\"/>"),
              std::string::npos)
        << text;
    Z6Patch again(nullptr, &info, nullptr, nullptr, nullptr);
    ASSERT_TRUE(again.setData(PatchTag::Chunk, text.data(), static_cast<int32_t>(text.size())));
    const Z6Assignment* b = again.assignments(AssignSource::Controller, 7);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mode, AssignMode::Relative);
    // The text names the destination, so loading has to resolve it to the new patch's own record
    // and not to the record of the patch that was saved.
    EXPECT_EQ(b->destination, again.ownRecord());
    EXPECT_EQ(b->destinationParameter, PatchParam::Level);
    EXPECT_FLOAT_EQ(b->current, 0.75f);
    EXPECT_EQ(again.ownRecord()->parameterSlots[PatchParam::Level].chain, b);
}

TEST_F(PatchState, NamesAndNameOnlyAssignments)
{
    // Checks that a default CC7 assignment exists to begin with; without it, the null expected
    // after the load would prove nothing.
    ASSERT_NE(patch->assignments(AssignSource::Controller, 7), nullptr);
    ASSERT_TRUE(
        set(patchText("<Z6Assign Source=\"Edit2\" Name=\"Cutoff\"/><CCName1>Mod Wheel</CCName1>"
                      "<KeyName3>Staccato</KeyName3><KnobName7>none</KnobName7>"
                      "<Z6Assign Source=\"Bogus\" Dest=\"Level\"/><Z6Assign Source=\"CC7\" Name=\"Volume\"/>")));
    // Knob and keyswitch names are indexed from 0 while the text counts from 1, so Edit2 is knob 1
    // and KeyName3 is keyswitch 2. Controllers use their number as it is, so CC7 is 7.
    EXPECT_STREQ(patch->knobName(1), "Cutoff");
    EXPECT_STREQ(patch->controllerName(7), "Volume");
    EXPECT_EQ(patch->assignments(AssignSource::Controller, 7), nullptr) << "the default assignment gave way";
    EXPECT_STREQ(patch->controllerName(1), "Mod Wheel");
    EXPECT_STREQ(patch->keyswitchName(2), "Staccato");
    const std::string text = written();
    // CCName1 and KeyName3 are accepted on reading, but names are saved as Z6Assign elements with
    // a Source and a Name and no Dest.
    EXPECT_NE(text.find("<Z6Assign Source=\"CC1\" Name=\"Mod Wheel\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Z6Assign Source=\"Edit2\" Name=\"Cutoff\"/>"), std::string::npos);
    EXPECT_NE(text.find("<Z6Assign Source=\"Keyswitch3\" Name=\"Staccato\"/>"), std::string::npos);
}

// Names are written as attribute values: an '=' or a quote in one comes back with it.
TEST_F(PatchState, NamesKeepEqualsSignsAndQuotesThroughASaveAndALoad)
{
    ASSERT_TRUE(set(patchText("<CCName1>Low=Bass, High=Horn</CCName1><KeyName3>it's \"legato\"</KeyName3>"
                              "<KnobName2>a = b</KnobName2>")));
    const std::string text = written();
    Z6Patch again(nullptr, &info, nullptr, nullptr, nullptr);
    ASSERT_TRUE(again.setData(PatchTag::Chunk, text.data(), static_cast<int32_t>(text.size())));
    EXPECT_STREQ(again.controllerName(1), "Low=Bass, High=Horn");
    EXPECT_STREQ(again.keyswitchName(2), "it's \"legato\"");
    EXPECT_STREQ(again.knobName(1), "a = b");
    int32_t length = 0;
    const auto* rewritten = static_cast<const char*>(again.getData(PatchTag::Chunk, &length));
    ASSERT_NE(rewritten, nullptr);
    // Saving the reloaded patch must give the same text, which would show an escape applied twice
    // or dropped even where the names still looked right.
    EXPECT_EQ(std::string(rewritten, static_cast<size_t>(length)), text);
}

TEST_F(PatchState, SystemDebugElementSetsTheLogLevel)
{
    LogCapture log;
    ASSERT_TRUE(set(patchText("<Z6System><Debug>5</Debug><FactoryPatch>2</FactoryPatch></Z6System>")));
    EXPECT_EQ(engineLogLevel(), 5);
    EXPECT_NE(log.text.find("[Z6]   Enabled Z6 debug text output (level 5)"), std::string::npos);
    // FactoryPatch 2 shows up as step 84 of KeyswitchStartNote. The stored value lies between 0
    // and 1, so the parameter's type converts it to a step first.
    EXPECT_EQ(patch->getParameterInfo(PatchParam::KeyswitchStartNote)
                  ->type->toStep(patch->getParameter(PatchParam::KeyswitchStartNote)),
              84);
    Z6Patch other(nullptr, &info, nullptr, nullptr, nullptr);
    const std::string text = patchText("<Z6System><Debug>lots</Debug></Z6System>");
    ASSERT_TRUE(other.setData(PatchTag::Chunk, text.data(), static_cast<int32_t>(text.size())));
    // A Debug value that is not a number gives 65535, the low sixteen bits all set. The level was
    // 5 before this load, so the change can only come from the second text.
    EXPECT_EQ(engineLogLevel(), 65535);
}

TEST_F(PatchState, GroupsAndAssignmentsOfPartsRoundTrip)
{
    // Children="2" makes the two parts that follow the group its children. The assignments leave
    // out different attributes, to show which ones a save fills in.
    const std::string text = patchText(
        part("TestGroup", "grp", " Children=\"2\"") + part("TestTone", "a", " Solo=\"On\"")
        + part("TestTone", "b", "",
               "<Z6Assign Source=\"Keyswitch4\" Dest=\"Time\" Mode=\"Held\" Min=\"0.25\" Max=\"0.75\"/>"
               "<Z6Assign Source=\"DrumPad2\"/><Z6Assign Source=\"AutoLane3\" Dest=\"Mute\" Active=\"0\"/>"));
    ASSERT_TRUE(set(text));
    EXPECT_EQ(patch->getPartChildCount(0), 2);
    const std::string saved = written();
    EXPECT_NE(saved.find("Children=\"2\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("Solo=\"On\""), std::string::npos);
    // A save writes attributes in its own order, with Min and Max before Mode, and adds a
    // SourceValue of 0.5 that the text never gave. That is why the round trip below compares two
    // saves and not a save with the input.
    EXPECT_NE(saved.find("<Z6Assign Source=\"Keyswitch4\" Dest=\"Time\" Min=\"0.25\" Max=\"0.75\" Mode=\"Held\" "
                         "SourceValue=\"0.5\"/>"),
              std::string::npos)
        << saved;
    // An assignment given with nothing but a drum pad source gets the mode DrumPad, whereas the
    // AutoLane3 one below is saved without Mode or SourceValue.
    EXPECT_NE(saved.find("<Z6Assign Source=\"DrumPad2\" Mode=\"DrumPad\" SourceValue=\"0.5\"/>"), std::string::npos);
    EXPECT_NE(saved.find("<Z6Assign Source=\"AutoLane3\" Dest=\"Mute\" Active=\"0\"/>"), std::string::npos);

    Z6Patch again(nullptr, &info, nullptr, nullptr, nullptr);
    ASSERT_TRUE(again.setData(PatchTag::Chunk, saved.data(), static_cast<int32_t>(saved.size())));
    int32_t length = 0;
    const auto* text2 = static_cast<const char*>(again.getData(PatchTag::Chunk, &length));
    const std::string twice(text2, static_cast<size_t>(length));
    EXPECT_EQ(twice, saved) << "a written text reads back to the same text";
}

TEST_F(PatchState, ChildCountsFromTheTextStayInsideTheList)
{
    // A child count is limited to the parts that really follow: 100000 becomes 2, as two parts
    // come after the group, and -5 becomes 0. Code that walks the children by this count would
    // otherwise run past the end of the list.
    ASSERT_TRUE(set(patchText(part("TestGroup", "g", " Children=\"100000\"") + part("TestTone", "a")
                              + part("TestTone", "b", " Children=\"-5\""))));
    EXPECT_EQ(patch->getPartChildCount(0), 2);
    EXPECT_EQ(patch->getPartChildCount(2), 0);
}
