/*
 * Simulates a rotating speaker: the input is summed to mono and split in two bands, the high band
 * convolved with impulse responses for successive horn angles, the low band sent through a delay
 * and gain modulated by a drum rotor. setParameter only marks a parameter; process derives its
 * working values at the start of a block, then runs processSample at a base rate of 44100 or 48000
 * Hz, resampling for multiples of these. Responses arrive through setData, first the samples and
 * then their count. Until a usable set and a supported rate are present, process copies input to
 * output.
 */
#include "organ/chain/reference/ReferenceConvolver.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace chainref {

namespace {

// The ranges in these display types repeat the formulas in derive and deriveSpeed, so a change
// belongs in both places. Slow Rate, for example, shows 0.5 to 1.5 Hz and is derived as v + 0.5.
const vqParameterTypeString s_speed("Slow|Brake|Fast");
const vqParameterTypeFloat s_slowRate("%.1f", "Hz", 0.5f, 1.5f);
const vqParameterTypeFloat s_fastRate("%.1f", "Hz", 3.0f, 9.0f);
const vqParameterTypeFloat s_drumTime("%.1f", "s", 1.0f, 10.0f);
const vqParameterTypeFloat s_hornTime("%.1f", "s", 0.2f, 5.2f);
const vqParameterTypeFloat s_crossover("%.1f", "Hz", 0.0f, 3000.0f);
const vqParameterTypeLoHiBal s_balance(nullptr, "", 0.0f, 100.0f);
const vqParameterTypeExp s_scale("%.0f", "%", 50.0f, 200.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent s_biPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat s_spread("%.0f", "Degrees", 90.0f, 180.0f);
const vqParameterTypedB s_output("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypeFloat s_filterQ("%.1f", "", 0.0f, 1.0f);
const vqParameterTypeFloat s_flangerMix("%.1f", "%", 0.0f, 50.0f);
const vqParameterTypeFloat s_flangerDelay("%.1f", "ms", 0.0f, 40.0f);
const vqParameterTypeFloat s_modDepth("%.1f", "ms", 0.0f, 10.0f);
const vqParameterTypeFloat s_delayCutLo("%.1f", "Hz", 0.0f, 5.0f);

// Entries stand in index order, since derive and deriveSpeed read the values back by index.
const vqParameterInfo kParameters[ReferenceConvolver::kParameterCount] = {
    {0, "Speed", 0, 0.1f, "Speed", &s_speed, nullptr, 0, nullptr},
    {1, "Slow", 0, 0.5f, "Slow Rate", &s_slowRate, nullptr, 0, nullptr},
    {2, "Fast", 0, 0.5f, "Fast Rate", &s_fastRate, nullptr, 0, nullptr},
    {3, "DrumAcc", 0, 0.27f, "DrumAcc", &s_drumTime, nullptr, 0, nullptr},
    {4, "DrumDec", 0, 0.311f, "DrumDec", &s_drumTime, nullptr, 0, nullptr},
    {5, "HornAcc", 0, 0.36f, "HornAcc", &s_hornTime, nullptr, 0, nullptr},
    {6, "HornDec", 0, 0.42f, "HornDec", &s_hornTime, nullptr, 0, nullptr},
    {7, "Xover", 0, 0.142f, "Crossover", &s_crossover, nullptr, 0, nullptr},
    {8, "Balance", 0, 0.5f, "Drum / Horn", &s_balance, nullptr, 0, nullptr},
    {9, "HornTrim", 0, 0.55f, "Horn Trim", &s_scale, nullptr, 0, nullptr},
    {10, "Mix", 0, 1.0f, "Mix", &s_percent, nullptr, 0, nullptr},
    {11, "Width", 0, 0.334f, "Mic Spread", &s_spread, nullptr, 0, nullptr},
    {12, "Output", 0, 0.5f, "Output", &s_output, nullptr, 0, nullptr},
    {13, "FilterDpt", 0, 0.48f, "Filter Depth", &s_percent, nullptr, 0, nullptr},
    {14, "AmpDpt", 0, 0.21f, "Amp Depth", &s_percent, nullptr, 0, nullptr},
    {15, "AmpTrim", 0, 1.0f, "Amp Trim", &s_percent, nullptr, 0, nullptr},
    {16, "FilterQ", 0, 1.0f, "Filter Q", &s_filterQ, nullptr, 0, nullptr},
    {17, "AccDec", 0, 0.5f, "Acc / Dec", &s_scale, nullptr, 0, nullptr},
    {18, "AccOffset", 0, 0.5f, "Acc Offset", &s_biPercent, nullptr, 0, nullptr},
    {19, "FlangerMix", 0, 0.616f, "Flanger Mix", &s_flangerMix, nullptr, 0, nullptr},
    {20, "FlangerDel", 0, 0.07f, "Flanger Delay", &s_flangerDelay, nullptr, 0, nullptr},
    {21, "ModulationDepth", 0, 0.11f, "Mod Depth", &s_modDepth, nullptr, 0, nullptr},
    {22, "ModShape", 0, 0.27f, "Mod Shape", &s_percent, nullptr, 0, nullptr},
    {23, "DelayCutLo", 0, 0.2f, "Delay Cut Lo", &s_delayCutLo, nullptr, 0, nullptr},
    {24, "DelayCutHi", 0, 0.45f, "Delay Cut Hi", &s_percent, nullptr, 0, nullptr},
};

// Samples between two updates of the drum and its modulation. The factors 32 and 2560 in
// deriveSpeed contain this 16 and must change with it.
constexpr int32_t kTickLength = 16;
constexpr float kPi = 3.14159265358979f;
// These follow the order of the names in s_speed, because deriveSpeed compares them with the step
// of that type.
constexpr int32_t kSpeedSlow = 0;
constexpr int32_t kSpeedBrake = 1;
constexpr int32_t kSpeedFast = 2;

static_assert(sizeof(std::atomic<float>) == sizeof(float) && std::atomic<float>::is_always_lock_free,
              "the drum position is read as a plain float");

// A normalised value as the derivations use it: 0..1, anything unreadable 0.
float unit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

// Linear glide that stops exactly on the target, whichever side it comes from. The step must not
// be negative.
void moveTowards(float& value, float target, float step)
{
    if (value < target)
        value = std::min(value + step, target);
    else
        value = std::max(value - step, target);
}

} // namespace

ReferenceConvolver::ReferenceConvolver(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo)
{
    // Everything is derived here directly rather than marked as pending, so the members hold
    // values that match the parameters before the first prepare or process.
    m_history.reset(m_firLength);
    setupParameters(kParameters, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

ReferenceConvolver::~ReferenceConvolver() = default;

int32_t ReferenceConvolver::onset(int32_t k) const
{
    return m_onsets && k >= 0 && k < m_responseCount ? m_onsets[k] : -1;
}

// ---------------------------------------------------------------------------------------
// Parameters

void ReferenceConvolver::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    // One bit per parameter, so at most 32 fit. The bit is set after the value is stored, and the
    // release pairs with the acquire in applyPendingParameters. Several changes before a block
    // cost one derivation.
    m_pending.fetch_or(1u << index, std::memory_order_release);
}

void ReferenceConvolver::applyPendingParameters()
{
    // The bits are cleared before the values are read: a change arriving meanwhile sets its bit
    // again and is picked up by the next block.
    uint32_t pending = m_pending.exchange(0, std::memory_order_acquire);
    for (int32_t i = 0; pending; ++i, pending >>= 1)
        if (pending & 1u)
            derive(i);
}

void ReferenceConvolver::derive(int32_t index)
{
    const float v = unit(getParameter(index));
    switch (index) {
    // The scale holds the filter coefficient for 3000 Hz at the base rate, so the default 0.142
    // stands for roughly 426 Hz.
    case Xover: m_crossover = v * m_crossoverScale; break;
    // Runs from 0.15 to 0.85 and the drum gets the remainder, so neither rotor is ever fully muted
    // by the balance.
    case Balance: m_hornWeightTarget = 0.7f * v + 0.15f; break;
    // Gives 0.5, 1.0 and 2.0 for v of 0, 0.5 and 1, which is the 50 to 200 % of s_scale. AccDec
    // uses the same curve.
    case HornTrim: m_hornTrimTarget = v * v + 0.5f * v + 0.5f; break;
    case Mix:
        m_wet = v;
        m_dry = 1.0f - v;
        break;
    case Width:
        // Microphone distance as a fraction of a turn, 0.25 to 0.5 for 90 to 180 degrees. The
        // parking response moves with it, from 50 to 58.
        m_spread = (v + 1.0f) * 0.25f;
        m_brakeStop = static_cast<int32_t>(8.0f * v + 50.0f);
        break;
    case Output: m_outputGainTarget = 4.0f * v * v; break;
    case AccDec: m_accelerationScale = v * v + 0.5f * v + 0.5f; break;
    case FlangerMix: m_drumMix = 0.66f * v; break;
    // Delays are in base-rate samples: full scale is 40 ms here and 10 ms for the depth, together
    // the 50 ms that prepare allots to the drum line.
    case FlangerDel: m_baseDelay = static_cast<float>(m_baseRate) * 0.04f * v; break;
    case ModulationDepth: m_delayDepth = static_cast<float>(m_baseRate) * 0.01f * v; break;
    case ModShape: m_shape = v; break;
    case FilterDpt: m_filterDepth = v; break;
    case AmpDpt: m_ampDepth = v; break;
    case AmpTrim: m_ampTrim = v; break;
    case FilterQ: m_filterQ = v; break;
    case AccOffset: break; // no effect on the sound
    default: deriveSpeed(); break;
    }
    m_changed = true;
}

void ReferenceConvolver::deriveSpeed()
{
    const float t = m_basePeriod;
    // The reciprocals of the displayed times, 1 to 10 s for the drum and 0.2 to 5.2 s for the
    // horn.
    const float drumAcc = 1.0f / (9.0f * unit(getParameter(DrumAcc)) + 1.0f);
    const float drumDec = 1.0f / (9.0f * unit(getParameter(DrumDec)) + 1.0f);
    const float hornAcc = 1.0f / (5.0f * unit(getParameter(HornAcc)) + 0.2f);
    const float hornDec = 1.0f / (5.0f * unit(getParameter(HornDec)) + 0.2f);
    const float cutLo = 5.0f * unit(getParameter(DelayCutLo));
    // Slope of the onset trim above cutLo, chosen so that it reaches DelayCutHi at 9 Hz, the top
    // of the fast range. cutLo is at most 5, so the divisor stays at 4 or more.
    const float h = unit(getParameter(DelayCutHi)) / (9.0f - cutLo);

    // Each step amounts to a speed change of 5 Hz within the set time. The horn and the trim move
    // once per sample, the drum once per 16 samples, hence its larger factor.
    auto steps = [&](float horn, float drum) {
        m_hornStep = 320.0f * t * t * horn;
        m_drumStep = 2560.0f * t * t * drum;
        m_onsetTrimStep = 5.0f * t * h * horn;
    };
    // u is in turns per second. The horn advances in responses per sample, with 64 to a turn; the
    // drum in phase per tick, with 2.0 to a turn. At 1 Hz and 48000 Hz the horn moves 0.00133 per
    // sample, so 64 responses take 48000 samples.
    auto targets = [&](float u) {
        m_hornTarget = 64.0f * u * t;
        m_drumTarget = 32.0f * u * t;
        m_onsetTrimTarget = u >= cutLo ? std::max(h * (u - cutLo), 0.0f) : 0.0f;
    };

    switch (s_speed.toStep(getParameter(Speed))) {
    case kSpeedSlow:
        targets(unit(getParameter(Slow)) + 0.5f);
        // Slow is reached by braking from fast but by accelerating from the brake. If the mode was
        // slow already, the steps stay, so another parameter change does not turn a running
        // deceleration into an acceleration.
        if (m_speedMode == kSpeedFast)
            steps(hornDec, drumDec);
        else if (m_speedMode == kSpeedBrake)
            steps(hornAcc, drumAcc);
        m_speedMode = kSpeedSlow;
        break;
    case kSpeedFast:
        targets(6.0f * unit(getParameter(Fast)) + 3.0f);
        steps(hornAcc, drumAcc);
        m_speedMode = kSpeedFast;
        break;
    default:
        m_hornTarget = m_drumTarget = m_onsetTrimTarget = 0.0f;
        steps(hornDec, drumDec);
        m_speedMode = kSpeedBrake;
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Responses

bool ReferenceConvolver::setData(int32_t id, const void* data, int32_t length)
{
    if (id == kResponsesData) {
        if (!data || length <= 0)
            return false;
        std::unique_ptr<float[]> copy(new (std::nothrow) float[static_cast<size_t>(length)]);
        if (!copy)
            return false;
        // length counts floats, not bytes. The samples are copied, and a failed allocation leaves
        // the previous set in place.
        std::memcpy(copy.get(), data, sizeof(float) * static_cast<size_t>(length));
        m_responses = std::move(copy);
        m_responseSamples = length;
        m_responseLength = length;
        m_responseCount = 1;
        // One response until the count arrives: the horn stands on it.
        findOnsets();
        placeHorn();
        return true;
    }
    if (id == kResponseCountData) {
        // The count travels as the data value itself.
        const intptr_t count = reinterpret_cast<intptr_t>(data);
        // Checked at full pointer width before the count is narrowed to 32 bits.
        if (!m_responses || count < 1 || count > m_responseLength)
            return false;
        const int32_t n = static_cast<int32_t>(count);
        // Each response must hold an FIR window after its onset.
        if (m_responseLength / n < m_firLength + 2)
            return false;
        m_responseCount = n;
        // The total is divided in place, so send the count once after each delivery of samples. A
        // remainder is left unused: 1000 samples with a count of 3 give 333 each.
        m_responseLength /= n;
        findOnsets();
        placeHorn();
        return true;
    }
    return false;
}

bool ReferenceConvolver::findOnsets()
{
    m_onsets.reset();
    if (!m_responses || m_responseCount < 1 || m_responseLength < 1) {
        checkUsable();
        return false;
    }
    const int32_t n = m_responseCount;
    const int32_t length = m_responseLength;
    const float* samples = m_responses.get();
    float peak = samples[0];
    for (int64_t i = 0; i < static_cast<int64_t>(n) * length; ++i)
        peak = std::max(peak, samples[i]);
    // One threshold for the whole set, about 36 dB below its highest sample, so all onsets are
    // measured alike.
    const float threshold = peak / 60.0f;

    m_onsets.reset(new (std::nothrow) int32_t[static_cast<size_t>(n)]);
    if (!m_onsets) {
        checkUsable();
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        const float* response = samples + static_cast<int64_t>(k) * length;
        int32_t onset = 0;
        for (int32_t j = 0; j < length; ++j) {
            // Stop while an FIR window still fits behind the onset. With 128 taps and 200 samples
            // the search ends at j = 72 with onset 71, and the window's last sample is 198.
            if (m_firLength + j >= length && j > 1) {
                onset = j - 1;
                break;
            }
            if (response[j] > threshold) {
                onset = j;
                break;
            }
        }
        m_onsets[k] = onset;
    }
    checkUsable();
    return true;
}

void ReferenceConvolver::checkUsable()
{
    // process reads the responses without bounds checks and relies on this flag, so it is renewed
    // whenever the set, the onsets or the FIR length change.
    m_usable = m_responses && m_onsets && m_responseCount >= 1 && m_responseLength >= m_firLength + 2
               && static_cast<int64_t>(m_responseCount) * m_responseLength <= m_responseSamples;
}

int32_t ReferenceConvolver::onsetOffsetOf(int32_t index) const
{
    if (!m_onsets || index < 0 || index >= m_responseCount)
        return 0;
    const int32_t onset = m_onsets[index];
    const float trimmed = m_onsetTrim * static_cast<float>(onset);
    // Clamped to the onset itself, so the window stays inside the response. An onset of 40 with a
    // trim of 0.5 gives 20.
    return trimmed > 0.0f ? std::min(static_cast<int32_t>(trimmed), onset) : 0;
}

void ReferenceConvolver::placeHorn()
{
    const int32_t n = std::max(m_responseCount, 1);
    auto place = [&](Mic& mic, int32_t index) {
        mic.index = index;
        mic.offset = index * m_responseLength;
        mic.onsetOffset = onsetOffsetOf(index);
    };
    place(m_previousLeft, 0);
    place(m_previousRight, 0);
    if (m_responseCount > 1) {
        const int32_t left = 1 % n;
        // The right microphone trails the left by the spread. With 64 responses and the default
        // width: 1 - 21 = -20, which wraps to 44.
        int32_t right = (left - static_cast<int32_t>(static_cast<float>(n) * m_spread)) % n;
        if (right < 0)
            right += n;
        place(m_left, left);
        place(m_right, right);
    } else {
        place(m_left, 0);
        place(m_right, 0);
    }
}

const void* ReferenceConvolver::getData(int32_t id, int32_t* length)
{
    if (id == kDrumPositionData) {
        if (length)
            *length = 4;
        // Hands out the address of the atomic itself, read as a plain 4-byte float.
        return &m_drumPosition;
    }
    return Z6Effect::getData(id, length);
}

void ReferenceConvolver::idle()
{
    // processSample only raises this flag, so the observer is called from here, once for however
    // many ticks have passed.
    if (m_rotorMoved.exchange(false, std::memory_order_acq_rel))
        notifyObserver(vqObserver::KindState, kDrumPositionData, m_drumPosition.load(std::memory_order_relaxed));
    vqDSP::idle();
}

// ---------------------------------------------------------------------------------------
// Prepare

bool ReferenceConvolver::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // The comparisons also turn a NaN rate into 0, and the upper bound keeps the cast in range.
    const int32_t rate = sampleRate > 0.0f && sampleRate < 2.0e9f ? static_cast<int32_t>(sampleRate) : 0;
    const int32_t previousLength = m_firLength;
    // 88200 gives base 44100 with factor 2; 96000 fails this test and gives base 48000 with factor
    // 2.
    if (rate > 0 && rate % 44100 == 0) {
        m_firLength = 128;
        m_baseRate = 44100;
        m_rateFactor = rate / 44100;
        m_rateSupported = true;
    } else if (rate > 0 && rate % 48000 == 0) {
        m_firLength = 140;
        m_baseRate = 48000;
        m_rateFactor = rate / 48000;
        m_rateSupported = true;
    } else {
        // No response set fits this rate, and the rotors would turn at the wrong speeds:
        // pass the audio through until a rate that fits comes back.
        m_rateSupported = false;
        Vesk::Z6::engineLog(Vesk::Z6::LogMask::Always, "Convolver: no impulse responses for %d Hz, passing through",
                            rate);
    }
    m_resampler.configure(m_rateFactor, m_baseRate);
    for (std::vector<float>& group : m_group)
        group.assign(static_cast<size_t>(std::max(m_rateFactor, 1)), 0.0f);
    m_groupAt = 0;
    m_basePeriod = 1.0f / static_cast<float>(m_baseRate);
    m_crossoverScale = 2.0f * std::sin(kPi * 3000.0f * m_basePeriod);

    // 50 ms, which is 2400 samples at 48000 Hz, plus one guard sample for the interpolation.
    m_drumLine.resize(static_cast<int32_t>(0.05f * static_cast<float>(m_baseRate)), 1);
    m_drumLine.clear();
    m_drumWrite = 0;

    // Makes the very first sample run a rotor tick, so the modulation targets are set before use.
    m_tickCounter = 1;
    m_startUp = 2;
    m_stepFraction = 0.0f;
    m_hornSpeed = m_drumSpeed = 0.0f;
    m_drumPhase = 0.0f;
    m_ampGain = 0.0f;
    m_left.onsetOffset = m_right.onsetOffset = m_previousLeft.onsetOffset = m_previousRight.onsetOffset = 0;
    m_changed = false;
    m_brakeStop = 0;
    m_low = m_band = m_high = m_previousInput = 0.0f;
    m_history.reset(m_firLength);
    if (m_firLength != previousLength && m_responses)
        findOnsets(); // the onsets keep an FIR window inside each response
    checkUsable();

    // Every derivation for the new rate, then the glides start at their targets.
    m_pending.store(0, std::memory_order_relaxed);
    // Needs the new base rate, period and crossover scale from above; the glides below in turn
    // need the targets derived here.
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_onsetTrim = m_onsetTrimTarget;
    m_hornWeight = m_hornWeightTarget;
    m_outputGain = m_outputGainTarget;
    m_hornTrim = m_hornTrimTarget;
    // The delay that belongs to drum phase 0, set above, so the line starts without a sweep.
    m_readDelay = m_baseDelay + m_delayDepth;
    m_readDelayStep = 0.0f;
    return true;
}

// ---------------------------------------------------------------------------------------
// Processing

void ReferenceConvolver::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Runs before the early return, so parameter changes are taken over even with an empty block.
    applyPendingParameters();
    if (frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    bool silentBlock = false;
    if (flags) {
        if (*flags & Vesk::Z6::ProcessFlag::InputSilent) {
            // After silent input the horn keeps sounding for tailSamples frames. Only then is its
            // convolution skipped; the rotors, filter and drum line run on.
            tailCounter -= frames;
            if (tailCounter < 1) {
                tailCounter = 0;
                silentBlock = true;
            }
        } else {
            tailCounter = tailSamples;
        }
        *flags &= ~Vesk::Z6::ProcessFlag::OutputSilent;
    }

    if (!m_usable || !m_rateSupported || m_rateFactor < 1 || !m_drumLine.data) {
        if (outL != inL)
            std::memmove(outL, inL, sizeof(float) * static_cast<size_t>(frames));
        if (outR != inR)
            std::memmove(outR, inR, sizeof(float) * static_cast<size_t>(frames));
        return;
    }

    if (m_startUp > 0) {
        --m_startUp;
        m_hornSpeed = m_hornTarget;
        m_drumSpeed = m_drumTarget;
        // At the brake the rotors are placed at rest once, for the first block: placed
        // again, the horn would jump on and the drum back in the middle of a sound.
        if (m_hornTarget == 0.0f && m_startUp == 1) {
            m_stepFraction = 2.2f;
            m_drumPhase = 0.33f;
        }
    }
    // At the brake the drum eases towards 0.55. A block of 480 frames at a base rate of 48000
    // closes 1 % of the gap, and the cap keeps a long block from closing more than 10 %.
    if (m_hornTarget == 0.0f)
        m_drumPhase += std::min(static_cast<float>(frames) * m_basePeriod, 0.1f) * (0.55f - m_drumPhase);

    float gainStep = 0.0f;
    // Any derivation sets m_changed. It stays set over the blocks until the output gain is within
    // reach of its target, then the gain snaps to it.
    if (m_changed) {
        m_changed = false;
        const float step = (m_outputGainTarget - m_outputGain) * rampStep;
        if (std::fabs(step) >= 1e-6f) {
            m_changed = true;
            gainStep = step;
        } else {
            m_outputGain = m_outputGainTarget;
        }
    }

    if (m_rateFactor == 1) {
        for (int32_t k = 0; k < frames; ++k) {
            processSample(inL[k], inR[k], outL[k], outR[k], silentBlock);
            m_outputGain += gainStep;
        }
        return;
    }
    for (int32_t k = 0; k < frames; ++k) {
        float xl = 0.0f, xr = 0.0f;
        // When down delivers a base-rate pair, the core runs once and up refills the group. The
        // other host samples play out the rest of that group, and the clamp on m_groupAt keeps the
        // index inside it.
        if (m_resampler.down(inL[k] + 1e-8f, inR[k] + 1e-8f, xl, xr)) {
            float coreL = 0.0f, coreR = 0.0f;
            processSample(xl, xr, coreL, coreR, silentBlock);
            m_resampler.up(coreL + 1e-8f, coreR + 1e-8f, m_group[0].data(), m_group[1].data());
            m_groupAt = 0;
        }
        outL[k] = m_group[0][static_cast<size_t>(m_groupAt)];
        outR[k] = m_group[1][static_cast<size_t>(m_groupAt)];
        m_groupAt = std::min(m_groupAt + 1, m_rateFactor - 1);
        m_outputGain += gainStep;
    }
}

void ReferenceConvolver::processSample(float inL, float inR, float& outL, float& outR, bool silentBlock)
{
    const float a = m_accelerationScale;
    const float t = m_basePeriod;

    // Rotors and modulation, every 16 samples.
    if (--m_tickCounter <= 0) {
        m_tickCounter = kTickLength;
        moveTowards(m_drumSpeed, m_drumTarget, m_drumStep * a);
        m_drumPhase += m_drumSpeed;
        if (m_drumPhase >= 2.0f)
            m_drumPhase -= 2.0f;
        else if (m_drumPhase < 0.0f)
            m_drumPhase += 2.0f;
        // Folds the phase into a triangle of one rise and one fall per turn: 0.5 and 1.5 both give
        // 0.5.
        const float tri = m_drumPhase <= 1.0f ? m_drumPhase : 2.0f - m_drumPhase;
        // Spread over the 16 samples of the tick, so the delay reaches its new value just as the
        // next tick begins. tri = 1 gives the shortest delay.
        m_readDelayStep = ((1.0f - tri) * m_delayDepth + m_baseDelay - m_readDelay) / static_cast<float>(kTickLength);
        m_hornWeight += (m_hornWeightTarget - m_hornWeight) * 0.01f;
        m_hornTrim += (m_hornTrimTarget - m_hornTrim) * 0.01f;
        // Bends the triangle upwards but keeps its ends at 0 and 1. With full shape, 0.5 becomes
        // 0.75.
        const float m = (1.0f + m_shape) * tri - m_shape * tri * tri;
        // Depth only takes away: at m = 0 the default 0.21 leaves 0.79, at m = 1 the gain is
        // untouched. The filter modulation works the same way.
        m_ampGainTarget = (1.0f + m_ampDepth * (m - 1.0f)) * (1.0f - m_hornWeight) * m_ampTrim;
        m_filterModulation = 1.0f + m_filterDepth * (m - 1.0f);
        m_drumPosition.store(tri, std::memory_order_relaxed);
        m_rotorMoved.store(true, std::memory_order_relaxed);
    }

    moveTowards(m_onsetTrim, m_onsetTrimTarget, m_onsetTrimStep * a);
    m_readDelay += m_readDelayStep;

    // The horn brakes down to a crawl, then stops on the parking response.
    if (m_hornTarget > 0.0f) {
        moveTowards(m_hornSpeed, m_hornTarget, m_hornStep * a);
    } else {
        // A quarter turn per second. It is far less than one response per sample, so the parking
        // index cannot be skipped. The modulo keeps that index reachable with smaller sets.
        const float crawl = 16.0f * t;
        if (m_hornSpeed >= crawl)
            m_hornSpeed = std::max(m_hornSpeed - m_hornStep * a, 0.0f);
        else
            m_hornSpeed = m_left.index == m_brakeStop % m_responseCount ? 0.0f : crawl;
    }
    // The trim scales the horn's actual speed here, while m_hornSpeed and its target stay
    // untrimmed.
    m_stepFraction += m_hornSpeed * m_hornTrim;

    // Crossover.
    const float x = 0.5f * (inL + inR) + 5e-9f;
    const float g = m_filterModulation * m_crossover;
    // State-variable filter fed with the previous input sample. The order matters, as band uses
    // the new high and low the new band. m_filterQ scales the damping, so a larger value means
    // less resonance.
    m_high = m_previousInput - m_low - m_filterQ * m_band;
    m_band += g * m_high;
    m_low += g * m_band;
    m_previousInput = x;
    const float horn = m_high + 1e-8f;
    const float drum = m_low;

    // Drum delay line, written downwards; the guard sample repeats the first one.
    float* line = m_drumLine.data;
    const int32_t lineLength = m_drumLine.length;
    // line[0] is overwritten at the end of the coming round, so it is saved at the wrap.
    // Interpolation from the last slot then finds its older neighbour in the guard.
    if (--m_drumWrite < 0) {
        m_drumWrite = lineLength - 1;
        line[lineLength] = line[0];
    }
    line[m_drumWrite] = drum;

    // Smooths the staircase of the tick updates, with a time constant of 500 samples, about 10 ms.
    m_ampGain += (m_ampGainTarget - m_ampGain) * 0.002f;

    // Horn: previous and current response for each microphone, crossfaded by f.
    float hornLeft = 0.0f;
    float hornRight = 0.0f;
    if (!silentBlock) {
        m_history.push(horn);
        const float* responses = m_responses.get();
        const float* taps[4] = {
            responses + m_previousLeft.offset + m_previousLeft.onsetOffset,
            responses + m_left.offset + m_left.onsetOffset,
            responses + m_previousRight.offset + m_previousRight.onsetOffset,
            responses + m_right.offset + m_right.onsetOffset,
        };
        float y[4];
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int32_t i = 0; i < m_firLength; ++i)
                sum += taps[j][i] * m_history.window()[i];
            y[j] = sum;
        }
        const float f = m_stepFraction;
        hornLeft = y[0] * (1.0f - f) + y[1] * f;
        hornRight = y[2] * (1.0f - f) + y[3] * f;
    }

    // Done after the mix: at f near 1 the current response carries the sound, and it becomes the
    // previous one as f falls back near 0, so the crossfade continues without a jump.
    if (m_stepFraction >= 1.0f) {
        m_stepFraction -= 1.0f;
        m_previousLeft = m_left;
        m_previousRight = m_right;
        const int32_t n = m_responseCount;
        const int32_t left = m_left.index + 1 < n ? m_left.index + 1 : 0;
        int32_t right = left - static_cast<int32_t>(static_cast<float>(n) * m_spread);
        while (right < 0)
            right += n;
        // The gliding onset trim takes effect only here, on a response that is just fading in. The
        // outgoing one keeps its offset, since a moved window would be heard as a click.
        m_left = {left, left * m_responseLength, onsetOffsetOf(left)};
        m_right = {right, right * m_responseLength, onsetOffsetOf(right)};
    }

    // Drum output: the delayed low band, linearly interpolated.
    const float delay = m_readDelay > 0.0f ? m_readDelay : 0.0f;
    // The limit keeps read below twice the line length, so one subtraction is enough. With length
    // 2400, write 2390 and a delay of 100, read is 90.
    const int32_t whole = std::min(static_cast<int32_t>(delay), lineLength);
    const float fraction = delay - static_cast<float>(whole);
    int32_t read = m_drumWrite + whole;
    if (read >= lineLength)
        read -= lineLength;
    const float delayed = line[read] + (line[read + 1] - line[read]) * fraction;
    const float drumOut = drum + (delayed - drum) * m_drumMix;

    const float gain = m_outputGain;
    // The rotor signal carries a fixed factor of 4 and the dry signal none: a Mix of 0.5 gives 2.0
    // and 0.5. The drum is the same in both channels; the stereo image comes from the horn and the
    // dry input.
    const float wet = m_wet * 4.0f;
    const float drumPart = m_ampGain * drumOut;
    outL = ((drumPart + hornLeft * m_hornWeight) * wet + m_dry * inL) * gain;
    outR = ((drumPart + hornRight * m_hornWeight) * wet + m_dry * inR) * gain;
}

} // namespace chainref
