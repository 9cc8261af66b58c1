/*
 * Adds a tone of adjustable pitch and level to two outputs. The pitch rule turns Reference and
 * Note into m_increment, and the level rule turns Level and On into m_target; process applies
 * pending changes, then lets m_level follow m_target so that switching on or off fades. setData
 * only stores On as 0, so that fade starts in a later process call.
 */
#include "engine/effects/tone/reference/TuningReference.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeInt s_reference("%d", "Hz", 400, 80, 10);
const vqParameterTypeNote s_note("%s%d", nullptr, 0, 127, 12);
// The tone's peak: 1.3 x^2 of a wave that peaks at 0.385.
const vqParameterTypedB s_level("%+.1f", "dB FS", -100.0f, -6.0119f, "-Inf");

} // namespace

const TuningReference::Parameters& TuningReference::parameters()
{
    constexpr auto pitch = [](TuningReference& m, float) {
        const int32_t r = s_reference.toStep(m.valueOf(Reference));
        const int32_t n = s_note.toStep(m.valueOf(Note));
        // The factor is ln 2 / 12, one semitone: a reference of 440 with note 57 gives 440 *
        // exp(-0.693), or 220 Hz.
        const float f = static_cast<float>(r) * std::exp(static_cast<float>(n - 69) * 0.057762265f);
        // The phase covers 2 per cycle, hence the factor 2; 440 Hz at 44100 Hz gives 0.01995.
        m.m_increment = 2.0f * f / m.sampleRate;
    };
    constexpr auto level = [](TuningReference& m, float) {
        const float l = m.valueOf(Level);
        m.m_target = m.valueOf(On) >= 0.5f ? 1.3f * l * l : 0.0f;
    };
    static constexpr Parameters kList{
        Param(Reference, "Reference", "Reference", &s_reference, 0.5f).law(pitch).appliedThrough(&s_reference),
        Param(Note, "Note", "Note", &s_note, 0.5433f).law(pitch).appliedThrough(&s_note),
        Param(Level, "Level", "Level", &s_level, 0.5f).law(level).applied([](TuningReference&, float x) {
            return gainInDecibels(1.3f * 0.385f * x * x);
        }), // while On
        Param(On, "On", "Tone", &EffectTypes::onOff, 0.0f).law(level).applied([](TuningReference&, float x) {
            return x >= 0.5f ? 1.0f : 0.0f;
        }),
    };
    return kList;
}

TuningReference::TuningReference(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

bool TuningReference::setData(int32_t id, const void*, int32_t)
{
    if (id != PartTag::StopAndClear)
        return false;
    setParameter(On, 0.0f);
    return true;
}

bool TuningReference::prepare(veskPlugin::vqStreamInfo* info)
{
    // The rate is refreshed here too, so a new sample rate keeps the pitch.
    Z6Effect::prepare(info);
    // The pitch rule divides by sampleRate, so this has to follow the base prepare. Clearing
    // m_level afterwards makes a tone that is already on fade in.
    applyAll();
    m_level = 0.0f;
    m_phase = 0.0f;
    return true;
}

void TuningReference::process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    // The sum is tested because m_level still holds the tail of the fade after m_target has
    // dropped to 0. The outputs are left as they are, and OutputSilent is cleared if the input has
    // sound.
    if (m_target + m_level < 1e-8f) {
        if (!(*flags & ProcessFlag::InputSilent))
            *flags &= ~ProcessFlag::OutputSilent;
        return;
    }
    const float a = m_increment, ramp = rampStep, target = m_target;
    // Cubic below 0.01 fs, a sine of the same peak above 0.06 fs, a blend between.
    const float c = a > 0.12f ? 1.0f : (a - 0.02f) * 10.0f;
    // Rises from 0 to 1 and flattens towards the top: an increment of 0.07 gives c 0.5 and w 0.75.
    const float w = a < 0.02f ? 0.0f : c * (2.0f - c);
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    float x = m_phase, level = m_level;
    for (int32_t n = 0; n < frames; ++n) {
        x += a;
        if (x > 1.0f)
            x -= 2.0f;
        const float p = x - x * x * x;
        float s = p;
        if (w > 0.0f)
            s = (0.385f * std::sin(3.14159265f * x) - p) * w + p;
        s *= level;
        level += (target - level) * ramp;
        left[n] += s;
        right[n] += s;
    }
    m_phase = x;
    m_level = level;
    *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
