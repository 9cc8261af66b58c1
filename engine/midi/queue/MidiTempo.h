#pragma once
// The tempo-derived clock values of the MIDI modules, kept finite and in range. Hosts
// report a tempo of 0 while their transport has none, and broken process contexts give
// negative, infinite or NaN values; a module that divided by such a tempo, turned it into
// an integer or stepped a clock by it would stop or hang the audio thread. Every MIDI
// module reads its clock through these two functions.
//
// The engine core's shared module tempo, when it is there, gives the same values (a tempo
// within 10..1000 beats per minute, 120 when the host's is not a positive finite number);
// these two then become forwarders to it.

#include "frame/plugin/StreamInfo.h"

#include <cmath>

namespace Vesk::Z6 {

namespace MidiTempo {
constexpr double kSlowest = 10.0; // quarter notes per minute
constexpr double kFastest = 1000.0;
constexpr double kFallback = 120.0;
constexpr double kFallbackRate = 44100.0;

inline double tempo(veskPlugin::vqStreamInfo* info)
{
    const double bpm = info ? info->getTempo() : 0.0;
    if (!(bpm > 0.0) || !std::isfinite(bpm))
        return kFallback;
    return bpm < kSlowest ? kSlowest : (bpm > kFastest ? kFastest : bpm);
}

inline double sampleRate(veskPlugin::vqStreamInfo* info)
{
    const double rate = info ? static_cast<double>(info->getSampleRate()) : 0.0;
    return rate > 0.0 && std::isfinite(rate) ? rate : kFallbackRate;
}
} // namespace MidiTempo

// Samples per quarter note at the stream's tempo and sample rate, kept in range.
inline double clampedSamplesPerQuarterNote(veskPlugin::vqStreamInfo* info)
{
    return MidiTempo::sampleRate(info) * 60.0 / MidiTempo::tempo(info);
}

// Quarter notes per sample, the reciprocal of the value above.
inline double clampedQuarterNotesPerSample(veskPlugin::vqStreamInfo* info)
{
    return MidiTempo::tempo(info) / 60.0 / MidiTempo::sampleRate(info);
}

} // namespace Vesk::Z6
