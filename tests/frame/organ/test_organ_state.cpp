// The organ's state as hosts save and restore it, through its processor and controller: a
// state applies whole or is refused whole, values from outside are kept within their
// range, and what the host sends as notes reaches the organ as it meant it.
#include "frame/organ/OrganVstRig.h"

#include "frame/organ/FakingRouter.h"
#include "frame/organ/HidingInstanceAssignments.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/PresetTransfer.h"
#include "frame/router/Router.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "frame/vst3/HostStateStream.h"
#include "framework/FourCC.h"
#include "framework/Node.h"
#include "platform/vst3/strings.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace organrig;

constexpr int32 kRouterCount = 31;

// A state taken apart: its values, the MIDI assignments as records and the data blocks.
struct Assignment {
    int32_t slot = 0;
    QString path;
    int32_t parameter = 0, mode = 0;
    float minimum = 0.0f, maximum = 0.0f;
    int32_t hostIndex = -1; // as stored; not compared
    bool operator==(const Assignment& o) const
    {
        return slot == o.slot && path == o.path && parameter == o.parameter && mode == o.mode && minimum == o.minimum
               && maximum == o.maximum;
    }
};

struct Parsed {
    bool ok = false;
    std::vector<float> values;
    std::vector<Assignment> assignments;
    std::vector<veskVst::Bytes> dataBlocks;
};

Parsed parse(const std::vector<char>& bytes)
{
    Parsed p;
    auto stream = make<zunahost::MemoryStream>(bytes);
    veskVst::HostState state;
    if (!veskVst::readHostState(stream.get(), 1, state))
        return p;
    p.values = state.values;
    p.dataBlocks = state.dataBlocks;
    const QByteArray midi(state.midiChunk.data(), static_cast<int>(state.midiChunk.size()));
    QDataStreamQt43 in(midi);
    qint32 version = 0, compatibility = 0;
    QString product;
    QByteArray block, records;
    in >> version >> product >> compatibility >> block >> records;
    QDataStreamQt43 r(records);
    qint32 count = 0;
    if (!records.isEmpty())
        r >> count;
    for (qint32 i = 0; i < count; ++i) {
        Assignment a;
        qint32 slot = 0, parameter = 0, mode = 0, hostIndex = 0;
        r >> slot >> a.path >> parameter >> mode >> a.minimum >> a.maximum >> hostIndex;
        a.hostIndex = hostIndex;
        a.slot = slot;
        a.parameter = parameter;
        a.mode = mode;
        p.assignments.push_back(a);
    }
    p.ok = in.status() == QDataStream::Ok && r.status() == QDataStream::Ok;
    return p;
}

// How many records the two sets do not share, at most: a record left out counts one, a
// record changed (which may move it to another controller's place) counts one.
int recordsApart(const std::vector<Assignment>& a, const std::vector<Assignment>& b)
{
    std::vector<bool> used(b.size(), false);
    int extra = 0;
    for (const Assignment& x : a) {
        bool found = false;
        for (std::size_t j = 0; j < b.size() && !found; ++j)
            if (!used[j] && b[j] == x)
                used[j] = found = true;
        extra += !found;
    }
    int missing = 0;
    for (bool u : used)
        missing += !u;
    return std::max(extra, missing);
}

// Records the organ leaves out as it reads them (HidingInstanceAssignments): those stored
// with a preset router's placeholder host index that is not their parameter's own.
int hiddenRecords(OrganRig& rig, const std::vector<Assignment>& records)
{
    int hidden = 0;
    for (const Assignment& a : records) {
        if (!FakingRouter::isPlaceholder(a.hostIndex))
            continue;
        auto* dsp = dynamic_cast<veskPlugin::IDSPInterface*>(
            vesk::resolveNodePath(rig.plugin->dsp(), a.path.toStdString()));
        hidden += !dsp || rig.plugin->router()->routerIndexOfParameter(dsp, a.parameter) != a.hostIndex;
    }
    return hidden;
}

class OrganState : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.start(44100.0, 512)); }

    // A state unlike the organ's first: every value moved, the drawbar controllers narrowed,
    // one assignment dropped and one learned.
    void makeSecondState()
    {
        for (int32 i = 0; i < kRouterCount; ++i)
            rig.controller->setParamNormalized(static_cast<ParamID>(i), ((i * 3) % 7) / 6.0);
        HidingInstanceAssignments* assignments = rig.plugin->midiAssignments();
        veskPlugin::IDSPInterface* organ = rig.plugin->dsp()->organPart();
        for (int32 drawbar = 16; drawbar <= 24; ++drawbar)
            assignments->editFirst(organ, drawbar,
                                   [drawbar](CBrightfoldAssignment& a) { a.max = 0.1f * (drawbar - 15); });
        assignments->removeFirst(organ, 30);
    }

    OrganRig rig;
};

