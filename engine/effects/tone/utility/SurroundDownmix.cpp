/*
 * Scales six channels, changes the width of the front and rear pairs and folds chosen channels
 * into the front. The laws store targets that already hold the output factor, so process applies
 * no separate output gain. process glides the gains and width terms from block to block, while the
 * three fold switches take effect as soon as their laws have run. Folded channels leave silence in
 * their own outputs and lose their bit in the flags.
 */
#include "engine/effects/tone/utility/SurroundDownmix.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

enum { L = 0, R = 1, Ls = 2, Rs = 3, C = 4, Lfe = 5 };

// A level's gain before the output's factor; the output's factor (1 at its middle).
float levelGain(float x) { return x * x; }
// Runs from 0.1 through 1 to 10, which is -20 to +20 dB, since 4.605 / 2 is the natural logarithm
// of 10.
float outputFactor(float x) { return std::exp((x - 0.5f) * 4.605f); }
// A pair's width term: 0 keeps the pair, 0.5 folds it to its middle.
float widthTerm(float x) { return 0.5f - x; }
bool isOn(float x) { return x >= 0.5f; }

} // namespace

const SurroundDownmix::Parameters& SurroundDownmix::parameters()
{
    // Includes the output factor, so the value reported for a level moves with Output. A level of
    // 0.708 gives 0.501, about -6 dB, with Output at its middle.
    constexpr auto level = [](SurroundDownmix& m, float x) { return gainInDecibels(levelGain(x) * m.m_output); };
    constexpr auto width = [](SurroundDownmix& m, float x) { return 100.0f * (1.0f - 2.0f * widthTerm(x)); };
    constexpr auto onOff = [](SurroundDownmix&, float x) { return isOn(x) ? 1.0f : 0.0f; };
    // The output's factor scales every level: they are applied again with it.
    constexpr auto output = [](SurroundDownmix& m, float x) {
        // Must be stored before the loop, because the level laws multiply by m_output.
        m.m_output = outputFactor(x);
        for (int32_t i : {LevelL, LevelR, LevelLs, LevelRs, LevelC, LevelLFE})
            m.apply(i);
        m.m_changed = true;
    };
    static constexpr Parameters kList{
        Param(LevelL, "LevelL", "Front Left Level", &EffectTypes::level0, 1.0f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(GL, levelGain(x) * m.m_output); })
            .applied(level),
        Param(LevelR, "LevelR", "Front Right Level", &EffectTypes::level0, 1.0f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(GR, levelGain(x) * m.m_output); })
            .applied(level),
        Param(WidthLR, "WidthLR", "Front Width", &EffectTypes::percent200, 0.5f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(WF, widthTerm(x)); })
            .applied(width),
        Param(LevelLs, "LevelLs", "Rear Left Level", &EffectTypes::level0, 1.0f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(GLs, levelGain(x) * m.m_output); })
            .applied(level),
        Param(LevelRs, "LevelRs", "Rear Right Level", &EffectTypes::level0, 1.0f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(GRs, levelGain(x) * m.m_output); })
            .applied(level),
        Param(WidthLsRs, "WidthLsRs", "Rear Width", &EffectTypes::percent200, 0.5f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(WR, widthTerm(x)); })
            .applied(width),
        Param(DownmixLsRs, "DownmixLsRs", "Rear Downmix", &EffectTypes::onOff, 1.0f)
            .help("Mix Ls,Rs into L,R")
            .law([](SurroundDownmix& m, float x) {
                m.m_rearDown = isOn(x);
                m.m_changed = true;
            })
            .applied(onOff),
        Param(LevelC, "LevelC", "Center Level", &EffectTypes::level0, 0.708f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(GC, levelGain(x) * m.m_output); })
            .applied(level),
        Param(DownmixC, "DownmixC", "Center Downmix ", &EffectTypes::onOff, 1.0f)
            .help("Mix C into L,R")
            .law([](SurroundDownmix& m, float x) {
                m.m_centreDown = isOn(x);
                m.m_changed = true;
            })
            .applied(onOff),
        Param(LevelLFE, "LevelLFE", "LFE Level", &EffectTypes::level0, 0.316f)
            .law([](SurroundDownmix& m, float x) { m.setTarget(GLfe, levelGain(x) * m.m_output); })
            .applied(level),
        Param(DownmixLFE, "DownmixLFE", "LFE Downmix", &EffectTypes::onOff, 1.0f)
            .help("Mix LFE into L,R")
            .law([](SurroundDownmix& m, float x) {
                m.m_lfeDown = isOn(x);
                m.m_changed = true;
            })
            .applied(onOff),
        Param(Output, "Output", "Output", &EffectTypes::cutBoost20, 0.5f)
            .law(output)
            .applied([](SurroundDownmix&, float x) { return gainInDecibels(outputFactor(x)); }),
    };
    return kList;
}

