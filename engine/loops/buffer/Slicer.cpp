/*
 * Re-orders recent audio by reading two delay lines at distances looked up in a pattern table. The
 * parameter laws choose the table row, the cycle length and the gain targets. process writes each
 * input frame into the lines, then reads them for the half-step in play and, during a crossfade,
 * for the one before it. When the count in m_left runs out, startHalfStep works out the place in
 * the cycle from the song position and sets distance, direction and gain anew. prepare must run
 * first, since it sizes the lines that process needs.
 */
#include "engine/loops/buffer/Slicer.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/DelayRead.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_pattern("AABB|ABCC|AACD|ABC.|A.C.|A.CC|A...C...|ABcccc|AAccdd|AB..dd|AA..dd|ABC<|AB.<|"
                                      "AA.<|A.B.C<|AB<<|<<<<|AABB Fd1|AABB Fd2|AABB Fd3");
const vqParameterTypeString s_length("1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2");


// source names the half-step to play in each slot and is at most the slot's own index, so a read
// never asks for input that has not arrived yet. gain covers two cycles, 16 half-steps or 12 for
// triplets, which lets a pattern change level between one cycle and the next.
struct SlicePattern {
    uint8_t source[8];
    uint8_t reversed; // bit per half-step
    float gain[16];
};

#define ONES16 \
    { \
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 \
    }
#define ONES12 \
    { \
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 \
    }

// The row number is the choice index in s_pattern, so both tables and that list must keep the same
// order and length. In the reversed mask bit 0 is the first half-step: 0xC0 turns half-steps 6 and
// 7 around, 0xF0 the second half of the cycle.
const SlicePattern kStraight[20] = {
    {{0, 1, 0, 1, 4, 5, 4, 5}, 0, ONES16},
    {{0, 1, 2, 3, 4, 5, 4, 5}, 0, ONES16},
    {{0, 1, 0, 1, 4, 5, 6, 7}, 0, ONES16},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0, {1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0, {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}},
    {{0, 1, 2, 3, 4, 5, 4, 5}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    {{0, 1, 2, 3, 4, 4, 4, 4}, 0, ONES16},
    {{0, 1, 0, 1, 4, 4, 6, 6}, 0, ONES16},
    {{0, 1, 2, 3, 4, 5, 6, 6}, 0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 0, 1, 4, 5, 6, 6}, 0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, ONES16},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 0, 1, 4, 5, 6, 7}, 0xC0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xC0, {1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xF0, ONES16},
    {{0, 1, 2, 3, 4, 5, 6, 7}, 0xFF, ONES16},
    {{0, 1, 0, 1, 4, 5, 4, 5},
     0,
     {1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f}},
    {{0, 1, 0, 1, 4, 5, 4, 5},
     0,
     {1, 0.9375f, 0.875f, 0.8125f, 0.75f, 0.6875f, 0.625f, 0.5625f, 0.5f, 0.4375f, 0.375f, 0.3125f, 0.25f, 0.1875f,
      0.125f, 0.0625f}},
    {{0, 1, 0, 1, 4, 5, 4, 5},
     0,
     {1, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f, 0.125f, 0, 0.25f, 0.375f, 0.5f, 0.625f, 0.5f, 0.75f, 0.875f}},
};

