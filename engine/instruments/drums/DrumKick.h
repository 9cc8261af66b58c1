#pragma once
// The two kick generators of the drum voice. The kick: a W0 oscillator whose pitch falls from
// a start frequency to a base along a power-law curve, with two further harmonics, rumble
// from a 100 Hz noise band, a decaying saturation and pitch-dependent gain zones. The second
// kick adds an attack phase, a triangle-to-sine blend, a filtered noise burst, a pulse and
// four characters ("80old", "808", "909", "90old").
//
// Coefficients are written by the owner's parameter handlers (row = index within the group,
// 0 being the group's on switch); a voice copies what it needs at its start and then runs
// per sample on the audio thread without allocating.

#include "engine/instruments/drums/DrumContent.h"
#include "engine/instruments/drums/DrumFilters.h"
#include "engine/instruments/drums/DrumSources.h"

namespace Vesk::Z6::Drums {

// Gain by pitch: an attack boost above 375 Hz, a punch peak between 60 and 750 Hz; below
// 60 Hz the zone is left for good (the flag is set) and the gain is the attack part only.
float kickZoneGain(float frequency, float attackGain, float punchGain, bool& leftZone) noexcept;

struct KickCoefficients {
    float level = 0.49f, hold = 0.125f, decay = 1.0f, click = 0.0f;
    float baseFrequency = 45.0f, startFrequency = 14000.0f;
    float speed = 0.0f, exponent = 2.0f, speedValue = 0.5f;
    float attackGain = 0.36f, punchGain = 0.49f, rumble = 0.0f, distortion = 0.0f;
    bool alt = false;
    float harmonic2 = 0.0f, harmonic3 = 0.0f, harmonicDecay = 1.0f;
    bool harmonicTracking = false;
    float rumbleFadeInMs = 0.0f, startDecayMs = 0.0f;

    // row: 1 "KLevel" .. 27 "KReserved5" (module index - 16); a is the normalised value.
    void set(int row, float a, float sampleRate) noexcept;
};

class KickVoice {
public:
    void start(const KickCoefficients& k, float sampleRate, float ratio, const DrumSampleView& noise100) noexcept;
    float step() noexcept;
    // Current pitch of the sweep in Hz.
    float frequency() const noexcept { return m_f; }

private:
    KickCoefficients m_k;
    float m_sr = 44100.0f;
    float m_f = 0.0f, m_fb = 0.0f;
    DrumThreePhase m_osc;
    float m_h2 = 0.0f, m_h3 = 0.0f, m_dist = 0.0f, m_rumbleAmp = 1.0f;
    float m_fadeIn = 1.0f, m_fadeStep = 0.0f, m_startDecay = 1.0f, m_startStep = 1.0f;
    float m_distFall = 1.0f, m_rumbleFall = 1.0f;
    bool m_leftZone = false;
    DrumNoiseReader m_noise;
};

struct SecondKickCoefficients {
    float level = 0.49f, body = 0.49f, hold = 0.125f, decay = 1.0f;
    float frequency = 45.0f, startFrequency = 14000.0f;
    float speed = 0.0f, exponent = 2.0f, speedValue = 0.5f;
    float highGain = 0.36f, midGain = 0.49f;
    float saturatorGain = 3.5f, saturatorKnee = 0.5f;
    float noiseLevel = 1.0f, noiseCutoff = 0.5f, noiseResonance = 0.2f;
    float postGain = 1.0f, postKnee = 0.1f, compensation = 1.0f, unbalance = 1.0f;
    float noiseDecay = 1.0f, attack = 0.002f;
    float pulse = 2.0f, pulseDecay = 1.0f;
    float blend = 0.0f, startPhase = 0.0f, alpha = 1.0f, alphaDecay = 1.0f;
    bool family9 = true, mode808 = false, mode909 = true;

    // row: 1 "MK9Level" .. 27 "MK9PostSatUnbalanced" (module index - 253).
    void set(int row, float a, float sampleRate) noexcept;
};

class SecondKickVoice {
public:
    void start(const SecondKickCoefficients& k, float sampleRate, float ratio,
               const DrumSampleView& noiseBand) noexcept;
    // Glide: the base frequency moves towards target by coefficient per sample.
    void glideTo(float target, float coefficient) noexcept
    {
        m_target = target;
        m_glide = coefficient;
    }
    // The unscaled base frequency the voice started from; a glide aims at a ratio of it.
    float startedFrequency() const noexcept { return m_k.frequency; }
    float step() noexcept;
    float frequency() const noexcept { return m_f; }
    bool inAttack() const noexcept { return m_elapsed < m_attack; }

private:
    float oscillator(float increment) noexcept;

    SecondKickCoefficients m_k;
    float m_sr = 44100.0f, m_period = 1.0f / 44100.0f;
    bool m_eightType = false;
    float m_fb = 0.0f, m_target = 0.0f, m_glide = 1.0f;
    float m_f = 0.0f, m_elapsed = 0.0f, m_attack = 0.0f, m_alpha = 1.0f;
    float m_m = 0.0f, m_norm = 1.0f;
    bool m_pastHalf = false, m_leftZone = false;
    DrumTriangle m_triangle;
    float m_sinePhase = 0.0f;
    float m_noiseEnv = 1.0f, m_pulse = 0.0f, m_outGain = 1.0f, m_boost = 1.0f;
    DrumSampleView m_band;
    double m_bandPos = 0.0;
    double m_bandStep = 1.2; // band frames a sample
    DrumLadder m_ladder;
};

} // namespace Vesk::Z6::Drums
