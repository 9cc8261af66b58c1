#include "engine/loops/buffer/Stutter.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/DelayRead.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_notes("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4");
constexpr int32_t kNoteCount = 13;
constexpr float kNoteQuarters[kNoteCount] = {0.0625f,    0.0833333f, 0.09375f, 0.125f,     0.1666667f, 0.1875f, 0.25f,
                                             0.3333333f, 0.375f,     0.5f,     0.6666667f, 0.75f,      1.0f};
const vqParameterTypeSquared s_freeInterval("%.0f", "ms", 10.0f, 1000.0f);
const vqParameterTypeString s_steps("2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64");
constexpr int32_t kStepCount = 19;
constexpr float kSteps[kStepCount] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent s_sweep("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp s_decay(nullptr, "s", 0.05f, 100.0f);
const vqParameterTypeFloat s_freezeVol("%.1f", "dB", -12.0f, 6.0f);


int32_t listStep(float value, int32_t n)
{
    return std::min(n - 1, std::max(0, static_cast<int32_t>(static_cast<float>(n - 1) * value + 0.5f)));
}

// The freeze loop's gain at x.
float freezeGain(float x) { return std::pow(10.0f, 0.05f * s_freezeVol.toDisplayValue(x)); }

// Halves a span while it is longer than the rate (a second at most); bounded for any input.
float fitSpan(float span, float rate)
{
    for (int i = 0; i < 64 && span > rate; ++i)
        span *= 0.5f;
    return span;
}

} // namespace

const Stutter::Parameters& Stutter::parameters()
{
    constexpr auto onOff = [](Stutter&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](Stutter&, float x) { return 100.0f * x; };
    static constexpr Parameters kList{
        // Off lets the repeat in play end, then only the dry signal passes.
        Param(On, "On", "On", &EffectTypes::onOff, 1.0f)
            .law([](Stutter& m, float x) {
                const bool on = x > 0.5f;
                if (m.m_on && !on)
                    m.m_release = true;
                m.m_on = on;
                m.apply(Mix);
            })
            .applied(onOff),
        // A synced note value in quarter notes, or free milliseconds.
        Param(IntervalLength, "IntervalLength", "IntervalLength", &s_notes, 0.5f)
            .law([](Stutter& m, float x) {
                m.m_interval = m.m_synced ? kNoteQuarters[listStep(x, kNoteCount)] : 10.0f + 990.0f * x * x;
                m.m_changed = true;
            })
            .applied([](Stutter& m, float x) {
                return m.m_synced ? static_cast<float>(listStep(x, kNoteCount)) : 10.0f + 990.0f * x * x;
            }),
        Param(NumSteps, "NumSteps", "NumSteps", &s_steps, 0.18f)
            .law([](Stutter& m, float x) {
                m.m_steps = kSteps[listStep(x, kStepCount)];
                m.m_changed = true;
            })
            .applied([](Stutter&, float x) { return static_cast<float>(listStep(x, kStepCount)); }),
        // The repeats' left gain 1 - x and right gain 1 + x / 2.
        Param(Width, "Width", "Width", &s_percent, 0.0f)
            .law([](Stutter& m, float x) {
                m.m_width = x;
                m.m_changed = true;
            })
            .applied(percent),
        Param(Length, "Length", "Length", &s_percent, 1.0f)
            .law([](Stutter& m, float x) {
                m.m_lengthFactor = 0.99f - 0.99f * x;
                m.m_changed = true;
            })
            .ownCurve("a taper of the shown share: each repeat sounds 0.01 + 0.99 x of its length, 1 % where it "
                      "shows 0 %"),
        Param(Sweep, "Sweep", "Sweep", &s_sweep, 0.5f)
            .law([](Stutter& m, float x) {
                const float c = x >= 0.5f ? 5.0f * (2.0f * x - 1.0f) * (2.0f * x - 1.0f)
                                          : -5.0f * (1.0f - 2.0f * x) * (1.0f - 2.0f * x);
                m.m_sweepStep = std::exp(0.057762265f * c) - 1.0f;
            })
            .ownCurve("a taper of the shown share s of +-5 semitones: a speed step from repeat to repeat of 5 s^2 "
                      "semitones, up or down, 1.25 where it shows 50 %"),
        Param(Decay, "Decay", "Freeze Decay", &s_decay, 0.65f)
            .law([](Stutter& m, float x) {
                m.m_decayTime = s_decay.toDisplayValue(x);
                m.m_changed = true;
            })
            .appliedThrough(&s_decay),
        Param(Freeze, "Freeze", "Freeze", &EffectTypes::onOff, 0.0f)
            .law([](Stutter& m, float x) { m.m_freezeOn = x > 0.5f; })
            .applied(onOff),
        Param(FreezeVol, "FreezeVol", "Freeze Vol", &s_freezeVol, 0.6f)
            .law([](Stutter& m, float x) { m.m_freezeGain = freezeGain(x); })
            .applied([](Stutter&, float x) { return gainInDecibels(freezeGain(x)); }),
        Param(Mix, "Mix", "Mix", &s_percent, 1.0f)
            .law([](Stutter& m, float x) {
                m.m_dryTarget = m.m_on ? 1.0f - x * x : 1.0f;
                m.m_wetTarget = m.m_on ? x - 0.5f * x * x : 0.0f;
            })
            .ownCurve("a taper of the shown share: the dry gain 1 - x^2 and the wet gain x - x^2 / 2 while on, all "
                      "wet at half (-6 dB) at 100 %, the dry at 0.75 and the wet at 0.375 at 50 %"),
        // Synced, the interval is a note value; free, milliseconds.
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 1.0f)
            .law([](Stutter& m, float x) {
                m.m_synced = x > 0.5f;
                m.apply(IntervalLength);
            })
            .applied(onOff),
    };
    return kList;
}

