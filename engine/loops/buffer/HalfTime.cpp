/*
 * Slows the input by reading it back from two rings with a head that falls behind the write
 * position by a fixed lag per sample and restarts at loop boundaries of the song position. process
 * applies pending parameters, glides the cutoffs, refreshes the tempo and the countdown to the
 * next boundary, then hands the block to run in pieces. run fills the rings, crossfades the old
 * head into the new one, filters the wet and dry parts and mixes them under ramped gains. Lengths
 * in notes rest on m_samplesPerQuarter, so updateTempo has to come before a countdown or a fade
 * step is worked out.
 */
#include "engine/loops/buffer/HalfTime.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// An exponential frequency that shows "Off" at one end of its range.
class vqParameterTypeFilterWithOff : public vqParameterTypeExp {
public:
    constexpr explicit vqParameterTypeFilterWithOff(float offAt)
        : vqParameterTypeExp(nullptr, "Hz", 20.0f, 20000.0f), m_offAt(offAt)
    {
    }
    void formatValue(char* text, float value) const override
    {
        // An exact comparison: only the very end of the range reads Off, and a value just beside
        // it shows its frequency.
        if (value == m_offAt)
            std::snprintf(text, TextCapacity, "Off");
        else
            vqParameterTypeExp::formatValue(text, value);
    }
    void formatUnit(char* text, float value) const override
    {
        // An empty unit keeps the text from reading "Off Hz".
        if (value == m_offAt)
            text[0] = 0;
        else
            vqParameterTypeExp::formatUnit(text, value);
    }

private:
    float m_offAt;
};

const vqParameterTypeString s_loop("1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|3/4|1 Bar|1.5 Bars|2 Bars|4 Bars");
// Lengths in quarter notes, entry for entry with the texts of s_loop: 1/8T is a third of a
// quarter, 1 Bar is four quarters. The two lists and the clamp in LoopLength's law have to change
// together.
const double kLoopQuarters[15] = {0.25, 1.0 / 3, 0.375, 0.5, 2.0 / 3, 0.75, 1, 4.0 / 3, 1.5, 2, 3, 4, 6, 8, 16};
// Each mode's text is the slow-down it plays at: 3/4 speed is 1.33 times slower.
const vqParameterTypeString s_mode("1.33|2|4");
// The distance a head loses per input sample, which is 1 minus the playing speed: 0.25 plays at
// 3/4 speed, 0.75 at 1/4.
const float kLag[3] = {0.25f, 0.5f, 0.75f};
const vqParameterTypeString s_fade("Hard|Soft|1/16|1/8|1/4|1/2|1 Bar|2 Bars|4 Bars");
const vqParameterTypeExp s_smooth(nullptr, "ms", 1.0f, 200.0f);
const vqParameterTypeFilterWithOff s_hpf(0.0f);
const vqParameterTypeFilterWithOff s_lpf(1.0f);


// Indexes into m_target and m_value. The two flags serve as gains of 0 or 1, so switching a dry
// part in or out is ramped like the other gains.
enum Gain { DryGain, WetGain, LowFlag, HighFlag };

// A cutoff changed while the effect sounds glides there in even steps of its normalised
// (logarithmic) value, the whole range in this time: a filter section's own glide between
// two distant designs passes through sets that ring up to 37 dB above both.
constexpr float kCutoffGlideSeconds = 0.2f;

} // namespace

