/*
 * Turns held keys into a chord and plays either its root or a stored phrase bent to fit it. Key
 * events update the held set, detection matches it against a shape table, and the result goes to a
 * delayed root note or to the phrase sequencer. The sequencer keeps one phrase event queued at a
 * time, and sending it queues the next. Phrases are parsed into an editing set, published as a
 * whole and taken over at the start of event handling or processing. The key each phrase note went
 * out on is remembered, so its note-off still matches after a chord change.
 */
#include "engine/sequencers/chords/ChordDetection.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/modules/SameTimeNotes.h"
#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/PatternRows.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString kTriggerModes("NoteOn|NoteOn/NoteOff");
const vqParameterTypeInt kMilliseconds("%d", " ms", 0, 200, 10);
const vqParameterTypeString kOffOn("Off|On");
const vqParameterTypeInt kPhraseNumber("%d", nullptr, 0, 12, 1);
using PatternRows::kPercent;
const vqParameterTypeString kSwingModes("1/32|1/16/|1/8|1/4");


// A shape: the minimum number of held keys, the intervals above the lowest pitch class
// (bit i = i semitones) and the root's offset above that pitch class.
struct Shape {
    int8_t minimum;
    // Compared for equality, so an extra pitch class makes the shape fail.
    uint16_t mask;
    int8_t root;
};
// Packs an interval list into bits: {0, 4, 7} becomes 1 + 16 + 128 = 145.
constexpr uint16_t m(std::initializer_list<int> intervals)
{
    uint16_t v = 0;
    for (int i : intervals)
        v = static_cast<uint16_t>(v | (1u << i));
    return v;
}
// One row per chord type, one entry per position of the lowest pitch class within the chord. A
// major triad on A has classes 1, 4 and 9, which are {0, 3, 8} above 1, and the offset 8 leads
// back to 9. Rows with fewer than five entries are filled with zeros, and detectChord() skips a
// minimum of 0.
const Shape kShapes[ChordDetection::kChordTypes][5] = {
    {{3, m({0, 4, 7}), 0}, {3, m({0, 3, 8}), 8}, {3, m({0, 5, 9}), 5}},
    {{3, m({0, 3, 7}), 0}, {3, m({0, 4, 9}), 9}, {3, m({0, 5, 8}), 5}},
    {{4, m({0, 4, 7, 10}), 0}, {4, m({0, 3, 6, 8}), 8}, {4, m({0, 3, 5, 9}), 5}, {4, m({0, 2, 6, 9}), 2}},
    {{4, m({0, 3, 7, 10}), 0}, {4, m({0, 4, 7, 9}), 9}, {4, m({0, 3, 5, 8}), 5}, {4, m({0, 2, 5, 9}), 2}},
    {{4, m({0, 4, 7, 9}), 0}, {4, m({0, 3, 5, 8}), 8}, {4, m({0, 2, 5, 9}), 5}, {4, m({0, 3, 7, 10}), 3}},
    {{4, m({0, 3, 7, 9}), 0}, {4, m({0, 4, 5, 8}), 8}, {4, m({0, 1, 4, 8}), 4}, {4, m({0, 3, 7, 11}), 3}},
    {{4, m({0, 4, 7, 11}), 0}, {4, m({0, 3, 7, 8}), 8}, {4, m({0, 4, 5, 9}), 5}, {4, m({0, 1, 5, 8}), 1}},
    {{4, m({0, 3, 7, 11}), 0}, {4, m({0, 4, 8, 9}), 9}, {4, m({0, 4, 5, 8}), 5}, {4, m({0, 1, 4, 8}), 1}},
    {{3, m({0, 4, 8}), 0}, {3, m({0, 4, 8}), 8}, {3, m({0, 4, 8}), 4}},
    {{4, m({0, 4, 8, 10}), 0}, {4, m({0, 4, 6, 8}), 8}, {4, m({0, 2, 4, 8}), 4}, {4, m({0, 2, 6, 10}), 2}},
    {{3, m({0, 4, 6}), 0}, {3, m({0, 2, 8}), 8}, {3, m({0, 6, 10}), 6}},
    {{4, m({0, 3, 6, 10}), 0}, {4, m({0, 3, 7, 9}), 9}, {4, m({0, 4, 6, 9}), 6}, {4, m({0, 2, 5, 8}), 2}},
    {{4, m({0, 4, 6, 11}), 0}, {4, m({0, 2, 7, 8}), 8}, {4, m({0, 5, 6, 10}), 6}, {4, m({0, 1, 5, 8}), 1}},
    {{3, m({0, 3, 6}), 0}, {3, m({0, 3, 9}), 9}, {3, m({0, 6, 9}), 6}},
    {{4, m({0, 3, 6, 9}), 0}, {4, m({0, 3, 6, 9}), 9}, {4, m({0, 3, 6, 9}), 6}, {4, m({0, 3, 6, 9}), 3}},
    {{3, m({0, 5, 7}), 0}, {3, m({0, 2, 7}), 7}, {3, m({0, 5, 10}), 5}},
    {{4, m({0, 5, 7, 10}), 0}, {4, m({0, 2, 5, 7}), 7}, {4, m({0, 3, 5, 10}), 5}},
    {{3, m({0, 2, 7}), 0}, {3, m({0, 5, 10}), 10}, {3, m({0, 5, 7}), 5}},
    {{5, m({0, 2, 4, 7, 10}), 0},
     {5, m({0, 2, 5, 8, 10}), 10},
     {5, m({0, 3, 6, 8, 10}), 8},
     {5, m({0, 3, 5, 7, 9}), 5},
     {5, m({0, 2, 4, 6, 9}), 2}},
    {{5, m({0, 2, 3, 7, 10}), 0},
     {5, m({0, 1, 5, 8, 10}), 10},
     {5, m({0, 4, 7, 9, 11}), 9},
     {5, m({0, 3, 5, 7, 8}), 5},
     {5, m({0, 2, 4, 5, 9}), 2}},
    {{4, m({0, 2, 4, 7}), 0}, {4, m({0, 2, 5, 10}), 10}, {4, m({0, 2, 8, 10}), 8}, {4, m({0, 6, 8, 10}), 6}},
    {{4, m({0, 2, 3, 7}), 0}, {4, m({0, 1, 5, 10}), 10}, {4, m({0, 4, 9, 11}), 9}, {4, m({0, 4, 7, 8}), 4}},
    {{5, m({0, 2, 4, 7, 9}), 0},
     {5, m({0, 2, 5, 7, 10}), 10},
     {5, m({0, 3, 5, 8, 10}), 8},
     {5, m({0, 2, 5, 7, 9}), 5},
     {5, m({0, 3, 5, 7, 10}), 3}},
    {{5, m({0, 2, 3, 7, 9}), 0},
     {5, m({0, 1, 5, 7, 10}), 10},
     {5, m({0, 4, 6, 9, 11}), 9},
     {5, m({0, 2, 5, 7, 8}), 5},
     {5, m({0, 3, 5, 6, 10}), 3}},
    {{5, m({0, 2, 4, 7, 11}), 0},
     {5, m({0, 2, 5, 9, 10}), 10},
     {5, m({0, 3, 7, 8, 10}), 8},
     {5, m({0, 4, 5, 7, 9}), 5},
     {5, m({0, 1, 3, 5, 8}), 1}},
    {{5, m({0, 1, 4, 7, 10}), 0},
     {5, m({0, 3, 6, 9, 11}), 11},
     {5, m({0, 3, 6, 8, 9}), 9},
     {5, m({0, 3, 5, 6, 9}), 6},
     {5, m({0, 2, 3, 6, 9}), 3}},
};