// The host state of parts, its data blocks replaced by blocks.
std::vector<char> hostStateOf(const veskVst::HostState& parts, const std::vector<veskVst::Bytes>& blocks)
{
    auto out = make<zunahost::MemoryStream>();
    veskVst::HostStateWriter writer(out.get());
    writer.int32(static_cast<int32_t>(parts.values.size()));
    for (float v : parts.values)
        writer.float32(v);
    for (const veskVst::Bytes* b : {&parts.instanceChunk, &parts.midiChunk, &parts.editorState})
        writer.block(b->data(), static_cast<int32_t>(b->size()));
    for (const veskVst::Bytes& b : blocks)
        writer.block(b.data(), static_cast<int32_t>(b.size()));
    return writer.ok() ? out->data : std::vector<char>();
}

// The state with its preset block (the one data block) replaced by block.
std::vector<char> withPresetBlock(const std::vector<char>& state, const std::string& block)
{
    auto in = make<zunahost::MemoryStream>(state);
    veskVst::HostState parts;
    if (!veskVst::readHostState(in.get(), 1, parts))
        return {};
    return hostStateOf(parts, {veskVst::Bytes(block.begin(), block.end())});
}

// Whatever preset text a state carries, what the organ then saves reads back to that same
// state: an empty text is no text, however many zeros stand for it.
TEST_F(OrganState, AStateSavedAfterAnyPresetTextReadsBackToItself)
{
    const std::vector<char> first = rig.processorState();
    const std::string cases[] = {std::string(),
                                 std::string(1, '\0'),
                                 std::string(2, '\0'),
                                 std::string("\0tail\0", 6),
                                 std::string("/Jazz/Bright\0", 13),
                                 std::string("/no terminator")};
    for (const std::string& block : cases) {
        SCOPED_TRACE(testing::PrintToString(block));
        const std::vector<char> state = withPresetBlock(first, block);
        ASSERT_FALSE(state.empty());
        ASSERT_EQ(rig.setProcessorState(state), kResultOk);
        const std::vector<char> saved = rig.processorState();
        ASSERT_EQ(rig.setProcessorState(saved), kResultOk);
        EXPECT_EQ(rig.processorState(), saved);
    }
}

// The state with the product name of its two envelopes replaced by product.
std::vector<char> writtenBy(const std::vector<char>& state, const QString& product)
{
    auto in = make<zunahost::MemoryStream>(state);
    veskVst::HostState parts;
    if (!veskVst::readHostState(in.get(), 1, parts))
        return {};
    auto rename = [&product](veskVst::Bytes& chunk, bool withAssignments) {
        QDataStreamQt43 from(QByteArray(chunk.data(), static_cast<int>(chunk.size())));
        qint32 version = 0, compatibility = 0, trailer = 0;
        QString name;
        QByteArray block, records;
        from >> version >> name >> compatibility >> block;
        if (withAssignments)
            from >> records;
        from >> trailer;
        QByteArray out;
        QDataStreamQt43 to(&out, QIODevice::WriteOnly);
        to << version << product << compatibility << block;
        if (withAssignments)
            to << records;
        to << trailer;
        chunk.assign(out.begin(), out.end());
        return from.status() == QDataStream::Ok;
    };
    if (!rename(parts.instanceChunk, false) || !rename(parts.midiChunk, true))
        return {};
    return hostStateOf(parts, parts.dataBlocks);
}

// The effect edition lists other host parameters under the same indices (its output level
// where the organ has a drawbar): its state, offered to the organ through the processor or
// the controller, is refused and the organ keeps every value and assignment it had.
TEST_F(OrganState, AStateOfTheEffectEditionIsRefusedWithNothingChanged)
{
    const std::vector<char> before = rig.processorState();
    makeSecondState();
    const std::vector<char> effects = writtenBy(rig.processorState(), QStringLiteral("ZunaFX"));
    ASSERT_FALSE(effects.empty());
    ASSERT_EQ(rig.setProcessorState(before), kResultOk);
    ASSERT_EQ(rig.processorState(), before);

    std::vector<std::string> logged;
    const platform::DebugSink previous = platform::setDebugSink(
        [&logged](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(rig.setProcessorState(effects), kResultFalse);
    EXPECT_EQ(rig.processorState(), before);
    EXPECT_EQ(rig.setControllerState(effects), kResultFalse);
    EXPECT_EQ(rig.processorState(), before);
    platform::setDebugSink(previous);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("ZunaFX") != std::string::npos;
    })) << "the refusal says why";

    // The same state under the organ's own name loads.
    EXPECT_EQ(rig.setProcessorState(writtenBy(effects, QStringLiteral("Zuna"))), kResultOk);
    EXPECT_NE(rig.processorState(), before);
}

