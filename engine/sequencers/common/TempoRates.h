#pragma once
// The clock a sequencer's audio side times its events by, taken from the host's stream at
// prepare and at each transport notice: the bar, the beat in samples and the sample rate;
// and whether a transport notice moves playback to another place.

#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdint>

namespace Vesk::Z6 {

struct TempoRates {
    double barLength = 4.0;      // beats, folded into 2..7
    double samplesPerBeat = 0.0; // of the pattern's beats
    double beatsPerSample = 0.0;
    double sampleRate = 44100.0;

    // speed: the pattern's beats per host beat.
    void update(veskPlugin::vqStreamInfo* info, double speed)
    {
        barLength = SequencerTiming::foldBarLength(info ? info->getBarLength() : 4.0);
        samplesPerBeat = clampedSamplesPerQuarterNote(info) / speed;
        beatsPerSample = clampedQuarterNotesPerSample(info) * speed;
        sampleRate = MidiTempo::sampleRate(info);
    }
};

// A jump of more than a hundredth of a quarter note, or the host's start: playback is
// placed anew.
inline bool transportMoved(uint32_t flags, double jump)
{
    return (std::isfinite(jump) && std::fabs(jump) > 0.01) || (flags & veskPlugin::TransportFlag::Started);
}

} // namespace Vesk::Z6