Stutter::Stutter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_freeInterval(parameters().records()[IntervalLength])
{
    m_freeInterval.type = &s_freeInterval;
}

const vqParameterInfo* Stutter::getParameterInfo(int32_t index)
{
    if (index == IntervalLength && getParameter(Sync) <= 0.5f)
        return &m_freeInterval;
    return Z6Effect::getParameterInfo(index);
}

void Stutter::computeRepeatLengths(int32_t frame)
{
    const double spq = m_samplesPerQuarter;
    float span = m_synced ? static_cast<float>(m_interval * spq) : m_interval * 0.001f * sampleRate;
    span = fitSpan(span, sampleRate);
    if (m_synced && m_interval > 0.25f) {
        const double at = positionInBar(getStreamInfo()) + static_cast<double>(frame) / spq;
        double e = std::fmod(at, static_cast<double>(m_interval)) / m_interval;
        if (e < 0.0) // before the bar start
            e += 1.0;
        const double grid = m_interval * spq;
        span = static_cast<float>(e > 0.5 ? span + (1.0 - e) * grid : span - e * grid);
        span = fitSpan(span, sampleRate);
    }
    // A span cut down to (nearly) nothing would start a new span every sample and divide by
    // zero below: it lasts at least the shortest free interval.
    m_span = std::max(span, 0.01f * sampleRate);
    m_repeat = m_span / m_steps;
    m_gap = m_repeat * m_lengthFactor;
    m_fadeLength = std::min(0.004f * sampleRate, 0.8f * m_repeat);
    m_fadeStep = 1.0f / m_fadeLength;
    m_gateStep = 1.0f / std::min(0.4f * m_repeat, m_fadeLength);
    m_current.gain[0] = 1.0f - m_width;
    m_current.gain[1] = 1.0f + 0.5f * m_width;
    m_decayPerRepeat = std::pow(0.01f, m_repeat / (sampleRate * m_decayTime));
}

bool Stutter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_last = static_cast<int32_t>(1.1f * sampleRate);
    for (int c = 0; c < 2; ++c) {
        m_capture[c].resize(m_last + 1, 2);
        m_freeze[c].resize(m_last + 1, 2);
        m_capture[c].clear();
        m_freeze[c].clear();
    }
    tailSamples = m_last;
    m_captureIndex = m_freezeIndex = 0;
    m_current = Segment{};
    m_previous = Segment{};
    m_previous.muted = true;
    m_toSpan = m_toRepeat = 0.0f;
    m_repeatCount = 0;
    m_progress = 1.0f;
    m_progressStep = 0.0f;
    m_samplesPerQuarter = samplesPerQuarterNote(getStreamInfo(), sampleRate);
    applyAll();
    m_wet = m_wetTarget;
    m_dry = m_dryTarget;
    m_frozen = m_release = false;
    for (auto& h : m_hp)
        h[0] = h[1] = 0.0f;
    const float x = 100.0f / sampleRate;
    m_hpCoefficient = x * ((x * x - x) * 17.7f + 6.2831855f);
    computeRepeatLengths(0);
    return true;
}

void Stutter::catchUp(Segment& s) const
{
    if (s.speed <= -1.0f) {
        s.speed = -1.0f;
        s.repeatGain = 0.0f;
    }
    const float rate = s.frozen ? s.speed + 1.0f : s.speed;
    if (s.distance - (m_fadeLength + m_repeat) * rate < 0.0f) {
        // The read would overtake the write head within the repeat: fade out before it does.
        const float q = s.distance / (s.speed + 1.0f) - 1.0f;
        if (q > 5.0f)
            s.catchStep = -1.0f / q;
        else
            s.muted = true;
    }
}

