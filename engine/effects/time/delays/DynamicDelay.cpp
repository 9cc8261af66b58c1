#include "engine/effects/time/delays/DynamicDelay.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

namespace Vesk::Z6 {

namespace {

// The envelope follower's time constant, e^(4 x - 5) s: 6.74 .. 368 ms.
const vqParameterTypeExp s_rate(nullptr, "s", 0.006737947f, 0.36787944f);

// Depth and offset of an envelope factor for a bipolar amount u = v - 0.5: falling with
// the level below the centre, rising above it (silent without input at +100 %).
void envelopeTerms(float v, float& depth, float& offset)
{
    const float u = v - 0.5f;
    depth = 40.0f * u * std::fabs(u);
    offset = u > 0.0f ? 1.0f - 2.2f * u : 1.0f;
}

} // namespace

const DynamicDelay::Parameters& DynamicDelay::parameters()
{
    using Echo = StereoEchoParameters<DynamicDelay>;
    constexpr const char* kAmount =
        "an envelope amount: the factor clamp(o + 40 u |u| e, 0, 1) for the envelope e and u = "
        "x - 0.5, with o = 1 - 2.2 u above the centre, else 1";
    static constexpr Parameters kList{
        Echo::mode(),
        Echo::sync(),
        Echo::time(),
        Echo::feedbackAmount(),
        Echo::ratio("Ratio"),
        Echo::width(),
        Echo::lowCut(),
        Echo::highCut(),
        Param(EnvFbk, "EnvFbk", "Env > Fbk", &EffectTypes::biPercent, 0.25f)
            .law([](DynamicDelay& m, float x) {
                m.m_echo.touch();
                envelopeTerms(x, m.m_follower.depthF, m.m_follower.offsetF);
            })
            .ownCurve(kAmount),
        Param(EnvMix, "EnvMix", "Env > Mix", &EffectTypes::biPercent, 0.0f)
            .law([](DynamicDelay& m, float x) {
                m.m_echo.touch();
                envelopeTerms(x, m.m_follower.depthM, m.m_follower.offsetM);
            })
            .ownCurve(kAmount),
        Param(EnvRate, "EnvRate", "Env Rate", &s_rate, 0.5f)
            .law([](DynamicDelay& m, float x) {
                m.m_echo.touch();
                m.m_follower.k = 1.0f - std::exp(-std::exp(5.0f - 4.0f * x) / m.sampleRate);
            })
            // the time constant of each of the envelope's two smoothings
            .applied([](DynamicDelay&, float x) { return std::exp(4.0f * x - 5.0f); }),
        Echo::mix(),
    };
    return kList;
}

DynamicDelay::DynamicDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedTime(parameters().records()[Time])
{
    m_syncedTime.type = &EchoTypes::divisions;
}

const vqParameterInfo* DynamicDelay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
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
        apply(Time);
}

bool DynamicDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_echo.prepare(*this);
    applyAll();
    m_echo.settle();
    m_follower.e1 = m_follower.e2 = 0.0f;
    return true;
}

void DynamicDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    m_echo.process(*this, inputs, outputs, frames, flags, offset, m_follower);
}

} // namespace Vesk::Z6
