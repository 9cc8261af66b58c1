/*
 * Mixes the stereo lead with a bank of detuned, delayed copies of its mono sum. Parameter laws
 * turn 0..1 values into targets; process writes the mono sum to the delay line, has updateVoice
 * steer each sounding copy on a 64-frame grid, and lets renderVoice move and read it frame by
 * frame. A copy's position is its distance behind the writer, so a positive pitch offset shrinks
 * it, and splices by whole periods of the signal keep it near its delay target. prepare must run
 * before process, since it allocates the line and sets the rate-dependent lengths. Count changes
 * pass through applyCount, which lets surplus copies fade before they are dropped.
 */
#include "engine/effects/tone/vocal/VocalDoubler.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/DelayRead.h"
#include "framework/ParameterType.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeFloat s_pitch("+/- %.0f Cents", "", 0.0f, 250.0f);
const vqParameterTypeSquared s_delay("%.0f", "ms", 0.0f, 800.0f);
const vqParameterTypeString s_voices("1|2|4|6|8|12|16|24|32");
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");

// Every search for a splice point adds at most this many periods.
constexpr int32_t kMorePeriods = 4;

} // namespace

const int32_t VocalDoubler::kVoiceCounts[kCountSteps] = {1, 2, 4, 6, 8, 12, 16, 24, 32};
const float VocalDoubler::kCountGains[kCountSteps] = {1.0f, 0.9f, 0.7f, 0.6f, 0.5f, 0.4f, 0.35f, 0.3f, 0.25f};

// The laws capture nothing and receive the module as an argument, so one static table can serve
// every instance.
const VocalDoubler::Parameters& VocalDoubler::parameters()
{
    constexpr auto level = [](VocalDoubler&, float x) { return gainInDecibels(2.0f * x * x); };
    static constexpr Parameters kList{
        Param(Pitch, "Pitch", "Pitch Vari", &s_pitch, 0.15f)
            .law([](VocalDoubler& m, float x) {
                // 0.057762265 is ln 2 / 12, so the offset is the speed ratio minus one. 100 cents
                // gives +0.0595 up and -0.0561 down; the two differ because equal cents are equal
                // ratios, not equal differences.
                const float cents = s_pitch.toDisplayValue(x);
                m.m_upOffset = std::exp(cents * 0.01f * 0.057762265f) - 1.0f;
                m.m_downOffset = std::exp(-cents * 0.01f * 0.057762265f) - 1.0f;
            })
            .appliedThrough(&s_pitch),
        Param(PitchSpeed, "PitchSpeed", "Pitch Vari Speed", &EffectTypes::percent, 0.75f)
            .law([](VocalDoubler& m, float x) {
                // At x = 0.75 the random target may span 1.25 times the offset and a copy covers
                // 0.775 of the way to it. At x = 1 it takes the new target whole.
                m.m_rangeFactor = 1.0f - x;
                m.m_moveShare = 1.0f - 0.9f * (1.0f - x);
            })
            .ownCurve("the share of its way a copy's pitch moves, 0.1 + 0.9 x, and the range of its target 1 - x, "
                      "shown 0 .. 100 %"),
        Param(Delay, "Delay", "Timing Vari", &s_delay, 0.28f)
            .law([](VocalDoubler& m, float x) {
                m.m_timingSeconds = s_delay.toDisplayValue(x) * 0.001f;
                // The copies lag the input by up to the timing variation: the tail lets them finish.
                m.tailSamples = static_cast<int32_t>(m.sampleRate * (0.04f + m.m_timingSeconds));
            })
            .appliedThrough(&s_delay),
        Param(Spread, "Spread", "Stereo Spread", &EffectTypes::percent, 0.7f)
            .law([](VocalDoubler& m, float x) {
                // x = 0.7 gives a spread of 0.91 and a base gain of 1.455, which lifts the copies
                // as panning takes level from one of their sides.
                const float u = 1.0f - x;
                m.m_spread = 1.0f - u * u;
                m.m_gainBase = m.m_spread * 0.5f + 1.0f;
                // During a fade-out the layout is that of the copies that stay; the leaving ones
                // keep the gains they had.
                m.panLayout(m.m_fadingOut ? m.m_pendingCount : m.m_voiceCount);
            })
            .ownCurve("a taper of the shown share: a spread of 1 - (1 - x)^2, 75 % where it shows 50 %"),
        Param(VoiceNum, "VoiceNum", "Voice Num", &s_voices, 0.3f)
            .law([](VocalDoubler& m, float x) {
                m.m_countIndex = std::clamp(s_voices.toStep(x), 0, kCountSteps - 1);
                // The request is stored even while a fade-out blocks it, so that process and
                // silentBlock can compare it with the count once they have dropped the surplus.
                m.m_requestedCount = kVoiceCounts[m.m_countIndex];
                if (!m.m_fadingOut)
                    m.applyCount(m.m_requestedCount); // else taken up once the running fade-out ends
            })
            .appliedThrough(&s_voices),
        Param(LeadVol, "LeadVol", "Lead Vol", &s_level, 0.7071f)
            .law([](VocalDoubler& m, float x) { m.m_leadTarget = 2.0f * x * x; })
            .applied(level),
        Param(DoubVol, "DoubVol", "Doubler Vol", &s_level, 0.7071f)
            .law([](VocalDoubler& m, float x) { m.m_doublerTarget = 2.0f * x * x; })
            .applied(level),
    };
    return kList;
}

