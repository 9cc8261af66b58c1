// The engine instance: parameters, MIDI and system-exclusive handling, program changes,
// its state text and data tags, the patch list, the load guard and block-size independence.
#include "engine/core/PatchTestParts.h"

#include "engine/core/base/XmlTree.h"
#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace patchtest;

namespace {

// Records the hooks the instance calls.
class HookedInstance : public Z6Instance {
public:
    using Z6Instance::Z6Instance;
    // Keeps the arguments so that a test can see when the change arrived and with which combined
    // bank number.
    void programChange(int32_t channel, int32_t bank, int32_t program, bool same) override
    {
        changes.push_back({channel, bank, program, same});
    }
    void setGMMode(int32_t mode) override { modes.push_back(mode); }
    struct Change {
        int32_t channel, bank, program;
        bool same;
        // Lets a test compare a whole recorded change with EXPECT_EQ.
        bool operator==(const Change& o) const
        {
            return channel == o.channel && bank == o.bank && program == o.program && same == o.same;
        }
    };
    std::vector<Change> changes;
    std::vector<int32_t> modes;
};

class InstanceTest : public ::testing::Test {
protected:
    // The test parts have to be registered before a patch text naming them is loaded. The journal
    // is shared between tests and is emptied here, and the sample rate and block size must be in
    // info before prepare gets it.
    void SetUp() override
    {
        registerTestParts();
        journal().clear();
        info.setSampleRate(44100.0f);
        info.setMaxBlockSize(512);
        instance = std::make_unique<HookedInstance>(nullptr, &info);
        instance->prepare(&info);
    }
    // No length goes along with the bytes, so the message itself must show where it ends:
    // system-exclusive ones close with 0xF7, and the program changes below are padded to three
    // bytes.
    bool midi(std::vector<uint8_t> bytes) { return instance->midiEvent(bytes.data(), 0, true); }
    // Builds the string from the returned length and turns a null result into an empty string, so
    // a caller can search it without a check.
    std::string state()
    {
        int32_t length = 0;
        const auto* text = static_cast<const char*>(instance->getData(InstanceTag::State, &length));
        return text ? std::string(text, static_cast<size_t>(length)) : std::string();
    }
    bool setState(const std::string& text)
    {
        return instance->setData(InstanceTag::State, text.data(), static_cast<int32_t>(text.size()));
    }
    // Loading only creates the patch; the second call puts it on the instance's list. Refused text
    // gives null and nothing is listed. The pointer stays usable until an idle call releases the
    // patch after its removal.
    Z6Patch* addPatch(const std::string& body)
    {
        const std::string text = patchText(body);
        Z6Patch* p = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        if (p)
            instance->addPatch(p);
        return p;
    }
    // Moves the instance on by one block, with the same buffers as input and output. The sound is
    // thrown away; callers use it for what happens over time, such as fades and load measurement.
    void block(int32_t frames = 64)
    {
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        float* outs[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        instance->process(outs, outs, frames, &flags, 0);
    }

    // Declared before the instance, which is given its address, so that it is destroyed after it.
    // Changes made to it after prepare still count, as the offline test relies on.
    veskPlugin::vqStreamInfo info;
    std::unique_ptr<HookedInstance> instance;
};

} // namespace

// Passing true counts eight more parameters, 23 instead of 15. The last of them, index 22, is
// ViewGroupName8, and index 23 is past the end and gives null.
TEST_F(InstanceTest, FreshInstanceParameters)
{
    EXPECT_EQ(instance->getInstanceParameterCount(false), 15);
    EXPECT_EQ(instance->getInstanceParameterCount(true), 23);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterVolume), 0.5f);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterTranspose), 0.5f);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MaxPolyphony), 1.0f);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MaxCPUUsage), 1.0f);
    EXPECT_EQ(instance->voiceManager().effectiveLimit(), 1024);
    EXPECT_EQ(instance->smartKnobController(0), 91);
    EXPECT_EQ(instance->smartKnobController(5), 72);
    EXPECT_EQ(instance->keyswitchStartNote(false), 24);
    EXPECT_EQ(instance->keyswitchStartNote(true), 84);
    // Controller numbers are scaled by 119, so controller 91 reads as about 0.765.
    EXPECT_NEAR(instance->getInstanceParameter(InstanceParam::Knob1DefaultCC), 91.0f / 119.0f, 1e-6f);
    EXPECT_STREQ(instance->getInstanceParameterInfo(22)->name, "ViewGroupName8");
    EXPECT_EQ(instance->getInstanceParameterInfo(23), nullptr);
}

