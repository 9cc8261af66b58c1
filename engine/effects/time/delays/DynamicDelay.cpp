#include "engine/effects/time/delays/DynamicDelay.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kDelayDivisionNames);
const vqParameterTypeString s_mode("Mono|Stereo|Cross");
const vqParameterTypeDelayTime s_time(1.0f, 4000.0f);
const vqParameterTypeExp s_rate(nullptr, "s", 0.01f, 1.0f);

const vqParameterInfo kParameters[] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 0, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", &s_time, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Ratio", 0, 0.5f, "Ratio", &EffectTypes::delayRatio, "Balance of left and right delay times", 0, nullptr},
    {5, "Width", 0, 1.0f, "Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {8, "EnvFbk", 0, 0.25f, "Env > Fbk", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {9, "EnvMix", 0, 0.0f, "Env > Mix", &EffectTypes::biPercent, nullptr, 0, nullptr},
    {10, "EnvRate", 0, 0.5f, "Env Rate", &s_rate, nullptr, 0, nullptr},
    {11, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == DynamicDelay::kParameterCount);

// Depth and offset of an envelope factor for a bipolar amount u = v - 0.5: falling with
// the level below the centre, rising above it (silent without input at +100 %).
void envelopeTerms(float v, float& depth, float& offset)
{
    const float u = v - 0.5f;
    depth = 40.0f * u * std::fabs(u);
    offset = u > 0.0f ? 1.0f - 2.2f * u : 1.0f;
}

} // namespace

DynamicDelay::DynamicDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedTime(kParameters[Time])
{
    m_syncedTime.type = &s_divisions;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* DynamicDelay::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new DynamicDelay(parent, streamInfo);
}

const vqParameterInfo* DynamicDelay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

void DynamicDelay::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

bool DynamicDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kSyncOffTag)
        return false;
    // Sync off as if set from outside: stored, told to the observer, applied next block.
    setParameter(Sync, 0.0f);
    return true;
}

void DynamicDelay::transportChanged(uint32_t, double)
{
    if (m_echo.synced())
        derive(Time);
}

void DynamicDelay::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    m_echo.touch();
    auto distances = [this] {
        m_echo.computeDistances(getStreamInfo(), sampleRate, unitValue(getParameter(Time)),
                                unitValue(getParameter(Ratio)));
    };
    auto feedback = [this] {
        m_echo.computeFeedback(unitValue(getParameter(Feedback)), unitValue(getParameter(Ratio)));
    };
    switch (index) {
    case Mode:
        m_echo.setRouting(s_mode.toStep(v));
        feedback();
        break;
    case Sync:
        m_echo.setSync(v >= 0.5f);
        distances();
        break;
    case Time: distances(); break;
    case Feedback: feedback(); break;
    case Ratio:
        feedback();
        distances();
        break;
    case Width: m_echo.setWidth(v); break;
    case LowCut: m_echo.setLowCut(Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(v) / sampleRate)); break;
    case HighCut:
        m_echo.setHighCut(v > 0.99f ? 1.0f
                                    : Delays::onePole(EffectTypes::highFrequency.toDisplayValue(v) / sampleRate));
        break;
    case EnvFbk: envelopeTerms(v, m_follower.depthF, m_follower.offsetF); break;
    case EnvMix: envelopeTerms(v, m_follower.depthM, m_follower.offsetM); break;
    case EnvRate: m_follower.k = 1.0f - std::exp(-std::exp(5.0f - 4.0f * v) / sampleRate); break;
    case Mix: m_echo.setMix(v); break;
    default: break;
    }
}

bool DynamicDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_echo.prepare(*this);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_echo.settle();
    m_follower.e1 = m_follower.e2 = 0.0f;
    return true;
}

void DynamicDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    m_echo.process(*this, inputs, outputs, frames, flags, offset, m_follower);
}

} // namespace Vesk::Z6
