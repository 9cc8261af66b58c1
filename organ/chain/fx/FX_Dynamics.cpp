#include "organ/chain/fx/FX_Dynamics.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>

namespace organ {

namespace {

const char* const kLimiterNames[FX::kParameterCount] = {"Output", "", "Drive", "Attack", "Release", "",
                                                        "",       "", "",      "",       "",        ""};
const char* const kCompressorNames[FX::kParameterCount] = {"Output", "", "Thresh", "Ratio", "Attack", "Release",
                                                           "",       "", "",       "",      "",       ""};
const char* const kMultiNames[FX::kParameterCount] = {"Output",  "", "Drive", "Lo/Hi", "Mid", "Attack",
                                                      "Release", "", "",      "",      "",    ""};
const char* const kPunchNames[FX::kParameterCount] = {"Output", "", "Drive", "Ratio", "Attack", "Release",
                                                      "",       "", "",      "",      "",       ""};
const char* const kMaximizerNames[FX::kParameterCount] = {"Drive", nullptr, "Output", "Look-Ahead", "Release", "",
                                                          "",      "",      "",       "",           "",        ""};
const char* const kGateNames[FX::kParameterCount] = {"Output", "", "Thresh", "Range", "Attack", "Release",
                                                     "",       "", "",       "",      "",       ""};

// Look-ahead weights of the eight segment peaks, oldest segment first.
constexpr float kLookAheadWeights[8] = {1.0f / 7, 2.0f / 7, 3.0f / 7, 4.0f / 7, 5.0f / 7, 6.0f / 7, 1.0f, 1.0f};

void storeRate(FX& fx, float rate, float tailSeconds)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
    fx.tailLength = static_cast<int32_t>(fx.sampleRate * tailSeconds);
}

void dynamicsKinds(FX& fx)
{
    fx.paramKind[0] = FXKindMix;
    fx.paramKind[2] = FXKindRate;
    fx.paramKind[3] = FXKindDepth;
    fx.paramValue[0] = fx.paramValue[2] = fx.paramValue[3] = 0.5f;
}

bool validSlot(int32_t index) { return index >= 0 && index < FX::kParameterCount; }

inline float peakOf(float a, float b) { return std::max(std::fabs(a), std::fabs(b)); }

void dbText(char* text, double db) { fxtext::print(text, "%+.1f dB", db); }

} // namespace

// ---------------------------------------------------------------------------------------
// Limiter

FX_Limiter::FX_Limiter() { dynamicsKinds(*this); }

void FX_Limiter::derive(int32_t index)
{
    const float v = paramValue[index];
    const float u = 1.0f - v;
    switch (index) {
    case Output: m_output = std::exp(4.6052f * v - 3.0f); break;
    case Drive: m_drive = 2.0f * std::exp(3.4539f * v); break;
    case Attack: m_attack = 1.0f - std::exp((-100.0f - 50000.0f * u * u * u) / sampleRate); break;
    case Release: m_release = 1.0f - std::exp((-1.0f - 50.0f * u * u * u) / sampleRate); break;
    default: break;
    }
}

void FX_Limiter::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Limiter::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    m_env = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Limiter::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_env = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float yL = m_drive * frame[0];
        const float yR = m_drive * frame[1];
        const float peak = peakOf(yL, yR);
        m_env += (peak - m_env) * (m_env < peak ? m_attack : m_release);
        const float gain = m_env > 1.0f ? m_output / m_env : m_output;
        frame[0] = yL * gain;
        frame[1] = yR * gain;
    }
}

void FX_Limiter::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Limiter", kLimiterNames);
}

void FX_Limiter::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Output)
        dbText(text, 40.0 * paramValue[Output] - 20.0);
    else if (index == Drive)
        dbText(text, 30.0 * paramValue[Drive]);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Compressor

FX_Compressor::FX_Compressor() { dynamicsKinds(*this); }