const HalfTime::Parameters& HalfTime::parameters()
{
    // The high- and low-pass filters band the wet signal; the dry parts outside the band are
    // added back unless Band is on (and the filter is not at its "Off" end).
    constexpr auto filters = [](HalfTime& m, int32_t index, float x) {
        if (index == HPF || index == LPF) {
            const int band = index == HPF ? 0 : 1;
            // Outside prepare only the target changes here. The design below then repeats the
            // cutoff already heard, and glideCutoffs moves it block by block.
            m.m_cutoffTarget[band] = x;
            if (m.m_direct) // prepare's design is heard at once
                m.m_cutoffHeard[band] = x;
            m.designCutoff(band);
        }
        const bool band = m.valueOf(Band) >= 0.5f;
        m.m_target[LowFlag] = m.valueOf(HPF) > 0.0f && !band ? 1.0f : 0.0f;
        m.m_target[HighFlag] = m.valueOf(LPF) < 1.0f && !band ? 1.0f : 0.0f;
    };
    static constexpr Parameters kList{
        // A change fades over the fade time of its direction.
        Param(On, "On", "On", &EffectTypes::onOff, 0.0f)
            .law([](HalfTime& m, float x) {
                const bool on = x > 0.5f;
                // m_onLevel is left where it stands, so a change in the middle of a fade turns
                // round from the current level. An unchanged state with no fade running sets the
                // level outright; this takes it from prepare's starting 1 down to 0 when the
                // effect is off.
                if (on != m.m_on)
                    m.m_onStep = on ? m.fadeStep(s_fade.toStep(m.valueOf(FadeInTime)))
                                    : -m.fadeStep(s_fade.toStep(m.valueOf(FadeOutTime)));
                else if (m.m_onStep == 0.0f)
                    m.m_onLevel = on ? 1.0f : 0.0f;
                m.m_on = on;
            })
            .applied([](HalfTime&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(LoopLength, "LoopLength", "LoopLength", &s_loop, 0.5f)
            .law([](HalfTime& m, float x) {
                // The tempo figures are refreshed at once because m_loopFadeStep depends on the
                // loop length.
                m.m_loopLength = kLoopQuarters[std::clamp(s_loop.toStep(x), 0, 14)];
                m.updateTempo();
            })
            .appliedThrough(&s_loop),
        Param(Mode, "Mode", "Mode", &s_mode, 0.58f)
            .law([](HalfTime& m, float x) { m.m_lag = kLag[std::clamp(s_mode.toStep(x), 0, 2)]; })
            .appliedThrough(&s_mode),
        // Read by On's law when the effect turns on or off.
        Param(FadeInTime, "FadeInTime", "Fade In", &s_fade, 0.0f).appliedThrough(&s_fade),
        Param(FadeOutTime, "FadeOutTime", "Fade Out", &s_fade, 0.0f).appliedThrough(&s_fade),
        Param(Smooth, "Smooth", "Xfade", &s_smooth, 0.3f)
            .law([](HalfTime& m, float x) {
                // Crossfade share per sample: 10 ms at 48 kHz is 480 samples, so a step of 1/480.
                m.m_smoothStep = 1.0f / (s_smooth.toDisplayValue(x) * 0.001f * m.sampleRate);
            })
            .appliedThrough(&s_smooth),
        Param(HPF, "HPF", "HPF", &s_hpf, 0.0f).law(filters).appliedThrough(&s_hpf),
        Param(LPF, "LPF", "LPF", &s_lpf, 1.0f).law(filters).appliedThrough(&s_lpf),
        Param(Band, "Band", "Band", &EffectTypes::onOff, 0.0f).law(filters).applied([](HalfTime&, float x) {
            return x >= 0.5f ? 1.0f : 0.0f;
        }),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](HalfTime& m, float x) {
                m.m_target[DryGain] = 1.0f - x * x;
                m.m_target[WetGain] = x - x * x * 0.5f;
            })
            .ownCurve("a taper of the shown share: the dry gain 1 - x^2 and the wet gain x - x^2 / 2, all wet at "
                      "half (-6 dB) at 100 %, the dry at 0.75 and the wet at 0.375 at 50 %"),
    };
    return kList;
}

