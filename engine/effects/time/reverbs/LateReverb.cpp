/*
 * Computes the reverb one sample at a time, in place. Each line's last output is kept in m_y,
 * mixed by sums and differences, weighted in three bands, joined by the new input and sent through
 * the line's allpass chain to become the next m_y. Decay, crossover and ambience setters act at
 * once, while room size and density are parked as pending values and counted. At the end of a
 * block, process compares that count with the applied one and steps a fade out, swap, fade in.
 */
#include "engine/effects/time/reverbs/LateReverb.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// Stage times (seconds): prime numbers of samples at 48 kHz.
constexpr float kStereoStages[4][6] = {
    {0.010145833f, 0.014979167f, 0.022270832f, 0.032645833f, 0.048104167f, 0.07097916f},
    {0.010604166f, 0.015854167f, 0.023395833f, 0.034520835f, 0.050979167f, 0.07514583f},
    {0.013729166f, 0.020229166f, 0.029854167f, 0.04402083f, 0.064979166f, 0.095895834f},
    {0.015395833f, 0.022770833f, 0.033604167f, 0.049604166f, 0.07314583f, 0.10789583f},
};
constexpr float kSurroundStages[5][6] = {
    {0.009979167f, 0.014979167f, 0.022104166f, 0.032645833f, 0.048104167f, 0.07097916f},
    {0.010479166f, 0.015854167f, 0.023395833f, 0.034520835f, 0.050979167f, 0.07514583f},
    {0.013729166f, 0.020229166f, 0.029854167f, 0.04402083f, 0.064979166f, 0.095895834f},
    {0.015395833f, 0.022770833f, 0.033604167f, 0.049604166f, 0.07314583f, 0.10789583f},
    {0.015645834f, 0.022979166f, 0.03389583f, 0.049979165f, 0.073770836f, 0.10889583f},
};
// The longest stage time of each line, which sizes every stage buffer of that line, so a new
// longest stage needs a new entry here.
constexpr float kBufferTime[5] = {0.07097916f, 0.07514583f, 0.095895834f, 0.107895836f, 0.10889583f};

template <int Lines>
float stageTime(int32_t line, int32_t stage)
{
    return Lines == 4 ? kStereoStages[line][stage] : kSurroundStages[line][stage];
}

// Gives (1 - tan) / (1 + tan) of a quarter turn times f, the pole of a one-pole filter: 0 at f =
// 0.5, towards 1 below and -1 above. The clamp keeps it inside that range, so the filters decay.
float crossover(float f)
{
    f = std::isfinite(f) ? std::clamp(f, 0.0004f, 0.999f) : 0.5f;
    const float theta = f * 1.5707964f;
    return (std::cos(theta) - std::sin(theta)) / (std::cos(theta) + std::sin(theta));
}

// The result is added to the main gain of 0.7 * main. With main 0.5 (gain 0.35), amount 1 adds
// 0.35 to reach 0.7, 0.5 adds nothing, and 0 gives -0.35, which cancels the band.
float bandGain(float amount, float main)
{
    return amount > 0.5f ? 0.7f * (2.0f * amount - 1.0f) * (1.0f - main) : 0.7f * (2.0f * amount - 1.0f) * main;
}

// Infinity gives 0 here, not 1, as does NaN.
float unit(float x) { return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f; }

} // namespace

float reverbMixCurve(float x) { return 1.0f - 1.35f * x * x + 0.35f * x * x * x; }

template <int Lines>
void LateReverb<Lines>::computeGains()
{
    // Every gain stays below 1, so each stage's own echo dies away. At density 0 the stages become
    // plain delays.
    static constexpr float kPerStage[kStages] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};
    for (Group& g : m_groups)
        for (int32_t s = 0; s < kStages; ++s)
            g.gain[s] = kPerStage[s] * m_density;
}

template <int Lines>
void LateReverb<Lines>::computeOffsets()
{
    // Room size 0 still leaves 1 % of the full times: at 48 kHz the first stereo stage is 4.87
    // samples, cut to 4, plus 1, so 5.
    const float x = (0.99f * m_room + 0.01f) * m_rate;
    for (int32_t l = 0; l < Lines; ++l) {
        Group& g = m_groups[l];
        for (int32_t s = 0; s < kStages; ++s) {
            const int32_t d = std::max(1, 1 + static_cast<int32_t>(x * stageTime<Lines>(l, s)));
            // An offset equal to the length would wrap onto the slot being written, so the largest
            // allowed is one less.
            g.offset[s] = std::min(d, g.length - 1);
        }
    }
}

template <int Lines>
void LateReverb<Lines>::computeBands()
{
    m_mainGain = 0.7f * m_decayMain;
    m_lowGain = bandGain(m_decayLow, m_decayMain);
    m_highGain = bandGain(m_decayHigh, m_decayMain);
}

