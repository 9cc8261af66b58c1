#include "engine/effects/time/delays/FilterTapDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// A delay of 0.05 .. 4 s; the feedback delay's variant reads "Linked" at the top.
const vqParameterTypeSec s_delay(nullptr, "s", 0.05f, 4.0f);
class LinkedDelayType : public vqParameterTypeSec {
public:
    constexpr LinkedDelayType() : vqParameterTypeSec(nullptr, "s", 0.05f, 4.0f) {}
    void formatValue(char* text, float value) const override
    {
        if (value > 0.99f)
            std::snprintf(text, TextCapacity, "Linked");
        else
            vqParameterTypeSec::formatValue(text, value);
    }
    void formatUnit(char* text, float value) const override
    {
        if (value > 0.99f)
            text[0] = 0;
        else
            vqParameterTypeSec::formatUnit(text, value);
    }
};
const LinkedDelayType s_linkedDelay;
const vqParameterTypeString s_divisions(kDelayDivisionNames);
const vqParameterTypeString s_linkedDivisions("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked");
const vqParameterTypeString s_mode("Off|Sine|Square|S&H|Saw|Pitch");
const vqParameterTypePower s_modRate("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
const vqParameterTypeFloat s_semitones("%+.2f", "", -12.0f, 12.0f);
const vqParameterTypeFloat s_tapDelay("%.2f", "%", 0.0f, 100.0f);
const vqParameterTypeString s_phase("+|-");
const vqParameterTypeString s_filter("Off|Lowpass|Bandpass|Highpass");
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 40.0f, 16000.0f);