TEST_F(InstanceTest, OctaveDisplayNamesMiddleC)
{
    const struct {
        float value;
        int32_t octave;
    } cases[] = {{0.0f, 0}, {0.5f, 3}, {1.0f, 4}};
    for (const auto& c : cases) {
        instance->setInstanceParameter(InstanceParam::OctaveDisplay, c.value);
        EXPECT_EQ(noteDisplayOctave.load(), c.octave);
        EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::OctaveDisplay), c.value);
    }
    // The display octave is a global and outlives this instance, so it is put back to the middle
    // value for the tests that follow.
    instance->setInstanceParameter(InstanceParam::OctaveDisplay, 0.5f);
}

// The values must reach patches already listed and also be handed to those added afterwards, or a
// patch loaded late would play at a different volume.
TEST_F(InstanceTest, MasterValuesReachEveryPatch)
{
    Z6Patch* patch = addPatch("");
    ASSERT_NE(patch, nullptr);
    instance->setInstanceParameter(InstanceParam::MasterVolume, 0.25f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::MasterVolume), 0.25f);
    instance->setInstanceParameter(InstanceParam::BypassAllFX, 1.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::BypassAllFX), 1.0f);
    Z6Patch* later = addPatch("");
    EXPECT_FLOAT_EQ(later->getParameter(PatchParam::MasterVolume), 0.25f) << "new patches start with them";
}

TEST_F(InstanceTest, SystemExclusiveMasterSettings)
{
    Z6Patch* patch = addPatch(part("TestRecInst", "r"));
    // Universal real-time master volume, low seven bits first: 0x7F 0x7F is the full 14-bit value
    // 16383 and gives 1.0.
    EXPECT_TRUE(midi({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}));
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterVolume), 1.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(PatchParam::MasterVolume), 1.0f);
    // Coarse tuning is centred on 64 and spans 24 semitones each way, so the value is (m - 40) /
    // 48: 0x40 is 64 and gives 0.5, 0x28 is 40 and gives 0, 0x58 is 88 and gives 1. Bytes beyond
    // that range are clamped to its ends.
    const struct {
        uint8_t m;
        float value;
    } coarse[] = {{0x40, 0.5f}, {0x28, 0.0f}, {0x58, 1.0f}, {0x7F, 1.0f}, {0x00, 0.0f}};
    for (const auto& c : coarse) {
        EXPECT_TRUE(midi({0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, c.m, 0xF7}));
        EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterTranspose), c.value) << int(c.m);
    }
    // The high byte 0x20 makes 32 * 128 = 4096, a quarter of the 14-bit range.
    EXPECT_TRUE(midi({0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x20, 0xF7}));
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterFineTune), 0.25f);

    // Emptied here so that the check further down proves that the balance, General MIDI and clock
    // messages never got to the recording part.
    journal().midi.clear();
    EXPECT_TRUE(midi({0xF0, 0x7F, 0x7F, 0x04, 0x02, 0x10, 0x20, 0xF7})) << "balance: taken";
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterVolume), 1.0f);
    // General MIDI on, off and level 2 on arrive at the hook as modes 1, 0 and 2.
    EXPECT_TRUE(midi({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_TRUE(midi({0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}));
    EXPECT_TRUE(midi({0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}));
    EXPECT_EQ(instance->modes, (std::vector<int32_t>{1, 0, 2}));
    EXPECT_FALSE(midi({0xF8})) << "a timing clock reaches no patch";
    EXPECT_TRUE(journal().midi.empty());
    // Short or malformed messages are passed on as they are, never read past their end.
    EXPECT_TRUE(midi({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0xF7}));
    // 0x80 has its top bit set and so cannot be a data byte. The message must leave the volume as
    // it was.
    EXPECT_TRUE(midi({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x80, 0xF7}));
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterVolume), 1.0f);
    EXPECT_FALSE(instance->midiEvent(nullptr, 0, true));
}