// Indexed by chord type, in the same order as kShapes and kChordScaleMap, so all three must change
// together.
const char* const kSuffixes[ChordDetection::kChordTypes] = {
    "         ", "min      ", "7        ", "min7     ", "6        ", "min6     ", "maj7     ", "min(maj7)", "aug      ",
    "aug7     ", "(b5)     ", "min7b5   ", "maj7b5   ", "dim      ", "dim7     ", "sus4     ", "7sus4    ", "sus2     ",
    "9        ", "min9     ", "(add9)   ", "min(add9)", "6/9      ", "min6/9   ", "maj9     ", "7(b9)    ",
};
const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const bool kBlackKey[12] = {false, true, false, true, false, false, true, false, true, false, true, false};

// For each chord type, moves the twelve semitones of a phrase written on C to ones that suit the
// chord, still counted from the root. In row 0 the semitone 3 becomes 4, and in row 1 the 4
// becomes 3.
const uint8_t kChordScaleMap[ChordDetection::kChordTypes][12] = {
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 9, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 11, 11},
    {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 11}, {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 1, 4, 4, 5, 6, 7, 8, 9, 10, 10},
};
// Swing grid in quarter notes, in the order of the kSwingModes entries: a 1/32 is 0.125.
const float kSwingSteps[4] = {0.125f, 0.25f, 0.5f, 1.0f};

// FNV-1a over a phrase's events and its length.
uint64_t digestOf(const std::vector<ChordDetection::PhraseEvent>& events, float length)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    };
    // Fields are hashed one by one, so padding inside the struct cannot make equal phrases differ.
    // takePhrases() uses the result to tell whether the playing phrase has changed.
    for (const ChordDetection::PhraseEvent& e : events) {
        mix(e.bytes, sizeof e.bytes);
        mix(&e.time, sizeof e.time);
    }
    mix(&length, sizeof length);
    return h;
}

using PatternRows::listIndex;
using PatternRows::stepOf;

} // namespace

const ModuleDataId ChordDetection::kDataIds[] = {
    {ChordDetection::Phrase1, ChordDetection::kSlots, false, "Standard MIDI File image: phrase 1 to 12"},
    {0, 0, false, nullptr},
};

// ---------------------------------------------------------------------------------------
// Chords

