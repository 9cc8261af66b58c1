#pragma once
// A guitar or bass amplifier with its cabinet ("AmpSimulator"): an input stage, a treble
// boost and a second stage, each a cubic soft saturation evaluated at the sample and at the
// half-sample point with a DC-tracking bias; a power stage; a bass/mid/treble tone stack;
// a speaker cabinet of filters and a two-tap comb whose twelve shaping values come from a
// table of eleven cabinet models; and a short feedback loop from the output to the input.
// "Mono" runs one chain on the sum of both inputs, "Stereo" one chain a channel.
//
// Threads: setParameter stores and marks on any thread (choosing a cabinet model sets the
// twelve hidden shaping values, which the observer hears); the audio thread applies the
// changes at its next block. setData('Z6zz') is handed over through an atomic flag.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class AmpSimulator : public DeclaredModule<AmpSimulator, Z6Effect> {
public:
    enum Parameter : int32_t {
        Drive = 0,
        SoftClip,
        TopBoost,
        Bias,
        Feedback,
        Bass,
        Mid,
        MidFreq,
        Treble,
        Output,
        CabModel,
        Stereo,
        LowF,
        LowQ,
        MidF,
        MidQ,
        MidG,
        MidShelf,
        Comb1,
        Comb2,
        CombMix,
        HighF,
        HighQ,
        Trim,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 12;
    static constexpr int32_t kModels = 11;
    static constexpr int32_t kShapingValues = 12;
    // The shaping values (LowF .. Trim) each cabinet model writes.
    static const float kCabinets[kModels][kShapingValues];

    AmpSimulator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void setParameter(int32_t index, float value) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // 'Z6zz' stops the feedback loop until "Feedback" is set again.
    bool setData(int32_t id, const void* data, int32_t length) override;

private:
    enum Glide { GDrive, GTopBoost, GSaturation, GCubic, GOutput, kGlides };

    struct Chain {
        float s1 = 0, p1 = 0, s2 = 0, p2 = 0, s3 = 0, p3 = 0;
        float lowpass1 = 0, lowpass2 = 0;
        float boostBand = 0, boostLow = 0;
        float bassLow = 0, midBand = 0, midLow = 0, trebleBand = 0, trebleLow = 0;
        float cabBand = 0, cabLow = 0, previous = 0, highBand = 0, highLow = 0, cutBand = 0, cutLow = 0;
        FloatBuffer comb;
        int32_t write = 0;
    };

    // The gains and softness from Drive and SoftClip.
    void designDrive();
    void resetChain(Chain& c);
    float runChain(Chain& c, float e, bool right, float compensation);
    float saturate(float v) const;
    void setTaps();

    std::atomic<bool> m_stopFeedback{false};
    float m_target[kGlides] = {};
    float m_value[kGlides] = {};
    bool m_changed = false;
    bool m_jumpOutput = false;
    bool m_clamp = false;
    bool m_stereo = false;
    float m_edgeTarget = 0.1f, m_edge = 0.1f;
    float m_driveLowpass = 0;
    float m_c30 = 0, m_c60 = 0, m_c5500 = 0;
    float m_bassGain = -1, m_bassCoefficient = 0, m_midGain = 0, m_midCoefficient = 0, m_trebleCoefficient = 0;
    float m_lowCut = 0, m_lowDamping = 1, m_cabMid = 0, m_cabMidDamping = 1, m_cabBandGain = 0, m_cabHighGain = 0;
    float m_combGain = 0, m_highCoefficient = 0, m_highDamping = 1;
    int32_t m_tap1 = 1, m_tap2 = 1;
    float m_feedbackAmount = 0;
    FloatBuffer m_line;
    int32_t m_lineWrite = 0;
    int32_t m_delay = 0;
    float m_delayFraction = 0;
    Chain m_chains[2];
};

} // namespace Vesk::Z6