void FX_Compressor::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Output: m_output = std::exp(4.6f * v - 2.3f); break;
    case Thresh: m_threshold = std::exp(4.6f * v - 3.5f); break;
    case Ratio: m_ratio = 1.2f * v * v * v; break;
    case Attack: m_attack = 1.0f - std::exp(-std::exp(9.0f - 4.0f * v) / sampleRate); break;
    case Release: m_releaseFactor = std::exp(-std::exp(3.6 - 2.6 * v) / sampleRate); break;
    default: break;
    }
}

void FX_Compressor::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Compressor::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    m_env = 0.0f;
    m_multiplier = 0.0;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Compressor::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_env = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    const double rho = m_releaseFactor;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float peak = peakOf(frame[0], frame[1]);
        if (m_env < peak) {
            m_multiplier = 1.0;
            m_env += (peak - m_env) * m_attack;
        } else {
            // The release starts without decay and speeds up toward rho per sample.
            m_env = static_cast<float>(m_env * m_multiplier);
            m_multiplier += (rho - m_multiplier) * (1.0 - rho);
        }
        float gain = m_output;
        if (m_env > m_threshold)
            gain /= m_ratio * m_env / m_threshold + 1.0f - m_ratio;
        frame[0] *= gain;
        frame[1] *= gain;
    }
}

void FX_Compressor::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Compressor", kCompressorNames);
}

void FX_Compressor::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = validSlot(index) ? paramValue[index] : 0.0;
    if (index == Output)
        dbText(text, 40.0 * v - 20.0);
    else if (index == Thresh)
        dbText(text, 40.0 * v - 30.0);
    else if (index == Ratio)
        fxtext::print(text, "%.1f : 1", 19.0 * v * v + 1.0);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Multiband Comp

FX_MultiBand::FX_MultiBand() { dynamicsKinds(*this); }

void FX_MultiBand::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Output:
    case Drive:
    case LoHi:
    case Mid: {
        const float drive = paramValue[Drive];
        const float balance = paramValue[LoHi];
        m_compression = 30.0f * drive * drive * drive;
        const float b = 2.0f * std::exp(4.6f * paramValue[Output] + 2.4f * drive - 2.3f);
        m_highGain = b * balance;
        m_lowGain = b - b * balance;
        m_midGain = paramValue[Mid] * 0.5f * b;
        break;
    }
    case Attack: m_attack = 1.0f - std::exp(-std::exp(9.0f - 4.0f * v) / sampleRate); break;
    case Release: m_release = 1.0f - std::exp(-std::exp(3.6f - 2.6f * v) / sampleRate); break;
    default: break;
    }
}

void FX_MultiBand::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_MultiBand::init(float rate)
{
    storeRate(*this, rate, 0.5f);
    m_k1 = fxblocks::followerCoefficient(18000.0f / sampleRate);
    m_k2 = 250.0f / sampleRate;
    m_split1[0] = m_split1[1] = m_split2[0] = m_split2[1] = 0.0f;
    m_envHigh = m_envMid = m_envLow = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_MultiBand::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_envHigh = m_envMid = m_envLow = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    auto follow = [this](float& e, float level) { e += (level - e) * (e < level ? m_attack : m_release); };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        float low[2], mid[2], high[2];
        for (int32_t c = 0; c < 2; ++c) {
            const float x = frame[c];
            m_split1[c] += (x + 1e-8f - m_split1[c]) * m_k1;
            m_split2[c] += (m_split1[c] - m_split2[c]) * m_k2;
            low[c] = m_split2[c];
            mid[c] = m_split1[c] - m_split2[c];
            high[c] = x - m_split1[c];
        }
        follow(m_envHigh, std::fabs(high[0] + high[1]));
        follow(m_envMid, std::fabs(mid[0] + mid[1]));
        follow(m_envLow, std::fabs(low[0] + low[1]));
        const float gh = m_highGain / (m_envHigh * m_compression + 1.0f);
        const float gm = m_midGain / (m_envMid * m_compression + 1.0f);
        const float gl = m_lowGain / (m_envLow * m_compression + 1.0f);
        for (int32_t c = 0; c < 2; ++c)
            frame[c] = low[c] * gl + mid[c] * gm + high[c] * gh;
    }
}