// The direction of a voice is fixed here for good. With this order each pair 2k, 2k + 1 that
// panLayout places on opposite sides holds one raised and one lowered copy.
VocalDoubler::VocalDoubler(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_random(Random15::seedFor(0))
{
    // Voices alternate up, down, down, up.
    for (int32_t i = 0; i < kMaxVoices; ++i)
        m_voices[i].up = (i % 4) == 0 || (i % 4) == 3;
}

// Growth takes effect at once, with the new voices marked for restart. A reduction only records
// the pending count: m_voiceCount must stay high so that the surplus voices go on rendering
// through their fade. Asking for the present count cancels a reduction that is still pending.
void VocalDoubler::applyCount(int32_t n)
{
    if (n > m_voiceCount) {
        for (int32_t i = m_voiceCount; i < n; ++i)
            m_voices[i].restart = true;
        panLayout(n);
        m_voiceCount = n;
        m_pendingCount = -1;
    } else if (n < m_voiceCount) {
        panLayout(n);
        m_pendingCount = n;
    } else {
        m_pendingCount = -1;
        panLayout(n);
    }
}

// Sets gain targets for the first n voices only; renderVoice glides towards them, so a new layout
// makes no step. Beyond one copy, n is taken as even and split into pairs.
void VocalDoubler::panLayout(int32_t n)
{
    int32_t index = 0;
    while (index < kCountSteps - 1 && kVoiceCounts[index] < n)
        ++index;
    const float s = m_spread, b = m_gainBase;
    if (n <= 1) {
        // With a single copy the lead itself makes room: at full spread the lead is gone from the
        // right and the copy from the left.
        m_leadRightTarget = 1.0f - s;
        m_voices[0].gainLeft = (1.0f - s) * b * 0.5f;
        m_voices[0].gainRight = b * 0.5f;
        return;
    }
    m_leadRightTarget = 1.0f;
    const float norm = kCountGains[index];
    const int32_t pairs = n / 2;
    const int32_t spread = 15 / pairs; // whole steps between the pairs
    const float c = static_cast<float>(spread);
    // The cube keeps small spreads nearly central. For 8 voices and s = 0.5, q is 2 and the step
    // 3: the first three pairs clamp to w = 0, fully to one side, while the last gets 1 - (1 -
    // 9/16) * 2 = 0.125. Pairs with a higher k therefore sit closer to the middle.
    const float q = 16.0f * s * s * s;
    const float g = b * 0.5f * norm;
    for (int32_t k = 0; k < pairs; ++k) {
        const float w = std::max(1.0f - (1.0f - static_cast<float>(k) * c / 16.0f) * q, 0.0f);
        Voice& first = m_voices[2 * k];
        Voice& second = m_voices[2 * k + 1];
        first.gainLeft = g * w;
        first.gainRight = g;
        second.gainLeft = g;
        second.gainRight = g * w;
    }
}

// Puts a voice at the writer, at full level and with no splice running. It also sets the two
// renewal intervals, which restartVoice relies on.
void VocalDoubler::resetVoice(Voice& v)
{
    v.readPos = v.readPos2 = 0.0f;
    v.spliceStep = 0.0f;
    v.splicePos = 1.0f;
    v.fadeStep = 0.0f;
    v.fadePos = 1.0f;
    v.pitchInterval = static_cast<int32_t>(sampleRate * 0.4f);
    v.timingInterval = static_cast<int32_t>(sampleRate * 0.2f);
    // A full counter makes the first updateVoice exceed the interval, so a target is drawn at once
    // instead of 400 ms later.
    v.pitchCounter = v.pitchInterval;
    v.timingCounter = v.timingInterval;
    v.pitchTarget = v.up ? m_upOffset : m_downOffset;
    // Zero also serves as a marker: updateVoice jumps to the pitch target from it instead of
    // gliding.
    v.pitchNow = v.pitchBlock = 0.0f;
    v.delayTarget = m_timingSeconds * sampleRate;
    v.smoothLeft = v.gainLeft;
    v.smoothRight = v.gainRight;
}

// Unlike resetVoice, this starts the voice silent and lets it rise over 58 ms, so a copy that
// joins running sound does not click.
void VocalDoubler::restartVoice(Voice& v)
{
    v.readPos = v.readPos2 = 0.0f;
    v.spliceStep = 0.0f;
    v.splicePos = 1.0f;
    v.pitchTarget = v.up ? m_upOffset : m_downOffset;
    v.pitchNow = 0.0f;
    v.delayTarget = sampleRate * m_timingSeconds;
    v.pitchCounter = v.pitchInterval;
    v.timingCounter = v.timingInterval;
    v.fadePos = 0.0f;
    v.fadeStep = m_fadeStep;
    v.restart = false;
}

void VocalDoubler::resetRunningState()
{
    if (m_ring.data)
        std::fill(m_ring.data, m_ring.data + m_ring.total(), 0.0f);
    m_write = 0;
    // One makes the very first frame run the voice updates.
    m_controlCountdown = 1;
    m_s1 = m_s2 = m_y = 0.0f;
    m_sinceCrossing = m_period = 500.0f;
    for (Voice& v : m_voices)
        resetVoice(v);
}

bool VocalDoubler::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    m_pendingCount = -1;
    m_fadingOut = false;
    // The line and the lengths in samples depend on the rate alone, so a repeated prepare at the
    // same rate keeps the buffer and the voice count.
    if (sampleRate != m_preparedRate) {
        m_preparedRate = sampleRate;
        m_voiceCount = 1;
        m_last = std::max(static_cast<int32_t>(sampleRate), 16);
        // If the allocation fails, m_last becomes 0 and process returns before it touches the
        // line.
        if (!m_ring.resize(m_last + 1, 2))
            m_last = 0;
        m_spliceLimit = sampleRate * 0.058f;
        m_fadeStep = 1.0f / (sampleRate * 0.058f);
        m_k = 665.0f / sampleRate;
        m_minPeriod = sampleRate * 0.002f;
    }
    // Must follow the rate setup, because the laws convert times with sampleRate.
    applyAll();
    // A count reduction asked for above takes effect at once: nothing sounds yet.
    if (m_pendingCount > 0) {
        m_voiceCount = m_pendingCount;
        m_pendingCount = -1;
    }
    m_leadNow = m_leadTarget;
    m_doublerNow = m_doublerTarget;
    m_leadLeft = m_leadRight = 1.0f;
    resetRunningState();
    panLayout(m_voiceCount);
    // The layout may have changed after resetVoice copied the gains; copying them again lets the
    // voices start in place rather than glide there.
    for (Voice& v : m_voices) {
        v.smoothLeft = v.gainLeft;
        v.smoothRight = v.gainRight;
    }
    return true;
}