// Only the first six sources and twelve gains are used here; the remaining entries are zero and
// the indices stay below them. 0x30 marks half-steps 4 and 5, the last step of a triplet cycle.
const SlicePattern kTriplet[20] = {
    {{0, 1, 0, 1, 0, 1}, 0, ONES12},
    {{0, 1, 2, 3, 2, 3}, 0, ONES12},
    {{0, 1, 0, 1, 4, 5}, 0, ONES12},
    {{0, 1, 2, 3, 4, 5}, 0, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0}},
    {{0, 1, 2, 3, 4, 5}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 2, 3, 2, 3}, 0, {1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1}},
    {{0, 1, 2, 3, 4, 5}, 0, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}},
    {{0, 1, 2, 2, 2, 2}, 0, ONES12},
    {{0, 1, 0, 1, 4, 4}, 0, ONES12},
    {{0, 1, 2, 3, 4, 4}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 0, 1, 4, 4}, 0, {1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5}, 0x30, ONES12},
    {{0, 1, 2, 3, 4, 5}, 0x30, {1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1}},
    {{0, 1, 0, 1, 2, 3}, 0x30, {1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5}, 0x30, {1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1}},
    {{0, 1, 2, 3, 4, 5}, 0x3C, ONES12},
    {{0, 1, 2, 3, 4, 5}, 0x3F, ONES12},
    {{0, 1, 0, 1, 0, 1}, 0, {1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f, 1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f}},
    {{0, 1, 0, 1, 0, 1}, 0, {1, 0.92f, 0.84f, 0.76f, 0.68f, 0.6f, 0.52f, 0.44f, 0.36f, 0.28f, 0.2f, 0.1f}},
    {{0, 1, 0, 1, 0, 1}, 0, {1, 0.8f, 0.6f, 0.4f, 0.25f, 0.1f, 0.05f, 0.1f, 0.25f, 0.4f, 0.6f, 0.8f}},
};
#undef ONES16
#undef ONES12

constexpr double kSlowestSizedTempo = 40.0;

} // namespace

const Slicer::Parameters& Slicer::parameters()
{
    static constexpr Parameters kList{
        Param(Pattern, "Pattern", "Pattern", &s_pattern, 0.0f)
            .law([](Slicer& m, float x) { m.m_pattern = std::clamp(s_pattern.toStep(x), 0, 19); })
            .appliedThrough(&s_pattern),
        // A step is two half-steps: a cycle of four steps, or three for the triplet lengths.
        Param(StepLength, "StepLength", "IntervalLength", &s_length, 0.25f)
            .law([](Slicer& m, float x) {
                // Even choices are straight and odd ones triplets, and each pair shares a cycle
                // length in quarter notes. Choice 4 (1/16) gives a cycle of 1 with 8 half-steps,
                // so a step lasts 0.25; choice 3 (1/8T is 5, 1/16T is 3) gives a cycle of 0.5 with
                // 6, so a step lasts 1/6.
                const int32_t k = std::clamp(s_length.toStep(x), 0, 10);
                m.m_cycle = 0.25 * static_cast<double>(1 << (k / 2));
                m.m_triplet = (k & 1) != 0;
                m.m_halfSteps = m.m_triplet ? 6 : 8;
            })
            .appliedThrough(&s_length),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](Slicer& m, float x) {
                m.m_wetTarget = x - 0.5f * x * x;
                m.m_dryTarget = 1.0f - x * x;
            })
            .ownCurve("a taper of the shown share: the dry gain 1 - x^2 and the wet gain x - x^2 / 2, all wet at "
                      "half (-6 dB) at 100 %, the dry at 0.75 and the wet at 0.375 at 50 %"),
    };
    return kList;
}

Slicer::Slicer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

bool Slicer::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_samplesPerQuarter = samplesPerQuarterNote(getStreamInfo(), sampleRate);
    m_quartersPerSample = 1.0 / m_samplesPerQuarter;
    const double slowest = safeSampleRate(sampleRate) * 60.0 / kSlowestSizedTempo;
    // The longest cycle is eight quarters, the same as the span held here. At 48 kHz, 40 bpm means
    // 72000 samples per quarter and so 576000 in all.
    m_last = std::max(static_cast<int32_t>(8.0 * std::max(m_samplesPerQuarter, slowest)), 4);
    for (auto& line : m_line)
        line.resize(m_last + 1, 2);
    // Silent input is still processed for the length of the line, as stored sound can be read back
    // until then.
    tailSamples = tailCounter = m_last;
    m_write = 0;
    m_current = m_previous = HalfStep{};
    m_left = 0.0;
    m_runBroken = false;
    m_progress = 1.0f;
    m_fadeStep = m_nextFadeStep = 0.0f;
    applyAll();
    // Copied after applyAll has set the targets, so playback begins at the chosen mix without a
    // ramp.
    m_wet = m_wetTarget;
    m_dry = m_dryTarget;
    return true;
}

