#pragma once
// The clock a sequencer's audio side times its events by, taken from the host's stream at
// prepare and at each transport notice: the bar, the beat in samples and the sample rate.

#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "framework/StreamInfo.h"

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

} // namespace Vesk::Z6