HalfTime::HalfTime(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

void HalfTime::updateTempo()
{
    // The clamped tempo is at least 10 bpm: at most three doublings reach 50.
    double tempo = moduleTempo(getStreamInfo());
    // A host tempo of 40 gives a grid tempo of 80 and a multiplier of 2; 10 gives 80 and 8.
    // samplesToBoundary scales the song position by the same multiplier, or the loops would drift
    // off the grid.
    int32_t multiplier = 1;
    while (tempo < 50.0 && multiplier < 8) {
        tempo *= 2.0;
        multiplier *= 2;
    }
    m_tempo = tempo;
    m_multiplier = multiplier;
    m_samplesPerQuarter = safeSampleRate(sampleRate) * 60.0 / tempo;
    // A crossfade at this step takes half a loop. run uses it as the longest restart fade allowed.
    m_loopFadeStep = static_cast<float>(1.0 / (m_loopLength * 0.5 * m_samplesPerQuarter));
}

// Hard completes in one sample and Soft in 10 ms. From index 2 on the length doubles with each
// entry, starting at a quarter of a quarter note: index 6 is 2^4 x 0.25 = 4 quarters, or 1 Bar.
// Notes are counted at the grid tempo, after any doubling.
float HalfTime::fadeStep(int32_t index) const
{
    if (index <= 0)
        return 1.0f;
    if (index == 1)
        return 100.0f / sampleRate;
    return static_cast<float>(1.0 / (std::ldexp(1.0, index - 2) * 0.25 * m_samplesPerQuarter));
}

void HalfTime::design(FilterSection& s, float frequency, int32_t type)
{
    const bool smooth = s.smooth;
    // Smoothing is switched off just for this call and then restored, so later cutoff changes are
    // still smoothed.
    if (m_direct)
        s.smooth = false;
    s.design(2.0f * frequency / sampleRate, 1.414f, 0.0f, type, true);
    s.smooth = smooth;
}

// Each cutoff drives a wet filter and the opposite dry one. They are designed together so that the
// dry part added back begins where the wet band ends.
void HalfTime::designCutoff(int band)
{
    if (band == 0) {
        const float f = s_hpf.toDisplayValue(m_cutoffHeard[0]);
        design(m_wetHigh, f, FilterType::HighPass);
        design(m_dryLow, f, FilterType::LowPass);
    } else {
        const float f = s_lpf.toDisplayValue(m_cutoffHeard[1]);
        design(m_wetLow, f, FilterType::LowPass);
        design(m_dryHigh, f, FilterType::HighPass);
    }
}

void HalfTime::glideCutoffs(int32_t frames)
{
    for (int band = 0; band < 2; ++band) {
        const float distance = m_cutoffTarget[band] - m_cutoffHeard[band];
        if (distance == 0.0f)
            continue;
        // At 48 kHz a block of 480 frames moves the cutoff by 0.05, so the whole range takes 20
        // blocks.
        const float step = m_cutoffStep * static_cast<float>(frames);
        // The last step lands exactly on the target; the test for a zero distance depends on this
        // to end the glide.
        m_cutoffHeard[band] = std::fabs(distance) <= step ? m_cutoffTarget[band]
                                                          : m_cutoffHeard[band] + std::copysign(step, distance);
        designCutoff(band);
    }
}

bool HalfTime::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // 14.4 s (a 16-quarter loop at 50 bpm, lag 0.75) plus half a second.
    m_ringLength = static_cast<int32_t>((720.0f / 50.0f + 0.5f) * sampleRate) + 1;
    // run mirrors the first four samples behind the end of the ring, so the storage must reach
    // beyond m_ringLength.
    for (auto& r : m_ring)
        r.resize(m_ringLength, 4);
    for (auto& s : m_scratch)
        s.resize(kScratch);
    tailSamples = tailCounter = m_ringLength;
    m_write = 0;
    m_head = m_previousHead = 0.0f;
    m_fade = 1.0f;
    m_fadeStep = 0.0f;
    m_onLevel = 1.0f;
    m_onStep = 0.0f;
    for (FilterSection* s : {&m_wetHigh, &m_wetLow, &m_dryHigh, &m_dryLow})
        s->init(sampleRate);
    clearPending();
    // On is applied first in the loop below, and its law may need m_samplesPerQuarter for a fade
    // step.
    updateTempo();
    m_cutoffStep = 1.0f / (kCutoffGlideSeconds * sampleRate);
    m_direct = true;
    for (int32_t i = 0; i < kParameterCount; ++i)
        apply(i);
    m_direct = false;
    // The gains begin at their targets, so the first block does not ramp from earlier values.
    for (int g = 0; g < 4; ++g)
        m_value[g] = m_target[g];
    m_countdown = 0;
    m_skip = m_pendingRestart = false;
    updateTempo();
    return true;
}

void HalfTime::transportChanged(uint32_t flags, double offset)
{
    vqDSP::transportChanged(flags, offset);
    updateTempo();
}