// Bank select and program change are only noted when the MIDI arrives; the hook runs from idle.
// Status 0xB2 is channel 2 counted from zero, and the bank joins controllers 0 and 32 as 1 * 128 +
// 2 = 130.
TEST_F(InstanceTest, ProgramChangesAreDeliveredOnIdle)
{
    EXPECT_TRUE(midi({0xB2, 0, 1}));
    EXPECT_TRUE(midi({0xB2, 32, 2}));
    EXPECT_TRUE(midi({0xC2, 5, 0}));
    EXPECT_TRUE(instance->changes.empty()) << "nothing on the audio thread";
    instance->idle();
    ASSERT_EQ(instance->changes.size(), 1u);
    EXPECT_EQ(instance->changes[0], (HookedInstance::Change{2, 130, 5, false}));
    EXPECT_TRUE(midi({0xC2, 5, 0}));
    instance->idle();
    ASSERT_EQ(instance->changes.size(), 2u);
    // Repeating the same channel, bank and program still calls the hook, with the flag set to tell
    // it apart.
    EXPECT_TRUE(instance->changes[1].same);
    // The pending change was used up by the previous idle, so another one delivers nothing.
    instance->idle();
    EXPECT_EQ(instance->changes.size(), 2u);
}

TEST_F(InstanceTest, StateTextSavesFiveValuesAndReadsAnyCase)
{
    const std::string fresh = state();
    XmlTreePtr root(xmlParse(fresh.data(), static_cast<int64_t>(fresh.size())));
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->name, "Z6Instance");
    // The list is compared in document order, so the order of the elements and the four decimals
    // are part of what is checked. A fresh instance writes no view group names.
    std::vector<std::string> children;
    for (XmlNode* c = root->firstChild; c; c = c->nextSibling)
        children.push_back(std::string(c->name) + "=" + c->value);
    EXPECT_EQ(children,
              (std::vector<std::string>{"MasterVolume=0.5000", "MasterFineTune=0.5000", "MasterTranspose=0.5000",
                                        "MaxPolyphony=1.0000", "MaxCPUUsage=1.0000"}));

    // Names match without regard to case and an unknown element is skipped without failing the
    // rest.
    EXPECT_TRUE(setState("<z6instance><mastervolume>0.25</mastervolume><maxcpuusage/><Unknown>1</Unknown>"
                         "<viewgroupname2>Strings</viewgroupname2></z6instance>"));
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterVolume), 0.25f);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MaxCPUUsage), 1.0f) << "no text: the default";
    // View group names are indexed from zero, so index 1 belongs to ViewGroupName2.
    EXPECT_STREQ(instance->viewGroupName(1), "Strings");
    EXPECT_NE(state().find("<ViewGroupName2>Strings</ViewGroupName2>"), std::string::npos);

    EXPECT_TRUE(setState("<Other><MasterVolume>0.9</MasterVolume></Other>")) << "another root changes nothing";
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterVolume), 0.25f);
    // 1e999 overflows to infinity and is dropped, which keeps the earlier 0.25, while the finite
    // -3 is clamped to 0.
    EXPECT_TRUE(setState("<Z6Instance><MasterVolume>1e999</MasterVolume><MasterFineTune>-3</MasterFineTune>"
                         "</Z6Instance>"));
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterVolume), 0.25f) << "no infinite values";
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MasterFineTune), 0.0f);
    // False is kept for text that cannot be parsed; a well-formed tree with a foreign root still
    // returned true above.
    EXPECT_FALSE(setState("not xml"));
}

