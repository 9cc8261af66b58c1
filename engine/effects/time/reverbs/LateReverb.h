#pragma once
// The reverberation tank of the algorithmic reverbs: a small feedback delay network of
// four lines (stereo) or five (L, R, C, Ls, Rs). Each line is a chain of six Schroeder
// allpass stages whose lengths are prime numbers of samples at 48 kHz scaled by the room
// size; the line outputs are recombined by a fixed sum-and-difference matrix, split into
// three bands by one-pole crossovers, weighted per band by the decay settings and fed
// back. Room size and density changes fade the tank out and in. Its input is the feed of
// the early-reflection engine.
//
// Threads: as EarlyReflections: the owner calls the setters where it applies its parameter
// changes (its audio thread) and process on the audio thread.

#include "engine/core/dsp/FloatBuffer.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

// m(x) = 1 - 1.35 x^2 + 0.35 x^3: the reverbs' mix curve (m(0) 1, m(0.5) 0.70625, m(1) 0).
float reverbMixCurve(float x);

template <int Lines>
class LateReverb {
public:
    static constexpr int32_t kStages = 6;

    LateReverb() { prepare(44100.0f); }

    // Sizes the groups for the rate (as for 32000 below it; the stage offsets and the fade
    // count at the real rate) and starts at full size and density, applied at once.
    void prepare(float rate);
    void setRoomSize(float x); // faded
    void setDensity(float x);  // faded
    void setDecayMain(float t);
    void setDecayLow(float a);
    void setDecayHigh(float b);
    // f: normalised frequency 2 x Hz / rate.
    void setLowCrossover(float f);
    void setHighCrossover(float f);
    void setAmbience(float x);
    // The buffers hold the feed; they are overwritten with the reverb (stereo: left and
    // right; surround: L, R, C, Ls, Rs).
    void process(float* const* channels, int32_t frames);
    void clear();

    void setReady(bool ready) { m_ready = ready; }
    bool fading() const { return m_fading; }
    // Every change applied and no fade running: an owner may skip its blocks in silence.
    bool settled() const { return !m_fading && m_applied == m_changes.load(std::memory_order_acquire); }
    int32_t readOffset(int32_t line, int32_t stage) const { return m_groups[line].offset[stage]; }
    float allpassGain(int32_t line, int32_t stage) const { return m_groups[line].gain[stage]; }
    int32_t groupLength(int32_t line) const { return m_groups[line].length; }

private:
    struct Group {
        float gain[kStages] = {};
        int32_t offset[kStages] = {};
        float mid = 0.0f;
        FloatBuffer buffer[kStages];
        int32_t length = 0; // N
        int32_t write = 0;
    };
    struct Damping {
        float lowX = 0, lowY = 0, highX = 0, highY = 0;
    };

    void computeGains();
    void computeOffsets();
    void computeBands();
    float channelInput(float* const* channels, int32_t line, int32_t i) const;

    float m_rate = 44100.0f;
    float m_density = 1.0f, m_pendingDensity = 1.0f;
    float m_room = 1.0f, m_pendingRoom = 1.0f;
    float m_decayMain = 0.5f, m_decayLow = 0.5f, m_decayHigh = 0.5f;
    float m_fadeGain = 1.0f, m_fadeOffset = 0.0f, m_fadeSlope = 0.0f;
    float m_mainGain = 0, m_lowGain = 0, m_highGain = 0;
    float m_midWeight = 0, m_endWeight = 0;
    bool m_fading = false;
    std::atomic<int32_t> m_changes{0};
    int32_t m_applied = 0;
    float m_position = 0, m_fadeStep = 0, m_fadeTarget = -0.2f;
    std::atomic<bool> m_busy{false};
    bool m_ready = false, m_fadeOut = false;
    Group m_groups[Lines];
    Damping m_damping[Lines];
    float m_lowA = 0, m_lowB = 0, m_highA = 0, m_highB = 0;
    float m_y[Lines] = {};
};

extern template class LateReverb<4>;
extern template class LateReverb<5>;

} // namespace Vesk::Z6