void FX_MultiBand::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Multiband Comp", kMultiNames);
}

void FX_MultiBand::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = validSlot(index) ? paramValue[index] : 0.0;
    if (index == Output)
        dbText(text, 40.0 * v - 20.0);
    else if (index == Drive)
        dbText(text, 30.0 * v);
    else if (index == LoHi)
        fxtext::print(text, "%.0f : %.0f", 100.0 - 100.0 * v, 100.0 * v);
    else
        FX::getParameterDisplay(index, text);
}

// ---------------------------------------------------------------------------------------
// Punch

FX_Punch::FX_Punch() { dynamicsKinds(*this); }

void FX_Punch::derive(int32_t index)
{
    const double v = validSlot(index) ? paramValue[index] : 0.0;
    switch (index) {
    case Output:
    case Drive:
    case Ratio: ++m_changes; break;
    case Attack: {
        const double t = std::exp(6.90874478925533 * v);
        m_attack = static_cast<float>(std::min(2200.0 / (t - 0.99) / sampleRate, 0.99));
        break;
    }
    case Release: {
        const double t = std::exp(9.210340371976184 * v);
        m_release = static_cast<float>(std::min(2200.0 / t / sampleRate, 0.99));
        break;
    }
    default: break;
    }
}

void FX_Punch::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Punch::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    m_env = 0.0f;
    m_gain = 1.0f;
    m_decay = 1.0f - 440.0f / sampleRate;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Punch::rebuildCurve()
{
    const double d = std::min(-6.90775527898214 * paramValue[Drive], -1e-4);
    const double threshold = 0.25 * std::exp(d);
    const double e = std::exp(0.95 * paramValue[Ratio] * d);
    const double k = (1.0 - e) / (1.0 - threshold);
    const double a = 1.0 - k;
    const double bk = k * threshold;
    m_threshold = static_cast<float>(threshold);
    m_a = static_cast<float>(a);
    m_bk = static_cast<float>(bk);
    m_makeUp = static_cast<float>(std::exp((paramValue[Output] - 0.5) * 4.60517) / (a + bk));
}

void FX_Punch::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0 || tailHasRunOut(silent, frames))
        return;
    if (m_changes != m_applied) {
        m_applied = m_changes;
        rebuildCurve();
    }
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float peak = peakOf(frame[0], frame[1]);
        m_env = m_env < peak ? peak : m_env * m_decay;
        const float target = m_env >= m_threshold ? m_bk / m_env + m_a : 1.0f;
        m_gain += (target - m_gain) * (target <= m_gain ? m_attack : m_release);
        frame[0] *= m_gain * m_makeUp;
        frame[1] *= m_gain * m_makeUp;
    }
    if (m_env < 1e-8f)
        m_env = 0.0f;
    if (m_gain < 1e-8f)
        m_gain = 0.0f;
}

void FX_Punch::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Punch", kPunchNames);
}

void FX_Punch::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = validSlot(index) ? paramValue[index] : 0.0;
    switch (index) {
    case Output: dbText(text, 40.0 * v - 20.0); break;
    case Drive: dbText(text, 60.0 * v); break;
    case Ratio: fxtext::print(text, "%1.1f : 1", 1.0 / (1.0 - 0.95 * v)); break;
    case Attack: fxtext::print(text, "%1.2f ms", std::exp(6.90874478925533 * v) - 0.99); break;
    case Release: fxtext::print(text, "%1.2f ms", std::exp(9.210340371976184 * v) - 0.99); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

// ---------------------------------------------------------------------------------------
// Maximizer

FX_Maximizer::FX_Maximizer()
{
    dynamicsKinds(*this);
    paramKind[Sync] = FXKindSync;
}

void FX_Maximizer::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Drive: m_drive = std::exp(3.45f * v); break;
    // The ceiling is the level its text shows, 20v - 20 dB: at most full scale.
    case Output: m_ceiling = std::pow(10.0f, v - 1.0f); break;
    case LookAhead:
        m_segment = std::max(static_cast<int32_t>(sampleRate * 0.02f * v * v) / 8, 1);
        m_delay = 7 * m_segment;
        break;
    case Release: m_release = 1.0f - std::exp(-std::exp(4.0f - 4.0f * v) / sampleRate); break;
    default: break;
    }
}