// Samples from position at in the block to the next loop boundary, rounded to the nearest. A
// restart that is still waiting answers 0, which keeps the countdown expired from block to block
// until the running crossfade ends.
int32_t HalfTime::samplesToBoundary(int32_t at)
{
    if (m_pendingRestart)
        return 0;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double qps = quarterNotesPerSample(info, sampleRate);
    double position = info ? (info->getPosition() - info->getBarStart() + at * qps) * m_multiplier : 0.0;
    // fmod of an infinite position is NaN, which could not be converted to an integer below.
    if (!std::isfinite(position))
        position = 0.0;
    double phase = std::fmod(position, m_loopLength);
    // fmod keeps the sign of the position: at -1 with a loop of 4 the phase is -1, which becomes
    // 3, one quarter before the boundary.
    if (phase < 0.0)
        phase += m_loopLength;
    const double loop = m_loopLength * m_samplesPerQuarter;
    double d = (m_loopLength - phase) * m_samplesPerQuarter;
    // A restart fires on the last sample before its boundary, so that boundary still seems about
    // one sample ahead. While m_skip is set it is passed over: with a loop of 24000 samples a
    // distance of 1 becomes 24001. Once the next boundary is at least a quarter loop away the flag
    // has done its work.
    if (d >= 0.25 * loop)
        m_skip = false;
    else if (m_skip)
        d += loop;
    return static_cast<int32_t>(d + 0.5);
}

// Answers the sum of two linear reads, at distance and at distance plus the lag, so its level is
// twice that of one read. Higher ring indexes hold older samples. The taps at + 1 and at + 2 may
// fall in the mirrored samples behind the end, which saves wrapping each of them.
float HalfTime::readHead(const float* ring, float distance) const
{
    const auto i = static_cast<int32_t>(distance);
    const float f = distance - static_cast<float>(i);
    int32_t at = m_write + i;
    if (at >= m_ringLength)
        at -= m_ringLength;
    const float x0 = ring[at], x1 = ring[at + 1], x2 = ring[at + 2];
    const float s = m_lag;
    // Both reads fall between x0 and x1 here; otherwise the second one lies between x1 and x2.
    // With f = 0.5 and s = 0.75 the weights are 0.5, 1.25 and 0.25, which again add up to 2.
    if (f + s <= 1.0f)
        return 2.0f * (x0 + (f + 0.5f * s) * (x1 - x0));
    return (1.0f - f) * x0 + (2.0f - s) * x1 + (f + s - 1.0f) * x2;
}

