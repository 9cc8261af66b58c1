/*
 * Binds the shared stereo echo to a parameter list and to the host's callbacks. Marked parameter
 * values are applied before the echo runs a block, and a tempo change re-applies the time alone,
 * and only while synced.
 */
#include "engine/effects/time/delays/Delay.h"

namespace Vesk::Z6 {

namespace {

// A shaper that leaves the feedback and the wet level alone.
struct Plain {
    void frame(float, float) {}
    float feedback() const { return 1.0f; }
    float wet() const { return 1.0f; }
    void silenced() {}
};

} // namespace

const Delay::Parameters& Delay::parameters()
{
    using Echo = StereoEchoParameters<Delay>;
    static constexpr Parameters kList{
        Echo::mode().kind(2),
        Echo::sync(),
        Echo::time(),
        Echo::feedbackAmount(),
        Echo::ratio("L/R Ratio"),
        Echo::width(),
        Echo::lowCut(),
        Echo::highCut(),
        Echo::mix(),
    };
    return kList;
}

Delay::Delay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedTime(parameters().records()[Time])
{
    // The copy made above differs from the declared Time record in its type alone, so the static
    // list shared by the instances stays unchanged.
    m_syncedTime.type = &EchoTypes::divisions;
}

const vqParameterInfo* Delay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

void Delay::transportChanged(uint32_t, double)
{
    if (m_echo.synced())
        apply(Time); // a new tempo moves the taps
}

bool Delay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_echo.prepare(*this);
    // The values go into an echo that is already prepared, and settle follows once they are all
    // applied.
    applyAll();
    m_echo.settle();
    return true;
}

void Delay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    Plain plain;
    m_echo.process(*this, inputs, outputs, frames, flags, offset, plain);
}

} // namespace Vesk::Z6
