/*
 * Plays decaying square-wave clicks placed by the stream's song position. process finds the next
 * eighth-note boundary, then walks the block from one to the next: render plays the old click up
 * to it, and the new click's level and half period replace the old. What is left of a click is
 * carried into the next block in m_amplitude and m_countdown. The clicks are added to the effect's
 * own outputs or to a chosen bus, and a change of On is reported to the parent's parent.
 */
#include "engine/effects/tone/reference/Metronome.h"

#include "framework/FourCC.h"
#include "engine/core/base/ModuleTempo.h"
#include "engine/core/instance/StreamManager.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr int32_t kTagPlay = vesk::fourCC("play");

// The click's square: its sign flips every fs / (250 e^(2.77 x)) samples.
const vqParameterTypeExp s_pitch(nullptr, "Hz", 125.0f, 2000.0f);
const vqParameterTypeOff123 s_bus("Patch", nullptr, 0, 16, 1);

constexpr float kAudible = 0.0001f;

float halfPeriodOf(float x, float rate) { return rate / (250.0f * std::exp(2.77259f * x)); }

} // namespace

const Metronome::Parameters& Metronome::parameters()
{
    static constexpr Parameters kList{
        Param(On, "On", "On", &EffectTypes::onOff, 0.0f)
            .law([](Metronome& m, float x) {
                m.m_on = x >= 0.5f;
                // m_level holds 0 while off, so switching must derive it again.
                m.apply(Level);
            })
            .applied([](Metronome&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(Level, "Level", "Level", &EffectTypes::level0, 0.5f)
            .law([](Metronome& m, float x) { m.m_level = m.m_on ? x * x : 0.0f; })
            .applied([](Metronome&, float x) { return gainInDecibels(x * x); }), // while On
        Param(Decay, "Decay", "Decay", &EffectTypes::percent, 0.5f)
            .law([](Metronome& m, float x) { m.m_decay = std::exp(-std::exp(7.0f - 4.5f * x) / m.sampleRate); })
            .ownCurve("the click's decay e^(7 - 4.5 x) nepers a second, shown 0 .. 100 %"),
        Param(Pitch, "Pitch", "Pitch", &s_pitch, 0.5f)
            .law([](Metronome& m, float x) {
                m.m_halfPeriod = halfPeriodOf(x, m.sampleRate);
                // The accent's half period is derived from this one and must follow it.
                m.apply(AccentPitch);
            })
            .applied([](Metronome& m, float x) { return 0.5f * m.sampleRate / halfPeriodOf(x, m.sampleRate); }),
        Param(Accent, "Accent", "Accent Level", &EffectTypes::percent, 0.2f)
            .law([](Metronome& m, float x) { m.m_accent = 0.7f * x; })
            .ownCurve("the first click of a bar 1 + 0.7 x and the others 1 - 0.7 x of the level, shown 0 .. 100 %"),
        Param(AccentPitch, "AccentPitch", "Accent Pitch", &EffectTypes::percent, 0.5f)
            .law([](Metronome& m, float x) { m.m_accentHalfPeriod = m.m_halfPeriod * std::exp(-1.3863f * x); })
            .ownCurve("the first click of a bar 2 x octaves higher, shown 0 .. 100 %"),
        Param(OutputBus, "OutputBus", "Output Bus", &s_bus, 0.0f)
            .law([](Metronome& m, float x) { m.m_bus = s_bus.toStep(x); })
            .appliedThrough(&s_bus),
    };
    return kList;
}

Metronome::Metronome(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    if (parent) {
        int32_t length = 0;
        auto* host = static_cast<Z6PartHost*>(const_cast<void*>(parent->getData(PartTag::Patch, &length)));
        if (host) {
            m_streams = host->streamManager();
            m_patchOwner = dynamic_cast<vqDSP_Parent*>(parent->getParent());
        }
    }
}

bool Metronome::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    m_announced = false;
    m_amplitude = 0.0f;
    m_countdown = m_clickHalfPeriod = m_halfPeriod;
    return true;
}

void Metronome::render(float* left, float* right, int32_t frames)
{
    float amplitude = m_amplitude, countdown = m_countdown;
    const float half = m_clickHalfPeriod, decay = m_decay;
    for (int32_t n = 0; n < frames; ++n) {
        countdown -= 1.0f;
        if (countdown < 0.0f) {
            // Adding the half period keeps the fraction left over, so 44.1 samples come out right
            // on average; setting it would round every half wave.
            countdown += half;
            amplitude = -amplitude;
        }
        amplitude *= decay;
        left[n] += amplitude;
        right[n] += amplitude;
    }
    m_amplitude = amplitude;
    m_countdown = countdown;
}

void Metronome::process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0)
        return;
    // Comes before the level check, so switching off, which zeroes the level, is still reported.
    if (m_on != m_announced && getOwner()) {
        m_announced = m_on;
        if (m_patchOwner) {
            const uint8_t on = m_on ? 1 : 0;
            m_patchOwner->setData(kTagPlay, &on, 1);
        }
    }
    // Drops the click still ringing, so it can't resume when the level returns.
    if (m_level < 0.0001f) {
        m_amplitude = 0.0f;
        return;
    }
    float* const* target = outputs;
    const bool ownOutputs = m_bus == 0 || !m_streams;
    if (!ownOutputs)
        target = m_streams->busChannels(m_bus - 1, 2);
    if (!target || !target[0] || !target[1])
        return;
    float* left = target[0] + offset;
    float* right = target[1] + offset;

    veskPlugin::vqStreamInfo* info = getStreamInfo();
    if (!info)
        return;
    const double spq = samplesPerQuarterNote(info, sampleRate);
    const double qps = 1.0 / spq;
    const double barLength = info->getBarLength();
    // Eighths per bar; a bar too short for one eighth makes every click a downbeat.
    const int32_t c = std::isfinite(barLength) && barLength > 0.0 && barLength < 1e6
                          ? static_cast<int32_t>(2.0 * barLength + 0.5)
                          : 0;
    // Eighths since the bar start, taken one sample before the block. At 24000 samples a quarter,
    // d = 2.25 gives e = 3 and at = 0.75 * 12000 = 9000; d = -0.25, ahead of the bar, gives e = 0
    // and at = 3000.
    const double d = 2.0 * (info->getPosition() - info->getBarStart() - qps);
    if (!std::isfinite(d) || std::fabs(d) > 1e12)
        return;
    const double t = std::trunc(d);
    double fr = d - t;
    if (fr < 0.0)
        fr += 1.0;
    int64_t e = d - t >= 0.0 ? static_cast<int64_t>(t) + 1 : static_cast<int64_t>(t);
    // Every eighth boundary inside the block starts a click, even when a long block at a
    // fast tempo holds more than one.
    double at = (1.0 - fr) * 0.5 * spq;
    int32_t done = 0;
    bool rendered = false;
    for (;; ++e, at += 0.5 * spq) {
        // A boundary a rounding error before a sample counts as on it, so however the position
        // was summed over the blocks the click starts on the same sample.
        const auto f = static_cast<int32_t>(at + 1e-4);
        // A boundary on the next block's first sample starts its click here, at offset frames:
        // the next block, its position one sample back on that boundary, takes it as passed.
        if (f > frames)
            break;
        // With an even count of eighths only the quarters click: 4/4 has 8 and clicks on 0, 2, 4
        // and 6. An odd count such as 7 clicks on every eighth.
        if (c % 2 == 0 && (e & 1))
            continue;
        if (f > done && std::fabs(m_amplitude) > kAudible) {
            render(left + done, right + done, f - done);
            rendered = true;
        }
        done = f;
        // Adding c brings a negative remainder into range: e = -2 with c = 8 gives 6. Testing c
        // first avoids a division by zero.
        const bool downbeat = c <= 0 || ((e % c) + c) % c == 0;
        if (downbeat) {
            // At the default Level and Accent the downbeat starts at 1.14 * 0.25 = 0.285 and the
            // other clicks at 0.86 * 0.25 = 0.215.
            m_amplitude = (1.0f + m_accent) * m_level;
            m_clickHalfPeriod = m_accentHalfPeriod;
        } else {
            m_amplitude = (1.0f - m_accent) * m_level;
            m_clickHalfPeriod = m_halfPeriod;
        }
        m_countdown = m_clickHalfPeriod;
    }
    if (done < frames && std::fabs(m_amplitude) > kAudible) {
        render(left + done, right + done, frames - done);
        rendered = true;
    }
    // Clicks sent to a bus leave the effect's own outputs untouched, so their silent flag stays as
    // it was.
    if (rendered && ownOutputs)
        *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