void VocalDoubler::silentBlock()
{
    m_leadNow = m_leadTarget;
    m_doublerNow = m_doublerTarget;
    m_leadLeft = 1.0f;
    m_leadRight = m_leadRightTarget;
    // A smaller count drops the surplus copies without their fade-out, a larger one brings
    // the new copies in without a fade-in: nothing sounds to fade.
    if (m_pendingCount > 0) {
        m_voiceCount = m_pendingCount;
        m_pendingCount = -1;
        m_fadingOut = false;
        // If the request is smaller again, this leaves a new pending count for the next block,
        // silent or not.
        if (m_requestedCount != m_voiceCount)
            applyCount(m_requestedCount);
    }
    for (int32_t i = 0; i < m_voiceCount; ++i) {
        Voice& v = m_voices[i];
        if (v.restart)
            restartVoice(v);
        v.restart = false;
        v.fadePos = 1.0f;
        v.fadeStep = 0.0f;
        v.smoothLeft = v.gainLeft;
        v.smoothRight = v.gainRight;
    }
}

// The clamp keeps the position inside the line even when a copy has run past either end.
float VocalDoubler::read(float position, float width) const
{
    position = std::clamp(position, 0.0f, static_cast<float>(m_last - 1));
    return readDelayIntegrated(position, width, m_write, m_ring.data, m_last);
}