TEST_F(OrganState, EveryBitFlipOfASavedStateIsRefusedWithNothingChangedOrAppliedWhole)
{
    const std::vector<char> first = rig.processorState();
    makeSecondState();
    const std::vector<char> second = rig.processorState();
    const Parsed a = parse(first);
    const Parsed b = parse(second);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_GT(b.assignments.size(), 20u) << "a real organ state, with its default controller map";
    ASSERT_NE(a.assignments, b.assignments);
    ASSERT_EQ(rig.setProcessorState(first), kResultOk);
    ASSERT_EQ(rig.processorState(), first);

    // Refusals are logged; this test wants only its own failures in its output.
    const platform::DebugSink previous = platform::setDebugSink([](const std::string&) {});
    int refused = 0, applied = 0, partial = 0;
    for (std::size_t bit = 0; bit < 8 * second.size(); ++bit) {
        std::vector<char> flipped = second;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        const tresult result = rig.setProcessorState(flipped);
        const std::vector<char> now = rig.processorState();
        if (result != kResultOk) {
            ++refused;
            if (now != first) {
                ++partial;
                ADD_FAILURE() << "bit " << bit << ": refused, yet the state changed";
            }
            continue;
        }
        ++applied;
        // Applied: the second state with at most the one flipped field of difference,
        // nothing of the first left over.
        const Parsed c = parse(now);
        // Host values 18 and 19 are the scanner's two again: counted at 0 and 1.
        int valuesApart = 0;
        for (std::size_t i = 0; i < b.values.size() && i < c.values.size(); ++i)
            if (i != 18 && i != 19)
                valuesApart += c.values[i] != b.values[i];
        const int recordsOff = recordsApart(c.assignments, b.assignments);
        // A record may change with its flipped field; none may go missing, unless the flip
        // gave it a host index the organ hides.
        const std::size_t hidden = static_cast<std::size_t>(hiddenRecords(rig, parse(flipped).assignments));
        const bool whole = c.ok && c.values.size() == b.values.size()
                           && c.assignments.size() + hidden == b.assignments.size() && valuesApart + recordsOff <= 1;
        if (!whole) {
            ++partial;
            ADD_FAILURE() << "bit " << bit << ": applied in part (" << valuesApart << " values and " << recordsOff
                          << " assignments apart from the saved state, " << c.assignments.size() << " of "
                          << b.assignments.size() << " assignments)";
        }
        ASSERT_EQ(rig.setProcessorState(first), kResultOk);
    }
    platform::setDebugSink(previous);
    RecordProperty("refused", refused);
    RecordProperty("applied", applied);
    EXPECT_EQ(partial, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(applied, 0);
}

// Every one-bit flip of the MIDI-assignment records in a saved state, restored through the
// processor and through the controller: refused whole with the assignments kept and the
// refusal logged, or taken with every record there (a flip may change one record's field,
// and a flip in a path that still names a module may move a record to it; only a host
// index the organ hides may take one out). A flip that turns "patch/Convolver/" into a path
// of no module once dropped that record silently.
class FlippedAssignments : public OrganState,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(FlippedAssignments, AreRefusedWholeAndLoggedOrTakenWithEveryRecord)
{
    const bool throughController = GetParam();
    makeSecondState();
    const std::vector<char> saved = throughController ? rig.controllerState() : rig.processorState();
    const Parsed b = parse(saved);
    ASSERT_TRUE(b.ok);
    HidingInstanceAssignments* assignments = rig.plugin->midiAssignments();
    const QByteArray records = assignments->toByteArray();
    const auto at = std::search(saved.begin(), saved.end(), records.begin(), records.end());
    ASSERT_NE(at, saved.end()) << "the state carries the records as the assignments write them";
    const auto first = static_cast<std::size_t>(at - saved.begin());
    const QByteArray before = records;

    std::vector<std::string> logged;
    platform::DebugSink previous = platform::setDebugSink(
        [&logged](const std::string& text) { logged.push_back(text); });
    int refused = 0, taken = 0, pathsRefused = 0;
    for (std::size_t bit = 8 * first; bit < 8 * (first + static_cast<std::size_t>(records.size())); ++bit) {
        std::vector<char> flipped = saved;
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        logged.clear();
        const tresult result = throughController ? rig.setControllerState(flipped) : rig.setProcessorState(flipped);
        if (result != kResultOk) {
            ++refused;
            EXPECT_EQ(assignments->toByteArray(), before) << "bit " << bit << ": refused, yet the assignments changed";
            const bool said = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
                return line.find("MIDI assignments refused") != std::string::npos;
            });
            EXPECT_TRUE(said) << "bit " << bit << ": refused without a word";
            pathsRefused += std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
                return line.find("no module of this instance") != std::string::npos;
            });
            continue;
        }
        ++taken;
        const Parsed c = parse(throughController ? rig.controllerState() : rig.processorState());
        ASSERT_TRUE(c.ok);
        const auto hidden = static_cast<std::size_t>(hiddenRecords(rig, parse(flipped).assignments));
        EXPECT_EQ(c.assignments.size() + hidden, b.assignments.size()) << "bit " << bit << ": a record went missing";
        EXPECT_LE(recordsApart(c.assignments, b.assignments), 1) << "bit " << bit;
        ASSERT_EQ(throughController ? rig.setControllerState(saved) : rig.setProcessorState(saved), kResultOk);
    }
    platform::setDebugSink(previous);
    RecordProperty("refused", refused);
    RecordProperty("taken", taken);
    EXPECT_GT(refused, 0);
    EXPECT_GT(pathsRefused, 0) << "flips in the paths name no module";
}