// The tag's data is two 32-bit integers: the first host channel of a pair and whether it is
// mapped. A known tag returns true even when its data is ignored, and an unknown one returns
// false.
TEST_F(InstanceTest, AuxDataTagsStayWithinTheBuses)
{
    int32_t pair[2] = {0, 1};
    EXPECT_TRUE(instance->setData(InstanceTag::AuxOutput, pair, 8));
    for (int32_t bus = 1; bus < Z6StreamManager::kBusCount; ++bus)
        EXPECT_FALSE(instance->streamManager().busMapped(bus)) << "a main channel maps no aux bus";
    pair[0] = 4; // the second pair after the two main channels
    EXPECT_TRUE(instance->setData(InstanceTag::AuxOutput, pair, 8));
    EXPECT_TRUE(instance->streamManager().busMapped(2));
    // The lowest value is written as a subtraction because 2147483648 does not fit an int literal.
    // Both extremes also test that the channel arithmetic stays in range.
    const int32_t absurd[3][2] = {{1000000, 1}, {2147483647, 1}, {-2147483647 - 1, 1}};
    for (const auto& a : absurd)
        EXPECT_TRUE(instance->setData(InstanceTag::AuxOutput, a, 8)) << "bounded, never past the buses";
    // Four bytes are half of the pair, so the length is wrong and the call has to cope without
    // reading the second integer.
    EXPECT_TRUE(instance->setData(InstanceTag::AuxOutput, pair, 4));
    const uint8_t on = 1;
    // Claims two bytes where one exists. The length must be checked before the flag is used, so
    // merging stays off.
    EXPECT_TRUE(instance->setData(InstanceTag::AuxMerge, &on, 2));
    EXPECT_FALSE(instance->streamManager().auxMerge());
    EXPECT_TRUE(instance->setData(InstanceTag::AuxMerge, &on, 1));
    EXPECT_TRUE(instance->streamManager().auxMerge());
    EXPECT_FALSE(instance->setData(vesk::fourCC("none"), &on, 1));
    // Starts at 7 so that the later zero shows the length is written even when the tag is unknown.
    int32_t n = 7;
    EXPECT_EQ(instance->getData(vesk::fourCC("none"), &n), nullptr);
    EXPECT_EQ(n, 0);
}

// Input and output share the same buffers, filled with 5, so silence appears only if process
// clears them itself.
TEST_F(InstanceTest, WithoutPatchesTheOutputIsCleared)
{
    std::vector<float> l(300, 5.0f), r(300, 5.0f);
    float* outs[2] = {l.data(), r.data()};
    uint32_t flags = 0;
    instance->process(outs, outs, 300, &flags, 0);
    for (float v : l)
        ASSERT_EQ(v, 0.0f);

    HookedInstance unprepared(nullptr, &info);
    std::fill(l.begin(), l.end(), 5.0f);
    unprepared.process(outs, outs, 300, &flags, 0);
    EXPECT_EQ(l[299], 0.0f) << "silence even before prepare";
}

// Removal takes two stages. A patch leaves the list during a block, at once for a or after its
// fade for b, and then waits as retired until idle destroys it, one per call.
TEST_F(InstanceTest, RemovedPatchesFadeAndAreReleasedOnePerIdle)
{
    Z6Patch* a = addPatch(part("TestConst", "a"));
    Z6Patch* b = addPatch(part("TestConst", "b"));
    block();
    EXPECT_EQ(instance->listedPatches().size(), 2u);
    ASSERT_TRUE(instance->removePatch(a, true));
    ASSERT_TRUE(instance->removePatch(b, false));
    EXPECT_FLOAT_EQ(b->getParameter(PatchParam::Disabled), 1.0f) << "a fading patch takes no more notes";
    block();
    EXPECT_EQ(instance->retiredPatchCount(), 1u) << "b keeps sounding";
    // Mutes the constant source so that b can fall silent. It is still alive here, as nothing is
    // released before idle.
    b->setPartParameterAt(0, kMuteCode, 1.0f);
    // Thirty blocks of 64 frames are 1920 frames, about 44 ms at 44.1 kHz, enough for the sound to
    // die away.
    for (int i = 0; i < 30; ++i)
        block();
    EXPECT_EQ(instance->retiredPatchCount(), 2u) << "b leaves once silent";
    const int alive = journal().alive;
    instance->idle();
    EXPECT_EQ(instance->retiredPatchCount(), 1u);
    // Each patch holds one part, so releasing one patch lowers the count of living parts by one.
    EXPECT_EQ(journal().alive, alive - 1);
    instance->idle();
    EXPECT_EQ(instance->retiredPatchCount(), 0u);
    EXPECT_TRUE(instance->listedPatches().empty());
    EXPECT_FALSE(instance->removePatch(a, true)) << "not listed any more";
}