SurroundDownmix::SurroundDownmix(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

// Marks the change as well, since process works out no steps while m_changed is false and a bare
// write to m_target would go unheard.
void SurroundDownmix::setTarget(Value value, float target)
{
    m_target[value] = target;
    m_changed = true;
}

bool SurroundDownmix::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    clearPending();
    apply(Output); // the level gains need the output factor first
    applyAll();
    // Starts on the targets, so the first block has no glide from old gains.
    for (int k = 0; k < kValues; ++k)
        m_current[k] = m_target[k];
    m_changed = false;
    return true;
}

void SurroundDownmix::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs)
        return;
    // All six channels are needed even when some are folded away; if one is missing, the block is
    // left unwritten.
    for (int c = 0; c < 6; ++c)
        if (!inputs[c] || !outputs[c])
            return;
    if (!Effects::beginBlock(*this, flags, frames, m_changed))
        return;
    float step[kValues] = {};
    // Steps are worked out once a block, and the result keeps m_changed set for as long as another
    // block has to go on gliding.
    if (m_changed)
        m_changed = Effects::glideSteps(m_target, m_current, step, kValues, rampStep);
    float* in[6];
    float* out[6];
    for (int c = 0; c < 6; ++c) {
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    for (int32_t n = 0; n < frames; ++n) {
        for (int k = 0; k < kValues; ++k)
            m_current[k] += step[k];
        // The whole frame is read before anything is written, so outputs may share their buffers
        // with the inputs.
        const float l = in[L][n], r = in[R][n], ls = in[Ls][n], rs = in[Rs][n], cIn = in[C][n], lfeIn = in[Lfe][n];
        const float c = cIn * m_current[GC];
        const float e = lfeIn * m_current[GLfe];
        out[C][n] = m_centreDown ? 0.0f : c;
        out[Lfe][n] = m_lfeDown ? 0.0f : e;
        // Centre and LFE go equally to both sides. They are added after the front gains, so LevelL
        // and LevelR do not scale them: a centre sample of 1 at the default level puts 0.501 into
        // each side.
        const float y = (m_centreDown ? c : 0.0f) + (m_lfeDown ? e : 0.0f);
        // Moves both sides by the same amount in opposite directions, which keeps their sum. For l
        // = 1 and r = 0, a term of 0.5 gives 0.5 and 0.5, and a term of -0.5 gives 1.5 and -0.5.
        const float d = (r - l) * m_current[WF];
        float oL = (l + d) * m_current[GL] + y;
        float oR = (r - d) * m_current[GR] + y;
        const float dr = (rs - ls) * m_current[WR];
        const float rearL = (ls + dr) * m_current[GLs], rearR = (rs - dr) * m_current[GRs];
        // The rears join with their own width and levels already applied, so the front controls do
        // not touch them.
        if (m_rearDown) {
            oL += rearL;
            oR += rearR;
        } else {
            out[Ls][n] = rearL;
            out[Rs][n] = rearR;
        }
        out[L][n] = oL;
        out[R][n] = oR;
    }
    // The bits go only for groups folded in this block; for the others the flags stay as they
    // came.
    if (m_lfeDown)
        *flags &= ~0x400000u;
    if (m_centreDown)
        *flags &= ~0x200000u;
    if (m_rearDown) {
        *flags &= ~0x100000u;
        // The loop does not write the rear outputs while they are folded, so old samples would
        // remain there. Clearing them afterwards also spares the rear inputs if the buffers are
        // shared.
        std::memset(out[Ls], 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(out[Rs], 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

} // namespace Vesk::Z6