float Stutter::readSegment(const Segment& s, int channel) const
{
    const FloatBuffer& line = s.frozen ? m_freeze[channel] : m_capture[channel];
    const int32_t write = s.frozen ? m_freezeIndex : m_captureIndex;
    // Slowed repeats fall further behind than the line holds: held inside it.
    const float distance = std::min(s.distance, static_cast<float>(m_last - 1));
    // The read spans three samples: up to a width of 2 its weights stay positive and sum to 2;
    // beyond, a fast repeat (a rising sweep over many steps) would be amplified many times.
    const float width = std::min(0.5f * (1.0f + s.speed), 2.0f);
    return readDelayIntegrated(distance, width, write, line.data, m_last);
}

// The span and repeat clock for one frame (i within its block): the segments' read positions,
// a new span or repeat, the gate, the catch-up fades and the crossfade. Skipped silent blocks
// run it too, so the spans keep their time through a silence.
void Stutter::advance(int32_t i)
{
    m_current.distance -= m_current.speed;
    m_previous.distance -= m_previous.speed;

    if (m_toSpan < 0.5f) {
        // A synced span is fitted to the grid at its own start, so that it ends on the grid
        // wherever the block boundaries fall; other changes wait for an unfrozen span.
        const bool aligned = m_synced && m_interval > 0.25f;
        if (aligned)
            computeRepeatLengths(i);
        m_previous = m_current;
        m_progress = 0.0f;
        m_progressStep = m_fadeStep;
        m_frozen = m_freezeOn && !m_release;
        if (m_on)
            m_release = false;
        if (!m_frozen && m_changed) {
            m_changed = false;
            if (!aligned)
                computeRepeatLengths(i);
        }
        m_toRepeat = m_repeat;
        m_repeatCount = 0;
        m_current.repeatGain = 1.0f;
        m_current.catchGain = 1.0f;
        m_current.catchStep = 0.0f;
        m_current.muted = false;
        m_toSpan += m_span;
        m_current.frozen = m_frozen;
        if (m_frozen) {
            m_current.freezeGain = m_freezeGain;
            m_current.distance = m_span;
        } else {
            m_current.decay = 1.0f;
            m_current.speed = 0.0f;
            m_current.freezeGain = 1.0f;
            m_current.distance = 0.0f;
        }
        std::swap(m_current.gain[0], m_current.gain[1]);
        catchUp(m_current);
    } else if (m_toRepeat < 0.1f) {
        m_previous = m_current;
        m_progress = 0.0f;
        m_progressStep = m_fadeStep;
        m_current.speed += m_sweepStep;
        if (m_frozen) {
            m_current.decay *= m_decayPerRepeat;
            if (m_current.decay < 1e-6f)
                m_current.decay = 0.0f;
        }
        std::swap(m_current.gain[0], m_current.gain[1]);
        m_current.repeatGain = 1.0f;
        m_current.catchGain = 1.0f;
        m_current.catchStep = 0.0f;
        m_current.muted = false;
        ++m_repeatCount;
        m_toRepeat += m_repeat;
        m_current.distance = m_frozen ? m_span : static_cast<float>(m_repeatCount) * m_repeat;
        catchUp(m_current);
    }
    // Gate.
    if (m_toRepeat < m_gap && m_current.repeatGain > 0.0f)
        m_current.repeatGain = std::max(0.0f, m_current.repeatGain - m_gateStep);
    // Catch-up fades.
    for (Segment* s : {&m_current, &m_previous}) {
        if (!s->muted) {
            s->catchGain += s->catchStep;
            if (s->catchGain <= 0.001f)
                s->muted = true;
        }
    }
    // Crossfade.
    m_progress += m_progressStep;
    if (m_progress > 1.0f) {
        m_progress = 1.0f;
        m_progressStep = 0.0f;
        m_previous.muted = true;
    }
    if ((!m_current.muted && m_current.distance < 0.0f) || (!m_previous.muted && m_previous.distance < 0.0f))
        m_current.muted = m_previous.muted = true;
}

// The end of a frame: the clocks count down, and a frozen segment's read moves on through
// lines that are no longer written.
inline void Stutter::countDown()
{
    m_toSpan -= 1.0f;
    m_toRepeat -= 1.0f;
    if (m_current.frozen)
        m_current.distance -= 1.0f;
    if (m_previous.frozen)
        m_previous.distance -= 1.0f;
}

