#pragma once
// The repeat effect ("Stutter"): every span (a synced note value or a free time) is cut into
// repeats; the first plays the input as it arrives, the others replay the start of the first,
// optionally rising or falling in pitch from repeat to repeat, gated shorter and panned
// alternately. Freeze loops the last span of a second pair of lines with a decay per repeat.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives at the
// start of its next block. The lines are allocated in prepare only.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Stutter : public DeclaredModule<Stutter, Z6Effect> {
public:
    enum Parameter : int32_t {
        On = 0,
        IntervalLength,
        NumSteps,
        Width,
        Length,
        Sweep,
        Decay,
        Freeze,
        FreezeVol,
        Mix,
        Sync,
        kParameterCount
    };

    Stutter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // "IntervalLength" reads as the note-value list while synced, milliseconds otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The span and repeat lengths last computed, in samples.
    float spanLength() const { return m_span; }
    float repeatLength() const { return m_repeat; }
    float decayPerRepeat() const { return m_decayPerRepeat; }

private:
    struct Segment {
        float distance = 0, speed = 0, repeatGain = 1, catchGain = 1, catchStep = 0;
        bool muted = false;
        float decay = 1, freezeGain = 1, gain[2] = {1, 1};
        bool frozen = false;
    };

    void computeRepeatLengths(int32_t frame);
    void catchUp(Segment& s) const;
    void advance(int32_t frame);
    void countDown();
    void keepTime(int32_t frames);
    float readSegment(const Segment& s, int channel) const;

    vqParameterInfo m_freeInterval;
    FloatBuffer m_capture[2], m_freeze[2];
    int32_t m_last = 0, m_captureIndex = 0, m_freezeIndex = 0;
    bool m_on = true, m_synced = true, m_freezeOn = false, m_frozen = false, m_release = false, m_changed = true;
    float m_interval = 0.25f, m_steps = 5, m_width = 0, m_lengthFactor = 0, m_sweepStep = 0, m_decayTime = 7;
    float m_freezeGain = 1;
    float m_span = 1, m_repeat = 1, m_gap = 0, m_fadeLength = 1, m_fadeStep = 1, m_gateStep = 1;
    float m_decayPerRepeat = 1;
    Segment m_current, m_previous;
    float m_progress = 1, m_progressStep = 0, m_toSpan = 0, m_toRepeat = 0;
    int32_t m_repeatCount = 0;
    float m_wetTarget = 0.5f, m_dryTarget = 0, m_wet = 0.5f, m_dry = 0;
    float m_hp[2][2] = {}, m_hpCoefficient = 0;
    double m_samplesPerQuarter = 22050.0;
};

} // namespace Vesk::Z6
