#pragma once
// The tempo-derived clock values of the MIDI modules, kept finite and in range through the
// engine's shared module tempo (engine/core/base/ModuleTempo.h): a module that divided by a
// host tempo of 0, turned it into an integer or stepped a clock by it would stop or hang
// the audio thread. Every MIDI module reads its clock through these functions; the MIDI
// modules take the rate from the stream information rather than a prepared rate of their own.

#include "engine/core/base/ModuleTempo.h"
#include "framework/StreamInfo.h"

namespace Vesk::Z6 {

namespace MidiTempo {
constexpr double kSlowest = kMinimumTempo; // quarter notes per minute
constexpr double kFastest = kMaximumTempo;
constexpr double kFallback = kFallbackTempo;

inline double tempo(veskPlugin::vqStreamInfo* info) { return moduleTempo(info); }

inline double sampleRate(veskPlugin::vqStreamInfo* info)
{
    return safeSampleRate(info ? static_cast<double>(info->getSampleRate()) : 0.0);
}
} // namespace MidiTempo

// Samples per quarter note at the stream's tempo and sample rate, kept in range.
inline double clampedSamplesPerQuarterNote(veskPlugin::vqStreamInfo* info)
{
    return samplesPerQuarterNote(info, MidiTempo::sampleRate(info));
}

// Quarter notes per sample, the reciprocal of the value above.
inline double clampedQuarterNotesPerSample(veskPlugin::vqStreamInfo* info)
{
    return quarterNotesPerSample(info, MidiTempo::sampleRate(info));
}

} // namespace Vesk::Z6