void Slicer::transportChanged(uint32_t flags, double offset)
{
    vqDSP::transportChanged(flags, offset);
    // Playback started or the position jumped: the half-step in progress belongs to the old
    // time line (while stopped the host keeps calling process at a standing position), so the
    // next frame starts a half-step from the new position. A reversed run does not carry on
    // across the break: what it had travelled was measured on the old time line.
    if (flags & (0x4 | 0x8)) {
        // Zero is under the 0.1 limit in process, which makes its next frame call startHalfStep.
        m_left = 0.0;
        m_runBroken = true;
    }
}

void Slicer::startHalfStep(int32_t frame)
{
    // The copy is taken before the travel is cleared below, so the outgoing half-step fades out
    // from where it was reading.
    m_previous = m_current;
    if (m_runBroken) {
        m_current.travel = 0.0f;
        m_runBroken = false;
    }
    m_progress = 0.0f;
    // Takes the rate stored at the previous start; the one for the following start is worked out
    // further down.
    m_fadeStep = m_nextFadeStep;
    const double cycle = m_cycle;
    const int32_t halves = m_halfSteps;
    const double S = cycle * m_samplesPerQuarter / halves;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    double J = info ? info->getPosition() - info->getBarStart() + m_quartersPerSample * frame : 0.0;
    // Keeps the fmod and the integer casts below on finite, moderate values.
    if (!std::isfinite(J) || std::fabs(J) > 1e9)
        J = 0.0;
    // fmod keeps the sign of its argument, so a position before the bar start is shifted up into
    // the cycle.
    double within = std::fmod(J, cycle);
    if (within < 0.0)
        within += cycle;
    const double p = within / cycle * halves;
    auto M = static_cast<int32_t>(p);
    const double frac = p - std::floor(p);
    double twoCycles = std::fmod(J, 2.0 * cycle);
    if (twoCycles < 0.0)
        twoCycles += 2.0 * cycle;
    auto N = static_cast<int32_t>(twoCycles / cycle * halves);
    // Adding the cycle to a tiny negative remainder can round to the full cycle and give an index
    // equal to halves; the clamp keeps the table lookups in range.
    M = std::clamp(M, 0, halves - 1);
    N = std::clamp(N, 0, 2 * halves - 1);
    double O;
    // Rounds to the nearest boundary, because a start can fall slightly before or after it. With S
    // = 1000, a frac of 0.9 picks the next half-step with O = 100, and 0.1 keeps this one with O =
    // -100.
    if (frac > 0.5) {
        M = M + 1 >= halves ? 0 : M + 1;
        N = N + 1 >= 2 * halves ? 0 : N + 1;
        O = (1.0 - frac) * S;
    } else {
        O = -frac * S;
    }
    // Counts to the end of the chosen half-step on the grid, not a full S from now: 1100 or 900
    // samples in the examples above. Timing errors therefore do not add up.
    m_left = O + S;
    // 4 ms is 192 samples at 48 kHz; a half-step with only 100 samples left gives 80 instead.
    const double P = std::min(0.004 * sampleRate, 0.8 * (O + S));
    m_nextFadeStep = P > 0.0 ? static_cast<float>(1.0 / P) : 1.0f;
    const SlicePattern& pattern = m_triplet ? kTriplet[m_pattern] : kStraight[m_pattern];
    // N tells which of the two cycles is playing. With 8 half-steps, M = 2 reads gain[2] in the
    // first and gain[10] in the second.
    m_current.gain = pattern.gain[N >= halves ? M + halves : M];
    // In row 0, half-step 2 has source 0, so it reads 2 * S samples back.
    m_current.offset = static_cast<float>((M - pattern.source[M]) * S);
    if (pattern.reversed & (1u << M)) {
        // The write head gains one sample per frame, so a fixed distance plays forwards at normal
        // speed, and one growing by 2 plays backwards at the same speed.
        m_current.direction = 2.0f;
        // Neighbouring reversed half-steps keep their travel and so form one long backward run,
        // which begins afresh at the start of a cycle. Row 12 also begins afresh at every even
        // half-step. The offset was assigned just above, so the added 2 does not build up.
        if (M != 0 && (m_pattern != 12 || (M & 1))) {
            m_current.offset += 2.0f;
        } else {
            m_current.travel = 0.0f;
        }
    } else {
        m_current.direction = 0.0f;
        m_current.travel = 0.0f;
    }
}