// Pan and MIDI channel belong to the slot as the user sees it, so a replacement patch takes them
// over. Channels are stored in sixteenths: 5/16 reads back as channel 5.
TEST_F(InstanceTest, SetPatchCarriesSettingsAndNullFadesTheOldOneOut)
{
    const std::string text = patchText(part("TestConst", "a"));
    Z6Patch* first = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    instance->setPatch(0, first);
    first->setParameter(PatchParam::Pan, 0.25f);
    first->setParameter(PatchParam::MidiChannel, 5.0f / 16.0f);
    Z6Patch* second = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    instance->setPatch(0, second);
    EXPECT_FLOAT_EQ(second->getParameter(PatchParam::Pan), 0.25f);
    EXPECT_EQ(second->midiChannel(), 5);
    EXPECT_EQ(instance->getPatch(), second);
    instance->setPatch(0, nullptr);
    EXPECT_EQ(instance->getPatch(), nullptr);
    // Reading the old patch is still valid after it was replaced by null, because no idle call has
    // run that could release it.
    EXPECT_FLOAT_EQ(second->getParameter(PatchParam::Disabled), 1.0f);
}

TEST_F(InstanceTest, RefusedStateTextKeepsThePreviousPatch)
{
    const std::string good = patchText(part("TestConst", "a"));
    Z6Patch* patch = instance->loadPatchFromState(good.data(), static_cast<int32_t>(good.size()));
    instance->setPatch(0, patch);
    const int alive = journal().alive;
    // Cutting five characters leaves the last closing tag incomplete, so the text cannot be
    // parsed.
    const std::string broken = good.substr(0, good.size() - 5);
    EXPECT_EQ(instance->loadPatchFromState(broken.data(), static_cast<int32_t>(broken.size())), nullptr);
    EXPECT_NE(instance->lastPatchMessage().find("refused"), std::string::npos) << instance->lastPatchMessage();
    EXPECT_EQ(instance->getPatch(), patch);
    // An unchanged count shows that the failed load left no part behind.
    EXPECT_EQ(journal().alive, alive);
    EXPECT_EQ(instance->loadPatchFromFile("/no/such/file"), nullptr);
}

TEST_F(InstanceTest, PatchFilesAreReadThroughTheInstancesContentManager)
{
    const std::string text = patchText(part("TestConst", "a"));
    // A writable array is needed, because mkstemp replaces the six X characters with the name it
    // chose.
    char path[] = "/tmp/zuna_patch_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Z6Patch* patch = instance->loadPatchFromFile(path);
    ASSERT_NE(patch, nullptr) << instance->lastPatchMessage();
    instance->setPatch(0, patch);
    EXPECT_EQ(instance->getPatch(), patch);
    // The file's bytes are shared content now: a second load takes them from the manager.
    std::remove(path);
    Z6Patch* again = instance->loadPatchFromFile(path);
    ASSERT_NE(again, nullptr);
    instance->setPatch(0, again);
    // Once the idle sweeps have let the unused bytes go, the missing file is missing.
    for (int i = 0; i < 8; ++i)
        instance->idle();
    EXPECT_EQ(instance->loadPatchFromFile(path), nullptr);
}

// Muting follows the parameter change at once, with no block in between, and ends when the last
// solo is taken back.
TEST_F(InstanceTest, SoloOfOnePatchMutesTheOthers)
{
    Z6Patch* a = addPatch("");
    Z6Patch* b = addPatch("");
    a->setParameter(PatchParam::Solo, 1.0f);
    EXPECT_TRUE(instance->soloActive());
    EXPECT_FALSE(a->isMuted());
    EXPECT_TRUE(b->isMuted());
    a->setParameter(PatchParam::Solo, 0.0f);
    EXPECT_FALSE(b->isMuted());
}

