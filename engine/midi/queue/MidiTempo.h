#pragma once
// The tempo-derived clock values of the MIDI modules, kept finite and in range. A host may
// report a tempo of 0 or nothing usable at all; a module that divided by it, or stepped a
// clock by an infinite or zero length, would stop or hang the audio thread. Every MIDI
// module reads its clock through these two functions.

#include "frame/plugin/StreamInfo.h"

#include <cmath>

namespace Vesk::Z6 {

namespace MidiTempo {
constexpr double kSlowest = 1.0;      // quarter notes per minute
constexpr double kFastest = 1000.0;
constexpr double kFallbackRate = 44100.0;
} // namespace MidiTempo

// Samples per quarter note of the stream, limited to the tempo range above. Without stream
// information, or with a value that is not a positive finite number, the slowest tempo
// stands in, so that nothing becomes due sooner than it would at a real tempo.
inline double clampedSamplesPerQuarterNote(veskPlugin::vqStreamInfo* info)
{
    double rate = info ? static_cast<double>(info->getSampleRate()) : 0.0;
    if (!(rate > 0.0) || !std::isfinite(rate))
        rate = MidiTempo::kFallbackRate;
    const double shortest = rate * 60.0 / MidiTempo::kFastest;
    const double longest = rate * 60.0 / MidiTempo::kSlowest;
    const double v = info ? info->getSamplesPerQuarterNote() : 0.0;
    if (!(v > 0.0) || !std::isfinite(v))
        return longest;
    return v < shortest ? shortest : (v > longest ? longest : v);
}

// Quarter notes per sample, the reciprocal of the value above.
inline double clampedQuarterNotesPerSample(veskPlugin::vqStreamInfo* info)
{
    return 1.0 / clampedSamplesPerQuarterNote(info);
}

} // namespace Vesk::Z6