void Slicer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line[0].data || !m_line[1].data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter > 0) {
            tailCounter -= frames;
        } else {
            *flags |= ProcessFlag::OutputSilent;
            // Nothing is heard in a skipped block, so the gains go straight to their targets.
            m_wet = m_wetTarget;
            m_dry = m_dryTarget;
            return;
        }
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    // The per-block tempo, clamped.
    m_samplesPerQuarter = samplesPerQuarterNote(getStreamInfo(), sampleRate);
    m_quartersPerSample = 1.0 / m_samplesPerQuarter;

    const float wetStep = stepTowards(m_wetTarget, m_wet, rampStep);
    const float dryStep = stepTowards(m_dryTarget, m_dry, rampStep);
    float* lineL = m_line[0].data;
    float* lineR = m_line[1].data;
    const int32_t last = m_last;
    // Every read distance stays inside the line, whatever the tempo or a reversed run did.
    const auto farthest = static_cast<float>(last - 1);
    auto distance = [farthest](float d) { return std::clamp(d, 0.0f, farthest); };
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        const float xl = inL[i], xr = inR[i];
        writeDelaySample(xl, m_write, lineL, last);
        // Both lines share m_write, so the right sample goes in at the index in force after the
        // left write.
        lineR[m_write] = xr;
        // The first two samples are repeated past the end, so that an interpolating read near the
        // end finds its neighbours without wrapping.
        if (m_write == last) {
            lineR[last + 1] = lineR[0];
            lineR[last + 2] = lineR[1];
        }
        // m_left carries a fraction, so the count rarely hits zero exactly; startHalfStep corrects
        // for the small error.
        if (m_left < 0.1)
            startHalfStep(i);
        m_progress += m_fadeStep;
        if (m_progress > 1.0f) {
            m_progress = 1.0f;
            // A zero step also marks the crossfade as finished, which spares the reads of the
            // previous half-step below.
            m_fadeStep = 0.0f;
        }
        const float d = distance(m_current.travel + m_current.offset);
        const float g = m_progress * m_current.gain;
        float wl = readDelayIntegrated(d, 0.5f, m_write, lineL, last) * g;
        float wr = readDelayIntegrated(d, 0.5f, m_write, lineR, last) * g;
        if (m_fadeStep != 0.0f) {
            const float dp = distance(m_previous.travel + m_previous.offset);
            const float gp = (1.0f - m_progress) * m_previous.gain;
            wl += readDelayIntegrated(dp, 0.5f, m_write, lineL, last) * gp;
            wr += readDelayIntegrated(dp, 0.5f, m_write, lineR, last) * gp;
        }
        m_left -= 1.0;
        m_current.travel = std::min(m_current.travel + m_current.direction, farthest);
        // The outgoing half-step keeps moving too, so a reversed one still plays backwards while
        // it fades.
        m_previous.travel = std::min(m_previous.travel + m_previous.direction, farthest);
        outL[i] = m_wet * wl + m_dry * xl;
        outR[i] = m_wet * wr + m_dry * xr;
        m_wet += wetStep;
        m_dry += dryStep;
    }
}

} // namespace Vesk::Z6