// Called once per grid step, it draws new pitch and delay targets when they are due and moves the
// pitch towards its target; renderVoice then uses pitchBlock unchanged until the next step.
void VocalDoubler::updateVoice(Voice& v, int32_t frames)
{
    if (v.restart)
        restartVoice(v);
    v.pitchCounter += frames;
    if (v.pitchCounter > v.pitchInterval) {
        // Subtracting keeps the remainder, so the interval holds on average although it is checked
        // only every 64 frames.
        v.pitchCounter -= v.pitchInterval;
        const float d = v.up ? m_upOffset : m_downOffset;
        if (d == 0.0f) {
            v.pitchTarget = 0.0f;
        } else {
            const float r = m_random.unit();
            // Only part of the way to the new draw is taken, so successive targets stay related.
            v.pitchTarget += (r * (1.0f + m_rangeFactor) * d - v.pitchTarget) * m_moveShare;
        }
    }
    if (v.pitchNow != 0.0f) {
        // At most the whole distance per block, whatever the block length and rate.
        const float share = std::min(static_cast<float>(frames) / std::max(sampleRate * 0.04f - 1.0f, 1.0f), 1.0f);
        v.pitchNow += (v.pitchTarget - v.pitchNow) * share;
    } else {
        v.pitchNow = v.pitchTarget;
    }
    v.pitchBlock = v.pitchNow;
    v.timingCounter += frames;
    if (v.timingCounter > v.timingInterval) {
        v.timingCounter -= v.timingInterval;
        // The target lies between 1 % and 100 % of the timing variation: for 100 ms at 48 kHz a
        // draw of 0 gives 48 frames and one of 32767 gives 4800.
        v.delayTarget = m_timingSeconds == 0.0f ? 0.0f
                                                : (static_cast<float>(m_random.next()) * 0.99f / 32767.0f + 0.01f)
                                                      * sampleRate * m_timingSeconds;
    }
}

