// The organ part: its parameter table, its writes into the engine, MIDI and tuning into the
// engine, the block render with its DC blocker, program loading and its live texts.
#include "organ/voice/PlexoPart.h"

#include "tests/support/organ/OrganEngineSetUp.h"
#include "tests/support/organ/VortaDoubles.h"
#include "tests/support/organ/VortaOrganRig.h"
#include "engine/core/modules/NoteEvent.h"
#include "framework/StreamInfo.h"
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModIds.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace {

using doubles::FakeContent;
using namespace vorta::Plexo;
using vorta::modSlotId;
namespace DrawbarId = vorta::DrawbarId;
namespace EffectPartId = vorta::EffectPartId;
namespace Global = vorta::Global;
namespace ModSlotField = vorta::ModSlotField;

// The organ part's wheel drives modulation slot 0 of every part, its aftertouch slot 1.
constexpr int32_t kWheelDestination = modSlotId(0, ModSlotField::Destination);
constexpr int32_t kWheelAmount = modSlotId(0, ModSlotField::Amount);
constexpr int32_t kPressureDestination = modSlotId(1, ModSlotField::Destination);
constexpr int32_t kPressureAmount = modSlotId(1, ModSlotField::Amount);

// Each test gets its own part, built on a fake store of five drawbar items at 48 kHz with blocks
// of up to 256 samples. The constructor leaves it prepared and already rendered, so a test may go
// straight to writes, events or blocks.
class Plexo : public ::testing::Test {
protected:
    Plexo()
    {
        // The raw pointer is taken before the unique_ptr is moved into the part. From then on the
        // tests reach the store through it, so it is valid no longer than the part is.
        auto fake = std::make_unique<FakeContent>();
        store = fake.get();
        // Items 0 to 4 match the five tonewheel choices, so any Tonewheels setting finds its item
        // in the store.
        for (int32_t item = 0; item < 5; ++item)
            store->add(vorta::BankKind::Drawbar, 0, item, std::vector<uint8_t>(256, 1));
        stream.setSampleRate(48000.0f);
        stream.setMaxBlockSize(256);
        part = std::make_unique<PlexoPart>(nullptr, &stream, std::move(fake));
        rig::setUpOrganPart(*part);
        part->prepare(&stream);
        // A new insert effect renders its first silent block as a tail; let the scanner's
        // pass, so that every test starts from an engine at rest.
        std::vector<float> left(256, 0.0f), right(256, 0.0f);
        float* outs[2] = {left.data(), right.data()};
        // With no flag set the outputs are not cleared: what the first block leaves in the buffers
        // is what the second one starts from.
        uint32_t flags = 0;
        part->process(outs, outs, 256, &flags, 0);
        part->process(outs, outs, 256, &flags, 0);
    }
    VQVorta& engine() { return part->engine(); }
    // A block of no samples: the engine takes the writes waiting for it.
    void settle() { part->process(nullptr, nullptr, 0, nullptr, 0); }
    // Part 0 stands for the engine's globals, and 1 and 2 for the parameters of the drawbar and
    // effect parts. The tables below use the same numbering. The id is not checked against the
    // array it indexes.
    float engineValue(int32_t p, int32_t id) { return p == 0 ? engine().globals[id] : engine().part(p)->params[id]; }

    // The part keeps the pointer to this stream and reads the tempo from it later, so the stream
    // must outlive the part. Members are destroyed in reverse order of declaration, so it has to
    // stay declared above part.
    veskPlugin::vqStreamInfo stream;
    // Not owned here: the part was given the store.
    FakeContent* store = nullptr;
    std::unique_ptr<PlexoPart> part;
};

// ---------------------------------------------------------------------------------------
// Parameters into the engine

struct EngineWrite {
    int32_t part, id;
    float value;
};
// One host parameter may land in several engine places: MwWave sets both a shape and a sync, and a
// wheel destination goes to part 1 and part 2.
struct WriteCase {
    int32_t index;
    float value;
    std::vector<EngineWrite> writes;
};

// All rows run on the same part without a reset between them, so a row must name the full result
// of its own write. The part has to return the host value exactly, while the engine's value may
// differ by float rounding.
TEST_F(Plexo, ParameterWritesLandInTheEngine)
{
    // List parameters come in as choice / (count - 1) and leave as an engine code over its own
    // range. MwWave has twelve choices, so 10/11 is choice 10, which becomes shape code 6, stored
    // as 6/15, with sync 0.75. The destinations at 0, 0.25, 0.5, 0.75 and 1 become codes 1, 2, 3,
    // 5 and 6 of 15: the codes do not run on evenly, so they can't be computed from the choice by
    // adding one.
    const WriteCase cases[] = {
        {MwWave, 10.0f / 11.0f, {{0, Global::LfoBShape, 6.0f / 15.0f}, {0, Global::LfoBSync, 0.75f}}}, // S&H Sync
        {MwWave, 1.0f, {{0, Global::LfoBShape, 8.0f / 15.0f}, {0, Global::LfoBSync, 0.0f}}},           // Random
        {MwWave, 0.0f, {{0, Global::LfoBShape, 1.0f / 15.0f}, {0, Global::LfoBSync, 0.75f}}},          // Off
        {MwWave, 1.0f / 11.0f, {{0, Global::LfoBShape, 2.0f / 15.0f}, {0, Global::LfoBSync, 0.0f}}},   // Sine
        {MwWave, 4.0f / 11.0f, {{0, Global::LfoBShape, 3.0f / 15.0f}, {0, Global::LfoBSync, 0.75f}}},  // Tri Sync
        {Tonewheels, 1.0f, {{1, DrawbarId::ToneSet, 4.0f / 127.0f}}},                                  // Syn2
        {Tonewheels, 0.0f, {{1, DrawbarId::ToneSet, 0.0f}}},                                           // Dirty
        {Tonewheels, 0.5f, {{1, DrawbarId::ToneSet, 2.0f / 127.0f}}},                                  // New
        {MwDest,
         0.75f,
         {{1, kWheelDestination, 5.0f / 15.0f}, {2, kWheelDestination, 5.0f / 15.0f}}}, // Volume, every part
        {MwDest, 0.0f, {{1, kWheelDestination, 1.0f / 15.0f}}},                         // Pitch
        {MwDest, 1.0f, {{1, kWheelDestination, 6.0f / 15.0f}}},                         // Pan
        {AtDest, 0.5f, {{1, kPressureDestination, 3.0f / 15.0f}, {2, kPressureDestination, 3.0f / 15.0f}}}, // Filter
        {AtDest, 0.25f, {{1, kPressureDestination, 2.0f / 15.0f}}},                                         // Wave
        {MwDepth, 0.3f, {{1, kWheelAmount, 0.3f}, {2, kWheelAmount, 0.3f}}},
        {AtDepth, 0.7f, {{1, kPressureAmount, 0.7f}}},
        {Knob1, 0.2f, {{0, Global::Knob1, 0.2f}}},
        {Knob1 + 2, 0.3f, {{0, Global::Knob3, 0.3f}}},
        {Knob1 + 5, 0.4f, {{0, Global::Knob6, 0.4f}}},
        {Level, 0.5f, {{0, Global::Level, 0.5f}}},
        {Pan, 0.25f, {{0, Global::MasterPan, 0.25f}}},
        {Transpose, 0.75f, {{0, Global::Transpose, 0.75f}}},
        {FineTune, 0.6f, {{0, Global::FineTune, 0.6f}}},
        {MwRate, 0.33f, {{0, Global::LfoBRate, 0.33f}}},
        {Drawbar1, 0.0f, {{1, DrawbarId::Drawbar1, 0.0f}}},
        {Drawbar1 + 8, 0.5f, {{1, DrawbarId::Drawbar9, 0.5f}}},
        {PercSwitch, 1.0f, {{1, DrawbarId::PercussionOn, 1.0f}}},
        {PercHarmonic, 0.0f, {{1, DrawbarId::PercussionThird, 0.0f}}},
        {KeyClick, 0.2f, {{1, DrawbarId::ClickLevel, 0.2f}}},
        {KeyClickOff, 0.9f, {{1, DrawbarId::ReleaseClickLevel, 0.9f}}},
        {ScannerGrit, 0.4f, {{2, EffectPartId::ScannerGrit, 0.4f}}},
        {ScannerAmpMod, 0.6f, {{2, EffectPartId::ScannerAmpMod, 0.6f}}},
    };
    for (const WriteCase& c : cases) {
        part->setParameter(c.index, c.value);
        EXPECT_EQ(part->getParameter(c.index), c.value);
        // Without this empty block the write would still be waiting and the engine would show the
        // previous value.
        settle();
        for (const EngineWrite& w : c.writes)
            EXPECT_FLOAT_EQ(engineValue(w.part, w.id), w.value)
                << "parameter " << c.index << " = " << c.value << " -> (" << w.part << ", " << w.id << ")";
    }
}

TEST_F(Plexo, WritesAreStoredAtOnceAndReachTheEngineAtTheNextBlockOrEvent)
{
    // Any thread may write; only the thread that renders touches the engine, at its next
    // block or, before that, its next MIDI event (a key fixes some settings as it starts).
    struct Case {
        // The host's index and value first, then the place in the engine and the value expected
        // there.
        int32_t index;
        float value;
        int32_t part, id;
        float engineValue;
    };
    const Case cases[] = {{Drawbar1 + 3, 0.25f, 1, DrawbarId::Drawbar4, 0.25f},
                          {Level, 0.4f, 0, Global::Level, 0.4f},
                          {ScannerGrit, 0.8f, 2, EffectPartId::ScannerGrit, 0.8f}};
    for (const Case& c : cases) {
        // Read before the write, so that the check below can tell a waiting write from one already
        // taken.
        const float before = engineValue(c.part, c.id);
        std::thread ui([&] { part->setParameter(c.index, c.value); });
        // Joining before the checks gives them a fixed order: the write is complete, and no block
        // has run yet.
        ui.join();
        EXPECT_EQ(part->getParameter(c.index), c.value) << "stored at once";
        EXPECT_EQ(engineValue(c.part, c.id), before) << "the engine waits for the block";
        std::vector<float> l(32), r(32);
        float* outs[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        part->process(outs, outs, 32, &flags, 0);
        EXPECT_FLOAT_EQ(engineValue(c.part, c.id), c.engineValue);
    }
    // The second round writes half of each value, since repeating the first would leave the engine
    // unchanged and prove nothing: Level goes from 0.4 to 0.2. These three parameters reach the
    // engine unscaled, so the expected value halves too.
    for (const Case& c : cases) {
        std::thread ui([&] { part->setParameter(c.index, 0.5f * c.value); });
        ui.join();
        // Sustain pedal up, controller 64 with value 0: an event that starts no key but must still
        // make the part take its waiting writes first.
        const uint8_t sustain[3] = {0xB0, 64, 0};
        part->handleMidiEvent(sustain, 0, true);
        EXPECT_FLOAT_EQ(engineValue(c.part, c.id), 0.5f * c.engineValue) << "taken before the event";
    }
}

TEST_F(Plexo, TheTonewheelSetReachesTheDrawbarPartAsItsItem)
{
    // Five choices lie a quarter apart, so 1.0 is item 4 and 0.25 is item 1. The item reference
    // holds the plain number, while the ToneSet parameter holds the same number over 127.
    part->setParameter(Tonewheels, 1.0f); // Syn2
    settle();
    EXPECT_EQ(engine().part(1)->toneItemRef, 4);
    part->setParameter(Tonewheels, 0.25f); // Used
    settle();
    EXPECT_EQ(engine().part(1)->toneItemRef, 1);
}

// The new part is neither prepared nor rendered, and no settle() is called: the defaults have to
// be in the engine by the time the constructor returns, without waiting for a block.
TEST_F(Plexo, ConstructionHandsEveryPublicDefaultToTheEngine)
{
    FakeContent store2;
    veskPlugin::vqStreamInfo s;
    PlexoPart fresh(nullptr, &s, std::make_unique<FakeContent>());
    VQVorta& e = fresh.engine();
    EXPECT_FLOAT_EQ(e.globals[Global::Knob1], 0.6f);
    EXPECT_FLOAT_EQ(e.globals[Global::Knob6], 0.3f);
    EXPECT_FLOAT_EQ(e.globals[Global::Level], 0.707f);
    // A default need not lie exactly on a choice: 0.09 * 11 = 0.99, which goes to the nearest
    // choice, 1. Cutting off the fraction would give choice 0, Off, instead.
    EXPECT_FLOAT_EQ(e.globals[Global::LfoBShape], 2.0f / 15.0f) << "MW Wave 0.09 is Sine";
    EXPECT_FLOAT_EQ(e.globals[Global::LfoBRate], 0.71f);
    EXPECT_FLOAT_EQ(e.part(1)->params[DrawbarId::Drawbar1], 1.0f);
    EXPECT_FLOAT_EQ(e.part(1)->params[DrawbarId::Drawbar5], 1.0f);
    EXPECT_FLOAT_EQ(e.part(1)->params[DrawbarId::Drawbar6], 0.0f);
    // The same rounding: 0.16 * 4 = 0.64 goes to choice 1.
    EXPECT_FLOAT_EQ(e.part(1)->params[DrawbarId::ToneSet], 1.0f / 127.0f) << "Tonewheels 0.16 is Used";
    EXPECT_FLOAT_EQ(e.part(2)->params[EffectPartId::ScannerAmpMod], 0.5f);
    EXPECT_EQ(fresh.programLoadCount(), 0) << "the hidden parameters are not applied";
    // The argument says whether hidden parameters are counted. There are two of them, which makes
    // 36 the last valid index and 37 the first one past the table.
    EXPECT_EQ(fresh.getParameterCount(false), 35);
    EXPECT_EQ(fresh.getParameterCount(true), 37);
}

TEST_F(Plexo, AbsurdIndexesAndValuesNeverEscapeTheirRanges)
{
    // Indexes below zero and past the end must be ignored rather than used to reach into the
    // table; 37 is the nearest one beyond it.
    for (int32_t index : {-1, 37, 1000, std::numeric_limits<int32_t>::min()})
        part->setParameter(index, 0.5f);
    // NaN needs its own handling, because every ordered comparison with it is false and a clamp
    // written as plain comparisons can let it through.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), -1e30f, 1e30f,
                            std::numeric_limits<float>::infinity(),  -0.0f,  2.0f};
    for (int32_t index = 0; index < vorta::kPlexoParameterCount; ++index)
        for (float v : values) {
            part->setParameter(index, v);
            const float stored = part->getParameter(index);
            // Written as one condition that must hold, so that a stored NaN fails it as well.
            EXPECT_TRUE(stored >= 0.0f && stored <= 1.0f) << index;
        }
    for (int32_t id = 0; id < vorta::kWritableGlobals; ++id)
        EXPECT_TRUE(engine().globals[id] >= 0.0f && engine().globals[id] <= 1.0f) << id;
    for (int32_t p = 1; p <= 2; ++p)
        for (int32_t id = 0; id < 256; ++id)
            EXPECT_TRUE(engine().part(p)->params[id] >= 0.0f && engine().part(p)->params[id] <= 1.0f);
    // Callers get a null pointer for an index outside the table and have to check for it.
    EXPECT_EQ(part->getParameterInfo(-1), nullptr);
    EXPECT_EQ(part->getParameterInfo(37), nullptr);
}

// ---------------------------------------------------------------------------------------
// MIDI

// A patch event in a record of the longest event's size.
struct Event {
    // Zero-filled, so that the bytes a shorter event does not set have a known value when the
    // whole record is read.
    uint8_t bytes[sizeof(Vesk::Z6::Z6NoteEvent)] = {};
};
Event plain(uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0)
{
    Event e;
    e.bytes[0] = status;
    e.bytes[1] = data1;
    e.bytes[2] = data2;
    return e;
}
// Sets the bend alone and leaves the status and both ranges as the event's constructor gives them.
// The copy goes through memcpy because the record is a plain byte array.
Event bendEvent(float b)
{
    Vesk::Z6::Z6PitchEvent p;
    p.bend = b;
    Event e;
    std::memcpy(e.bytes, &p, sizeof p);
    return e;
}
Event noteEvent(uint8_t key, uint8_t velocity)
{
    Vesk::Z6::Z6NoteEvent n = Vesk::Z6::Z6NoteEvent::noteOn(key, velocity);
    Event e;
    std::memcpy(e.bytes, n.bytes(), sizeof n);
    return e;
}

// engineMessage is static, so no part is built. It turns one patch event into a four-byte message,
// or returns false for an event that the engine is not to receive this way.
TEST(PlexoMidi, PatchEventsBecomeEngineMessages)
{
    struct Case {
        Event event;
        bool sent;
        uint8_t message[4];
    };
    // Data bytes must fit seven bits: key 200 becomes 200 & 0x7F = 72, and velocity 255 becomes
    // 127. Bend is a 14-bit number with its low byte first: 0x00 0x40 is 64 * 128 = 8192, the
    // centre, and 0x7F 0x7F is 16383, the top. A bend beyond 1 is held at the top and NaN gives
    // the centre. Of the controllers here 1, 11, 64 and 123 go through, while 6, 7 and 100 do not,
    // and neither does a program change.
    const Case cases[] = {
        {noteEvent(60, 100), true, {0x90, 60, 100, 0}},
        {noteEvent(200, 255), true, {0x90, 200 & 0x7F, 0x7F, 0}},
        {bendEvent(1.0f), true, {0xE0, 0x7F, 0x7F, 0}},
        {bendEvent(-1.0f), true, {0xE0, 0x00, 0x00, 0}},
        {bendEvent(0.0f), true, {0xE0, 0x00, 0x40, 0}},
        {bendEvent(7.0f), true, {0xE0, 0x7F, 0x7F, 0}},
        {bendEvent(std::numeric_limits<float>::quiet_NaN()), true, {0xE0, 0x00, 0x40, 0}},
        {plain(0xB0, 1, 64), true, {0xB0, 1, 64, 0}},
        {plain(0xB0, 11, 90), true, {0xB0, 11, 90, 0}},
        {plain(0xB0, 64, 127), true, {0xB0, 64, 127, 0}},
        {plain(0xB0, 123, 0), true, {0xB0, 123, 0, 0}},
        {plain(0xB0, 7, 100), false, {}},
        {plain(0xB0, 6, 2), false, {}},
        {plain(0xB0, 100, 0), false, {}},
        {plain(0xC0, 5, 0), false, {}},
        {plain(0x80, 60, 0), true, {0x80, 60, 0, 0}},
        {plain(0xD0, 99, 0), true, {0xD0, 99, 0, 0}},
        {plain(0xFE, 0x55, 0x55), true, {0xFE, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The filler shows any byte the conversion leaves unwritten, including the fourth, which
        // must be 0 in each message sent.
        uint8_t message[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        ASSERT_EQ(PlexoPart::engineMessage(c.event.bytes, message), c.sent) << std::hex << int(c.event.bytes[0]);
        // For a refused event the content of message is left open, so callers must go by the
        // return value.
        if (c.sent) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(message[i], c.message[i]) << std::hex << int(c.event.bytes[0]) << " byte " << i;
        }
    }
}

// The patch's pitch event carries the bend ranges that registered parameter 0 sets in the
// patch: the engine bends by them, ranges above 12 within its code of 24 semitones.
TEST_F(Plexo, PitchEventsBendByTheRangesTheyCarry)
{
    struct Case {
        uint8_t up, down;
        float bend, semitones;
        int32_t upCode, downCode;
    };
    // The sign of the bend picks the range: 19 up and 2 down at -0.5 gives -0.5 * 2 = -1 semitone.
    // Codes 0 to 12 are the semitones themselves, and anything above takes code 15, which means
    // 24. A range of 13 therefore has to be scaled within 24: 0.5 * 13/24 of the full 24 is 6.5
    // semitones. Ranges of 200 and 255 are held at 24.
    const Case cases[] = {
        {2, 2, 1.0f, 2.0f, 2, 2},        {24, 24, 1.0f, 24.0f, 15, 15}, {24, 24, -1.0f, -24.0f, 15, 15},
        {7, 12, 1.0f, 7.0f, 7, 12},      {7, 12, -1.0f, -12.0f, 7, 12}, {19, 2, 1.0f, 19.0f, 15, 2},
        {19, 2, -0.5f, -1.0f, 15, 2},    {13, 13, 0.5f, 6.5f, 15, 15},  {0, 0, 1.0f, 0.0f, 0, 0},
        {200, 255, 1.0f, 24.0f, 15, 15}, {2, 2, 0.0f, 0.0f, 2, 2},
    };
    for (const Case& c : cases) {
        Vesk::Z6::Z6PitchEvent p;
        p.bendRangeUp = c.up;
        p.bendRangeDown = c.down;
        p.bend = c.bend;
        EXPECT_TRUE(part->handleMidiEvent(reinterpret_cast<const uint8_t*>(&p), 0, false));
        SCOPED_TRACE(::testing::Message() << int(c.up) << "/" << int(c.down) << " bend " << c.bend);
        // The tolerance is wider than one step of a 14-bit bend at 24 semitones, which is 24 /
        // 8192 or about 0.003.
        EXPECT_NEAR(engine().bendSemitones, c.semitones, 0.01f);
        EXPECT_EQ(engine().bendUpRange, c.upCode);
        EXPECT_EQ(engine().bendDownRange, c.downCode);
    }
}

TEST_F(Plexo, DataEntryAfterRpnZeroSetsBothBendRanges)
{
    auto cc = [this](uint8_t controller, uint8_t value) {
        const uint8_t m[3] = {0xB0, controller, value};
        EXPECT_TRUE(part->handleMidiEvent(m, 0, true));
    };
    // Controllers 101 and 100 select the high and low half of a registered parameter number; 0 and
    // 0 is the pitch bend range. The selection holds until it is changed, so the loop below sends
    // data entry alone.
    cc(101, 0);
    cc(100, 0);
    // Data entry treats large ranges differently from the pitch event: 24 itself takes code 15,
    // but 20 and 127 are held at 12, where a pitch event with a range of 19 takes code 15.
    struct Case {
        uint8_t value;
        int32_t code;
    } cases[] = {{24, 15}, {20, 12}, {5, 5}, {12, 12}, {0, 0}, {127, 12}};
    for (const Case& c : cases) {
        cc(6, c.value);
        EXPECT_FLOAT_EQ(engine().globals[Global::BendUpRange], static_cast<float>(c.code) / 15.0f) << int(c.value);
        EXPECT_FLOAT_EQ(engine().globals[Global::BendDownRange], static_cast<float>(c.code) / 15.0f) << int(c.value);
        EXPECT_EQ(engine().bendUpRange, c.code);
    }
    // After any other RPN data entry does nothing.
    cc(100, 1);
    // Had this been taken, the code would be 15. The 12 expected below is what the last row, 127,
    // left behind.
    cc(6, 24);
    EXPECT_FLOAT_EQ(engine().globals[Global::BendUpRange], 12.0f / 15.0f);
}

// Builds a real-time scale/octave tuning message: an eight-byte head, the values, and the closing
// 0xF7. The last head byte is a bit mask of channels, so 1 is channel 1 and 2 is channel 2.
std::vector<uint8_t> tuningMessage(uint8_t form, uint8_t channels, const std::vector<uint8_t>& values)
{
    std::vector<uint8_t> m(8 + values.size() + 1);
    const uint8_t head[8] = {0xF0, 0x7F, 0x7F, 0x08, form, 0x00, 0x00, channels};
    std::memcpy(m.data(), head, sizeof head);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(m.data() + 8, values.data(), values.size());
    m.back() = 0xF7;
    return m;
}

TEST_F(Plexo, TuningMessagesSetThePitchClassesOfChannelOne)
{
    // Form 08 uses one byte per pitch class, in cents around 64: 84 is +20 and 34 is -30.
    std::vector<uint8_t> bytes(12, 64);
    bytes[1] = 64 + 20;
    bytes[11] = 64 - 30;
    part->handleMidiEvent(tuningMessage(8, 1, bytes).data(), 0, true);
    EXPECT_FLOAT_EQ(part->tuningCents()[1], 20.0f);
    EXPECT_FLOAT_EQ(part->tuningCents()[11], -30.0f);
    // Key 61 is pitch class 61 % 12 = 1, so it takes the +20 set above.
    EXPECT_FLOAT_EQ(engine().keyTuningCents(61, nullptr), 20.0f);

    // Form 09: two bytes each; 0x40 0x00 is 0 cents, 0x7F 0x7F +99.99.
    std::vector<uint8_t> pairs;
    // Each pair is a 14-bit number, high byte first, centred on 8192: 0x7F 0x7F is 16383, and
    // (16383 - 8192) / 8192 * 100 is about 99.99 cents.
    for (int i = 0; i < 12; ++i) {
        pairs.push_back(i == 3 ? 0x7F : 0x40);
        pairs.push_back(i == 3 ? 0x7F : 0x00);
    }
    part->handleMidiEvent(tuningMessage(9, 1, pairs).data(), 0, true);
    EXPECT_NEAR(part->tuningCents()[3], 99.99f, 0.01f);
    // A message sets all twelve classes, so the +20 from the first one is gone rather than kept
    // beside the new values.
    EXPECT_EQ(part->tuningCents()[1], 0.0f);

    // Not for channel 1: nothing changes.
    part->handleMidiEvent(tuningMessage(8, 2, std::vector<uint8_t>(12, 70)).data(), 0, true);
    // Had the message been taken, its 70 would have put 6 cents here.
    EXPECT_NEAR(part->tuningCents()[3], 99.99f, 0.01f);
}

// The part is given no length, so the closing 0xF7 is the one sign of where a message ends.
// Reading the number of values its form calls for, without watching for that byte, would run past
// the buffer.
TEST_F(Plexo, MalformedTuningMessagesAreReadNoFurtherThanTheirEnd)
{
    const std::vector<uint8_t> cut[] = {
        {0xF0, 0xF7},
        {0xF0, 0x7F, 0xF7},
        {0xF0, 0x7F, 0x7F, 0x08, 0x08, 0x00, 0x00, 0x01, 0x50, 0x50, 0xF7},       // 2 of 12 values
        {0xF0, 0x7F, 0x7F, 0x08, 0x09, 0x00, 0x00, 0x01, 0x50, 0x50, 0x50, 0xF7}, // 3 of 24 bytes
        {0xF0, 0x7E, 0x7F, 0x08, 0x08, 0xF7},
        {0xF0, 0x7F, 0x7F, 0x08, 0x07, 0xF7},
    };
    for (const auto& m : cut) {
        // Exactly the message's bytes on the heap, so that a read past its end is caught.
        auto* exact = new uint8_t[m.size()];
        std::memcpy(exact, m.data(), m.size());
        EXPECT_TRUE(part->handleMidiEvent(exact, 0, true));
        delete[] exact;
        // A cut message must change nothing, not even the classes whose values did arrive: 0x50 is
        // 80, which would show as +16 cents.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(part->tuningCents()[i], 0.0f);
    }
}

TEST_F(Plexo, NotesWakeTheEngine)
{
    // Put to sleep by hand, so that the note has something to wake.
    engine().engineSilent = 1;
    const Vesk::Z6::Z6NoteEvent note = Vesk::Z6::Z6NoteEvent::noteOn(60, 100);
    const int32_t events = engine().eventCounter;
    part->handleMidiEvent(note.bytes(), 0, true);
    EXPECT_EQ(engine().engineSilent, 0);
    EXPECT_GT(engine().eventCounter, events);
}

// ---------------------------------------------------------------------------------------
// Rendering

TEST_F(Plexo, AConstantThroughTheDcBlockerDecaysGeometrically)
{
    constexpr int32_t n = 200;
    std::vector<float> left(n, 0.5f), right(n, 0.5f);
    float* outs[2] = {left.data(), right.data()};
    // The caller's claim that its outputs are silent is wrong here on purpose: the buffers hold
    // 0.5, and the blocker must still process them.
    uint32_t flags = veskPlugin::ProcessFlag::OutputSilent;
    part->process(outs, outs, n, &flags, 0);
    const double c = 250.0 / 48000.0;
    EXPECT_FLOAT_EQ(part->dcCoefficient(), 250.0f / 48000.0f);
    // The first sample passes unchanged because the blocker starts at rest, and each later one
    // keeps 1 - c of the one before. With c = 0.0052, sample 185 is 0.5 * 0.9948^185, about 0.19.
    for (int i = 0; i < n; i += 37) {
        EXPECT_NEAR(left[i], 0.5 * std::pow(1.0 - c, i), 1e-5) << i;
        EXPECT_NEAR(right[i], 0.5 * std::pow(1.0 - c, i), 1e-5) << i;
    }
    EXPECT_TRUE(flags & veskPlugin::ProcessFlag::OutputSilent) << "a silent engine leaves the flag";
    // The state carries over into the next block.
    std::vector<float> more(10, 0.5f);
    // One array serves as both channels, five samples each.
    float* outs2[2] = {more.data(), more.data() + 5};
    part->process(outs2, outs2, 5, &flags, 0);
    // The exponent goes on from n: about 0.176. A blocker that started afresh with each block
    // would give 0.5 again.
    EXPECT_NEAR(more[0], 0.5 * std::pow(1.0 - c, n), 1e-5);
}

TEST_F(Plexo, TheBlockersTailRunsThroughClearedSilentBlocksUntilItRests)
{
    // A constant charges the blocker; cleared blocks of 32 and 17 while the engine sleeps then
    // carry its tail, as the reference blocker gives it on zeros, down to rest and exact zeros.
    std::vector<float> left(200, 0.5f), right(200, -0.25f);
    float* outs[2] = {left.data(), right.data()};
    uint32_t flags = 0;
    part->process(outs, outs, 200, &flags, 0);
    // The reference starts from the part's own state and then runs beside it, so any difference
    // found later comes from the silent blocks alone.
    float state[2] = {part->dcState(0), part->dcState(1)};
    ASSERT_NE(state[0], 0.0f);
    ASSERT_NE(state[1], 0.0f);
    const float c = part->dcCoefficient();
    int32_t frames = 0;
    // The tail keeps about 0.9948 of itself per sample. After 8000 samples less than 1e-18 of it
    // is left, so it has passed the 1e-8 limit well before the loop ends.
    for (int32_t block = 0; frames < 8000; ++block) {
        const int32_t n = block % 2 ? 17 : 32;
        // The 0.75 must be cleared away before the blocker runs, which is why the reference starts
        // from zeros.
        std::vector<float> l(n, 0.75f), r(n, 0.75f), refL(n, 0.0f), refR(n, 0.0f);
        float* blockOuts[2] = {l.data(), r.data()};
        // Set again for each block, since process receives the flags by pointer and may change
        // them.
        flags = veskPlugin::ProcessFlag::ClearOutputs;
        part->process(blockOuts, blockOuts, n, &flags, 0);
        vorta::stereoDcBlockScalar(refL.data(), refR.data(), n, c, state);
        // Tiny states drop to zero once per block, after its last sample. Doing so per sample, or
        // not at all, would break the exact comparisons below and, in the latter case, keep the
        // tail from ending in true zeros.
        for (float& s : state)
            s = std::fabs(s) < 1e-8f ? 0.0f : s;
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(l[i], refL[i]) << frames + i;
            ASSERT_EQ(r[i], refR[i]) << frames + i;
        }
        ASSERT_EQ(part->dcState(0), state[0]) << frames;
        ASSERT_EQ(part->dcState(1), state[1]) << frames;
        frames += n;
    }
    EXPECT_EQ(state[0], 0.0f) << "the tail comes to rest";
    EXPECT_EQ(state[1], 0.0f);
    // At rest, a block the host hands with its own samples in it is still blocked.
    std::vector<float> held(32, 0.5f);
    float* heldOuts[2] = {held.data(), held.data() + 16};
    flags = 0;
    part->process(heldOuts, heldOuts, 16, &flags, 0);
    // With the state back at exactly zero nothing is subtracted from the first sample; from the
    // second on the constant begins to decay.
    EXPECT_EQ(held[0], 0.5f);
    EXPECT_LT(held[15], 0.5f);
    EXPECT_GT(part->dcState(0), 0.0f);
}

TEST_F(Plexo, ClearingFlagAndOffsetsAreHonoured)
{
    std::vector<float> left(64, 0.25f), right(64, 0.25f);
    float* outs[2] = {left.data(), right.data()};
    uint32_t flags = veskPlugin::ProcessFlag::ClearOutputs;
    // An offset of 16 with 32 samples covers 16 to 47, so the samples on either side must keep
    // their 0.25.
    part->process(outs, outs, 32, &flags, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(left[i], 0.25f) << "before the offset";
    for (int i = 16; i < 48; ++i)
        EXPECT_EQ(left[i], 0.0f) << i;
    for (int i = 48; i < 64; ++i)
        EXPECT_EQ(right[i], 0.25f) << "after the block";
    // Blocks beyond the prepared size, empty or absurd calls.
    std::vector<float> big(5000, 0.0f);
    float* bigOuts[2] = {big.data(), big.data() + 2500};
    part->process(bigOuts, bigOuts, 2500, &flags, 0);
    part->process(nullptr, nullptr, 64, &flags, 0);
    part->process(outs, outs, -5, &flags, 0);
    part->process(outs, outs, 0, nullptr, 0);
}

// A part whose drawbar items are tonewheel sets, prepared at 44.1 kHz and then again at rate,
// playing a chord from the first sample for frames in host blocks of block: each block's
// outputs hold fill before the call, which asks for them to be cleared or not.
std::array<std::vector<float>, 2> playChord(int32_t block, float fill, bool clear, int32_t frames, float rate)
{
    veskPlugin::vqStreamInfo stream;
    // The first rate differs from all those the tests ask for, so a coefficient or table left over
    // from the first prepare would show in the sound.
    stream.setSampleRate(44100.0f);
    stream.setMaxBlockSize(256);
    auto fake = std::make_unique<FakeContent>();
    for (int32_t item = 0; item < 5; ++item)
        fake->add(vorta::BankKind::Drawbar, 0, item, rig::makeDrawbarItem());
    PlexoPart part(nullptr, &stream, std::move(fake));
    rig::setUpOrganPart(part);
    part.prepare(&stream);
    stream.setSampleRate(rate);
    part.prepare(&stream);
    // The notes are given before the first block, so they sound from sample 0 and every run starts
    // alike whatever its block size.
    for (int32_t key : {48, 55, 60, 64, 67, 72, 76, 79, 84, 88}) {
        const Vesk::Z6::Z6NoteEvent note = Vesk::Z6::Z6NoteEvent::noteOn(key, 100);
        part.handleMidiEvent(note.bytes(), 0, true);
    }
    std::array<std::vector<float>, 2> out{std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<float> left(block), right(block);
    for (int32_t at = 0; at < frames; at += block) {
        // The last block may be shorter: 4800 samples in blocks of 17 leave 6 for it.
        const int32_t n = std::min(block, frames - at);
        // Filled again before each block, because process has overwritten the buffers with the
        // previous block's sound.
        std::fill(left.begin(), left.end(), fill);
        std::fill(right.begin(), right.end(), fill);
        float* outs[2] = {left.data(), right.data()};
        uint32_t flags = clear ? veskPlugin::ProcessFlag::ClearOutputs : 0u;
        part.process(outs, outs, n, &flags, 0);
        std::copy_n(left.begin(), n, out[0].begin() + at);
        std::copy_n(right.begin(), n, out[1].begin() + at);
    }
    return out;
}

TEST(PlexoSounding, TheOutputsAreClearedOrAddedToAndTheSumBlockedAtAnyHostBlock)
{
    // The blocker is linear: what the outputs held adds its own decaying response to the
    // chord's, at the rate the part was last prepared for, and a cleared output is the chord's
    // alone.
    constexpr int32_t frames = 4800;
    // The three runs compared share a block size and a rate. Chords rendered at different block
    // sizes are not compared with one another.
    for (const auto& [block, rate] : {std::pair{32, 48000.0f}, {17, 48000.0f}, {256, 48000.0f}, {32, 96000.0f}}) {
        const double c = 250.0 / rate;
        // Adding to outputs that hold zero gives the chord alone, which is the reference for the
        // other two runs.
        const auto chord = playChord(block, 0.0f, false, frames, rate);
        const auto cleared = playChord(block, 0.75f, true, frames, rate);
        const auto added = playChord(block, 0.25f, false, frames, rate);
        double peak = 0.0, clearedApart = 0.0, addedApart = 0.0;
        for (int32_t ch = 0; ch < 2; ++ch)
            for (int32_t i = 0; i < frames; ++i) {
                const double x = chord[ch][i];
                peak = std::max(peak, std::fabs(x));
                clearedApart = std::max(clearedApart, std::fabs(cleared[ch][i] - x));
                // Every block's 0.25 makes a constant 0.25 into the blocker.
                addedApart = std::max(addedApart, std::fabs(added[ch][i] - x - 0.25 * std::pow(1.0 - c, i)));
            }
        // Without this check an engine that renders nothing would pass both comparisons below.
        EXPECT_GT(peak, 0.01) << block << " " << rate << ": the chord sounds";
        EXPECT_LT(clearedApart, 1e-6) << block << " " << rate;
        EXPECT_LT(addedApart, 1e-4) << block << " " << rate;
    }
}

TEST(PlexoUnprepared, ABlockBeforePrepareOnlyRunsTheDcBlocker)
{
    veskPlugin::vqStreamInfo s;
    PlexoPart part(nullptr, &s, std::make_unique<FakeContent>());
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    float* outs[2] = {left.data(), right.data()};
    uint32_t flags = 0;
    part.process(outs, outs, 64, &flags, 0);
    // The blocker works without any prepare: the first sample passes whole and the constant then
    // falls. The exact rate of decay is not checked, as no sample rate was set.
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_LT(left[63], 0.5f);
    // The engine has no buffers to mix into yet, so the block must leave it out instead of
    // rendering through a null pointer.
    EXPECT_EQ(part.engine().mixBuffers[0], nullptr);
}

TEST_F(Plexo, PrepareTakesTheStreamsRateAndBlock)
{
    // The fixture has already prepared the part at 48 kHz with blocks of 256, so this also covers
    // a second prepare with a higher rate and a larger block.
    stream.setSampleRate(96000.0f);
    stream.setMaxBlockSize(1536);
    ASSERT_TRUE(part->prepare(&stream));
    EXPECT_FLOAT_EQ(part->dcCoefficient(), 250.0f / 96000.0f);
    EXPECT_FLOAT_EQ(engine().sampleRate, 96000.0f);
    EXPECT_EQ(engine().lfoBufferLength, 100);
    // The engine mixes in buffers that belong to the store, so the store has to stay alive for as
    // long as the engine renders.
    EXPECT_EQ(engine().mixBuffers[0], store->mixBuffer(0));
}

TEST_F(Plexo, TransportHandsTheStreamsTempoToTheEngine)
{
    stream.setTempo(90.0);
    // The tempo is not among the arguments: the part reads it from the stream it was built with.
    part->transportChanged(0, 0.0);
    EXPECT_FLOAT_EQ(engine().liveValues[vorta::Live::Tempo], 90.0f);
    stream.setTempoValue(0.0);
    part->transportChanged(0, 0.0);
    EXPECT_FLOAT_EQ(engine().liveValues[vorta::Live::Tempo], 90.0f) << "tempo 0 keeps the last one";
}

// The phrase player arpeggiates one held key, a step every quarter beat with a gate of half a
// step, while the stream moves as a host moves it: its steps follow the song position, so a
// host that jumps (a loop back, a start from another place than where the stopped stream
// had got to) must move them along, or the player waits for a position it left behind.
class PlexoPhrase : public Plexo {
protected:
    PlexoPhrase()
    {
        // The values aim at the middle of a step: scaled back by 20.9 this one is 16.5, which cuts
        // to code 16 and is half a step clear of both neighbours, so float rounding can't tip it
        // over.
        part->setEngineParameter(0, Global::PhraseStepLength, 16.5f / 20.9f); // quarter-beat steps
        part->setEngineParameter(0, Global::PhraseGateLength, 0.5f);          // gate: half a step
        part->setEngineParameter(0, Global::PhrasePlayMode, 0.5f / 15.9f);    // mode 0, up
        part->setEngineParameter(0, Global::PhraseOctaves, 0.5f / 3.9f);      // one octave
        part->setEngineParameter(0, Global::PhraseOn, 1.0f);                  // on
        // The player's settings must be in the engine before the key arrives. The key is then
        // never released, so the player has it to repeat for the whole test.
        settle();
        const Vesk::Z6::Z6NoteEvent note = Vesk::Z6::Z6NoteEvent::noteOn(60, 100);
        part->handleMidiEvent(note.bytes(), 0, true);
    }
    // Runs beats of the stream in blocks of 256 and counts the notes the player starts in
    // the engine.
    int32_t notesStarted(double beats)
    {
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        int32_t started = 0;
        // A beat is 24000 samples at 120 bpm and 48 kHz. The fraction of a block is dropped: 9.3
        // beats are 871.875 blocks, so 871 are run.
        const auto blocks = static_cast<int32_t>(beats * 24000.0 / 256.0);
        for (int32_t b = 0; b < blocks; ++b) {
            uint32_t flags = 0;
            const int32_t before = engine().heldCount;
            part->process(outs, outs, 256, &flags, 0);
            // A start is seen as no held note before the block and one after it. That works
            // because a step is 6000 samples and its gate 3000, both far longer than a block, so
            // no note begins and ends unseen within one.
            started += before == 0 && engine().heldCount > 0 ? 1 : 0;
            // Moved on after the block, so that the block is rendered at the position where it
            // starts.
            stream.advance(256);
        }
        return started;
    }
    void transport(uint32_t flags, double position)
    {
        // Taken before the position is changed, as it is the distance from the old one. It is
        // negative for a loop back.
        const double jump = position - stream.getPosition();
        stream.setPosition(position);
        part->transportChanged(flags, jump);
    }
};

TEST_F(PlexoPhrase, StepsGoOnThroughALoopJumpAndAStartElsewhere)
{
    using veskPlugin::TransportFlag::PositionJumped;
    using veskPlugin::TransportFlag::Started;
    // Stopped, the stream runs on from where it was; the host then starts at bar 1.
    ASSERT_GE(notesStarted(9.3), 30);
    stream.setPlaying(true);
    transport(Started | PositionJumped, 0.0);
    // Two beats hold eight steps. One fewer is allowed, since the count misses a step whose note
    // runs across the jump or past the last block.
    EXPECT_GE(notesStarted(2.0), 7) << "after the start at 0";
    // Played to beat 8 (a note sounding at the jump), the host loops back to 0.
    notesStarted(5.8);
    transport(PositionJumped, 0.0);
    EXPECT_GE(notesStarted(2.0), 7) << "after the loop back";
}

TEST_F(PlexoPhrase, AHostTempoBeyondTheModulesRangeIsHeldAtItsEnd)
{
    // A broken process context: a tempo field far out of range while the song position moves
    // on at its real pace (120 bpm). At the reported tempo the player would step thousands of
    // times a block.
    for (const auto& [bpm, held] : {std::pair<double, float>{1e7, 1000.0f}, {1e-3, 10.0f}}) {
        stream.setTempo(bpm);
        part->transportChanged(veskPlugin::TransportFlag::TempoChanged, 0.0);
        EXPECT_FLOAT_EQ(engine().liveValues[vorta::Live::Tempo], held) << bpm;
        // The player's speed must follow the held tempo as well, not just the value on display:
        // 1000 bpm is 1000 / 60 / 48000 quarter notes a sample.
        EXPECT_NEAR(engine().quarterNotesPerSample, held / 60.0 / 48000.0, 1e-12) << bpm;
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        for (int32_t b = 0; b < 8; ++b) {
            const int32_t events = engine().eventCounter;
            uint32_t flags = 0;
            part->process(outs, outs, 256, &flags, 0);
            // Moved by hand, since the position has to go on at 120 bpm, two beats a second,
            // whatever tempo the stream reports.
            stream.setPosition(stream.getPosition() + 256.0 * 2.0 / 48000.0);
            // At 1000 bpm a quarter-beat step is 720 samples, so a block of 256 meets at most one
            // start. At 1e7 bpm a step would be 0.072 samples, some 3500 of them a block.
            EXPECT_LE(engine().eventCounter - events, 4) << bpm << ", block " << b;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Programs

TEST_F(Plexo, AProgramWithoutAPatchBankLeavesTheOrganPlaying)
{
    // The store holds drawbar items alone, so no program can be found. The request still counts as
    // a load, but the two organ parts and their tonewheel item must stay as they were.
    part->setParameter(Program, 0.5f);
    settle();
    EXPECT_EQ(part->programLoadCount(), 1);
    EXPECT_EQ(engine().partCount, 2);
    EXPECT_EQ(engine().part(1)->partType, vorta::PartType::Drawbar);
    EXPECT_EQ(engine().part(1)->toneItemRef, 1);
    int32_t length = 0;
    // Data id 39 gives the load count as a raw four-byte integer, by which a reader can tell that
    // a program was asked for.
    const void* count = part->getData(39, &length);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(count), 1);
}

using doubles::patchRecord;

TEST_F(Plexo, AProgramFromAPatchBankLoadsAndHandsItsSettingsToTheParameters)
{
    store->add(vorta::BankKind::Patch, 0, 3, patchRecord());
    part->setParameter(Level, 0.0f);
    // Programs are chosen as number / 127, so this is item 3, the one just added.
    part->setParameter(Program, 3.0f / 127.0f);
    settle();
    // The patch has one part where the organ has two, which shows that it replaced the organ's
    // set-up.
    EXPECT_EQ(engine().partCount, 1);
    char name[32];
    engine().getName(0, name, sizeof name);
    EXPECT_STREQ(name, "Gospel");
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(part->getData(36, &length)), "Gospel");
    // The length leaves out the closing zero, although the text has one.
    EXPECT_EQ(length, 6);
    EXPECT_STREQ(static_cast<const char*>(part->getData(0, &length)), "Drive");
    EXPECT_FLOAT_EQ(part->getParameter(Level), 0.5f) << "level 0: the program's level";
    // The way back from engine to parameter: shape and sync together pick one of the twelve waves,
    // here choice 8. The shape code alone could not tell the free wave from the synced one.
    EXPECT_FLOAT_EQ(part->getParameter(MwWave), 8.0f / 11.0f) << "wave code 5 with sync: Sqr Sync";
    EXPECT_FLOAT_EQ(part->getParameter(MwDest), 0.75f) << "code 5: Volume";
    EXPECT_STREQ(part->getParameterInfo(Program)->displayName, "Gospel");
    EXPECT_STREQ(part->getParameterInfo(Knob1)->displayName, "Drive");
}

TEST_F(Plexo, AProgramChosenOnTheAudioThreadIsReadOnTheIdlePathAndAppliedByTheNextBlock)
{
    store->add(vorta::BankKind::Patch, 0, 3, patchRecord());
    std::vector<float> l(32), r(32);
    float* outs[2] = {l.data(), r.data()};
    uint32_t flags = 0;
    // Choosing the program and rendering both happen on a thread of their own, as in a host. The
    // request then takes three steps: this block notes it, idle() reads the patch, and the
    // following block puts it into the engine.
    std::thread audio([&] {
        part->setParameter(Program, 3.0f / 127.0f);
        part->process(outs, outs, 32, &flags, 0);
    });
    audio.join();
    // The fake store records its loads, so an empty list proves that the block did not go to the
    // store for the patch.
    EXPECT_TRUE(store->loads.empty()) << "no file read on the audio thread";
    EXPECT_EQ(engine().partCount, 2);
    part->idle();
    ASSERT_EQ(store->loads.size(), 1u);
    EXPECT_EQ(engine().partCount, 2) << "applied by the next block, not the idle path";
    int32_t length = 0;
    EXPECT_STREQ(static_cast<const char*>(part->getData(36, &length)), "Gospel") << "the editor's copy of its name";
    part->process(outs, outs, 32, &flags, 0);
    EXPECT_EQ(engine().partCount, 1);
}

// ---------------------------------------------------------------------------------------
// Descriptors

TEST_F(Plexo, TheWheelRateTextFollowsTheWaveAndSync)
{
    char text[vqParameterType::TextCapacity];
    // The descriptor is fetched again for each text, because what it prints depends on the wave
    // chosen at that moment.
    auto rateText = [&]() {
        const vqParameterInfo* info = part->getParameterInfo(MwRate);
        info->type->formatValue(text, part->getParameter(MwRate));
        return std::string(text);
    };
    part->setParameter(MwWave, 0.0f);
    EXPECT_EQ(rateText(), "-");
    part->setParameter(MwWave, 1.0f / 11.0f); // Sine, free
    // The three free rates fit 30^(2v - 1) Hz: 0.5 gives 1 Hz, 1.0 gives 30 Hz, and 0 gives 1/30
    // Hz, which is shown as a period of 30 seconds.
    part->setParameter(MwRate, 0.5f);
    EXPECT_EQ(rateText(), "1.00 Hz");
    part->setParameter(MwRate, 1.0f);
    EXPECT_EQ(rateText(), "30.00 Hz");
    part->setParameter(MwRate, 0.0f);
    EXPECT_EQ(rateText(), "30.00 sec");
    part->setParameter(MwWave, 2.0f / 11.0f); // Sine Sync
    part->setParameter(MwRate, 0.5f);
    // The same 0.5 that read as 1.00 Hz is a note length once the wave is synced.
    EXPECT_EQ(rateText(), "1/4");
}

TEST_F(Plexo, DepthUnitsFollowTheirDestination)
{
    char text[vqParameterType::TextCapacity];
    part->setParameter(MwDest, 0.0f); // Pitch
    const vqParameterInfo* info = part->getParameterInfo(MwDepth);
    info->type->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "+12.00");
    part->setParameter(MwDest, 0.75f); // Volume
    // Fetched again after the destination has changed, so that the descriptor is the one for the
    // new unit.
    info = part->getParameterInfo(MwDepth);
    info->type->formatValue(text, 1.0f);
    EXPECT_STREQ(text, "+100");
    part->setParameter(AtDest, 0.0f);
    part->getParameterInfo(AtDepth)->type->formatValue(text, 0.0f);
    EXPECT_STREQ(text, "-12.00");
}

TEST_F(Plexo, EachInstanceKeepsItsOwnDescriptors)
{
    veskPlugin::vqStreamInfo s;
    // It has its own stream and store and is given no program, so its knob keeps an empty display
    // name.
    PlexoPart other(nullptr, &s, std::make_unique<FakeContent>());
    store->add(vorta::BankKind::Patch, 0, 3, patchRecord());
    part->setParameter(Program, 3.0f / 127.0f);
    settle();
    // Written after the program has loaded, since the program sets the wave itself and would
    // replace this choice.
    part->setParameter(MwWave, 1.0f / 11.0f);
    part->setParameter(MwRate, 0.5f);
    other.setParameter(MwWave, 0.0f);
    const vqParameterInfo* mine = part->getParameterInfo(Knob1);
    const vqParameterInfo* theirs = other.getParameterInfo(Knob1);
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine->displayName, "Drive");
    EXPECT_STREQ(theirs->displayName, "");
    char a[vqParameterType::TextCapacity], b[vqParameterType::TextCapacity];
    // The value passed in does not decide this text: 0.0 is handed over, yet 1.00 Hz is the text
    // for the stored rate of 0.5. The depth texts, by contrast, follow the value they are given.
    part->getParameterInfo(MwRate)->type->formatValue(a, 0.0f);
    other.getParameterInfo(MwRate)->type->formatValue(b, 0.0f);
    EXPECT_STREQ(a, "1.00 Hz");
    EXPECT_STREQ(b, "-");
    // The static names and defaults stay.
    EXPECT_STREQ(mine->name, "P1_KNOB1");
    EXPECT_FLOAT_EQ(part->getParameterInfo(Drawbar1 + 5)->defaultValue, 0.0f);
    EXPECT_STREQ(part->getParameterInfo(Tonewheels)->displayName, "Tonewheels");
}

TEST_F(Plexo, UnknownDataIdsAnswerNothing)
{
    // Starts at a value no answer here would give, so that the zero below is known to have been
    // written.
    int32_t length = 99;
    EXPECT_EQ(part->getData(37, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(part->getData(-1, &length), nullptr);
    // The length pointer may be null, at least for an id that is not known.
    EXPECT_EQ(part->getData(40, nullptr), nullptr);
    // Id 38 is known but has nothing to say yet. It returns a valid pointer with length 0, so a
    // caller must test the pointer, not the length, to learn whether an id exists.
    EXPECT_NE(part->getData(38, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(Plexo, IdleRunsTheEnginesReleasesAndTheStoresMemoryPass)
{
    const int32_t passes = store->memoryPasses;
    engine().queueRelease((2 << 24) | (1 << 8) | 2);
    engine().takePreparedWork();
    // Counted after takePreparedWork(), so that the pass is measured against what is in the queue
    // by then. An empty queue can't pass the last check by accident, because the unsigned 0 - 1
    // wraps to a huge number.
    const uint32_t queued = engine().releaseQueue.size();
    part->idle();
    EXPECT_EQ(store->memoryPasses, passes + 1);
    EXPECT_EQ(engine().releaseQueue.size(), queued - 1) << "one release per pass";
}

} // namespace
