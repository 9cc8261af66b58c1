#pragma once
// Stereo tremolo and auto-pan ("VintageTremolo"): one LFO, free in Hz or locked to the song
// position in note divisions, drives a gain per channel. "Trem" moves both channels
// together, "Pan" runs the right channel half a cycle behind. Two shapes: a smoothed cubic
// sine, and a square wave whose edges rise and fall at their own rates.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block, and follows the tempo in transportChanged.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class VintageTremolo : public DeclaredModule<VintageTremolo, Z6Effect> {
public:
    enum Parameter : int32_t { Depth = 0, Sync, Rate, Shape, SyncPhase, Mode, kParameterCount };

    VintageTremolo(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Rate shows the division list while this instance is synced, Hz otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    double phase() const { return m_phase; }

private:
    void updateIncrement();
    vqParameterInfo m_syncedRate; // the Rate record with the division list
    float m_depth = 0.75f;
    bool m_square = true;
    bool m_synced = false;
    double m_modeOffset = 0.0;
    double m_phase = 1.0;
    double m_increment = 0.0;
    double m_cyclesPerBeat = 1.0;
    double m_syncOffset = 1.0;
    float m_rise = 0, m_fall = 0, m_duty = 0.58f;
    float m_sineDepth = 0.0f;
    float m_sineGlide = 0.003f; // the gain's step toward the sine's wave, for the rate
    float m_gain[2] = {1.0f, 1.0f};
};

} // namespace Vesk::Z6