INSTANTIATE_TEST_SUITE_P(Sources, FlippedAssignments, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "ControllerState" : "ProcessorState");
                         });

// The state with host value index set to value (the float written as it stands).
std::vector<char> withValue(std::vector<char> state, int32 index, float value)
{
    std::memcpy(state.data() + 4 + 4 * index, &value, 4);
    return state;
}

float storedValue(const std::vector<char>& state, int32 index)
{
    float value = 0.0f;
    std::memcpy(&value, state.data() + 4 + 4 * index, 4);
    return value;
}

enum class Source { ProcessorState, ControllerState, PresetFile };

struct RangeCase {
    Source source;
    float value;
    float expected; // NaN: refused, the value as it was
};

class OutsideValues : public OrganState,
                      public ::testing::WithParamInterface<RangeCase> {};

TEST_P(OutsideValues, AreClampedWhereTheyEnterAndNeverStoredOrRendered)
{
    const RangeCase& c = GetParam();
    // The cabinet's output level (its module stored what it got: 1000 played at +14 dBFS)
    // and the amplifier's drive.
    constexpr int32 kOrganInput = 29;
    constexpr int32 kDrawbar = 21;
    const std::vector<char> saved = rig.processorState();
    const float inputBefore = rig.plugin->router()->getParameter(kOrganInput);
    const float drawbarBefore = rig.plugin->router()->getParameter(kDrawbar);
    bool taken = false;
    switch (c.source) {
    case Source::ProcessorState:
        taken = rig.setProcessorState(withValue(withValue(saved, kOrganInput, c.value), kDrawbar, c.value))
                == kResultOk;
        break;
    case Source::ControllerState:
        taken = rig.setControllerState(
                    withValue(withValue(rig.controllerState(), kOrganInput, c.value), kDrawbar, c.value))
                == kResultOk;
        break;
    case Source::PresetFile: {
        QTemporaryDir folder;
        veskRsqData content;
        int32_t length = 0;
        char* chunk = rig.plugin->getChunk(static_cast<uint32_t>(vesk::fourCC("chnk")), &length);
        content.chunks[veskRsq::Magic] = QByteArray(chunk, length);
        delete[] chunk;
        // The preset router keeps a placeholder at 20: its host indices from there are ours + 1.
        for (int32 i = 0; i < kRouterCount + 1; ++i)
            content.values.push_back(rig.plugin->fakingRouter()->getParameter(i));
        auto presetIndex = [](int32 host) { return static_cast<std::size_t>(host >= 20 ? host + 1 : host); };
        content.values[presetIndex(kOrganInput)] = c.value;
        content.values[presetIndex(kDrawbar)] = c.value;
        veskRsqWriter writer(veskRsq::InstrumentVersion);
        const QString file = folder.filePath("outside.rsq");
        ASSERT_TRUE(writer.writeFile(content, file));
        PresetTransfer presets(rig.plugin, rig.plugin->dsp(), rig.plugin->fakingRouter(), veskRsq::InstrumentVersion);
        taken = presets.load(file, "outside.rsq");
        ASSERT_TRUE(taken) << "a preset keeps the parameters whose values are not numbers";
        break;
    }
    }
    const bool refused = std::isnan(c.expected);
    if (c.source != Source::PresetFile) {
        EXPECT_EQ(taken, !refused);
    }
    const float input = rig.plugin->router()->getParameter(kOrganInput);
    const float drawbar = rig.plugin->router()->getParameter(kDrawbar);
    EXPECT_EQ(input, refused ? inputBefore : c.expected);
    EXPECT_EQ(drawbar, refused ? drawbarBefore : c.expected);
    // The module holds the value it plays with, and the next saved state holds it too.
    const std::vector<char> again = rig.processorState();
    EXPECT_EQ(storedValue(again, kOrganInput), input);
    EXPECT_EQ(storedValue(again, kDrawbar), drawbar);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutsideValues,
    ::testing::Values(RangeCase{Source::ProcessorState, 1e30f, 1.0f}, RangeCase{Source::ProcessorState, 1000.0f, 1.0f},
                      RangeCase{Source::ProcessorState, -5.0f, 0.0f},
                      RangeCase{Source::ProcessorState, std::numeric_limits<float>::infinity(), std::nanf("")},
                      RangeCase{Source::ProcessorState, std::nanf(""), std::nanf("")},
                      RangeCase{Source::ControllerState, 1e30f, 1.0f},
                      RangeCase{Source::ControllerState, 1000.0f, 1.0f},
                      RangeCase{Source::ControllerState, -5.0f, 0.0f},
                      RangeCase{Source::ControllerState, -std::numeric_limits<float>::infinity(), std::nanf("")},
                      RangeCase{Source::PresetFile, 1e30f, 1.0f}, RangeCase{Source::PresetFile, 1000.0f, 1.0f},
                      RangeCase{Source::PresetFile, -5.0f, 0.0f},
                      RangeCase{Source::PresetFile, std::nanf(""), std::nanf("")}));