void FX_Maximizer::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Maximizer::init(float rate)
{
    storeRate(*this, rate, 0.0f);
    const int32_t frames = std::max(static_cast<int32_t>(sampleRate * 0.025f), 8);
    if (frames != m_frames || m_buffer.empty()) {
        m_buffer.assign(static_cast<size_t>(2 * frames), 0.0f);
        m_frames = frames;
    } else {
        std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
    }
    tailLength = m_frames;
    m_write = m_counter = m_ringIndex = 0;
    m_peak = 0.0f;
    std::fill(std::begin(m_ring), std::end(m_ring), 0.0f);
    m_ramp = 1.0f;
    m_slope = 0.0f;
    m_gain = 1.0f;
    m_releaseState = 0.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_appliedDelay = m_delay; // the line is clear: nothing to look at again
}

void FX_Maximizer::lookAgain()
{
    // A new look-ahead moves the read point to frames the segment peaks were not taken for:
    // they are taken again from the line, newest segment first, and the gain comes down at
    // once to what every frame still to be played needs.
    const float* line = m_buffer.data();
    const int32_t n = m_frames;
    auto peakAt = [&](int32_t age) { // frames back from the newest, 1 = the newest
        const int32_t i = (m_write + age) % n;
        return peakOf(line[2 * i], line[2 * i + 1]);
    };
    float pending = 0.0f;
    for (int32_t age = 1; age <= m_delay; ++age)
        pending = std::max(pending, peakAt(age));
    for (int32_t k = 1; k <= 8; ++k) {
        float p = 0.0f;
        for (int32_t age = (k - 1) * m_segment + 1; age <= k * m_segment; ++age)
            p = std::max(p, peakAt(age));
        m_ring[(m_ringIndex + k) & 7] = p;
    }
    m_counter = 0;
    m_peak = 0.0f;
    m_slope = 0.0f;
    if (pending > 1.0f && 1.0f / pending < m_gain) {
        m_gain = m_ramp = 1.0f / pending;
        m_releaseState = 0.0f;
    }
    m_appliedDelay = m_delay;
}

void FX_Maximizer::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_buffer.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        // The tail played out the line: the gain is back at rest, as the silence would
        // have released it, and a look-ahead set meanwhile has nothing to look at again.
        std::fill(std::begin(m_ring), std::end(m_ring), 0.0f);
        m_peak = 0.0f;
        m_counter = 0;
        m_ramp = m_gain = 1.0f;
        m_slope = m_releaseState = 0.0f;
        m_appliedDelay = m_delay;
    }
    if (tailHasRunOut(silent, frames))
        return;
    if (m_delay != m_appliedDelay)
        lookAgain();
    float* line = m_buffer.data();
    const int32_t n = m_frames;
    // The delay fits the buffer at every ordinary rate; the modulo keeps odd ones inside.
    int32_t read = (m_write + m_delay) % n;
    const float s = m_drive / m_ceiling;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = s * frame[0];
        const float xR = s * frame[1];
        line[2 * m_write] = xL;
        line[2 * m_write + 1] = xR;
        m_write = m_write > 0 ? m_write - 1 : n - 1;
        m_peak = std::max(m_peak, peakOf(xL, xR));
        if (++m_counter >= m_segment) {
            m_counter = 0;
            m_ring[m_ringIndex] = m_peak;
            m_ringIndex = m_ringIndex > 0 ? m_ringIndex - 1 : 7;
            m_peak = 0.0f;
            float a = 0.0f;
            for (int32_t j = 0; j < 8; ++j)
                a = std::max(a, kLookAheadWeights[j] * m_ring[(m_ringIndex + j) & 7]);
            const float target = a > 1.0f ? 1.0f / a : 1.0f;
            m_slope = (target - m_ramp) / static_cast<float>(m_segment);
        }
        m_ramp += m_slope;
        if (m_ramp < m_gain) {
            m_gain = m_ramp;
            m_releaseState = 0.0f;
        } else {
            m_gain += (1.0f - m_gain) * m_releaseState;
            m_releaseState += (m_release - m_releaseState) * m_release;
        }
        // The frame plays under the gain its look-ahead prepared, held at the ceiling: the
        // release may creep on for a frame past a peak the gain already met (0.02 dB).
        const float a = peakOf(line[2 * read], line[2 * read + 1]);
        const float out = m_ceiling * (a * m_gain > 1.0f ? 1.0f / a : m_gain);
        frame[0] = line[2 * read] * out;
        frame[1] = line[2 * read + 1] * out;
        read = read > 0 ? read - 1 : n - 1;
    }
}

