/*
 * Answers a struck key with notes on the keys already held, where the two share a harmonic. Each
 * note-on is compared with every held key: the held key's register decides which intervals ring
 * and at what transposition, and the parameters supply the level. The struck key is then added to
 * the held ones and its own event is dropped, while releases and other events pass on.
 */
#include "engine/midi/notes/SympatheticResonance.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypedB kLevel("%+.1f", "dB", -100.0f, 0.0f, "-Inf");

// The interval each parameter sets; 0: none.
const int32_t kParameterInterval[] = {-24, -19, -12, -7, -5, 0, 5, 7, 12, 19};

// Which intervals (held key - played key) make a held key ring, by its register, and the
// transposition of the harmonic it sounds.
struct Resonance {
    int32_t interval;
    int32_t transpose;
};
struct Register {
    int32_t lowest, highest;
    Resonance entries[9];
    int32_t count;
};
// The sounding pitch, held key plus transpose, is a harmonic of both strings. A key held 7 above
// the struck one sounds 12 higher, 19 above the struck key: the second harmonic of the held string
// and the third of the struck one. Registers do not overlap, so a held key answers at most once,
// and keys above 90 match none.
const Register kRegisters[] = {
    {0, 20, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}}, 5},
    {21, 69, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-5, 24}, {-7, 19}, {-12, 12}, {-19, 19}}, 9},
    {70, 74, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-12, 12}}, 6},
    {75, 81, {{12, 0}, {7, 12}, {5, 19}, {-12, 12}}, 4},
    {82, 90, {{12, 0}, {-12, 12}}, 2},
};

// Takes plain MIDI 0x90 as well as the engine's own two kinds, on any channel.
bool isNoteOnKind(uint8_t status)
{
    const uint8_t k = status & 0xF0;
    return k == EventKind::NoteOn || k == EventKind::ExtendedNoteOn || k == 0x90;
}

} // namespace

const SympatheticResonance::Parameters& SympatheticResonance::parameters()
{
    // The row's index selects the interval, so the rows must stay in the order of
    // kParameterInterval. Minus12 is row 2, interval -12, and writes m_levels[12]. The square
    // makes 0.7 a gain of 0.49, about -6.2 dB.
    constexpr auto level = [](SympatheticResonance& m, int32_t index, float x) {
        m.m_levels[kParameterInterval[index] - kLowestInterval] = x * x;
    };
    constexpr auto decibels = [](SympatheticResonance&, float x) { return gainInDecibels(x * x); };
    static constexpr Parameters kList{
        Param("Minus24", "-24", &kLevel, 0.7f).law(level).unclamped().applied(decibels),
        Param("Minus19", "-19", &kLevel, 0.82f).law(level).unclamped().applied(decibels),
        Param("Minus12", "-12", &kLevel, 1.0f).law(level).unclamped().applied(decibels),
        Param("Minus7", "-7", &kLevel, 0.57f).law(level).unclamped().applied(decibels),
        Param("Minus5", "-5", &kLevel, 0.41f).law(level).unclamped().applied(decibels),
        Param("Dummy", "Dummy", &kLevel, 0.0f).storedOnly("a row of no interval, kept at its index for stored states"),
        Param("Plus5", "+5", &kLevel, 0.41f).law(level).unclamped().applied(decibels),
        Param("Plus7", "+7", &kLevel, 0.57f).law(level).unclamped().applied(decibels),
        Param("Plus12", "+12", &kLevel, 1.0f).law(level).unclamped().applied(decibels),
        Param("Plus19", "+19", &kLevel, 0.82f).law(level).unclamped().applied(decibels),
    };
    return kList;
}

SympatheticResonance::SympatheticResonance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    applyAll();
}

// Intervals inside the table that no parameter sets also give 0, since their entries are never
// written.
float SympatheticResonance::level(int32_t interval) const
{
    const int32_t i = interval - kLowestInterval;
    return i >= 0 && i < kIntervals ? m_levels[i] : 0.0f;
}

bool SympatheticResonance::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    applyAll();
    m_held.allNotesOff();
    return true;
}

bool SympatheticResonance::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
    const uint8_t kind = bytes[0] & 0xF0;
    // A note-on with velocity 0 is a release and must be caught before the strike branch; both
    // forms also pass on below.
    if ((isNoteOnKind(bytes[0]) && bytes[2] == 0) || kind == 0x80) {
        m_held.noteOff(bytes[1]);
    } else if (isNoteOnKind(bytes[0])) {
        const int32_t struck = bytes[1];
        const int32_t count = m_held.count;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t held = m_held.keys[i];
            for (const Register& reg : kRegisters) {
                if (held < reg.lowest || held > reg.highest)
                    continue;
                for (int32_t k = 0; k < reg.count; ++k) {
                    if (reg.entries[k].interval != held - struck)
                        continue;
                    // The table counts held minus struck, the levels struck minus held, hence the
                    // turned sign. With 60 held and 48 struck, the entry for 12 matches and
                    // level(-12) sets the gain of a note on key 60.
                    const Z6NoteEvent e = Z6NoteEvent::noteOn(static_cast<uint8_t>(held), bytes[2],
                                                              reg.entries[k].transpose, level(struck - held));
                    Z6MidiPart::handleMidiEvent(e.bytes(), offset, false);
                    break;
                }
            }
        }
        // Added after the loop, so a key is compared only with those held before it; in a chord,
        // each later key tests the earlier ones.
        m_held.noteOn(static_cast<uint8_t>(struck & 0x7F));
        return true; // the struck note itself is not passed on
    } else if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        m_held.allNotesOff();
    }
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

} // namespace Vesk::Z6
