#pragma once
// The algorithmic rotary speaker ("RotarySpeaker"). The stereo input is summed to mono,
// optionally overdriven and split by a crossover. The high band feeds a short line read by
// two moving taps whose delays and levels follow a 16-point rotation curve (the horn); the
// low band is amplitude-modulated by two triangles a quarter turn apart (the drum). The
// rotors accelerate and brake between "Slow", "Stop" and "Fast" and come to rest at fixed
// positions. Voicing "B" shapes the horn band with a 20th-order all-pole lattice.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/dsp/LatticeFilter.h"

#include <cstdint>

namespace Vesk::Z6 {

class RotarySpeaker : public DeclaredModule<RotarySpeaker, Z6Effect> {
public:
    enum Parameter : int32_t {
        Speed = 0,
        Slow,
        Fast,
        Xover,
        Balance,
        Drive,
        Width,
        Mix,
        Model,
        Chorus,
        FlaDepth,
        ChoDepth,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 9;

    RotarySpeaker(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Rotor speeds in turns per second, and their phases (horn 0..16, drum 0..1).
    double hornTurnsPerSecond() const { return m_highSpeed * sampleRate / 16.0 / 16.0; }
    double drumTurnsPerSecond() const { return m_lowSpeed * sampleRate / 16.0; }
    float hornPhase() const { return m_highPhase; }
    float drumPhase() const { return m_lowPhase; }
    int32_t latticeSets() const { return m_lattice.sets(); }
    float latticeGain() const { return m_latticeGain; }

private:
    struct Tap {
        int32_t index = 0;
        float fraction = 0, step = 0, level = 0, levelStep = 0;
    };
    enum Smooth { MixS, DriveS, DriveMixS, kSmooth };

    // The rotors' target speeds from Speed, Slow and Fast.
    void designSpeeds();
    void controlStep();
    void aimTap(Tap& t, float target);
    // Stopped rotors move towards their rest positions, by a block's step.
    void restStep(int32_t frames);
    // A skipped silent block: the rotors speed up, brake and come to rest as they would
    // under sound, the horn keeps turning; nothing is heard.
    void silentBlock(int32_t frames);

    LatticeFilter m_lattice;
    float m_latticeGain = 0.3556f;
    FloatBuffer m_line;
    int32_t m_length = 0, m_write = 0;
    Tap m_tapA, m_tapB;
    float m_highPhase = 0, m_highSpeed = 0, m_highTarget = 0, m_highAcceleration = 0;
    float m_lowPhase = 0, m_lowSpeed = 0, m_lowTarget = 0, m_lowAcceleration = 0;
    int32_t m_control = 1, m_startup = 2;
    float m_g1 = 0, m_g2 = 0, m_G1 = 0, m_G2 = 0;
    float m_drumGlide = 0.002f;   // the drum gains' step toward their waves, for the rate
    float m_balanceGlide = 0.01f; // the balance's step toward its target each control step, for the rate
    float m_drive = 0, m_s1 = 0, m_s2 = 0, m_s3 = 0, m_c1 = 0, m_c2 = 0, m_h1 = 0, m_h2 = 0;
    float m_target[kSmooth] = {}, m_current[kSmooth] = {}, m_step[kSmooth] = {};
    float m_balance = 0, m_balanceTarget = 0.5f;
    float m_fla = 0, m_cho = 0;
    float m_crossover = 0, m_driveCoefficient = 0, m_width = 0, m_chorus = 0, m_damping = 0.6f, m_base = 1;
    float m_pre1 = 0, m_pre2 = 0;
    bool m_modelB = false;
};

} // namespace Vesk::Z6
