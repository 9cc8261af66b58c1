/*
 * Produces the echo by letting two read heads trail a write head round an interleaved ring,
 * filtering what they read, and sending it both to the output and back through write. process
 * first lets derive turn marked parameters into target gains, distances and a raised change count.
 * While that count equals the applied one and no fade is open, steadyBlock runs; otherwise
 * crossfadeBlock moves to the new taps and gains. prepare must run first, since it sizes the ring.
 */
#include "engine/effects/time/Delay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kDelayDivisionNames);
const vqParameterTypeString s_mode("Mono|Stereo|Cross");
const vqParameterTypeDelayTime s_time(1.0f, 4000.0f);

const vqParameterInfo kParameters[] = {
    {0, "Mode", 0, 0.0f, "Mode", &s_mode, nullptr, 2, nullptr},
    {1, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff, nullptr, 0, nullptr},
    {2, "Time", 0, 0.3532f, "Delay", &s_time, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent, nullptr, 0, nullptr},
    {4, "Ratio", 0, 0.5f, "L/R Ratio", &EffectTypes::delayRatio, "Balance of left and right delay times", 0, nullptr},
    {5, "Width", 0, 1.0f, "Width", &EffectTypes::percent, nullptr, 0, nullptr},
    {6, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowFrequency, nullptr, 0, nullptr},
    {7, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highFrequency, nullptr, 0, nullptr},
    {8, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent, nullptr, 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == Delay::kParameterCount);

// The one-pole step for a frequency given as a fraction of the sample rate.
float onePole(float f) { return f * (6.2831855f + 17.7f * (f * f - f)); }

} // namespace

Delay::Delay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : Z6Effect(parent, streamInfo), m_syncedTime(kParameters[Time])
{
    m_syncedTime.type = &s_divisions;
    setupParameters(kParameters, kParameterCount, kParameterCount);
}

vqDSP* Delay::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Delay(parent, streamInfo);
}