// A skipped silent block: the lines hold silence and nothing is heard, but the spans keep
// their time, so the first sound after a silence falls where it would had every block been
// processed: on the grid, not wherever the block that brings the sound back begins. Frames
// that would only move the read positions and count down (no span or repeat starting, no
// crossfade, catch-up fade or gate running, no read falling behind the write head) are
// taken together; the others one by one.
void Stutter::keepTime(int32_t frames)
{
    auto before = [](float x) { return x >= 0.0f ? static_cast<int32_t>(std::min(x, 1e9f)) + 1 : 0; };
    auto stays = [](const Segment& s, int32_t n) {
        const float perFrame = s.speed + (s.frozen ? 1.0f : 0.0f);
        return s.muted || (s.distance - s.speed >= 0.0f && s.distance - perFrame * static_cast<float>(n) >= 0.0f);
    };
    for (int32_t i = 0; i < frames;) {
        int32_t n = std::min({frames - i, before(m_toSpan - 0.5f), before(m_toRepeat - 0.1f)});
        if (m_current.repeatGain > 0.0f)
            n = std::min(n, before(m_toRepeat - m_gap));
        const bool steady = m_progressStep == 0.0f && (m_current.muted || m_current.catchStep == 0.0f)
                            && (m_previous.muted || m_previous.catchStep == 0.0f);
        if (n > 1 && steady && stays(m_current, n) && stays(m_previous, n)) {
            const auto count = static_cast<float>(n);
            for (Segment* s : {&m_current, &m_previous})
                s->distance -= (s->speed + (s->frozen ? 1.0f : 0.0f)) * count;
            m_toSpan -= count;
            m_toRepeat -= count;
            i += n;
        } else {
            advance(i);
            countDown();
            ++i;
        }
    }
}

void Stutter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_capture[0].data || !m_capture[1].data || !m_freeze[0].data || !m_freeze[1].data)
        return;
    m_samplesPerQuarter = samplesPerQuarterNote(getStreamInfo(), sampleRate);
    m_changed = true;
    if (*flags & ProcessFlag::InputSilent) {
        if (tailCounter < 1) {
            *flags |= ProcessFlag::OutputSilent;
            m_wet = m_wetTarget;
            m_dry = m_dryTarget;
            keepTime(frames);
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    auto rampStepFor = [this](float target, float& current) {
        const float d = target - current;
        if (std::fabs(d) < 1e-6f) {
            current = target;
            return 0.0f;
        }
        return d * rampStep;
    };
    const float wetStep = rampStepFor(m_wetTarget, m_wet);
    const float dryStep = rampStepFor(m_dryTarget, m_dry);

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    const int32_t last = m_last;
    auto write = [last](FloatBuffer* lines, int32_t& index, const float* v) {
        if (--index < 0) {
            for (int c = 0; c < 2; ++c) {
                lines[c].data[last + 1] = lines[c].data[0];
                lines[c].data[last + 2] = lines[c].data[1];
            }
            index = last;
        }
        lines[0].data[index] = v[0];
        lines[1].data[index] = v[1];
    };
    for (int32_t i = 0; i < frames; ++i) {
        float x[2] = {in[0][i], in[1][i]};
        for (float& v : x)
            if (!std::isfinite(v)) // kept out of the lines, which would replay it for a second
                v = 0.0f;
        const float* dry = x;
        write(m_capture, m_captureIndex, x);
        if (!m_frozen && !(m_previous.frozen && m_progressStep != 0.0f))
            write(m_freeze, m_freezeIndex, x);
        advance(i);
        for (int c = 0; c < 2; ++c) {
            float wet = 0.0f;
            if (!m_current.muted)
                wet = readSegment(m_current, c) * m_current.catchGain * m_current.decay * m_current.repeatGain
                      * m_progress * m_current.freezeGain * m_current.gain[c];
            if (m_progressStep != 0.0f && !m_previous.muted)
                wet += readSegment(m_previous, c) * m_previous.catchGain * m_previous.decay * m_previous.repeatGain
                       * (1.0f - m_progress) * m_previous.freezeGain * m_previous.gain[c];
            float* h = m_hp[c];
            h[0] += (wet - h[0]) * m_hpCoefficient;
            h[1] += (h[0] - h[1]) * m_hpCoefficient;
            out[c][i] = m_wet * (wet - h[1]) + m_dry * dry[c];
        }
        countDown();
        if (wetStep != 0.0f)
            m_wet = wetStep > 0.0f ? std::min(m_wet + wetStep, m_wetTarget) : std::max(m_wet + wetStep, m_wetTarget);
        if (dryStep != 0.0f)
            m_dry = dryStep > 0.0f ? std::min(m_dry + dryStep, m_dryTarget) : std::max(m_dry + dryStep, m_dryTarget);
    }
    // A frozen span loops on over silent input for as long as its decay lets it sound, longer
    // than the lines' tail.
    reloadTailWhileHeard(*flags, out, 2, frames);
}

} // namespace Vesk::Z6