#define ZUNA_FILTER_TAP(n, P, C, R) \
    {14 + 8 * (n - 1), "Tap" #n, 0, 1.0f, "Tap " #n, &EffectTypes::onOff, nullptr, 0, nullptr}, \
        {15 + 8 * (n - 1), "Tap" #n "Delay", 0, n / 8.0f, "Tap " #n " Delay", &s_tapDelay, nullptr, 0, nullptr}, \
        {16 + 8 * (n - 1), "Tap" #n "Level", 0, 0.5f, "Tap " #n " Level", &EffectTypes::level12, nullptr, 0, nullptr}, \
        {17 + 8 * (n - 1), "Tap" #n "Phase", 0, 0.0f, "Tap " #n " Phase", &s_phase, nullptr, 0, nullptr}, \
        {18 + 8 * (n - 1), "Tap" #n "Pan", 0, P, "Tap " #n " Pan", &EffectTypes::pan, nullptr, 0, nullptr}, \
        {19 + 8 * (n - 1), "Tap" #n "Filter", 0, 0.67f, "Tap " #n " Filter", &s_filter, nullptr, 2, nullptr}, \
        {20 + 8 * (n - 1), "Tap" #n "Cutoff", 0, C, "Tap " #n " Cutoff", &s_cutoff, nullptr, 0, nullptr}, \
    { \
        21 + 8 * (n - 1), "Tap" #n "Reso", 0, R, "Tap " #n " Resonance", &EffectTypes::percent, nullptr, 0, nullptr \
    }

const vqParameterInfo kParameters[] = {
    {0, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {1, "MasterDelay", 0, 0.567f, "Delay", &s_delay, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "FeedbackDelay", 0, 1.0f, "Feedback Delay", &s_linkedDelay, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {5, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {6, "ModMode", 0, 0.0f, "Delay Mod", &s_mode, nullptr, 2, nullptr},
    {7, "ModRate", 0, 0.5f, "Mod Rate", &s_modRate, nullptr, 0, nullptr},
    {8, "ModDepth", 0, 0.5f, "Mod Depth", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {9, "MasterCutoff", 0, 0.5f, "Cutoff", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {10, "CutoffRate", 0, 0.5f, "Cutoff Rate", &EffectTypes::lfoRate, nullptr, 0, nullptr},
    {11, "CutoffDepth", 0, 0.0f, "Cutoff Depth", &EffectTypes::percent, nullptr, 0, nullptr},
    {12, "MasterReso", 0, 0.5f, "Resonance", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {13, "Mix", 0, 0.33f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    ZUNA_FILTER_TAP(1, 0.0f, 0.2f, 0.7f),
    ZUNA_FILTER_TAP(2, 0.25f, 0.3f, 0.5f),
    ZUNA_FILTER_TAP(3, 0.5f, 0.4f, 0.5f),
    ZUNA_FILTER_TAP(4, 0.75f, 0.5f, 0.5f),
    ZUNA_FILTER_TAP(5, 1.0f, 0.6f, 0.5f),
    ZUNA_FILTER_TAP(6, 0.75f, 0.7f, 0.5f),
    ZUNA_FILTER_TAP(7, 0.5f, 0.8f, 0.5f),
    ZUNA_FILTER_TAP(8, 0.25f, 0.9f, 0.5f),
};
#undef ZUNA_FILTER_TAP
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == FilterTapDelay::kParameterCount);

int32_t tapParameter(int32_t tap, int32_t which) { return FilterTapDelay::Tap1 + 8 * tap + which; }

float snapStep(float goal, float& current, float ramp)
{
    const float s = (goal - current) * ramp;
    if (std::fabs(s) < 1e-6f) {
        current = goal;
        return 0.0f;
    }
    return s;
}

// A tap filter state this far above any signal (80 dB over full scale; resonance raises a
// state some twenty times over its input) means the filter has run away.
constexpr float kRunawayState = 1e4f;

} // namespace

FilterTapDelay::FilterTapDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo),
      m_syncedMaster(kParameters[MasterDelay]),
      m_syncedFeedbackDelay(kParameters[FeedbackDelay]),
      m_pitchDepth(kParameters[ModDepth])
{
    m_syncedMaster.type = &s_divisions;
    m_syncedFeedbackDelay.type = &s_linkedDivisions;
    m_pitchDepth.type = &s_semitones;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* FilterTapDelay::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new FilterTapDelay(parent, streamInfo);
}

const vqParameterInfo* FilterTapDelay::getParameterInfo(int32_t index)
{
    const bool sync = getParameter(Sync) >= 0.5f;
    if (index == MasterDelay && sync)
        return &m_syncedMaster;
    if (index == FeedbackDelay && sync)
        return &m_syncedFeedbackDelay;
    if (index == ModDepth && s_mode.toStep(unitValue(getParameter(ModMode))) == Pitch)
        return &m_pitchDepth;
    return Z6Effect::getParameterInfo(index);
}

void FilterTapDelay::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

bool FilterTapDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    m_stop.store(true, std::memory_order_release);
    return true;
}

void FilterTapDelay::transportChanged(uint32_t flags, double)
{
    if (flags != 0 && m_sync)
        derive(MasterDelay);
}

void FilterTapDelay::deriveTap(int32_t tap, int32_t which)
{
    Tap& t = m_taps[tap];
    const float x = unitValue(getParameter(tapParameter(tap, which)));
    switch (which) {
    case On:
    case Phase: deriveTap(tap, Level); break;
    case Delay: t.delayTarget = static_cast<int32_t>(x * m_master); break;
    case Level: {
        const bool on = unitValue(getParameter(tapParameter(tap, On))) >= 0.5f;
        const float g = on ? x * x * m_wetScale : 0.0f;
        const float d = unitValue(getParameter(tapParameter(tap, Pan))) - 0.5f;
        const float gain = g - 1.1716f * g * d * d;
        t.gainTarget = unitValue(getParameter(tapParameter(tap, Phase))) < 0.5f ? gain : -gain;
        break;
    }
    case Pan:
        t.panTarget = x;
        deriveTap(tap, Level);
        break;
    case Filter: t.typeTarget = s_filter.toStep(x); break;
    case Cutoff: {
        const float v = x + m_cutoffOffset;
        const float F = std::min(40.0f * std::pow(400.0f, v) / sampleRate, 0.4f);
        const float a = 1.0f - std::cos(6.2831855f * F);
        const float b = t.damping * 0.5f * a;
        t.coefficient = std::sqrt(2.0f * a + b * b) - b;
        break;
    }
    case Reso:
        t.damping = std::clamp(m_resoTerm - 0.95f * x, 0.05f, 1.0f);
        deriveTap(tap, Cutoff);
        break;
    default: break;
    }
}

void FilterTapDelay::derive(int32_t index)
{
    if (index >= Tap1 && index < kParameterCount) {
        deriveTap((index - Tap1) / 8, (index - Tap1) % 8);
        return;
    }
    const float x = unitValue(getParameter(index));
    const double fourSeconds = 4.0 * sampleRate;
    switch (index) {
    case Sync:
        m_sync = x >= 0.5f;
        derive(MasterDelay);
        break;
    case MasterDelay: {
        double d;
        if (m_sync) {
            d = kDelayDivisionQuarterNotes[std::min(16, static_cast<int32_t>(16.0f * x + 0.5f))]
                * samplesPerQuarterNote(getStreamInfo(), sampleRate);
            for (int k = 0; d > fourSeconds && k < 64; ++k)
                d *= 0.5;
        } else {
            d = 0.05 * std::exp(4.38202667 * x) * sampleRate;
        }
        m_master = static_cast<float>(std::min(d, fourSeconds));
        for (int32_t t = 0; t < kTaps; ++t)
            deriveTap(t, Delay);
        derive(FeedbackDelay);
        break;
    }
    case Feedback: m_feedbackTarget = x; break;
    case FeedbackDelay: {
        double d;
        if (m_sync) {
            const int32_t k = std::min(17, static_cast<int32_t>(17.0f * x + 0.5f));
            d = k == 17 ? m_master : kDelayDivisionQuarterNotes[k] * samplesPerQuarterNote(getStreamInfo(), sampleRate);
            for (int j = 0; d > fourSeconds && j < 64; ++j)
                d *= 0.5;
        } else {
            d = x > 0.99f ? m_master : 0.05 * std::exp(4.38202667 * x) * sampleRate;
        }
        m_fbTarget = std::clamp(static_cast<int32_t>(std::min(d, fourSeconds)), 1, std::max(m_length - 1, 1));
        break;
    }
    case LowCut: m_lowCut = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / sampleRate); break;
    case HighCut:
        m_highCut = x > 0.99f ? 1.0f : Delays::onePole(EffectTypes::highFrequency.toDisplayValue(x) / sampleRate);
        break;
    case ModMode:
        m_mode = s_mode.toStep(x);
        // The depth's text switches between per cent and semitones.
        notifyObserver(vqObserver::KindParameter, ModDepth, getParameter(ModDepth));
        break;
    case ModRate: m_modIncrement = 50.0f * x * x * x * x / sampleRate; break;
    case ModDepth: {
        const float c = std::exp((0.5f - x) * 1.38629f);
        m_k1 = 1.0f - c;
        m_k2 = (1.0f - 1.0f / c) - (1.0f - c);
        const float u = 1.0f - 2.0f * x;
        m_depthTarget = u * u * u * u * sampleRate;
        break;
    }
    case MasterCutoff:
        m_cutoffOffset = 4.0f * (x - 0.5f) * std::fabs(x - 0.5f);
        for (int32_t t = 0; t < kTaps; ++t)
            deriveTap(t, Cutoff);
        break;
    case CutoffRate: m_cutoffIncrement = 2.0f * EffectTypes::lfoRate.toDisplayValue(x) / sampleRate; break;
    case CutoffDepth: m_cutoffDepth = 3.45f * x * x; break;
    case MasterReso:
        m_resoTerm = 1.0f - 4.0f * (x - 0.5f) * std::fabs(x - 0.5f);
        for (int32_t t = 0; t < kTaps; ++t)
            deriveTap(t, Reso);
        break;
    case Mix:
        m_mix = x;
        m_wetScale = 4.0f * (2.0f * x - x * x);
        for (int32_t t = 0; t < kTaps; ++t)
            deriveTap(t, Level);
        break;
    default: break;
    }
}

bool FilterTapDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    m_modLength = std::max(static_cast<int32_t>(sampleRate), 4);
    m_mod.resize(m_modLength, 2);
    m_modWrite = 0;
    m_modPhase = 0.0;
    m_previousRandom = m_currentRandom = 0.0f;
    m_pitchOffset = 0.0f;
    m_lowState = m_highState = 0.0f;
    m_cutoffPhase = 0.0f;
    const int32_t block = info ? std::max(info->getMaxBlockSize(), 0) : 0;
    m_length = block + static_cast<int32_t>(4.0f * sampleRate);
    m_line.resize(m_length, 0);
    m_write = 0;
    tailSamples = m_length + static_cast<int32_t>(sampleRate);
    m_E = std::max(static_cast<int32_t>(0.033f * sampleRate), 1);
    m_window = 2.0f * static_cast<float>(m_E);
    m_inverseE = 1.0f / static_cast<float>(m_E);
    m_pending.clear();
    m_stop.store(false, std::memory_order_relaxed);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_fbCurrent = m_fbPrevious = m_fbTarget;
    m_feedback = m_feedbackTarget;
    m_fbPosition = 1.0f;
    m_depth = m_depthTarget;
    m_inputFade = 0.0f;
    m_dry = 1.0f - m_mix * m_mix;
    m_skipped = m_settleTaps = false;
    for (Tap& t : m_taps) {
        t.type = t.typeTarget;
        t.to = t.from = t.delayTarget;
        t.pan = t.panTarget;
        t.low = t.band = t.previous = t.gain = 0.0f;
        t.position = 1.0f;
        t.resetPending = false;
    }
    return true;
}

// After blocks skipped for silence the line holds nothing a glide would have to smooth: every
// glide takes its goal (with the settings changed during the silence), and the input is
// written at full level from its first sample. Otherwise the first echoes after a silence
// (the very first when silence follows prepare) would be faded in as after a cut mid-sound.
void FilterTapDelay::settleGlides()
{
    m_fbPrevious = m_fbCurrent = m_fbTarget;
    m_fbPosition = 1.0f;
    m_feedback = m_feedbackTarget;
    m_dry = 1.0f - m_mix * m_mix;
    m_depth = m_depthTarget;
    m_inputFade = 1.0f;
    m_settleTaps = true; // their goals depend on the cutoff LFO of the block they run in
    m_skipped = false;
}

// The modulation buffer at a distance behind its newest sample, interpolated; the read
// wraps around the buffer (a depth of up to a whole buffer reaches past its end otherwise).
inline float FilterTapDelay::readModulation(float distance) const
{
    const float* m = m_mod.data;
    const auto whole = static_cast<int32_t>(distance);
    int32_t i = m_modWrite + whole;
    while (i >= m_modLength)
        i -= m_modLength;
    const float f = distance - static_cast<float>(whole);
    return m[i] + (m[i + 1] - m[i]) * f;
}

void FilterTapDelay::runTap(Tap& t, int32_t w0, float* outL, float* outR, int32_t frames)
{
    if (std::fabs(t.gainTarget) + std::fabs(t.gain) < 1e-8f) {
        t.resetPending = true;
        return;
    }
    if (t.resetPending) {
        t.pan = t.panTarget;
        t.low = t.band = t.previous = t.gain = 0.0f;
        t.type = t.typeTarget;
        t.position = 1.0f;
        t.to = t.from = t.delayTarget;
        t.resetPending = false;
    }
    if (m_settleTaps) {
        t.type = t.typeTarget;
        t.pan = t.panTarget;
        t.position = 1.0f;
        t.to = t.from = t.delayTarget;
    }
    // A new filter type waits for the tap to fade out.
    float goal = t.gainTarget;
    if (t.type != t.typeTarget) {
        if (std::fabs(t.gain) < 0.01f)
            t.type = t.typeTarget;
        else
            goal = 0.0f;
    }
    float l = std::min(t.coefficient * m_cutoffMultiplier, 1.9f - 0.8f * t.damping);
    if (t.type != NoFilter)
        goal *= (0.8f * t.damping + 0.2f) * (t.type == Highpass ? 1.0f - 0.2f * l * l : 0.5f);
    if (m_settleTaps)
        t.gain = goal;
    if (t.delayTarget != t.to && t.position >= 1.0f) {
        t.from = t.to;
        t.to = t.delayTarget;
        t.position = 0.0f;
    }
    const float positionStep = snapStep(1.0f, t.position, rampStep);
    const float* line = m_line.data;
    const int32_t L = m_length;
    auto start = [w0, L](int32_t d) {
        int32_t i = (w0 + d) % L;
        return i < 0 ? i + L : i;
    };
    int32_t from = start(t.from), to = start(t.to);
    const float ramp = rampStep;
    for (int32_t n = 0; n < frames; ++n) {
        float x = line[to];
        if (t.position < 1.0f) {
            x = line[from] + (x - line[from]) * t.position;
            t.position = std::min(t.position + positionStep, 1.0f);
        }
        if (--from < 0)
            from = L - 1;
        if (--to < 0)
            to = L - 1;
        float y;
        switch (t.type) {
        case Highpass: {
            const float h = x - t.low - t.damping * t.band;
            t.band += l * h;
            t.low += l * t.band;
            y = h;
            break;
        }
        case Lowpass:
        case Bandpass: {
            const float h = (x + t.previous) - t.low - t.damping * t.band;
            t.previous = x;
            t.band += l * h;
            t.low += l * t.band;
            y = t.type == Lowpass ? t.low : t.band;
            break;
        }
        default: y = x; break;
        }
        // Tiny states are flushed on every sample (not once a block): the sound must not
        // depend on where the host cuts its blocks.
        if (std::fabs(t.low) < 1e-8f)
            t.low = 0.0f;
        if (std::fabs(t.band) < 1e-8f)
            t.band = 0.0f;
        // Each coefficient is stable, but one that jumps between a low cutoff and the limit
        // every sample or two (a host changing the cutoff depth per sample) pumps the filter
        // up until it overflows, and it would stay silent for good. A state far above any
        // signal starts the filter afresh.
        if (!(std::fabs(t.band) < kRunawayState && std::fabs(t.low) < kRunawayState)) {
            t.low = t.band = t.previous = 0.0f;
            y = 0.0f;
        }
        y *= t.gain;
        outL[n] += y - y * t.pan;
        outR[n] += y * t.pan;
        const float gs = (goal - t.gain) * ramp;
        if (std::fabs(gs) < 1e-6f)
            t.gain = goal;
        else
            t.gain += gs;
        const float ps = (t.panTarget - t.pan) * ramp;
        if (std::fabs(ps) < 1e-6f)
            t.pan = t.panTarget;
        else
            t.pan += ps;
    }
}

void FilterTapDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (m_stop.exchange(false, std::memory_order_acquire))
        m_feedbackTarget = std::min(m_feedbackTarget, 0.9f);
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            m_skipped = true;
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (m_skipped)
        settleGlides();

    m_cutoffPhase = std::fmod(m_cutoffPhase + static_cast<float>(frames) * m_cutoffIncrement, 2.0f);
    const float a = std::fabs(m_cutoffPhase - 1.0f);
    m_cutoffMultiplier = std::exp(m_cutoffDepth * ((6.0f - 4.0f * a) * a * a - 1.0f));

    if (m_fbPosition == 1.0f && m_fbCurrent != m_fbTarget) {
        m_fbPrevious = m_fbCurrent;
        m_fbCurrent = m_fbTarget;
        m_fbPosition = 0.0f;
    }
    const float ramp = rampStep;
    const float positionStep = snapStep(1.0f, m_fbPosition, ramp);
    const float dryStep = snapStep(1.0f - m_mix * m_mix, m_dry, ramp);
    const float feedbackStep = snapStep(m_feedbackTarget, m_feedback, ramp);
    const float fadeStep = snapStep(1.0f, m_inputFade, ramp);
    const float depthStep = snapStep(m_depthTarget, m_depth, ramp);
    if (m_modIncrement == 0.0f)
        m_modPhase = 0.5;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* line = m_line.data;
    float* mod = m_mod.data;
    const int32_t L = m_length, M = m_modLength;
    const int32_t w0 = m_write;
    auto start = [L, w0](int32_t d) {
        int32_t i = (w0 + d) % L;
        return i < 0 ? i + L : i;
    };
    int32_t previous = start(m_fbPrevious), current = start(m_fbCurrent);
    for (int32_t n = 0; n < frames; ++n) {
        const float xL = inL[n], xR = inR[n];
        outL[n] = xL * m_dry;
        outR[n] = xR * m_dry;
        m_dry += dryStep;
        const float fb = line[previous] + (line[current] - line[previous]) * m_fbPosition;
        if (--previous < 0)
            previous = L - 1;
        if (--current < 0)
            current = L - 1;
        float s;
        if (m_mode == Off) {
            if (--m_modWrite < 0) {
                mod[M] = mod[0];
                m_modWrite = M - 1;
            }
            mod[m_modWrite] = xL + xR;
            s = (fb * m_feedback + xL + xR) * m_inputFade + 1e-8f;
        } else {
            if (--m_modWrite < 0) {
                mod[M] = mod[0];
                mod[M + 1] = mod[1];
                m_modWrite = M - 1;
            }
            mod[m_modWrite] = (fb * m_feedback + xL + xR) * m_inputFade;
            m_modPhase += m_modIncrement;
            if (m_modPhase >= 1.0) {
                m_modPhase -= 1.0;
                if (m_mode == SampleHold) {
                    m_previousRandom = m_currentRandom;
                    m_currentRandom = m_random.unit();
                }
            }
            const auto p = static_cast<float>(m_modPhase);
            const float W = p > 0.5f ? 2.0f - 2.0f * p : 2.0f * p;
            float V;
            switch (m_mode) {
            case Square: V = W; break;
            case SampleHold: V = m_previousRandom + (m_currentRandom - m_previousRandom) * p; break;
            case Saw: V = 4.0f * (p * p - p) + 1.0f; break;
            default: V = (3.0f - 2.0f * W) * W * W; break;
            }
            m_depth += depthStep;
            if (m_mode == Pitch) {
                // Two voices half a window apart read at a moving offset; each fades out as
                // it reaches the window's edge.
                m_pitchOffset += m_k1 + V * m_k2;
                while (m_pitchOffset >= m_window)
                    m_pitchOffset -= m_window;
                while (m_pitchOffset < 0.0f)
                    m_pitchOffset += m_window;
                const float E = static_cast<float>(m_E);
                const float r1 = readModulation(m_pitchOffset);
                const float r2 = readModulation(m_pitchOffset >= E ? m_pitchOffset - E : m_pitchOffset + E);
                const float w = std::fabs(m_pitchOffset * m_inverseE - 1.0f);
                s = r1 + (3.0f - 2.0f * w) * w * w * (r2 - r1);
            } else {
                s = readModulation(std::clamp(V * m_depth, 0.0f, static_cast<float>(M) - 1.001f));
            }
        }
        m_highState += (s - m_highState) * m_highCut;
        m_lowState += (m_highState - m_lowState) * m_lowCut;
        line[m_write] = m_highState - m_lowState + 1e-8f;
        if (--m_write < 0)
            m_write = L - 1;
        m_fbPosition = std::min(m_fbPosition + positionStep, 1.0f);
        m_feedback += feedbackStep;
        m_inputFade += fadeStep;
    }
    for (Tap& t : m_taps)
        runTap(t, w0, outL, outR, frames);
    m_settleTaps = false;
    const float* heard[2] = {outL, outR};
    reloadTailWhileHeard(*flags, heard, 2, frames);
}

} // namespace Vesk::Z6
