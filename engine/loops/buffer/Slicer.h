#pragma once
// The slicer ("Slicer"): rearranges the last stretch of the input in step with the song
// position. Each cycle is cut into half-steps (8, or 6 for triplet lengths); every half-step
// plays a chosen earlier half-step of the same cycle, forwards or backwards, at a per-step
// gain from the pattern, mixed with the dry signal. Boundaries crossfade over 4 ms; a start
// or a jump of the transport starts a half-step at once.
//
// The delay lines hold eight quarter notes at the prepared tempo or at 40 bpm, whichever
// is longer, and every read distance is held inside them, so a slower tempo or a long
// reversed run never reads outside a line. Threads: setParameter from any thread stores
// and marks; the audio thread derives at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Slicer : public DeclaredModule<Slicer, Z6Effect> {
public:
    enum Parameter : int32_t { Pattern = 0, StepLength, Mix, kParameterCount };

    Slicer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t lastIndex() const { return m_last; }

private:
    struct HalfStep {
        float offset = 0, travel = 0, direction = 0, gain = 1;
    };

    void startHalfStep(int32_t frame);

    FloatBuffer m_line[2];
    int32_t m_last = 1, m_write = 0;
    int32_t m_pattern = 0, m_halfSteps = 6;
    double m_cycle = 0.5;
    bool m_triplet = true;
    float m_wetTarget = 0.5f, m_dryTarget = 0, m_wet = 0.5f, m_dry = 0;
    HalfStep m_current, m_previous;
    double m_left = 0;
    bool m_runBroken = false; // the next half-step starts after a start or a jump of the transport
    float m_progress = 1, m_fadeStep = 0, m_nextFadeStep = 0;
    double m_samplesPerQuarter = 22050, m_quartersPerSample = 1.0 / 22050;
};

} // namespace Vesk::Z6