const vqParameterInfo* Delay::getParameterInfo(int32_t index)
{
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

void Delay::setParameter(int32_t index, float value)
{
    // The value is stored before it is marked, so the audio thread that finds the mark reads the
    // new value.
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void Delay::transportChanged(uint32_t, double)
{
    if (m_sync)
        derive(Time); // a new tempo moves the taps
}

void Delay::computeDistances()
{
    const float v = unitValue(getParameter(Time));
    double b;
    if (m_sync) {
        // At 60 bpm and 48 kHz, 8/4 is 384000 frames, or 768000 floats against a line of 384000.
        // One halving gives 192000 frames, which just fits.
        b = samplesPerQuarterNote(getStreamInfo(), sampleRate) * kDelayDivisionQuarterNotes[delayDivisionStep(v)];
        // A synced time never exceeds the line.
        if (m_size > 0)
            while (2.0 * std::floor(b) > m_size)
                b *= 0.5;
    } else {
        b = (1.0 + 3999.0 * v * v) * 0.001 * sampleRate;
    }
    const float u = unitValue(getParameter(Ratio));
    // Ratios from 0.495 up to 0.505 count as the exact centre; the factor 1.010101 stretches each
    // side so that r still meets 0.5 at the band's edges.
    float r = 0.5f;
    if (u < 0.495f)
        r = u * 1.010101f;
    else if (u >= 0.505f)
        r = 1.0f - (1.0f - u) * 1.010101f;
    // The longer side keeps the full time b, the other shrinks to half at most. With b = 24000 and
    // Ratio 0.25, left is 18060 frames and right 24000.
    const double left = r <= 0.5f ? (r + 0.5) * b : b;
    const double right = r < 0.5f ? b : (1.5 - r) * b;
    const int32_t limit = std::max(m_size / 2, 1);
    // The write index is even, so an even distance lands on a left slot and an odd one on a right
    // slot: 100 frames become 200 and 199. A distance of the whole line works because the heads
    // read a slot before write replaces it.
    m_dL = 2 * std::clamp(static_cast<int32_t>(left), 0, limit);
    m_dR = 2 * std::clamp(static_cast<int32_t>(right), 0, limit) - 1;
}

void Delay::computeFeedback()
{
    const float f = unitValue(getParameter(Feedback));
    const float u = unitValue(getParameter(Ratio));
    const float g = f * 0.95f;
    if (m_routing == Stereo && f > 0.05f) {
        // The shorter tap recirculates more often: its gain is lower so that both sides die
        // away at the same rate per second.
        const float shorter = std::exp((1.0f - std::fabs(u - 0.5f)) * std::log(g));
        // Below Ratio 0.5 the left tap is the shorter. The exponent is about its length as a share
        // of the longer one: at Ratio 0 and Feedback 0.5, g is 0.475 and the half-length tap gets
        // the square root, 0.689, so two of its passes equal one of the longer tap.
        m_target[FeedbackL] = u < 0.5f ? shorter : g;
        m_target[FeedbackR] = u < 0.5f ? g : shorter;
    } else {
        m_target[FeedbackL] = m_target[FeedbackR] = g;
    }
    m_cross = m_routing == Cross ? 1.0f : 0.0f;
}

void Delay::derive(int32_t index)
{
    const float v = unitValue(getParameter(index));
    // process compares this count with m_applied; raising it is what opens a crossfade.
    ++m_changes;
    switch (index) {
    case Mode:
        m_routing = s_mode.toStep(v);
        computeFeedback();
        break;
    case Sync:
        m_sync = v >= 0.5f;
        computeDistances();
        break;
    case Time: computeDistances(); break;
    case Feedback: computeFeedback(); break;
    case Ratio:
        computeFeedback();
        computeDistances();
        break;
    // Width 1 gives 0 and leaves the taps as they are; Width 0 gives 0.5, which moves both sides
    // to their mean.
    case Width: m_target[WidthG] = 0.5f - 0.5f * v * v; break;
    case LowCut: m_lowCut = onePole(20.0f * std::pow(50.0f, v) / sampleRate); break;
    case HighCut: m_highCut = v > 0.99f ? 1.0f : onePole(1000.0f * std::pow(20.0f, v) / sampleRate); break;
    case Mix:
        m_target[Dry] = 1.0f - v * v;
        m_target[Wet] = 2.0f * v - v * v;
        break;
    default: break;
    }
}

bool Delay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_write = 0;
    // Rounding to whole frames before doubling keeps the size even, so a wrap cannot move a head
    // to the other channel's slot.
    m_size = 2 * static_cast<int32_t>(4.0f * sampleRate);
    m_line.resize(m_size, 0);
    // Twice the longest tap, so a sound just written is heard again before the count runs out.
    tailSamples = m_size; // counted in frames: eight seconds
    m_hL = m_hR = m_lL = m_lR = 0.0f;
    // Cleared ahead of the derive loop, so a value set while it runs keeps its mark for the next
    // block.
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    for (int g = 0; g < kGains; ++g)
        m_current[g] = m_target[g];
    m_oL = m_nL = m_dL;
    m_oR = m_nR = m_dR;
    m_fade = 0.0f;
    m_input = 0.0f;
    m_changes = m_applied = 0;
    return true;
}

void Delay::write(float xl, float xr, float yl, float yr, float fb)
{
    float* line = m_line.data;
    // Both slots get the same sample. The caller passes the longer tap's filtered output as fb,
    // and the right feedback gain is not used.
    if (m_routing == Mono) {
        const float v = ((xl + xr) * 0.5f + fb * m_current[FeedbackL]) * m_input + 1e-8f;
        line[m_write] = line[m_write + 1] = v;
    } else {
        const float aL = xl + yl * m_current[FeedbackL] + 1e-8f;
        const float aR = xr + yr * m_current[FeedbackR] + 1e-8f;
        // With m_cross 1, k is the whole difference, so the left slot gets aR and the right one
        // aL, input and feedback alike.
        const float k = (aL - aR) * m_cross;
        line[m_write] = (aL - k) * m_input;
        line[m_write + 1] = (aR + k) * m_input;
    }
    m_write += 2;
    if (m_write >= m_size)
        m_write = 0;
}

void Delay::steadyBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep)
{
    const float* line = m_line.data;
    int32_t rL = m_write - m_oL, rR = m_write - m_oR;
    if (rL < 0)
        rL += m_size;
    if (rR < 0)
        rR += m_size;
    const bool rightIsLonger = m_oL <= m_oR;
    for (int32_t n = 0; n < frames; ++n) {
        const float tL = line[rL];
        if ((rL += 2) >= m_size)
            rL -= m_size;
        const float tR = line[rR];
        if ((rR += 2) >= m_size)
            rR -= m_size;
        m_hL += (tL - m_hL) * m_highCut;
        m_lL += (m_hL - m_lL) * m_lowCut;
        const float yL = m_hL - m_lL;
        m_hR += (tR - m_hR) * m_highCut;
        m_lR += (m_hR - m_lR) * m_lowCut;
        const float yR = m_hR - m_lR;
        m_input += pStep;
        // Both inputs are copied before an output is written, so input and output may be the same
        // buffers.
        const float xl = inL[n], xr = inR[n];
        write(xl, xr, yL, yR, rightIsLonger ? yR : yL);
        const float d = (yL - yR) * m_current[WidthG];
        outL[n] = (yL - d) * m_current[Wet] + xl * m_current[Dry];
        outR[n] = (yR + d) * m_current[Wet] + xr * m_current[Dry];
    }
}