TEST_F(OrganState, TheQuietestNoteOnsSoundLikeTheLoudest)
{
    // Hosts send velocity byte / 127; velocity 1 once arrived as 0, a release.
    for (int velocity : {1, 2, 64, 127}) {
        auto events = make<zunahost::EventList>();
        events->events.push_back(zunahost::noteEvent(true, 0, 0, 60, static_cast<float>(velocity) / 127.0f));
        const std::vector<float> out = rig.render(8192, 512, events.get());
        EXPECT_GT(rms(out, 2048), 1e-3) << "velocity " << velocity;
        auto off = make<zunahost::EventList>();
        off->events.push_back(zunahost::noteEvent(false, 0, 0, 60, 0.0f));
        rig.render(44100, 512, off.get());
    }
}

// A bounce as hosts run one: the organ idles for some blocks with the transport stopped (as
// many as the host happens to run), taking its settings as automation in one of them, then
// the transport starts with the notes.
std::vector<float> bounceAfterIdling(int32 idleBlocks, int32 settingsAt, int32 block, bool scannerAndFastRotors)
{
    OrganRig rig;
    EXPECT_TRUE(rig.start(48000.0, block));
    ProcessContext context{};
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid
                    | ProcessContext::kBarPositionValid;
    std::vector<float> left(static_cast<std::size_t>(block)), right(left.size());
    auto run = [&](IEventList* events, IParameterChanges* changes) {
        float* outs[2] = {left.data(), right.data()};
        AudioBusBuffers outputs{};
        outputs.numChannels = 2;
        outputs.channelBuffers32 = outs;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = block;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputEvents = events;
        data.inputParameterChanges = changes;
        data.processContext = &context;
        rig.processor->process(data);
    };
    auto settings = make<zunahost::ParameterChanges>();
    settings->add(1, 0, 0.4); // Scanner Mode
    settings->add(0, 0, scannerAndFastRotors ? 1.0 : 0.0);
    settings->add(23, 0, scannerAndFastRotors ? 1.0 : 0.1); // Speed
    for (int32 i = 0; i < idleBlocks; ++i)
        run(nullptr, i == settingsAt ? settings.get() : nullptr);
    context.state |= ProcessContext::kPlaying;
    auto chord = make<zunahost::EventList>();
    for (int16 key : {60, 64, 67})
        chord->events.push_back(zunahost::noteEvent(true, 0, 0, key, 100.0f / 127.0f));
    std::vector<float> rendered;
    for (int32 at = 0; at < 24000; at += block) {
        run(at == 0 ? chord.get() : nullptr, nullptr);
        rendered.insert(rendered.end(), left.begin(), left.end());
        rendered.insert(rendered.end(), right.begin(), right.end());
        context.projectTimeMusic += block * 2.0 / 48000.0;
    }
    return rendered;
}