void FX_Maximizer::getParameterName(int32_t index, char* text)
{
    fxtext::slotName(*this, index, text, "Maximizer", kMaximizerNames);
}

void FX_Maximizer::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    const double v = validSlot(index) ? paramValue[index] : 0.0;
    switch (index) {
    case Drive: fxtext::print(text, "%.1f dB", 30.0 * v); break;
    case Output: fxtext::print(text, "%.1f dB", 20.0 * v - 20.0); break;
    case LookAhead: fxtext::print(text, "%.1f ms", 20.0 * v * v); break;
    default: FX::getParameterDisplay(index, text); break;
    }
}

// ---------------------------------------------------------------------------------------
// Gate

FX_Gate::FX_Gate() { dynamicsKinds(*this); }

void FX_Gate::derive(int32_t index)
{
    const float v = paramValue[index];
    switch (index) {
    case Output:
    case Range:
        m_open = std::exp(4.6f * paramValue[Output] - 2.3f);
        m_floor = m_open + 1e-10f - m_open * paramValue[Range];
        break;
    case Thresh: m_threshold = std::exp(4.6f * v - 4.6f); break;
    case Attack: m_attack = 1.0f - std::exp(-std::exp(8.0f - 7.0f * v) / sampleRate); break;
    case Release: m_release = 1.0f - std::exp(-std::exp(7.0f - 8.0f * v) / sampleRate); break;
    default: break;
    }
}

void FX_Gate::setParameter(int32_t index, float value)
{
    if (!validSlot(index))
        return;
    paramValue[index] = value;
    derive(index);
}

void FX_Gate::init(float rate)
{
    storeRate(*this, rate, 0.1f);
    m_env = m_gain = 0.0f;
    m_hold = 0;
    m_holdLength = static_cast<int32_t>(sampleRate * 0.05f);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

void FX_Gate::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_env = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    const float fall = 1.0f - 0.2f * m_release;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float peak = peakOf(frame[0], frame[1]);
        m_env = m_env < peak ? peak : m_env * fall;
        if (m_env > m_threshold)
            m_hold = m_holdLength;
        else if (m_env < 0.7f * m_threshold && m_hold > 0)
            --m_hold;
        if (m_hold != 0)
            m_gain += (m_open - m_gain) * m_attack;
        else
            m_gain += (m_floor - m_gain) * m_release;
        frame[0] *= m_gain;
        frame[1] *= m_gain;
    }
}

void FX_Gate::getParameterName(int32_t index, char* text) { fxtext::slotName(*this, index, text, "Gate", kGateNames); }

void FX_Gate::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    if (index == Output)
        dbText(text, 40.0 * paramValue[Output] - 20.0);
    else if (index == Thresh)
        dbText(text, 40.0 * paramValue[Thresh] - 40.0);
    else
        FX::getParameterDisplay(index, text);
}

} // namespace organ