ChordDetection::Chord ChordDetection::detectChord(const uint8_t* keys, int32_t n)
{
    // With no keys the default chord is returned, whose negative type tells callers there is none.
    Chord chord;
    if (!keys || n <= 0)
        return chord;
    // lowClass is the smallest pitch class, not the class of the lowest key: for E, G and a higher
    // C it is 0, although the lowest key is an E.
    int32_t lowest = 127, highest = 0, lowClass = 11;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = keys[i] & 0x7F;
        lowest = k < lowest ? k : lowest;
        highest = k > highest ? k : highest;
        lowClass = k % 12 < lowClass ? k % 12 : lowClass;
    }
    uint16_t mask = 0;
    // Octaves and doubled notes fall onto the same bit, so voicing does not affect the match.
    for (int32_t i = 0; i < n; ++i)
        mask = static_cast<uint16_t>(mask | (1u << ((keys[i] % 12) - lowClass)));
    chord.octave = lowest / 12;
    int32_t firstType = -1, firstRoot = -1;
    for (int32_t t = 0; t < kChordTypes; ++t)
        for (const Shape& s : kShapes[t]) {
            if (s.minimum == 0 || s.minimum > n || s.mask != mask)
                continue;
            const int32_t root = (s.root + lowClass) % 12;
            // One mask can fit several types, so the first match is kept as a reserve while the
            // search prefers a root equal to the lowest key. A, C, E, G with A lowest is min7 on A
            // and with C lowest is 6 on C. With E lowest neither root fits, and the reserve, min7
            // on A, is taken.
            if (firstType < 0) {
                firstType = t;
                firstRoot = root;
            }
            if (root == lowest % 12 && (chord.type < 0)) {
                chord.type = t;
                chord.root = root;
            }
        }
    if (chord.type >= 0)
        return chord;
    if (firstType >= 0) {
        chord.type = firstType;
        chord.root = firstRoot;
        return chord;
    }
    // No shape fits, so the lowest key counts as a plain major chord. A single key therefore
    // always gives a chord.
    chord.type = 0;
    chord.root = lowest % 12;
    // Two keys at most 2 semitones apart are a shortcut with the upper key as root: A# and C give
    // C minor because A# is black, B and C give C7 because B is white.
    if (n == 2 && highest - lowest <= 2) {
        chord.type = kBlackKey[lowest % 12] ? 1 : 2;
        chord.root = highest % 12;
    } else if (n == 3) {
        // Three keys packed within 2 semitones are the shortcut for min7 on the highest: A#, B and
        // C give C min7.
        bool close = true;
        for (int32_t i = 0; i < n; ++i)
            close = close && highest - (keys[i] & 0x7F) <= 2;
        if (close) {
            chord.type = 3;
            chord.root = highest % 12;
        }
    }
    return chord;
}

void ChordDetection::chordText(const Chord& chord, char (&text)[16])
{
    // The whole buffer is cleared because getData() hands out all 16 bytes. The longest text, such
    // as C#min(maj7), takes 11 characters and its terminator.
    std::memset(text, 0, sizeof text);
    const char* name = chord.root >= 0 && chord.root < 12 ? kNoteNames[chord.root] : " ";
    const char* suffix = chord.type >= 0 && chord.type < kChordTypes ? kSuffixes[chord.type] : kSuffixes[0];
    std::snprintf(text, sizeof text, "%s%s", name, suffix);
}

int32_t ChordDetection::mapKeyToChord(int32_t key, const Chord& chord)
{
    // Keys from 120 up are passed on unchanged, because the top octave is incomplete and a mapped
    // key there could exceed 127.
    if (key > 119 || key < 0 || chord.type < 0 || chord.type >= kChordTypes || chord.root < 0)
        return key;
    // The result stays in the octave of the phrase key. With a major chord on G, key 63 maps to
    // semitone 4, then 11, and sounds as 71, while 67 gives 14, wraps to 2 and sounds as 62.
    return key / 12 * 12 + (kChordScaleMap[chord.type][key % 12] + chord.root) % 12;
}

ChordDetection::Chord ChordDetection::chord() const
{
    // Type, root and octave share one atomic integer, so a reader on another thread cannot mix two
    // detections. Negative means that nothing has been detected yet.
    const int32_t shown = m_shownChord.load(std::memory_order_relaxed);
    Chord c;
    if (shown >= 0) {
        c.type = (shown & 0xFF) - 1;
        c.root = ((shown >> 8) & 0xFF) - 1;
        c.octave = (shown >> 16) & 0xFF;
    }
    return c;
}

// ---------------------------------------------------------------------------------------
// Module

