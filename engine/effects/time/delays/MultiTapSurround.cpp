/*
 * Declares the surround echo's parameters and presets and turns stored parameter values into delay
 * targets, tap gains and filter coefficients for m_core, which does the audio work. setParameter
 * stores a value and marks its index; process takes the marks and hands each index to derive,
 * which recomputes what depends on it and calls itself for dependents: Sync reaches Delay, Delay
 * reaches the tap delays, and those reach From and To. prepare runs derive over the whole table
 * before settling the core. Two atomics carry results of derive to getData.
 */
#include "engine/effects/time/delays/MultiTapSurround.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_from("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
// Step 0 is the line's input, so tap n sits at step n here but at step n - 1 in s_from.
const vqParameterTypeString s_to("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
// The steps index the rows of kPresets, so names and rows must stay in the same order.
const vqParameterTypeString s_preset("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps");
const vqParameterTypeFloat s_delayPlaceholder("%.2f", "", 0.0f, 1.0f);

// n counts from 1 and the groups start at index 9, five apart: tap 2's delay is 10 + 5 = 15, the
// same as tapParameter(1, 1). D is the default share of the master delay, P the default pan.
#define ZUNA_SURROUND_TAP(n, D, P) \
    {9 + 5 * (n - 1), "Tap" #n, 0, 1.0f, "Tap " #n, &EffectTypes::onOff, nullptr, 0, nullptr}, \
        {10 + 5 * (n - 1), "Tap" #n "Delay", 0, D, "Tap " #n " Delay", &s_delayPlaceholder, nullptr, 0, nullptr}, \
        {11 + 5 * (n - 1), "Tap" #n "Level", 0, 1.0f, "Tap " #n " Level", &EffectTypes::level0, nullptr, 0, nullptr}, \
        {12 + 5 * (n - 1), "Tap" #n "Pan", 0, P, "Tap " #n " Pan", &EffectTypes::pan, nullptr, 0, nullptr}, \
    { \
        13 + 5 * (n - 1), "Tap" #n "Rear", 0, 0.0f, "Tap " #n " Rear", &EffectTypes::percent, nullptr, 0, nullptr \
    }

// The constructor looks rows up by parameter index, so a row's position must equal its first
// number.
const vqParameterInfo kParameters[] = {
    {0, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {1, "Delay", 0, 0.5f, "Delay", &s_delayPlaceholder, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {3, "From", 0, 1.0f, "From", &s_from, nullptr, 0, nullptr},
    {4, "To", 0, 0.0f, "To", &s_to, nullptr, 0, nullptr},
    {5, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {6, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {7, "CentreOutput", 0, 0.0f, "Center Output", &EffectTypes::percent, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.25f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
    ZUNA_SURROUND_TAP(1, 0.25f, 0.5f),
    ZUNA_SURROUND_TAP(2, 0.375f, 0.5f),
    ZUNA_SURROUND_TAP(3, 0.625f, 0.0f),
    ZUNA_SURROUND_TAP(4, 0.75f, 1.0f),
    ZUNA_SURROUND_TAP(5, 1.0f, 0.5f),
    {34, "Preset", 0, 0.0f, "Preset", &s_preset, nullptr, 0, nullptr},
};
#undef ZUNA_SURROUND_TAP
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == MultiTapSurround::kParameterCount);

// Per preset 25 values: per tap on/off, delay, level, pan, rear. "Four Taps" gives tap 2 the
// pan 1 (a normalised value never exceeds 1).
const float kPresets[6][25] = {
    {1, 0.25f, 1, 0.5f,  0.5f, 1, 0.375f, 1, 0.5f, 0.5f, 1,    0.625f, 1,
     0, 0.5f,  1, 0.75f, 1,    1, 0.5f,   1, 1,    1,    0.5f, 0.5f},
    {1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.5f, 1, 0, 0.5f, 1, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.667f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 0.5f, 0, 1, 0.75f, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1, 0, 1, 0.75f, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f},
};

// Here tap counts from 0, and which follows the macro's rows: 0 on, 1 delay, 2 level, 3 pan, 4
// rear.
int32_t tapParameter(int32_t tap, int32_t which) { return MultiTapSurround::Tap1 + 5 * tap + which; }

} // namespace

// Record 0 is the master delay and record t + 1 belongs to tap t, the same numbering as m_views.
// Each instance needs its own set because the shown ranges follow its Sync and Delay values.
MultiTapSurround::MultiTapSurround(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo),
      m_types{vqParameterTypeDelay(m_views[0]), vqParameterTypeDelay(m_views[1]), vqParameterTypeDelay(m_views[2]),
              vqParameterTypeDelay(m_views[3]), vqParameterTypeDelay(m_views[4]), vqParameterTypeDelay(m_views[5])},
      m_delayRecords{kParameters[Delay],
                     kParameters[tapParameter(0, 1)],
                     kParameters[tapParameter(1, 1)],
                     kParameters[tapParameter(2, 1)],
                     kParameters[tapParameter(3, 1)],
                     kParameters[tapParameter(4, 1)]}
{
    // The copied rows still point at the shared placeholder type until this loop redirects them.
    for (int k = 0; k < 6; ++k)
        m_delayRecords[k].type = &m_types[k];
    setupParameters(kParameters, kPublicCount, kParameterCount);
}

vqDSP* MultiTapSurround::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new MultiTapSurround(parent, streamInfo);
}

// The view behind a delay record is refreshed only here, so after a change of Sync or Delay the
// record has to be asked for again.
const vqParameterInfo* MultiTapSurround::getParameterInfo(int32_t index)
{
    const bool sync = getParameter(Sync) >= 0.5f;
    if (index == Delay) {
        vqParameterTypeDelay::View& v = m_views[0];
        v.sync = sync;
        v.squared = true;
        v.maximum = sync ? 16.0f : 4.0f;
        return &m_delayRecords[0];
    }
    for (int32_t t = 0; t < MultiTapCore<5>::kTaps; ++t)
        if (index == tapParameter(t, 1)) {
            float d = getParameter(Delay);
            vqParameterTypeDelay::View& v = m_views[t + 1];
            v.sync = sync;
            v.squared = d < 0.0f;
            if (d < 0.0f)
                d = 1.0f;
            // A tap shows its share of the master's own reading: with Delay at 0.5 the top is 16 *
            // 0.5 = 8 sixteenths when synced, or 4 * 0.25 = 1 second when free, where the master
            // is squared.
            v.maximum = sync ? 16.0f * d : 4.0f * d * d;
            return &m_delayRecords[t + 1];
        }
    return Z6Effect::getParameterInfo(index);
}

void MultiTapSurround::setParameter(int32_t index, float value)
{
    // The store comes before the mark: the other way round, the audio thread could take the mark,
    // derive from the old value and leave the new one unapplied.
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

// Answers point into static storage and outlast the call. An unknown id, or a flag that is false,
// gives null and length 0.
const void* MultiTapSurround::getData(int32_t id, int32_t* length)
{
    static const int32_t kYes = 1;
    const void* answer = nullptr;
    int32_t size = 0;
    if (id == kPresetData) {
        answer = kPresets[s_preset.toStep(unitValue(getParameter(Preset)))];
        size = static_cast<int32_t>(sizeof kPresets[0]);
    } else if ((id == kRecirculatesData && m_recirculates.load(std::memory_order_relaxed))
               || (id == kExactData && m_exact.load(std::memory_order_relaxed))) {
        answer = &kYes;
        size = 4;
    }
    if (length)
        *length = size;
    return answer;
}

void MultiTapSurround::transportChanged(uint32_t, double)
{
    // A free delay does not depend on the tempo; a synced one is derived again with everything
    // measured from it.
    if (m_core.synced())
        derive(Delay);
}

// Cuts the tap's share of the master delay to whole samples: 0.375 of 48000 gives 18000. The
// core's master delay must be current before this is called.
int32_t MultiTapSurround::tapDelay(int32_t tap)
{
    return static_cast<int32_t>(unitValue(getParameter(tapParameter(tap, 1))) * m_core.masterDelay());
}

void MultiTapSurround::updateTap(int32_t tap)
{
    const float on = unitValue(getParameter(tapParameter(tap, 0)));
    const float level = unitValue(getParameter(tapParameter(tap, 2)));
    const float p = unitValue(getParameter(tapParameter(tap, 3)));
    const float rear = unitValue(getParameter(tapParameter(tap, 4)));
    // A tap that is off keeps its delay and gets zero gain. The level is squared, so 0.5 gives a
    // quarter of the wet gain.
    const float g = level * level * (on >= 0.5f ? m_core.wet() : 0.0f);
    // Bends the linear pan towards equal power: at p = 0.5, c is 0.25 * 0.82843 = 0.2071 and both
    // sides get 0.7071 g; at 0 or 1, c is zero and one side gets all of g.
    const float c = (p - p * p) * 0.82843f;
    const float left = g * (1.0f - p + c), right = g * (p + c);
    const float gains[5] = {left * (1.0f - rear), right * (1.0f - rear), left * rear, right * rear, 0.0f};
    m_core.tap(tap).set(tapDelay(tap), gains);
}

// The recursion ends because From and To derive nothing further.
void MultiTapSurround::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    switch (index) {
    case Sync:
        m_core.setSync(v >= 0.5f);
        derive(Delay);
        break;
    case Delay:
        m_core.setMasterDelay(getStreamInfo(), sampleRate, v);
        m_exact.store(m_core.exact(), std::memory_order_relaxed);
        for (int32_t t = 0; t < MultiTapCore<5>::kTaps; ++t)
            derive(tapParameter(t, 1));
        break;
    case Feedback: m_core.setFeedback(v); break;
    // Only the chosen tap's delay matters here, so a tap that is switched off can still feed back.
    case From: m_core.setFromTarget(tapDelay(s_from.toStep(v))); break;
    case To: {
        const int32_t k = s_to.toStep(v);
        m_core.setToTarget(k == 0 ? 0 : tapDelay(k - 1));
        break;
    }
    case LowCut: m_core.setLowCut(Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(v) / sampleRate)); break;
    case HighCut:
        // In a one-pole low-pass a coefficient of 1 passes the input unchanged, so above 0.99 the
        // cut is open.
        m_core.setHighCut(v > 0.99f ? 1.0f
                                    : Delays::onePole(EffectTypes::highFrequency.toDisplayValue(v) / sampleRate));
        break;
    case CentreOutput: // kept and re-applied with the pans; the taps give the centre nothing
        for (int32_t t = 0; t < MultiTapCore<5>::kTaps; ++t)
            updateTap(t);
        break;
    case Mix:
        // The wet gain is folded into the taps' gains, so it must be set before they are updated.
        m_core.setMix(v);
        for (int32_t t = 0; t < MultiTapCore<5>::kTaps; ++t)
            updateTap(t);
        break;
    default:
        if (index >= Tap1 && index < Preset) {
            const int32_t tap = (index - Tap1) / 5;
            // Remainder 1 is a tap's delay: index 15 gives (15 - 9) / 5 = tap 1, remainder 1. From
            // and To may name this tap, so their targets are derived again.
            if ((index - Tap1) % 5 == 1) {
                derive(From);
                derive(To);
            }
            updateTap(tap);
        }
        break;
    }
    m_recirculates.store(m_core.fromTarget() > m_core.toTarget(), std::memory_order_relaxed);
}

bool MultiTapSurround::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_core.prepare(*this);
    // Cleared before the values are read, so a change that arrives during the loop stays marked
    // for the next block.
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_core.settle(0.0f);
    return true;
}

void MultiTapSurround::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Stands before the check of flags, so marked changes are applied even when the block is
    // skipped.
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags)
        return;
    const bool surround = (*flags & ProcessFlag::LayoutMask) != 0;
    m_core.process(*this, inputs, outputs, frames, flags, offset, surround);
    if (!(*flags & ProcessFlag::OutputSilent) && frames > 0)
        *flags = (*flags & ~ProcessFlag::LayoutMask) | ProcessFlag::Layout5;
}

} // namespace Vesk::Z6