void HalfTime::run(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, int32_t blockStart)
{
    float* ringL = m_ring[0].data;
    float* ringR = m_ring[1].data;
    float* wetL = m_scratch[0].data;
    float* wetR = m_scratch[1].data;
    float* lowL = m_scratch[2].data;
    float* lowR = m_scratch[3].data;
    float* highL = m_scratch[4].data;
    float* highR = m_scratch[5].data;
    // A head never falls further behind than the ring holds.
    const auto farthest = static_cast<float>(m_ringLength - 3);
    for (int32_t i = 0; i < frames; ++i) {
        lowL[i] = highL[i] = inL[i];
        lowR[i] = highR[i] = inR[i];
        // The ring is written downwards, so a distance is simply added to m_write. At each wrap
        // the samples at its start are copied behind its end for readHead.
        if (--m_write < 0) {
            m_write = m_ringLength - 1;
            for (int k = 0; k < 4; ++k) {
                ringL[m_ringLength + k] = ringL[k];
                ringR[m_ringLength + k] = ringR[k];
            }
        }
        ringL[m_write] = inL[i];
        ringR[m_write] = inR[i];
        if (m_fadeStep != 0.0f) {
            m_fade += m_fadeStep;
            if (m_fade >= 1.0f) {
                m_fade = 1.0f;
                m_fadeStep = 0.0f;
            }
            wetL[i] = (1.0f - m_fade) * readHead(ringL, m_previousHead) + m_fade * readHead(ringL, m_head);
            wetR[i] = (1.0f - m_fade) * readHead(ringR, m_previousHead) + m_fade * readHead(ringR, m_head);
        } else {
            wetL[i] = readHead(ringL, m_head);
            wetR[i] = readHead(ringR, m_head);
        }
        // Both heads keep falling behind, so the old one plays on at the same speed while it fades
        // out. The limit keeps the farthest tap, two samples beyond the head, from coming round to
        // the newest input.
        m_head = std::min(m_head + m_lag, farthest);
        m_previousHead = std::min(m_previousHead + m_lag, farthest);
        if (--m_countdown <= 0) {
            // A boundary that arrives during a crossfade waits for it to end, since only two heads
            // exist and a restart would cut off the one fading out.
            if (m_fadeStep != 0.0f) {
                m_pendingRestart = true;
            } else {
                m_previousHead = m_head;
                m_head = 0.0f;
                m_fade = 0.0f;
                // The larger step is the shorter fade. At 120 bpm and 48 kHz a 1/16 loop has 6000
                // samples, so a Smooth time of 200 ms (9600 samples) is cut to 3000.
                m_fadeStep = std::max(m_loopFadeStep, m_smoothStep);
                m_skip = true;
                // Cleared before the next line, as samplesToBoundary would otherwise answer 0 and
                // ask for another restart; m_skip must likewise be set by then.
                m_pendingRestart = false;
                m_countdown = samplesToBoundary(blockStart + i);
            }
        }
    }
    m_wetHigh.process(wetL, wetR, frames);
    m_wetLow.process(wetL, wetR, frames);
    m_dryHigh.process(highL, highR, frames);
    m_dryLow.process(lowL, lowR, frames);
    float step[4];
    for (int g = 0; g < 4; ++g) {
        step[g] = (m_target[g] - m_value[g]) * rampStep;
        // A remaining gap this small is closed outright, so a gain settles exactly on its target.
        if (std::fabs(m_target[g] - m_value[g]) < 1e-6f) {
            m_value[g] = m_target[g];
            step[g] = 0.0f;
        }
    }
    for (int32_t i = 0; i < frames; ++i) {
        // The step carries its direction in its sign; reaching either limit ends the fade.
        if (m_onStep != 0.0f) {
            m_onLevel += m_onStep;
            if (m_onLevel >= 1.0f || m_onLevel <= 0.0f) {
                m_onLevel = std::clamp(m_onLevel, 0.0f, 1.0f);
                m_onStep = 0.0f;
            }
        }
        const float on = m_onLevel;
        // The input is read before the outputs are written, so both may share the same buffers.
        const float l = inL[i], r = inR[i];
        const float wl = m_value[WetGain] * (m_value[LowFlag] * lowL[i] + m_value[HighFlag] * highL[i] + wetL[i]);
        const float wr = m_value[WetGain] * (m_value[LowFlag] * lowR[i] + m_value[HighFlag] * highR[i] + wetR[i]);
        outL[i] = (wl + m_value[DryGain] * l) * on + (1.0f - on) * l;
        outR[i] = (wr + m_value[DryGain] * r) * on + (1.0f - on) * r;
        for (int g = 0; g < 4; ++g)
            m_value[g] += step[g];
    }
}

void HalfTime::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before the argument checks, so parameter changes are taken up even when the block is
    // refused.
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_ring[0].data || !m_ring[1].data || !m_scratch[5].data)
        return;
    if (tailHasEnded(flags, frames)) {
        for (int g = 0; g < 4; ++g)
            m_value[g] = m_target[g];
        // Nothing sounds: the filters take a changed cutoff at once.
        for (int band = 0; band < 2; ++band)
            if (m_cutoffHeard[band] != m_cutoffTarget[band]) {
                m_cutoffHeard[band] = m_cutoffTarget[band];
                m_direct = true;
                designCutoff(band);
                m_direct = false;
            }
        return;
    }
    glideCutoffs(frames);
    *flags &= ~ProcessFlag::OutputSilent;
    updateTempo();
    // Counted afresh from the song position in every block, so rounding does not build up and a
    // jump of the transport is followed. It needs the tempo set just above.
    m_countdown = samplesToBoundary(0);
    // The scratch buffers hold 4096 frames: longer blocks run in pieces.
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, kScratch);
        // done is also passed as the piece's start, so that a restart in a later piece measures
        // its next boundary from the right place in the block.
        run(inputs[0] + offset + done, inputs[1] + offset + done, outputs[0] + offset + done,
            outputs[1] + offset + done, n, done);
        done += n;
    }
}

} // namespace Vesk::Z6
