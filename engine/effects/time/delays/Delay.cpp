#include "engine/effects/time/delays/Delay.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kDelayDivisionNames);
const vqParameterTypeString s_mode("Mono|Stereo|Cross");
const vqParameterTypeDelayTime s_time(1.0f, 4000.0f);

const vqParameterInfo kParameters[] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 2, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", &s_time, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Ratio", 0, 0.5f, "L/R Ratio", &EffectTypes::delayRatio, "Balance of left and right delay times", 0, nullptr},
    {5, "Width", 0, 1.0f, "Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Delay::kParameterCount);

// A shaper that leaves the feedback and the wet level alone.
struct Plain {
    void frame(float, float) {}
    float feedback() const { return 1.0f; }
    float wet() const { return 1.0f; }
    void silenced() {}
};

} // namespace

Delay::Delay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedTime(kParameters[Time])
{
    m_syncedTime.type = &s_divisions;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* Delay::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Delay(parent, streamInfo);
}

const vqParameterInfo* Delay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

void Delay::setParameter(int32_t index, float value)
{
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Delay::transportChanged(uint32_t, double)
{
    if (m_echo.synced())
        derive(Time); // a new tempo moves the taps
}

void Delay::derive(int32_t index)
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
    case Mix: m_echo.setMix(v); break;
    default: break;
    }
}

bool Delay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_echo.prepare(*this);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_echo.settle();
    return true;
}

void Delay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    Plain plain;
    m_echo.process(*this, inputs, outputs, frames, flags, offset, plain);
}

} // namespace Vesk::Z6
