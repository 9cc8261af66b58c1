#include "engine/midi/notes/MidiChord.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/ParameterType.h"

#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeOnOff kOnOff;
const vqParameterTypeInt kSemitones("%+d", "", -24, 48, 12);
const vqParameterTypeFloat kCents("%+.0f", "", -100.0f, 100.0f);
const vqParameterTypeInt kVelocity("%+d", "", -64, 128, 16);

#define CHORD_NOTE(n, on, semi) \
    {4 * (n - 1), "On" #n, 0, on, "Note " #n, &kOnOff, nullptr, 0, nullptr}, \
        {4 * (n - 1) + 1, "Semi" #n, 0, semi, "Note " #n " Semi", &kSemitones, nullptr, 0, nullptr}, \
        {4 * (n - 1) + 2, "Cent" #n, 0, 0.5f, "Note " #n " Cents", &kCents, nullptr, 0, nullptr}, \
    { \
        4 * (n - 1) + 3, "Vel" #n, 0, 0.5f, "Note " #n " Vel", &kVelocity, nullptr, 0, nullptr \
    }

// The defaults make a minor triad on the played key.
const vqParameterInfo kParameters[] = {
    CHORD_NOTE(1, 1.0f, 0.5f), CHORD_NOTE(2, 1.0f, 0.56f), CHORD_NOTE(3, 1.0f, 0.65f),
    CHORD_NOTE(4, 0.0f, 0.5f), CHORD_NOTE(5, 0.0f, 0.5f),  CHORD_NOTE(6, 0.0f, 0.5f),
};
#undef CHORD_NOTE
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == MidiChord::kParamCount);

} // namespace

MidiChord::MidiChord(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Z6MidiPart(parent, streamInfo)
{
    setupParameters(kParameters, kParamCount, kParamCount);
    for (int32_t i = 0; i < kParamCount; ++i)
        derive(i);
}

vqDSP* MidiChord::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new MidiChord(parent, streamInfo);
}

void MidiChord::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_changes.mark(index);
}

void MidiChord::derive(int32_t index)
{
    if (index < 0 || index >= kParamCount)
        return;
    const float value = getParameter(index);
    ChordNote& n = m_notes[index / kParamsPerNote];
    const int32_t step = kParameters[index].type->toStep(value);
    switch (index % kParamsPerNote) {
    case 0: n.on = step > 0; break;
    case 1: n.semitones = step; break;
    case 2: n.fineTune = value * 2.0f - 1.0f; break;
    case 3: n.velocityOffset = step; break;
    default: break;
    }
}

bool MidiChord::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_changes.clear();
    for (int32_t i = 0; i < kParamCount; ++i)
        derive(i);
    return true;
}

bool MidiChord::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    m_changes.take([this](int32_t i) { derive(i); });
    if ((bytes[0] & 0xF0) != EventKind::NoteOn) {
        Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
        return true;
    }
    Z6NoteEvent in;
    std::memcpy(in.bytes(), bytes, 32);
    for (const ChordNote& n : m_notes) {
        if (!n.on)
            continue;
        Z6NoteEvent e = in;
        e.transpose = in.transpose + n.semitones;
        e.pitchOffset = in.pitchOffset + n.fineTune;
        const int32_t v = in.velocity + n.velocityOffset;
        e.velocity = static_cast<uint8_t>(v < 1 ? 1 : (v > 127 ? 127 : v));
        Z6MidiPart::handleMidiEvent(e.bytes(), offset, fromHost);
    }
    return true;
}

} // namespace Vesk::Z6