TEST_F(InstanceTest, LoadGuardShedsVoicesWhenBlocksRunLong)
{
    // Static so that the lambda can use it without a capture. Each reading adds 1,000,000,000 ns,
    // while 64 frames at 44.1 kHz last only about 1.5 ms, so a block looks hugely overloaded.
    static int64_t now = 0;
    instance->loadGuard().setClock([]() { return now += 1000000000; }); // every block lasts a second
    PatchVoices voices(&instance->voiceManager());
    Z6VoiceUser user;
    user.bind(&voices);
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(user.allocateVoice(0, nullptr), nullptr);
    // A block's time is judged when the next one starts, so it takes two blocks before the limit
    // drops.
    block();
    block(); // judges the first block
    EXPECT_LT(instance->voiceManager().effectiveLimit(), 20);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(InstanceParam::MaxPolyphony), 0.0f)
        << "the limit in force, below the type's first step";
    EXPECT_NE(state().find("<MaxPolyphony>0.0000</MaxPolyphony>"), std::string::npos);
    // Null puts the normal clock back. Two more blocks are then needed for a short one to be
    // measured and judged.
    instance->loadGuard().setClock(nullptr);
    block();
    block();
    EXPECT_EQ(instance->voiceManager().cpuLimit(), 1024) << "lifted again when blocks are short";
    user.releaseAllVoices();
}

// Offline a block may take as long as it takes: a slow machine sheds no voice from a bounce.
TEST_F(InstanceTest, LoadGuardShedsNoVoiceOffline)
{
    static int64_t now = 0;
    instance->loadGuard().setClock([]() { return now += 1000000000; }); // every block lasts a second
    info.setOffline(true);
    PatchVoices voices(&instance->voiceManager());
    Z6VoiceUser user;
    user.bind(&voices);
    // As many voices as in the overload test above, so the offline setting is what makes the
    // difference.
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(user.allocateVoice(0, nullptr), nullptr);
    block();
    block();
    block();
    EXPECT_EQ(instance->voiceManager().cpuLimit(), 1024);
    info.setOffline(false);
    instance->loadGuard().setClock(nullptr);
    user.releaseAllVoices();
}

TEST_F(InstanceTest, OutputDoesNotDependOnHowTheHostSplitsBlocks)
{
    // Builds a new rig per block size, so that each render starts from the same state, and appends
    // the right channel to the left so that one comparison covers both.
    auto renderAt = [](int32_t block) {
        Rig rig(44100.0f, 1536);
        Z6Patch* patch = rig.load(patchText(part("TestTone", "tone")
                                            + part("TestSmooth", "lp", "", "<Level>0.3</Level>")
                                            + part("TestGain", "gain", "", "<Level>0.4</Level>")));
        EXPECT_NE(patch, nullptr);
        rig.midi({0x90, 57, 100});
        rig.midi({0x90, 64, 80});
        std::vector<float> left = rig.render(8192, block);
        left.insert(left.end(), rig.right.begin(), rig.right.end());
        return left;
    };
    // Blocks of 64 divide the 8192 frames evenly. The other sizes do not and end with a shorter
    // block, and 4000 is also larger than the 1536 the rig was set up with.
    const std::vector<float> reference = renderAt(64);
    double energy = 0.0;
    for (float v : reference)
        energy += static_cast<double>(v) * v;
    // Two silent renders would agree perfectly, so the reference must carry sound for the
    // comparison to mean something.
    ASSERT_GT(energy, 10.0) << "the chain makes sound";
    for (int32_t block : {333, 1536, 4000}) {
        const std::vector<float> other = renderAt(block);
        ASSERT_EQ(other.size(), reference.size());
        double worst = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(other[i]) - reference[i]));
        EXPECT_LT(worst, 1e-5) << "block size " << block;
    }
}