const ChordDetection::Parameters& ChordDetection::parameters()
{
    // The laws read the stored values as they stand.
    constexpr auto sequencerOn = [](ChordDetection& m, float x) {
        m.m_sequencerOn = x > 0.5f;
        // Switching off ends a playing phrase, and switching on releases the single root that was
        // sounding instead.
        if (m.m_playing.load(std::memory_order_relaxed) && !m.m_sequencerOn)
            m.stopPhrase();
        if (m.m_lastRoot >= 0 && m.m_sequencerOn)
            m.releaseRoot();
    };
    constexpr auto curPhrase = [](ChordDetection& m, float x) {
        const int32_t was = m.m_phrase;
        m.m_phrase = listIndex(x, 13);
        if (m.m_sequencerOn && m.m_playing.load(std::memory_order_relaxed)) {
            // The notes the old phrase sounds have their note-offs in that phrase only.
            if (m.m_phrase != was)
                m.endPhraseNotes();
            // The queue is cleared as well, since what waits there belongs to the old phrase. The
            // position carries on, so the new phrase enters in the middle.
            m.resync(m.m_position, false);
        }
    };
    constexpr auto latch = [](ChordDetection& m, float x) {
        m.m_latch = x > 0.5f;
        // Without the latch a phrase lives as long as keys are held, so removing the latch with no
        // key down must stop it.
        if (m.m_playing.load(std::memory_order_relaxed) && !m.m_latch && m.m_held.count.get() == 0)
            m.stopPhrase();
    };
    constexpr auto onOff = [](ChordDetection&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr const char* kPhrase = "a data slot: the phrase's file travels through setData and getData";
    constexpr const char* kName = "a data slot: the phrase's name travels through setData and getData";
#define CD_PHRASE(n) Param(Phrase1 + (n)-1, "Phrase" #n, "Phrase " #n, nullptr, 0.0f).storedOnly(kPhrase)
#define CD_NAME(n) Param(PhraseName1 + (n)-1, "PhraseName" #n, "PhraseName " #n, nullptr, 0.0f).storedOnly(kName)
    static constexpr Parameters kList{
        Param(TriggerMode, "TriggerMode", "Trigger Mode", &kTriggerModes, 0.0f)
            .law([](ChordDetection& m, float x) { m.m_triggerMode = listIndex(x, 2); })
            .unclamped()
            .applied([](ChordDetection&, float x) { return stepOf(x, 2); }),
        // The trigger window in whole samples of the rate in force.
        Param(Latency, "Latency", "Trigger Window", &kMilliseconds, 0.0f)
            .law([](ChordDetection& m, float x) {
                // The 201 list positions stand for 0 to 200 ms: 10 ms at 48 kHz gives 480 samples.
                const int32_t ms = listIndex(x, 201);
                m.m_window = static_cast<int32_t>(ms * m.m_sampleRate * 0.001);
            })
            .unclamped()
            .applied([](ChordDetection&, float x) { return stepOf(x, 201); }),
        Param(SequencerOn, "SequencerOn", "Sequencer On/Off", &kOffOn, 1.0f)
            .law(sequencerOn)
            .unclamped()
            .applied(onOff),
        Param(CurPhrase, "CurPhrase", "Current Phrase", &kPhraseNumber, 0.0f)
            .law(curPhrase)
            .unclamped()
            .applied([](ChordDetection&, float x) { return stepOf(x, 13); }),
        Param(Latch, "Latch", "Trigger Window", &kOffOn, 0.0f).law(latch).unclamped().applied(onOff),
        Param(SwingDepth, "SwingDepth", "Swing", &kPercent, 0.0f)
            .law([](ChordDetection& m, float x) { m.m_swingDepth = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); })
            .unclamped()
            .applied([](ChordDetection&, float x) { return 100.0f * (x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x)); }),
        Param(SwingMode, "SwingMode", "Swing Mode", &kSwingModes, 0.0f)
            .law([](ChordDetection& m, float x) { m.m_swingStep = kSwingSteps[listIndex(x, 4)]; })
            .unclamped()
            .applied([](ChordDetection&, float x) { return stepOf(x, 4); }),
        CD_PHRASE(1),
        CD_PHRASE(2),
        CD_PHRASE(3),
        CD_PHRASE(4),
        CD_PHRASE(5),
        CD_PHRASE(6),
        CD_PHRASE(7),
        CD_PHRASE(8),
        CD_PHRASE(9),
        CD_PHRASE(10),
        CD_PHRASE(11),
        CD_PHRASE(12),
        CD_NAME(1),
        CD_NAME(2),
        CD_NAME(3),
        CD_NAME(4),
        CD_NAME(5),
        CD_NAME(6),
        CD_NAME(7),
        CD_NAME(8),
        CD_NAME(9),
        CD_NAME(10),
        CD_NAME(11),
        CD_NAME(12),
    };
#undef CD_PHRASE
#undef CD_NAME
    return kList;
}

ChordDetection::ChordDetection(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_edit(std::make_unique<PhraseSet>()),
      m_live(std::make_unique<LatestCopy<PhraseSet>>())
{
    // -1 means that the received key holds nothing. Key 0 is valid, so zero could not serve for
    // that.
    for (int16_t& k : m_heldAs)
        k = -1;
    for (int16_t& k : m_phraseKeyAs)
        k = -1;
    // Gives each slot a positive loop length before anything is loaded.
    for (float& l : m_edit->lengths)
        l = 4.0f;
    m_beatsPerSample = clampedQuarterNotesPerSample(streamInfo);
    m_samplesPerBeat = clampedSamplesPerQuarterNote(streamInfo);
}

ChordDetection::~ChordDetection() = default;

void ChordDetection::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= ParamCount)
        return;
    DeclaredModule::setParameter(index, value);
    engineLog(LogMask::Sequencer, "%d %f", index, static_cast<double>(value));
}