TEST(OrganBounce, ARenderFromSilenceIsTheSameHoweverLongTheOrganIdledBefore)
{
    // The rotors turn while the organ idles, and a scanner switched on fades in while its
    // effect still runs; a host that does not activate the processor again before its
    // render (Ardour, when the block size stays) used to render them wherever they were.
    struct Case {
        int32 block;
        int32 idle, settingsAt;
        int32 otherIdle, otherSettingsAt;
    };
    const Case cases[] = {{64, 40, 0, 113, 0}, {64, 40, 0, 40, 30}, {1024, 5, 0, 6, 0}, {1024, 6, 0, 6, 3},
                          {4096, 5, 0, 6, 0},  {4096, 4, 0, 9, 1},  {8192, 5, 0, 6, 0}, {8192, 6, 0, 6, 1}};
    for (const Case& c : cases)
        for (bool scannerAndFast : {false, true}) {
            const std::vector<float> first = bounceAfterIdling(c.idle, c.settingsAt, c.block, scannerAndFast);
            const std::vector<float> later = bounceAfterIdling(c.otherIdle, c.otherSettingsAt, c.block, scannerAndFast);
            ASSERT_EQ(first.size(), later.size());
            EXPECT_GT(rms(first), 1e-3);
            float apart = 0.0f;
            for (std::size_t i = 0; i < first.size(); ++i)
                apart = std::max(apart, std::fabs(first[i] - later[i]));
            EXPECT_EQ(apart, 0.0f) << "block " << c.block << ", " << c.idle << " and " << c.otherIdle
                                   << " idle blocks, settings in block " << c.settingsAt << " and " << c.otherSettingsAt
                                   << (scannerAndFast ? ", scanner on, rotors fast" : "");
        }
}

} // namespace

// A host shows each parameter as the controller writes it, and a musician who types the
// shown text back keeps the setting: a stepped one on its step, a continuous one on a value
// that shows the same text (the drum/horn balance once read its "low:high" backwards).
TEST(OrganHostTexts, EveryHostParameterReadsWhatItShows)
{
    OrganRig rig;
    ASSERT_TRUE(rig.start());
    for (int32 i = 0; i < rig.controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        ASSERT_EQ(rig.controller->getParameterInfo(i, info), kResultOk);
        const std::string title = text16ToUtf8(info.title, 128);
        const int32 steps = info.stepCount;
        std::vector<double> values;
        for (int32 k = 0, n = steps > 0 && steps <= 256 ? steps : 20; k <= n; ++k)
            values.push_back(static_cast<double>(k) / n);
        for (double v : values) {
            String128 shown{};
            if (rig.controller->getParamStringByValue(info.id, v, shown) != kResultOk || !shown[0])
                continue; // no text: nothing to type
            ParamValue read = -1.0;
            const tresult taken = rig.controller->getParamValueByString(info.id, shown, read);
            if (info.flags & ParameterInfo::kIsProgramChange) {
                // The program list shows names and is picked from its list, not typed.
                EXPECT_EQ(taken, kResultFalse) << title;
                continue;
            }
            ASSERT_EQ(taken, kResultOk) << title << " refuses \"" << text16ToUtf8(shown, 128) << "\"";
            if (steps > 0) {
                EXPECT_EQ(std::lround(read * steps), std::lround(v * steps))
                    << title << ": \"" << text16ToUtf8(shown, 128) << "\"";
            } else {
                String128 again{};
                ASSERT_EQ(rig.controller->getParamStringByValue(info.id, read, again), kResultOk);
                EXPECT_EQ(text16ToUtf8(again, 128), text16ToUtf8(shown, 128)) << title << " at " << v;
            }
        }
    }
}
