/*
 * Widens or narrows a stereo input, feeds it through early reflections and a late tank, and blends
 * the result with the untouched input. The parameter table ties the width and type settings to the
 * members that the audio loop reads, and takes its other rows from the shared reverb set. setData
 * touches no audio state itself: it raises atomic flags, and process takes up a clear request
 * before it hands the block on.
 */
#include "engine/effects/time/reverbs/StereoReverb.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/reverbs/ReverbShared.h"

namespace Vesk::Z6 {

namespace {

// The step found here goes straight to setType, so the order of the names is the order of the
// reflection types.
const vqParameterTypeString s_types("Off|Booth|Club|Room|Small Chamber|Medium Chamber|Large Chamber|Small Studio|"
                                    "Large Studio|Scoring Stage|Philharmonic|Concert Hall|Church|Opera House|Vintage 1|"
                                    "Vintage 2");

constexpr const char* kWidth = "the matrix d x + c y, c x + d y: nearly mono at -100 % (0.508, 0.492), straight at 0 "
                               "(0.872, 0.001), widened at +100 % (1.191, -0.596)";

} // namespace

const StereoReverb::Parameters& StereoReverb::parameters()
{
    static constexpr Parameters kList(GeneratedRows{}, [](int32_t i) {
        switch (i) {
        case InWidth:
            return Param(InWidth, "InWidth", "Input Width", &EffectTypes::biPercent, 0.5f)
                .law([](StereoReverb& m, float x) { Reverbs::widthPair(x, m.m_inD, m.m_inC); })
                .ownCurve(kWidth);
        case ERType:
            return Param(ERType, "ERType", "ER Type", &s_types, 0.0f)
                .kind(2)
                .law([](StereoReverb& m, float x) { m.m_reflections.setType(s_types.toStep(x)); })
                .appliedThrough(&s_types);
        case OutWidth:
            return Param(OutWidth, "OutWidth", "Output Width", &EffectTypes::biPercent, 0.5f)
                .law([](StereoReverb& m, float x) { Reverbs::widthPair(x, m.m_outD, m.m_outC); })
                .ownCurve(kWidth);
        default: return Reverbs::CommonParameters<StereoReverb>::row(i);
        }
    });
    return kList;
}

StereoReverb::StereoReverb(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Algorithmic(parent, streamInfo), m_wetMix(parameters().records()[Mix])
{
    // Only this instance's copy of the Mix row changes; the table shared by all instances keeps
    // its own default.
    m_wetMix.defaultValue = 1.0f;
}

const vqParameterInfo* StereoReverb::getParameterInfo(int32_t index)
{
    if (index == Mix && m_fullyWet.load(std::memory_order_acquire))
        return &m_wetMix;
    return Z6Effect::getParameterInfo(index);
}

void StereoReverb::resetToDefaults()
{
    Z6Effect::resetToDefaults();
    // This follows the base reset so that full wet is the value left standing.
    if (m_fullyWet.load(std::memory_order_acquire))
        storeParameter(Mix, 1.0f);
    for (int32_t i = 0; i < kParameterCount; ++i)
        markPending(i);
}

bool StereoReverb::setData(int32_t id, const void*, int32_t)
{
    switch (id) {
    case kClearData: m_clearRequest.store(true, std::memory_order_release); return true;
    case kStopTag: m_stop.store(true, std::memory_order_release); return true;
    case kWetTag:
        // The flag goes up before the value is set, so a default asked for from then on is already
        // the fully wet one.
        m_fullyWet.store(true, std::memory_order_release);
        setParameter(Mix, 1.0f);
        return true;
    default: return false;
    }
}

void StereoReverb::run(float* const* in, float* const* out, int32_t n)
{
    float* path[2] = {m_work[0].data, m_work[1].data};
    float* refl[2] = {m_work[2].data, m_work[3].data};
    for (int32_t i = 0; i < n; ++i) {
        const float l = in[0][i], r = in[1][i];
        // Equal inputs are scaled by d + c, opposite ones by d - c: at +100 % that is 0.595
        // against 1.787.
        path[0][i] = m_inD * l + m_inC * r;
        path[1][i] = m_inC * l + m_inD * r;
    }
    m_reflections.process(path, refl, n);
    m_tank.process(path, n);

    mixReflections(path, refl, n);
    const float dryStep = glideStep(Dry), wetStep = glideStep(Wet);
    for (int32_t i = 0; i < n; ++i) {
        float y[2];
        cutHighs(path, i, y);
        const float wetL = m_outD * y[0] + m_outC * y[1];
        const float wetR = m_outC * y[0] + m_outD * y[1];
        // Both inputs are read before either output is written, so the buffers may be the same.
        const float l = in[0][i], r = in[1][i];
        out[0][i] = m_current[Dry] * l + m_current[Wet] * wetL;
        out[1][i] = m_current[Dry] * r + m_current[Wet] * wetR;
        m_current[Dry] += dryStep;
        m_current[Wet] += wetStep;
    }
}

void StereoReverb::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!beginBlock(inputs, outputs, frames, flags, offset))
        return;
    // The exchange folds repeated requests into one clear. It comes before the sounding test, so a
    // block that ends there still clears.
    if (m_clearRequest.exchange(false, std::memory_order_acquire)) {
        m_reflections.clear();
        m_tank.clear();
        for (FloatBuffer& b : m_work)
            b.clear();
        m_x1[0] = m_x1[1] = m_y1[0] = m_y1[1] = 0.0f;
    }
    if (!sounding(flags, frames))
        return;
    runBlock(inputs, outputs, frames, *flags, offset);
}

} // namespace Vesk::Z6