bool ChordDetection::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // The rate must be known before the parameters are applied again below, because the trigger
    // window is computed from it in samples.
    m_sampleRate = MidiTempo::sampleRate(getStreamInfo());
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, getParameter(i));
    takePhrases();
    applyPending();
    return true;
}

void ChordDetection::transportChanged(uint32_t flags, double jump)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    m_beatsPerSample = clampedQuarterNotesPerSample(info);
    m_samplesPerBeat = clampedSamplesPerQuarterNote(info);
    m_barLength = SequencerTiming::foldBarLength(info ? info->getBarLength() : 4.0);
    // Kept in an atomic for loadPhrase(), which can run on another thread and needs the bar length
    // to round the phrase.
    m_loadBarLength.store(m_barLength, std::memory_order_relaxed);
    if (flags & veskPlugin::TransportFlag::Stopped)
        stopPhrase();
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Phrases

bool ChordDetection::loadPhrase(int32_t slot, const uint8_t* image, int32_t length)
{
    // The reader modifies the image it parses: it gets its own copy, and the file is kept as
    // it came, for the patch to save.
    std::vector<uint8_t> copy = m_saved.keepFile(slot, image, length);
    MidiFileReader reader(copy.empty() ? nullptr : copy.data(), static_cast<int32_t>(copy.size()));
    // Tracks are merged so that reading track 0 yields the notes of the whole file.
    reader.mergeTracks();
    const MidiFileEvent* events = reader.events(0);
    const int32_t n = events ? reader.eventCount(0) : 0;
    std::vector<PhraseEvent>& list = m_edit->events[slot];
    list.clear();
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t kind = events[i].status & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            continue;
        PhraseEvent e;
        e.time = static_cast<float>(events[i].time);
        // A note-on with velocity 0 is a note-off by MIDI convention and takes the other branch.
        // Note-ons are kept as full 32 byte engine events and note-offs as three MIDI bytes, and
        // scheduleNextEvent() tells them apart by the first byte.
        if (kind == 0x90 && events[i].data2 > 0) {
            Z6NoteEvent note = Z6NoteEvent::noteOn(events[i].data1 & 0x7F, events[i].data2 & 0x7F);
            std::memcpy(e.bytes, note.bytes(), 32);
        } else {
            e.bytes[0] = 0x80;
            e.bytes[1] = events[i].data1 & 0x7F;
            e.bytes[2] = events[i].data2 & 0x7F;
        }
        list.push_back(e);
    }
    endSoundingNotesFirst(list);
    const double bar = m_loadBarLength.load(std::memory_order_relaxed);
    const double last = list.empty() ? 0.0 : list.back().time;
    // Rounds up to whole bars lying beyond the last event. In 4 beat bars, a last event at 3.5
    // gives 4 and one exactly at 4.0 gives 8. An empty phrase gets one bar.
    m_edit->lengths[slot] = static_cast<float>((std::floor(last / bar) + 1.0) * bar);
    // Taken after the length is set, because the digest covers it too.
    m_edit->digests[slot] = digestOf(list, m_edit->lengths[slot]);
    engineLog(LogMask::Sequencer, "eveNum = %d", static_cast<int32_t>(list.size()));
    publishPhrases();
    return true;
}

void ChordDetection::publishPhrases() { m_live->publish(*m_edit); }

void ChordDetection::takePhrases()
{
    // The playing phrase as it was, read while its set is still this thread's: once a newer
    // set is taken, the loading thread may free the old one.
    const bool inRange = m_phrase >= 0 && m_phrase < kSlots;
    // Without an earlier set there is no digest to compare, and the phrase then counts as changed.
    const bool hadSet = m_phrases && inRange;
    const uint64_t before = hadSet ? m_phrases->digests[m_phrase] : 0;
    if (!m_live->take())
        return;
    m_phrases = m_live->front();
    // The playing phrase loaded anew: the notes it sounds have their note-offs among the old
    // events only, so they end here, and the phrase goes on from its place in the new ones.
    if (!m_playing.load(std::memory_order_relaxed) || !m_sequencerOn || !inRange)
        return;
    // Loading a different slot also publishes a new set, and this keeps the playing phrase
    // undisturbed by it.
    if (hadSet && m_phrases->digests[m_phrase] == before)
        return;
    // Must come before the resync, which may send or queue notes of the new events and so reuse
    // the same phrase keys.
    endPhraseNotes();
    resync(m_position, false);
}

bool ChordDetection::slotEmpty() const
{
    // Also covers a missing set and a phrase number outside the slots, so callers may index the
    // set freely once this returns false.
    return !m_phrases || m_phrase < 0 || m_phrase >= kSlots || m_phrases->events[m_phrase].empty();
}

// ---------------------------------------------------------------------------------------
// Data

