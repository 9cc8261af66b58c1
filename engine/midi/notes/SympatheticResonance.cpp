#include "engine/midi/notes/SympatheticResonance.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypedB kLevel("%+.1f", "dB", -100.0f, 0.0f, "-Inf");

const vqParameterInfo kSympatheticParameters[] = {
    {0, "Minus24", 0, 0.7f, "-24", &kLevel, nullptr, 0, nullptr},
    {1, "Minus19", 0, 0.82f, "-19", &kLevel, nullptr, 0, nullptr},
    {2, "Minus12", 0, 1.0f, "-12", &kLevel, nullptr, 0, nullptr},
    {3, "Minus7", 0, 0.57f, "-7", &kLevel, nullptr, 0, nullptr},
    {4, "Minus5", 0, 0.41f, "-5", &kLevel, nullptr, 0, nullptr},
    {5, "Dummy", 0, 0.0f, "Dummy", &kLevel, nullptr, 0, nullptr},
    {6, "Plus5", 0, 0.41f, "+5", &kLevel, nullptr, 0, nullptr},
    {7, "Plus7", 0, 0.57f, "+7", &kLevel, nullptr, 0, nullptr},
    {8, "Plus12", 0, 1.0f, "+12", &kLevel, nullptr, 0, nullptr},
    {9, "Plus19", 0, 0.82f, "+19", &kLevel, nullptr, 0, nullptr},
};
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
const Register kRegisters[] = {
    {0, 20, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}}, 5},
    {21, 69, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-5, 24}, {-7, 19}, {-12, 12}, {-19, 19}}, 9},
    {70, 74, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-12, 12}}, 6},
    {75, 81, {{12, 0}, {7, 12}, {5, 19}, {-12, 12}}, 4},
    {82, 90, {{12, 0}, {-12, 12}}, 2},
};

bool isNoteOnKind(uint8_t status)
{
    const uint8_t k = status & 0xF0;
    return k == EventKind::NoteOn || k == EventKind::ExtendedNoteOn || k == 0x90;
}

} // namespace

SympatheticResonance::SympatheticResonance(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6MidiPart(parent, streamInfo)
{
    setupParameters(kSympatheticParameters, kParamCount, kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i)
        derive(i);
}

vqDSP* SympatheticResonance::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new SympatheticResonance(parent, streamInfo);
}

void SympatheticResonance::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_changes.mark(index);
}

void SympatheticResonance::derive(int32_t index)
{
    if (index < 0 || index >= kParamCount || kParameterInterval[index] == 0)
        return;
    const float value = getParameter(index);
    m_levels[kParameterInterval[index] - kLowestInterval] = value * value;
}

float SympatheticResonance::level(int32_t interval) const
{
    const int32_t i = interval - kLowestInterval;
    return i >= 0 && i < kIntervals ? m_levels[i] : 0.0f;
}

bool SympatheticResonance::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_changes.clear();
    for (int32_t i = 0; i < kParamCount; ++i)
        derive(i);
    m_held.allNotesOff();
    return true;
}

bool SympatheticResonance::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    m_changes.take([this](int32_t i) { derive(i); });
    const uint8_t kind = bytes[0] & 0xF0;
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
                    const Z6NoteEvent e = Z6NoteEvent::noteOn(static_cast<uint8_t>(held), bytes[2],
                                                              reg.entries[k].transpose, level(struck - held));
                    Z6MidiPart::handleMidiEvent(e.bytes(), offset, false);
                    break;
                }
            }
        }
        m_held.noteOn(static_cast<uint8_t>(struck & 0x7F));
        return true; // the struck note itself is not passed on
    } else if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        m_held.allNotesOff();
    }
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

} // namespace Vesk::Z6
