#pragma once
// A fuzz and a wah in either order ("FuzzWah"). The fuzz works on the sum of both channels:
// a treble-weighted drive, an envelope-normalised level, a biased anti-aliased clipper, a
// tone low-pass and a cubic saturation. The wah is a resonant state-variable filter per
// channel (low-pass, band-pass or high-pass) swept between two frequencies by a pedal
// position plus a modulation: an LFO locked to the bar, or an envelope follower. Each
// section has its own switch and mix; an overall mix blends with the dry input.
//
// Threads: setParameter stores and marks on any thread; the audio thread applies the
// changes at its next block. setData('THCC') sets "Mod Mode" like any parameter change.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/dsp/AntialiasedClipper.h"

#include <cstdint>

namespace Vesk::Z6 {

class FuzzWah : public DeclaredModule<FuzzWah, Z6Effect> {
public:
    enum Parameter : int32_t {
        Mix = 0,
        Order,
        Fuzz,
        FuzzMix,
        Drive,
        Tone,
        Output,
        Wah,
        WahMix,
        Pedal,
        MinFreq,
        MaxFreq,
        MinReso,
        MaxReso,
        FilterMode,
        ModMode,
        ModRate,
        ModDepth,
        kParameterCount
    };
    static constexpr int32_t kEnvelopeTag = 0x54484343; // 'THCC'

    FuzzWah(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // "Rate" shows a percentage in "Env" mode and the division list in "LFO" mode.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool setData(int32_t id, const void* data, int32_t length) override;

    // The wah's frequency coefficient in use (for tests and displays).
    float wahCoefficient() const { return m_g; }

private:
    enum Glide { GMix, GDrive, GFuzzMix, GTone, GOutput, GWahMix, kGlides };

    void settle();
    void parkWah();
    // The band's gain target and the crossover for a pedal position x (0..1).
    void voiceBand(float x);
    float fuzz(float s, const float* step);
    void tick();

    vqParameterInfo m_envelopeRate; // the ModRate record with the percent type
    bool m_fuzzOn = false, m_fuzzActive = false, m_wahOn = true, m_wahActive = true;
    bool m_fuzzFirst = true, m_highPass = false, m_envelopeMode = false;
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    float m_bias = -0.125f;
    // Fuzz.
    float m_reference = 0, m_level = 0, m_tone1 = 0, m_tone2 = 0, m_dc = 0;
    AntialiasedClipper m_clipper{0.375f};
    // Wah.
    float m_band[2] = {}, m_low[2] = {}, m_previous[2] = {}, m_out[2] = {};
    float m_frequencyTarget = 0, m_g = 0, m_damping = 1;
    float m_loopStep = 0; // m_g held inside the band loop's stable range at its damping
    float m_bandGain = 0, m_bandGainTarget = 0, m_bandGainStep = 0, m_cross = 0;
    float m_modeMix = 0.178f, m_outCoefficient = 0;
    float m_gMin = 0, m_logRatio = 0, m_dampMin = 1, m_dampMax = 1, m_pedal = 0.5f;
    // Modulation.
    int32_t m_tickCounter = 0;
    float m_k = 0;
    float m_d1 = 0, m_d2 = 0, m_tickPeak = 0, m_envelope = 0, m_slow = 0;
    double m_phase = 0, m_phaseIncrement = 0, m_cyclesPerBeat = 1.5;
    float m_rateComplement = 0.25f, m_decay = 0, m_depth = 0;
};

} // namespace Vesk::Z6