bool ChordDetection::setData(int32_t id, const void* data, int32_t length)
{
    if (id >= Phrase1 && id < Phrase1 + kSlots)
        return loadPhrase(id - Phrase1, static_cast<const uint8_t*>(data), length);
    if (id >= PhraseName1 && id < PhraseName1 + kSlots)
        return m_saved.setName(id - PhraseName1, data, length);
    return Z6MidiPartArp::setData(id, data, length);
}

const void* ChordDetection::getData(int32_t id, int32_t* length)
{
    // Set to zero first so that an unknown id reports no data along with its null pointer.
    if (length)
        *length = 0;
    if (id >= Phrase1 && id < Phrase1 + kSlots)
        return m_saved.file(id - Phrase1, length);
    if (id >= PhraseName1 && id < PhraseName1 + kSlots)
        return m_saved.name(id - PhraseName1, length);
    if (id != kChordTextId)
        return nullptr;
    if (m_shownChord.load(std::memory_order_relaxed) < 0) {
        std::memset(m_textAnswer, 0, sizeof m_textAnswer);
        std::strcpy(m_textAnswer, "Display 1");
    } else {
        chordText(chord(), m_textAnswer);
    }
    if (length)
        *length = 16;
    // The text lives in a member that the next request overwrites, so a caller who wants to keep
    // it must copy it.
    return m_textAnswer;
}

// ---------------------------------------------------------------------------------------
// Playing

void ChordDetection::detect()
{
    uint8_t keys[128];
    const int32_t n = m_held.count.get();
    for (int32_t i = 0; i < n; ++i)
        keys[i] = m_held.keys[i].get();
    m_chord = detectChord(keys, n);
    // Type and root are stored one higher, so that -1 fits a byte as 0. C major in octave 5
    // becomes 0x050101, and chord() undoes the packing.
    m_shownChord.store((m_chord.type + 1) | ((m_chord.root + 1) << 8) | (m_chord.octave << 16),
                       std::memory_order_relaxed);
    char text[16];
    chordText(m_chord, text);
    engineLog(LogMask::Sequencer, "chordtext = %s", text);
}

void ChordDetection::releaseRoot()
{
    // Sends the note-off at once and then empties the queue, because the root may still be waiting
    // there and would start after its own release.
    const uint8_t off[3] = {0x80, static_cast<uint8_t>(m_lastRoot & 0x7F), 0};
    sendToChildren(off);
    postEvent(QueuedEvent::command(QueueCommand::Clear));
}

void ChordDetection::triggerRoot()
{
    if (m_lastRoot >= 0)
        releaseRoot();
    if (m_chord.type < 0)
        return;
    // A change on the sample the window ends still belongs to its chord: the root is due
    // there, after the host's events of that sample.
    int32_t wait;
    // Keys struck within one window share a due time. With a window of 480 samples, a key 100
    // samples in waits 380, and a later one waits correspondingly less. After the window has
    // passed, the counter restarts and the full wait applies.
    if (m_counter <= m_window) {
        wait = static_cast<int32_t>(m_window - m_counter);
    } else {
        m_counter = 0;
        wait = m_window;
    }
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    int32_t key = 12 * m_chord.octave + m_chord.root;
    // Octave 10 with root 9 would be key 129, which becomes 117.
    while (key > 127)
        key -= 12; // the root of a chord in the top octave sounds an octave lower
    Z6NoteEvent note = Z6NoteEvent::noteOn(static_cast<uint8_t>(key), static_cast<uint8_t>(m_velocity));
    // Carries the chord type along with the root, so that the children can tell which chord it
    // stands for.
    note.byte24 = static_cast<uint8_t>(m_chord.type);
    postEvent(QueuedEvent::noteOn(note, wait));
    // Noted when queued, not when sent, so a release before the due time also finds the key.
    m_lastRoot = key;
    engineLog(LogMask::Sequencer, "trigger detChord:%d root:%d", m_chord.type, key);
}

void ChordDetection::stopPhrase()
{
    // Cleared first so that nothing called from here on schedules another event.
    m_playing.store(false, std::memory_order_relaxed);
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    // Controller 123 is the MIDI message for all notes off, so the remembered keys can be
    // forgotten without individual note-offs.
    const uint8_t allOff[3] = {0xB0, 123, 0};
    sendToChildren(allOff);
    for (int16_t& k : m_phraseKeyAs)
        k = -1;
    Z6PitchEvent bend;
    bend.bendRangeUp = bend.bendRangeDown = 0;
    sendToChildren(reinterpret_cast<const uint8_t*>(&bend));
}

void ChordDetection::endPhraseNotes()
{
    // Ends just the notes the phrase has sent, each on the key it really went out on. Unlike
    // stopPhrase(), it leaves the playing state and the queue alone.
    for (int16_t& k : m_phraseKeyAs)
        if (k >= 0) {
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(k), 0};
            sendToChildren(off);
            k = -1;
        }
}