template <int Lines>
void LateReverb<Lines>::prepare(float rate)
{
    m_rate = std::isfinite(rate) && rate > 0.0f ? std::min(rate, 768000.0f) : 44100.0f;
    // Below 32 kHz the groups keep their 32 kHz length; the stage offsets and the fade still
    // count at the real rate, so the loop times, and with them the decay, hold.
    const float bufferRate = std::max(m_rate, 32000.0f);
    for (int32_t l = 0; l < Lines; ++l) {
        Group& g = m_groups[l];
        g.length = 2 + static_cast<int32_t>(bufferRate * kBufferTime[l]);
        for (FloatBuffer& b : g.buffer)
            b.resize(g.length, 1);
        g.write = 0;
        g.mid = 0.0f;
        m_damping[l] = Damping{};
        m_y[l] = 0.0f;
    }
    m_fadeOffset = m_fadeSlope = 0.0f;
    m_fadeGain = 1.0f;
    m_decayMain = m_decayLow = m_decayHigh = 0.5f;
    m_ready = false;
    m_fadeOut = false;
    m_fading = false;
    m_changes.store(0, std::memory_order_relaxed);
    m_applied = 0;
    m_position = 0.0f;
    m_fadeTarget = -0.2f;
    m_busy.store(false, std::memory_order_relaxed);
    // The pending values are reset too, because a later fade copies both even if just one was set.
    // Settings made before prepare are lost and must be sent again.
    m_density = m_pendingDensity = 1.0f;
    // Heading for -0.2 from 1, the position crosses zero after ln 6 / 89.376 s, about 20 ms at
    // usual rates. A target of 0 would be approached ever more slowly.
    m_fadeStep = 89.37601f / m_rate;
    computeGains();
    m_room = m_pendingRoom = 1.0f;
    computeOffsets();
    // Equals the mix curve at 0.5 for both weights, as setAmbience(0.5) would give.
    m_midWeight = m_endWeight = 0.70625f;
    computeBands();
    setLowCrossover(0.01f);
    setHighCrossover(0.9f);
    m_ready = true;
}