// Returns one faded but unpanned sample; the caller applies smoothLeft and smoothRight. It must
// run exactly once per frame and voice, since it advances the read positions, the splice and the
// fade.
float VocalDoubler::renderVoice(Voice& v)
{
    const float e = v.pitchBlock;
    const float w = (e + 1.0f) * 0.5f;
    const float top = static_cast<float>(m_last) - 1.0f;
    const float X = m_spliceLimit;
    v.readPos -= e;
    v.splicePos += v.spliceStep;
    float a;
    // The length of a splice forward in time: the read must not overtake the writer during it.
    auto spliceLength = [&](float readPos) {
        // The old read uses up e frames of delay per frame. With e = 0.06 and 100 frames left, the
        // fade is 0.9 * 100 / 0.06 = 1500 frames and uses 90 of them. The minimum of 1 keeps the
        // step 1 / fade finite.
        float fade = (e > 0.0f && readPos < e * X) ? 0.9f * readPos / e : X;
        return std::max(fade, 1.0f);
    };
    // A splice target further back: whole periods behind readPos, towards the delay target.
    auto backwards = [&](float readPos, float fade) {
        // The added e cancels the one subtracted from readPos2 later in the same frame. Leaving e
        // aside, position 100, period 400 and target 1500 give 500, then 900 and 1300, where the
        // search stops because 1700 would pass the target.
        float r2 = readPos + m_period + e;
        for (int32_t i = 0; i < kMorePeriods && r2 + m_period < v.delayTarget; ++i)
            r2 += m_period;
        // The new read needs room as well: at least twice what it will use during the fade, with a
        // bound on the search.
        for (int32_t i = 0; i < 64 && 2.0f * fade * e > r2; ++i)
            r2 += m_period;
        return std::min(r2, top);
    };
    if (v.up) {
        if ((v.spliceStep != 0.0f && v.splicePos >= 1.0f) || v.readPos < 0.0f) {
            // The second read takes over once the splice is complete. It has not moved yet in this
            // frame, hence the e.
            v.readPos = std::max(v.readPos2 - e, 0.0f);
            v.spliceStep = 0.0f;
            v.splicePos = 1.0f;
        }
        a = read(v.readPos, w);
        // The extra 0.01 starts the splice while a full-length fade still fits in front of the
        // writer.
        if (v.spliceStep == 0.0f && ((e > 0.0f && v.readPos < (e + 0.01f) * X) || v.readPos < v.delayTarget)) {
            const float fade = spliceLength(v.readPos);
            v.readPos2 = backwards(v.readPos, fade);
            v.spliceStep = v.splicePos = 1.0f / fade;
        }
        if (v.spliceStep == 0.0f) {
            // When the current period already lasts longer than the last one measured, the longer
            // value is used. The limit lies at least one such period, or 10 ms, beyond the target,
            // so a copy just behind its target is left alone.
            const float h = std::max(m_sinceCrossing, m_period);
            const float limit = std::max(h, sampleRate * 0.01f) + v.delayTarget;
            if (v.readPos > limit) {
                float r2 = v.readPos - h + e;
                for (int32_t i = 0; i < kMorePeriods && r2 - h > limit; ++i)
                    r2 -= h;
                v.readPos2 = std::max(r2, 0.0f);
                v.spliceStep = v.splicePos = 1.0f / X;
            }
        }
    } else {
        if ((v.spliceStep != 0.0f && v.splicePos >= 1.0f) || v.readPos > top) {
            v.readPos = std::min(v.readPos2 - e, top);
            v.spliceStep = 0.0f;
            v.splicePos = 1.0f;
        }
        if (v.spliceStep == 0.0f && v.readPos >= v.delayTarget) {
            float r2 = v.readPos - m_period + e;
            for (int32_t i = 0; i < kMorePeriods && r2 - m_period >= v.delayTarget; ++i)
                r2 -= m_period;
            // A jump that would reach or pass the writer lands at the shortest accepted period, 2
            // ms, instead.
            v.readPos2 = r2 <= 0.0f ? m_minPeriod : r2;
            v.spliceStep = v.splicePos = 1.0f / X;
        }
        if (v.spliceStep == 0.0f && v.readPos < v.delayTarget) {
            const float fade = spliceLength(v.readPos);
            v.readPos2 = backwards(v.readPos, fade);
            v.spliceStep = v.splicePos = 1.0f / fade;
        }
        a = read(v.readPos, w);
    }
    if (v.splicePos < 1.0f && v.spliceStep > 0.0f) {
        v.readPos2 -= e;
        const float a2 = read(v.readPos2, w);
        // A smooth S-curve rather than a straight line: a quarter of the way through, u = 0.75 and
        // the old read still weighs 0.84.
        const float u = 1.0f - v.splicePos;
        a = a2 + (a - a2) * u * u * (3.0f - 2.0f * u);
    }
    if (v.fadeStep != 0.0f) {
        v.fadePos += v.fadeStep;
        if (v.fadePos > 1.0f) {
            v.fadePos = 1.0f;
            // A zero step marks the fade as finished; process waits for this before it drops the
            // surplus voices.
            v.fadeStep = 0.0f;
        } else if (v.fadePos < 0.0f) {
            v.fadePos = 0.0f;
            v.fadeStep = 0.0f;
        }
    }
    v.smoothLeft += (v.gainLeft - v.smoothLeft) * 0.1f;
    v.smoothRight += (v.gainRight - v.smoothRight) * 0.1f;
    return a * v.fadePos;
}