void ChordDetection::resync(double position, bool keepNoteOffs)
{
    if (slotEmpty()) {
        stopPhrase();
        return;
    }
    // On a chord change the queued note-offs stay, since sounding notes still need them. On a
    // phrase change the notes have been ended already, so everything can go.
    postEvent(QueuedEvent::command(keepNoteOffs ? QueueCommand::CancelAllButOwnNoteOffs : QueueCommand::Clear));
    const std::vector<PhraseEvent>& events = m_phrases->events[m_phrase];
    const double length = m_phrases->lengths[m_phrase] > 0.0f ? m_phrases->lengths[m_phrase] : 4.0;
    if (!std::isfinite(position))
        position = 0.0;
    // Folds the position into the phrase: 9.5 in a phrase of 4 beats becomes 1.5.
    if (position < 0.0 || position > length)
        position = SequencerTiming::positiveMod(position, length);
    m_position = position;
    m_next = -1;
    // The next event is the first not yet due, by the time it sounds at (swing moves an event
    // later than written, never past the next): one due on this sample (within the half sample
    // that positions summed block by block may miss it by) is due now, but one a few samples
    // behind has played, and taken again it would be scheduled a whole phrase late.
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].time + Z6MidiPartArp::swingOffset(events[i].time, m_swingStep) * m_swingDepth
            >= position - 0.5 * m_beatsPerSample) {
            m_next = static_cast<int32_t>(i);
            break;
        }
    // Nothing is left in this pass, so the position moves before zero and event 0 comes next. At
    // 3.75 of 4 beats it becomes -0.25, which puts an event at 0 a quarter of a beat ahead.
    if (m_next < 0 && m_position >= 0.0) {
        m_position -= length;
        m_next = 0;
    }
    engineLog(LogMask::Sequencer, "resync pos = %f, event = %d", m_position, m_next);
    scheduleNextEvent(0);
}

void ChordDetection::scheduleNextEvent(int32_t offset)
{
    if (!m_playing.load(std::memory_order_relaxed))
        return;
    if (slotEmpty()) {
        stopPhrase();
        return;
    }
    const std::vector<PhraseEvent>& events = m_phrases->events[m_phrase];
    const int32_t count = static_cast<int32_t>(events.size());
    // Guards the index, since the event list may be shorter than the one the index was made for.
    if (m_next < 0 || m_next >= count)
        m_next = 0;
    const double length = m_phrases->lengths[m_phrase] > 0.0f ? m_phrases->lengths[m_phrase] : 4.0;
    // m_position belongs to the start of the block, so the offset within the block is added to get
    // the present moment.
    double target = m_position + offset * m_beatsPerSample;
    const PhraseEvent& e = events[static_cast<size_t>(m_next)];
    const double t = e.time + Z6MidiPartArp::swingOffset(e.time, m_swingStep) * m_swingDepth;
    // Positions are summed block by block: an event due within half a sample is due now,
    // not a whole phrase later.
    if (t < target - 0.5 * m_beatsPerSample) {
        // The event lies in the next pass. At 3.5 of 4 beats with an event at 0.5, the position
        // becomes -0.5 and the wait comes out as one beat.
        m_position -= length;
        target -= length;
    }
    const int32_t wait = SequencerTiming::beatsToSamples(t - target, m_samplesPerBeat);
    // The wait counts from the cut at which this runs; the queue counts from the block's
    // start.
    const int32_t delay = wait + offset;
    // Phrase notes carry their phrase key plus one (the note-on in its module int, the
    // note-off in its tag), so that the key a note went out on is known when it ends.
    if (e.bytes[0] == EventKind::NoteOn) {
        Z6NoteEvent note;
        std::memcpy(note.bytes(), e.bytes, 32);
        const int32_t phraseKey = note.key & 0x7F;
        // The chord is applied when the event is scheduled. When the chord changes, resync() drops
        // a waiting note and schedules it again with the new one.
        note.key = static_cast<uint8_t>(mapKeyToChord(phraseKey, m_chord));
        postEvent(QueuedEvent::noteOn(note, delay, 0, phraseKey + 1));
    } else if (e.bytes[0] == 0x80) {
        const int32_t phraseKey = e.bytes[1] & 0x7F;
        // The note ends on the key it started on, since the chord may have changed in between. The
        // current mapping serves if no sent note is on record.
        const int32_t key = m_phraseKeyAs[phraseKey] >= 0 ? m_phraseKeyAs[phraseKey]
                                                          : mapKeyToChord(phraseKey, m_chord);
        postEvent(QueuedEvent::midi(0x80, static_cast<uint8_t>(key), e.bytes[2], delay, phraseKey + 1));
    } else {
        engineLog(LogMask::Sequencer, "unkown type!");
    }
    engineLog(LogMask::Sequencer, "trigger event:%d wait:%d", m_next, wait);
    // Going past the last event returns to the first, and the next call then moves the position
    // back by one length.
    m_next = (m_next + 1) % count;
}