template <int Lines>
void LateReverb<Lines>::setRoomSize(float x)
{
    m_pendingRoom = unit(x);
    if (!m_ready) {
        m_room = m_pendingRoom;
        computeOffsets();
        return;
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

template <int Lines>
void LateReverb<Lines>::setDensity(float x)
{
    m_pendingDensity = unit(x);
    if (!m_ready) {
        m_density = m_pendingDensity;
        computeGains();
        return;
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

template <int Lines>
void LateReverb<Lines>::setDecayMain(float t)
{
    m_decayMain = unit(t);
    // The low and high gains depend on the main decay, so they are worked out again with it.
    computeBands();
}

template <int Lines>
void LateReverb<Lines>::setDecayLow(float a)
{
    m_decayLow = unit(a);
    computeBands();
}

template <int Lines>
void LateReverb<Lines>::setDecayHigh(float b)
{
    m_decayHigh = unit(b);
    computeBands();
}

template <int Lines>
void LateReverb<Lines>::setLowCrossover(float f)
{
    m_lowA = crossover(f);
    // Makes the low-pass gain 1 at DC; the high-pass factor below does the same at half the sample
    // rate.
    m_lowB = (1.0f - m_lowA) * 0.5f;
}

template <int Lines>
void LateReverb<Lines>::setHighCrossover(float f)
{
    m_highA = crossover(f);
    m_highB = (1.0f + m_highA) * 0.5f;
}

template <int Lines>
void LateReverb<Lines>::setAmbience(float x)
{
    x = unit(x);
    // At 0 the output comes from the middle of the lines, at 1 from their ends.
    m_midWeight = reverbMixCurve(x);
    m_endWeight = reverbMixCurve(1.0f - x);
}

template <int Lines>
void LateReverb<Lines>::clear()
{
    for (Group& g : m_groups) {
        for (FloatBuffer& b : g.buffer)
            b.clear();
        g.write = 0;
        g.mid = 0.0f;
    }
    // The line outputs and damping memories go too: a frozen tank would otherwise keep
    // ringing from them after a clear.
    for (float& y : m_y)
        y = 0.0f;
    for (Damping& d : m_damping)
        d = Damping();
    // m_fading, the position and the change count are left alone, so a running fade still goes
    // through its remaining steps.
    m_fadeGain = m_fadeOffset = m_fadeSlope = 0.0f;
}

template <int Lines>
float LateReverb<Lines>::channelInput(float* const* channels, int32_t line, int32_t i) const
{
    if constexpr (Lines == 4)
        return channels[line & 1][i]; // lines 0 and 2 take the left input, 1 and 3 the right
    else
        return channels[line][i];
}

template <int Lines>
void LateReverb<Lines>::process(float* const* channels, int32_t frames)
{
    for (int32_t i = 0; i < frames; ++i) {
        float fadeGain = 1.0f;
        if (m_fading) {
            m_position = std::max(m_position + (m_fadeTarget - m_position) * m_fadeStep, 0.0f);
            // The position falls from 1 to 0 in both directions; offset and slope decide whether
            // the gain falls or rises.
            m_fadeGain = m_position * m_fadeSlope + m_fadeOffset;
            fadeGain = m_fadeGain;
        }
        const float* y = m_y;
        float f[Lines];
        // These sums raise the level by the square root of 2; times the top gain of 0.7 that is
        // about 0.99, so the loop still decays.
        f[0] = y[0] - y[1];
        f[1] = y[2] - y[3];
        f[2] = -y[2] - y[3];
        f[3] = y[0] + y[1];
        // The fifth line is fed from the first two but its own output is not fed back.
        if constexpr (Lines == 5)
            f[4] = -y[0] - y[1];
        float out[Lines];
        float inputs[Lines];
        for (int32_t l = 0; l < Lines; ++l)
            inputs[l] = channelInput(channels, l, i);
        for (int32_t l = 0; l < Lines; ++l) {
            Damping& d = m_damping[l];
            const float x = f[l];
            const float lp = m_lowA * d.lowY + m_lowB * (x + d.lowX);
            const float hp = m_highA * d.highY + m_highB * (x - d.highX);
            d.lowX = d.highX = x;
            d.lowY = lp;
            d.highY = hp;
            float u = lp * m_lowGain + x * m_mainGain + hp * m_highGain + inputs[l];
            if (m_fading)
                u *= fadeGain;
            // Keeps the recirculating values out of the slow denormal range in silence.
            u += 1.0e-18f;
            Group& g = m_groups[l];
            const int32_t n = g.length;
            const int32_t w = g.write;
            for (int32_t s = 0; s < kStages; ++s) {
                float* buffer = g.buffer[s].data;
                // The write index moves down, so a sample written offset steps ago lies that far
                // above it.
                int32_t r = w + g.offset[s];
                if (r > n - 1)
                    r -= n;
                // Fading the reads as well as the feed brings the output down to 0.00001 before
                // the offsets jump.
                const float delayed = m_fading ? fadeGain * buffer[r] : buffer[r];
                const float v = delayed - g.gain[s] * u;
                buffer[w] = g.gain[s] * v + u;
                u = v;
                if (s == 2)
                    g.mid = v;
            }
            // Moves once per sample, after the six stages, which share this index.
            g.write = w - 1 < 0 ? n - 1 : w - 1;
            out[l] = u;
        }
        if constexpr (Lines == 4) {
            // y still points at the previous sample's outputs, so m_y may be replaced only after
            // the channels are written.
            channels[0][i] = (y[0] + y[2]) * m_endWeight + (m_groups[0].mid + m_groups[2].mid) * m_midWeight;
            channels[1][i] = (m_groups[1].mid + m_groups[3].mid) * m_midWeight + (y[1] + y[3]) * m_endWeight;
        } else {
            for (int32_t l = 0; l < Lines; ++l)
                channels[l][i] = m_groups[l].mid * m_midWeight + y[l] * m_endWeight;
        }
        for (int32_t l = 0; l < Lines; ++l)
            m_y[l] = out[l];
    }
    for (Damping& d : m_damping) {
        if (std::fabs(d.lowY) < 1e-15f)
            d.lowY = 0.0f;
        if (std::fabs(d.highY) < 1e-15f)
            d.highY = 0.0f;
    }
    if (!m_fading) {
        if (m_applied != m_changes.load(std::memory_order_acquire) && !m_busy.load(std::memory_order_acquire)) {
            m_fading = true;
            m_fadeOut = true;
            m_fadeOffset = 0.00001f;
            m_fadeSlope = 0.99999f;
            m_position = 1.0f;
        }
    } else if (m_position == 0.0f) {
        if (m_fadeOut) {
            if (!m_busy.load(std::memory_order_acquire)) {
                // The count is read before the pending values, so a later change leaves it unequal
                // and starts another fade.
                m_applied = m_changes.load(std::memory_order_acquire);
                m_density = m_pendingDensity;
                computeGains();
                m_room = m_pendingRoom;
                computeOffsets();
                // With slope -0.99999 the gain starts at 0.00001, where the fade out ended, and
                // rises to 1.
                m_fadeOffset = 1.0f;
                m_fadeSlope = -0.99999f;
                m_fadeOut = false;
                m_position = 1.0f;
            }
        } else {
            m_fading = false;
        }
    }
}

// The template bodies live here, so another line count needs its own instantiation as well as
// stage tables and a matrix.
template class LateReverb<4>;
template class LateReverb<5>;

} // namespace Vesk::Z6