void Delay::crossfadeBlock(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, float pStep)
{
    // The step is shortened if the block would overshoot: at fade 0.9 with 480 frames, it is at
    // most 0.1 / 480.
    float i = rampStep;
    if (i * static_cast<float>(frames) + m_fade > 1.0f)
        i = (1.0f - m_fade) / static_cast<float>(frames);
    // Distances are latched only as a fade opens. A change during the fade leaves the running
    // heads alone; its count stays ahead of m_applied and opens another fade afterwards.
    if (m_fade == 0.0f) {
        m_applied = m_changes;
        m_nL = m_dL;
        m_nR = m_dR;
    }
    float increment[kGains];
    // The gap left is spread over the rest of the fade, so a target moved midway is still met at
    // the end: at fade 0.75 with i = 0.001, 250 frames remain and each takes 1/250 of the gap.
    for (int g = 0; g < kGains; ++g)
        increment[g] = (m_target[g] - m_current[g]) * i / (1.0f - m_fade);
    const float* line = m_line.data;
    int32_t r[4] = {m_write - m_oL, m_write - m_oR, m_write - m_nL, m_write - m_nR};
    for (int32_t& p : r)
        if (p < 0)
            p += m_size;
    const bool oldRight = m_oL <= m_oR, newRight = m_nL <= m_nR;
    for (int32_t n = 0; n < frames; ++n) {
        m_fade += i;
        float t[4];
        for (int k = 0; k < 4; ++k) {
            t[k] = line[r[k]];
            if ((r[k] += 2) >= m_size)
                r[k] -= m_size;
        }
        const float tL = t[0] + (t[2] - t[0]) * m_fade;
        const float tR = t[1] + (t[3] - t[1]) * m_fade;
        m_hL += (tL - m_hL) * m_highCut;
        m_lL += (m_hL - m_lL) * m_lowCut;
        const float yL = m_hL - m_lL;
        m_hR += (tR - m_hR) * m_highCut;
        m_lR += (m_hR - m_lR) * m_lowCut;
        const float yR = m_hR - m_lR;
        m_input += pStep;
        for (int g = 0; g < kGains; ++g)
            if (!(m_routing == Mono && g == FeedbackR))
                m_current[g] += increment[g];
        const float fbOld = oldRight ? yR : yL;
        const float fbNew = newRight ? yR : yL;
        const float xl = inL[n], xr = inR[n];
        write(xl, xr, yL, yR, fbOld + (fbNew - fbOld) * m_fade);
        const float d = (yL - yR) * m_current[WidthG];
        outL[n] = (yL - d) * m_current[Wet] + xl * m_current[Dry];
        outR[n] = (yR + d) * m_current[Wet] + xr * m_current[Dry];
    }
    if (m_routing == Mono)
        m_current[FeedbackR] = m_target[FeedbackR];
    // Rounding may leave the sum just short of 1. Closing from 0.99 also keeps the divisor 1 -
    // m_fade away from zero in the next block.
    if (m_fade > 0.99f) {
        for (int g = 0; g < kGains; ++g)
            m_current[g] = m_target[g];
        m_oL = m_nL;
        m_oR = m_nR;
        m_fade = 0.0f;
    }
}

void Delay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    m_pending.take([this](int32_t i) { derive(i); });
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] ||
        !outputs[1] || !m_line.data)
        return;
    float pStep = (1.0f - m_input) * rampStep;
    if (std::fabs(pStep) < 1e-6f) {
        m_input = 1.0f;
        pStep = 0.0f;
    }
    const bool inputSilent = (*flags & ProcessFlag::InputSilent) != 0;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Only this branch may rest in silence; an open or waiting crossfade is processed even when
    // the input is silent.
    if (m_changes == m_applied && m_fade == 0.0f) {
        if (inputSilent) {
            if (tailCounter <= 0) {
                *flags |= ProcessFlag::OutputSilent;
                m_input = 1.0f;
                return;
            }
            tailCounter -= frames;
        } else {
            tailCounter = tailSamples;
        }
        *flags &= ~ProcessFlag::OutputSilent;
        steadyBlock(inL, inR, outL, outR, frames, pStep);
    } else {
        crossfadeBlock(inL, inR, outL, outR, frames, pStep);
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (inputSilent)
        for (int32_t n = 0; n < frames; ++n)
            if (std::fabs(outL[n]) > 1e-6f || std::fabs(outR[n]) > 1e-6f) {
                // Strong feedback can outlast the count, so audible output under silent input
                // restores the full tail.
                tailCounter = tailSamples;
                break;
            }
}

} // namespace Vesk::Z6
