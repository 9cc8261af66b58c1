#pragma once
// Reading the engine events an instrument receives: the record is copied out by the length
// its kind has (a note 32 bytes, an extended note 52, a pitch event 12, raw MIDI 3), so no
// read goes past the event, values that are not finite read as their neutral value, pitch
// offsets are held within ±256 semitones, gain, brightness and decay within 0..16, pan 0..1.

#include "engine/core/modules/NoteEvent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Vesk::Z6 {

// The largest note gain, brightness or decay factor an instrument takes.
constexpr float kMaximumFactor = 16.0f;

// A pitch offset in semitones held to the range the transposition has: far beyond it the
// pitch factor exp(offset x ln 2 / 12) overflows and the voices would render infinities.
inline float clampOffset(float semitones)
{
    return semitones < -256.0f ? -256.0f : (semitones > 256.0f ? 256.0f : semitones);
}

// A note record from a note kind (0x10, 0x60) or raw MIDI (0x80, 0x90: key and velocity,
// the rest neutral).
inline Z6NoteEvent readNoteEvent(const uint8_t* bytes)
{
    Z6NoteEvent e;
    const uint8_t kind = bytes[0] & 0xF0;
    if (kind >= 0x80) {
        e.kind = bytes[0];
        e.key = bytes[1] & 0x7F;
        e.velocity = bytes[2];
        return e;
    }
    std::memcpy(static_cast<void*>(&e), bytes, kind == EventKind::ExtendedNoteOn ? sizeof(Z6NoteEvent) : 32);
    if (kind != EventKind::ExtendedNoteOn) {
        const Z6NoteEvent plain;
        e.pan = plain.pan;
        e.brightness = plain.brightness;
        e.decay = plain.decay;
        e.length = plain.length;
        e.extra = plain.extra;
    }
    auto finite = [](float& v, float fallback) {
        if (!std::isfinite(v))
            v = fallback;
    };
    finite(e.pitchOffset, 0.0f);
    e.pitchOffset = clampOffset(e.pitchOffset);
    finite(e.gain, 0.0f);
    finite(e.pan, 0.5f);
    finite(e.brightness, 1.0f);
    finite(e.decay, 1.0f);
    finite(e.length, 0.0f);
    // Gains and factors far beyond what the patch sends would overflow the envelopes.
    e.gain = std::clamp(e.gain, 0.0f, kMaximumFactor);
    e.pan = std::clamp(e.pan, 0.0f, 1.0f);
    e.brightness = std::clamp(e.brightness, 0.0f, kMaximumFactor);
    e.decay = std::clamp(e.decay, 0.0f, kMaximumFactor);
    if (e.transpose < -256 || e.transpose > 256)
        e.transpose = 0;
    return e;
}

inline Z6PitchEvent readPitchEvent(const uint8_t* bytes)
{
    Z6PitchEvent e;
    std::memcpy(static_cast<void*>(&e), bytes, sizeof e);
    if (!std::isfinite(e.bend))
        e.bend = 0.0f;
    e.bend = e.bend < -1.0f ? -1.0f : (e.bend > 1.0f ? 1.0f : e.bend);
    if (!std::isfinite(e.pitchOffset))
        e.pitchOffset = 0.0f;
    e.pitchOffset = clampOffset(e.pitchOffset);
    return e;
}

// The bend in semitones: the value times the range of its direction, plus the offset.
inline float bendSemitones(const Z6PitchEvent& e)
{
    return e.bend * static_cast<float>(e.bend > 0.0f ? e.bendRangeUp : e.bendRangeDown) + e.pitchOffset;
}

// A float of an event at a byte position (the caller knows the event is that long).
inline float eventFloat(const uint8_t* bytes, int offset)
{
    float v = 0.0f;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

// The key each received key sounds on. A note-on carries the patch's transposition and its
// voice plays the moved key, but the release comes as plain MIDI with the key as pressed: it
// finds its voice through the key the press moved it to, even when the transposition has
// changed since.
struct SoundingKeys {
    int32_t keys[128];

    SoundingKeys()
    {
        for (int32_t k = 0; k < 128; ++k)
            keys[k] = k;
    }
    void press(int32_t received, int32_t sounding) { keys[received & 0x7F] = sounding; }
    int32_t of(int32_t received) const { return keys[received & 0x7F]; }
};

} // namespace Vesk::Z6