void VocalDoubler::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Runs before the early returns, so settings are taken up even when there is nothing to
    // render.
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_last <= 0)
        return;
    if (tailHasEnded(flags, frames)) {
        silentBlock();
        return;
    }

    if (m_pendingCount > 0 && !m_fadingOut) {
        // The fade starts from the present fadePos, so a voice still fading in turns round without
        // a jump.
        for (int32_t i = m_pendingCount; i < m_voiceCount; ++i)
            m_voices[i].fadeStep = -m_fadeStep;
        m_fadingOut = true;
    }
    const float leadStep = stepTowards(m_leadTarget, m_leadNow, rampStep);
    const float doublerStep = stepTowards(m_doublerTarget, m_doublerNow, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float k = m_k;
    for (int32_t n = 0; n < frames; ++n) {
        const float left = inL[n], right = inR[n];
        const float x = (left + right) * 0.5f;
        // Zero-crossing tracker on the band-passed mono mix.
        const float h = x + 1e-8f - m_s1 - m_s2;
        m_s1 += k * h;
        const float y = m_y + k * (h - m_y);
        m_s2 += k * m_s1;
        // Only rising crossings count, and those within 2 ms of the last are ignored, so fine
        // ripple cannot shorten the period.
        if (m_y < 0.0f && y * m_y < 0.0f && m_sinceCrossing > m_minPeriod) {
            // Linear interpolation places the crossing between two frames: from -1 to 3 it lies at
            // f = 0.25. The period gains that quarter, and the new count starts at -0.25, which is
            // 0.75 after the increment.
            const float f = m_y / (m_y - y);
            m_period = m_sinceCrossing + f;
            m_sinceCrossing = -f;
        }
        m_sinceCrossing += 1.0f;
        m_y = y;
        writeDelaySample(x, m_write, m_ring.data, m_last);
        // Voice targets and glides on a fixed grid, so the sound does not depend on how the
        // host cuts its blocks.
        if (--m_controlCountdown <= 0) {
            m_controlCountdown = kControlPeriod;
            for (int32_t i = 0; i < m_voiceCount; ++i)
                updateVoice(m_voices[i], kControlPeriod);
        }

        float sumL = 0.0f, sumR = 0.0f;
        for (int32_t i = 0; i < m_voiceCount; ++i) {
            Voice& v = m_voices[i];
            const float a = renderVoice(v);
            sumL += v.smoothLeft * a;
            sumR += v.smoothRight * a;
        }
        m_leadLeft += (1.0f - m_leadLeft) * 0.1f;
        m_leadRight += (m_leadRightTarget - m_leadRight) * 0.1f;
        // Both inputs were read into locals first, so the outputs may share their buffers.
        outL[n] = m_leadLeft * m_leadNow * left + m_doublerNow * sumL;
        outR[n] = m_leadRight * m_leadNow * right + m_doublerNow * sumR;
        m_leadNow += leadStep;
        m_doublerNow += doublerStep;
    }

    if (m_fadingOut) {
        bool running = false;
        for (int32_t i = m_pendingCount; i < m_voiceCount; ++i)
            running = running || m_voices[i].fadeStep != 0.0f;
        if (!running) {
            // The count drops before the stored request is applied. If 12 was asked for during a
            // fade from 8 to 4, voices 4 to 11 now restart.
            m_voiceCount = m_pendingCount;
            m_pendingCount = -1;
            m_fadingOut = false;
            // A count asked for while the fade-out ran.
            if (m_requestedCount != m_voiceCount)
                applyCount(m_requestedCount);
        }
    }

    // A non-finite input must not leave the tracker or the voices stuck.
    bool finite = std::isfinite(m_y) && std::isfinite(m_s1) && std::isfinite(m_s2) && std::isfinite(m_period);
    for (int32_t i = 0; finite && i < m_voiceCount; ++i)
        finite = std::isfinite(m_voices[i].readPos) && std::isfinite(m_voices[i].readPos2);
    // The line is cleared along with the tracker, since bad samples in it would return with later
    // reads.
    if (!finite)
        resetRunningState();
}

} // namespace Vesk::Z6