void ChordDetection::handleQueuedEvent(int32_t offset)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    if (e.kind() == QueueKind::NoteOn) {
        sendToChildren(e.bytes);
        // Phrase notes carry their key plus one, so a stored 0 becomes -1 here and is not
        // recorded.
        const int32_t phraseKey = e.readInt(40) - 1;
        // Recorded on sending instead of on queuing, because a queued note may still be cancelled
        // and would then need no note-off.
        if (phraseKey >= 0 && phraseKey < 128)
            m_phraseKeyAs[phraseKey] = static_cast<int16_t>(e.bytes[1] & 0x7F);
    } else if (e.kind() == QueueKind::Midi) {
        sendToChildren(e.bytes + 1);
        const int32_t phraseKey = e.tag() - 1;
        // The entry is removed if it still names this key. A newer note from the same phrase key
        // may have gone out on another key, and its record must stay.
        if (e.bytes[1] == 0x80 && phraseKey >= 0 && phraseKey < 128 && m_phraseKeyAs[phraseKey] == (e.bytes[2] & 0x7F))
            m_phraseKeyAs[phraseKey] = -1;
    }
    // Continues the chain: once the queue is empty, the next phrase event is scheduled from this
    // same offset.
    if (queuedCount() == 0 && m_sequencerOn && m_playing.load(std::memory_order_relaxed))
        scheduleNextEvent(offset);
}

void ChordDetection::noteOn(const uint8_t* bytes)
{
    const uint8_t raw = bytes[1] & 0x7F;
    int32_t key = raw;
    if ((bytes[0] & 0xF0) == EventKind::NoteOn) {
        int32_t shift = 0;
        std::memcpy(&shift, bytes + 4, sizeof shift);
        // An engine note carries a key shift at byte 4: 60 with a shift of 5 is held as 65. The
        // sum is made in 64 bits so that an extreme shift cannot overflow before the clamp.
        const int64_t k = int64_t{raw} + shift;
        key = static_cast<int32_t>(k < 0 ? 0 : (k > 127 ? 127 : k));
    }
    // The key a note-off names is the key as received: it must release what this key held.
    if (m_heldAs[raw] >= 0 && m_heldAs[raw] != key)
        m_held.noteOff(static_cast<uint8_t>(m_heldAs[raw]));
    m_heldAs[raw] = static_cast<int16_t>(key);
    m_held.noteOn(static_cast<uint8_t>(key));
    // Keeps the loudest velocity since the keys were last all released, and the root is played
    // with it.
    m_velocity = bytes[2] > m_velocity ? bytes[2] : m_velocity;
    detect();
    if (m_sequencerOn) {
        // The first key starts the phrase at its beginning. Further keys change the chord while
        // the phrase runs on from where it is.
        if (!m_playing.load(std::memory_order_relaxed))
            m_position = 0.0;
        m_playing.store(true, std::memory_order_relaxed);
        resync(m_position, true);
    } else {
        m_playing.store(false, std::memory_order_relaxed);
        triggerRoot();
    }
}

void ChordDetection::noteOff(uint8_t raw)
{
    // Looks up the shifted key, as the note-off brings the unshifted one. A release without a
    // matching press changes nothing in the held set.
    if (m_heldAs[raw] >= 0) {
        m_held.noteOff(static_cast<uint8_t>(m_heldAs[raw]));
        m_heldAs[raw] = -1;
    }
    // In mode 0 a release leaves the chord as it was, so lifting some of the fingers does not
    // alter what plays.
    if (m_triggerMode == 1)
        detect();
    if (m_held.count.get() == 0) {
        // With the latch on, the phrase plays on after the last key is up.
        if (m_sequencerOn && !m_latch)
            stopPhrase();
        else if (m_lastRoot >= 0)
            releaseRoot();
        m_lastRoot = -1;
        m_velocity = 0;
    } else if (m_triggerMode == 1) {
        // Some keys remain in mode 1, so the reduced chord is applied at once, to the phrase from
        // its current position or as a new root.
        if (m_sequencerOn)
            resync(m_position, true);
        else
            triggerRoot();
    }
}

bool ChordDetection::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return true;
    // Parameters and phrases are brought up to date before the notes, which act on both.
    applyPending();
    takePhrases();
    const uint8_t kind = bytes[0] & 0xF0;
    const bool engineNote = kind == EventKind::NoteOn;
    // Accepts an engine note or a plain note-on with status exactly 0x90. With velocity 0 either
    // one counts as a release below.
    if ((engineNote || bytes[0] == 0x90) && bytes[2] != 0) {
        noteOn(bytes);
        return true;
    }
    if (bytes[0] == 0x80 || ((engineNote || bytes[0] == 0x90) && bytes[2] == 0)) {
        noteOff(bytes[1] & 0x7F);
        return true;
    }
    Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    return true;
}

void ChordDetection::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takePhrases();
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);
    // The cap keeps the counter from growing without end. Far beyond the window the exact count no
    // longer matters, as triggerRoot() then restarts it.
    if (m_counter < (int64_t{1} << 40))
        m_counter += frames;
    // Moved on after the base class has processed the block, because events handled inside it add
    // their offset to the position at the block's start.
    m_position += frames * m_beatsPerSample;
}

} // namespace Vesk::Z6
