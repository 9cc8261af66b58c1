/*
 * Sings a stereo input at the pitch of the held notes by crossfading short grains of it, one
 * stream of grains per voice. process writes the whole block into a one-second ring while track
 * updates m_period from a decimated mono history; only then does renderVoice add each voice onto
 * the dry signal. The ring fills downward, so a higher index is older input and a reader moving up
 * runs back in time. Ring, period, bend and formant settings are shared by the voices; gain, grain
 * phase and read heads belong to each one.
 */
#include "engine/effects/tone/vocal/Harmonizer.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/modules/EngineEvents.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_mode("Relative|Absolute");
const vqParameterTypeFloat s_formant("%+.2f", nullptr, -12.0f, 12.0f);

constexpr float kSemitone = 0.057762265f; // ln 2 / 12
constexpr float kTwoPi = 6.2831853f;
constexpr float kQuiet = 1e-4f;

// The formants' shift as the logarithm of the read speed.
float formantLog(float formant) { return formant * 1.3862944f - 0.6931472f; }

} // namespace

// a is the grain fading out and b the one fading in, weighted by grainPhase from 0 to 1. anchor
// marks where the newest grain began and stays put while a and b read on, so the next start can be
// counted from it in whole periods.
struct Harmonizer::Voice : Z6Voice {
    int32_t key = 60;
    float ratio = 0.5f;
    float gain = 0.0f, gainTarget = 0.0f, gainRate = 0.0f;
    float grainPhase = 0.0f;
    Head a, b, anchor;
    float filterLeft = 0.0f, filterRight = 0.0f;
};

const Harmonizer::Parameters& Harmonizer::parameters()
{
    static constexpr const char* kUnread = "kept for states and hosts: nothing reads it, every held note sings in "
                                           "either setting";
    static constexpr Parameters kList{
        Param(Thru, "Thru", "Thru", &EffectTypes::level0, 0.0f)
            .law([](Harmonizer& m, float x) { m.m_thruTarget = x * x; })
            .applied([](Harmonizer&, float x) { return gainInDecibels(x * x); }),
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f).storedOnly(kUnread),
        Param(Poly, "Poly", "Polyphonic", &EffectTypes::onOff, 0.0f).storedOnly(kUnread),
        Param(Formant, "Formant", "Formant", &s_formant, 0.5f)
            .law([](Harmonizer& m, float x) { m.m_formantLog = formantLog(x); })
            .applied([](Harmonizer&, float x) { return formantLog(x) / kSemitone; }), // in semitones
        Param(KeyFormant, "KeyFormant", "Key>Formant", &EffectTypes::percent, 1.0f)
            .law([](Harmonizer& m, float x) { m.m_keyFormant = x; })
            .applied([](Harmonizer&, float x) { return 100.0f * x; }),
        Param(Test, "Test", "Test", &EffectTypes::percent, 0.0f)
            .law([](Harmonizer& m, float x) { m.m_testStep = x * x * 4000.0f * m.m_samplePeriod; })
            .ownCurve("replaces the input with a sine of 4000 x^2 Hz (none at 0), shown 0 .. 100 %"),
    };
    return kList;
}

Harmonizer::Harmonizer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    prepare(streamInfo);
}

Harmonizer::~Harmonizer() { releaseAllVoices(); }

bool Harmonizer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    takeStream(info); // gives back every voice
    const int32_t ringLength = 2 * static_cast<int32_t>(m_sampleRate);
    if (ringLength != m_ringLength || !m_ring) {
        // The two extra floats are a guard frame after the last one, so interpolation at the top
        // of the ring needs no wrap.
        m_ring.reset(new float[static_cast<size_t>(ringLength) + 2]());
        m_ringLength = ringLength;
    } else {
        std::fill(m_ring.get(), m_ring.get() + m_ringLength + 2, 0.0f);
    }
    m_ringWrite = m_ringLength;
    // At least 1: a rate below 7.2 kHz would otherwise never decimate.
    m_decimation = std::max(1, static_cast<int32_t>(m_sampleRate * 0.000138888892f));
    twoPathAllpassInit(m_lowpass);
    twoPathAllpassSetCutoff(m_lowpass, 1.0f / static_cast<float>(m_decimation));
    m_decimateCountdown = 1;
    m_analyseCountdown = 1;
    m_period = m_sampleRate * 0.000555555569f;
    // The part above 85 is the longest lag in decimated samples, which sets the lowest pitch near
    // 95 Hz. At 44.1 kHz the decimation is 6, so 44100 / 570 gives 77 and the history holds 162.
    const int32_t c = 85 + static_cast<int32_t>(m_sampleRate / (95.0f * static_cast<float>(m_decimation)));
    if (c != m_historyLength || !m_history) {
        m_history.reset(new float[2 * static_cast<size_t>(c)]());
        m_historyLength = c;
        m_estimator.setup(85, c - 85);
    } else {
        std::fill(m_history.get(), m_history.get() + 2 * c, 0.0f);
    }
    if (m_estimator.maxLag() != c - 85)
        m_estimator.setup(85, c - 85);
    m_historyWrite = 0;
    applyAll();
    // process holds its increment for a whole block, so the step is capped at one over the largest
    // block to keep the ramp from overshooting. At 44.1 kHz the cap takes over for blocks above
    // 1378 frames.
    m_thruStep = std::min(32.0f * m_samplePeriod, 1.0f / static_cast<float>(std::max(m_maxBlock, 1)));
    m_thruNow = m_thruTarget;
    return true;
}

void Harmonizer::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* v = static_cast<Voice*>(voice);
    // Only the target changes here; renderVoice carries the fade and reports when the voice is
    // done.
    v->state = 1;
    v->gainTarget = 0.0f;
}

bool Harmonizer::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    applyPending();
    switch (bytes[0] & 0xF0) {
    case EventKind::NoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        Voice* v = newVoice<Voice>();
        if (!v)
            return true;
        v->key = e.key;
        // The half is undone by the factor 2 in renderVoice's grain rate: key 60 gives 0.5 and one
        // grain per input period, key 72 gives 1.0 and two.
        v->ratio = std::exp((static_cast<float>(e.key + e.transpose) + e.pitchOffset - 60.0f) * kSemitone) * 0.5f;
        v->gain = 0.0f;
        // renderVoice sums two reads per sample, which doubles the level, so velocity 127 maps to
        // 0.5 and comes out at unity.
        v->gainTarget = static_cast<float>(e.velocity) / 254.0f;
        // A one-pole coefficient with a time constant of 2 ms, used for the attack and the release
        // alike.
        v->gainRate = 500.0f * m_samplePeriod;
        v->grainPhase = 0.0f;
        // Right after prepare the write position equals the ring length, where a head would read
        // beyond the guard frame; index 0 is the same place on the circle.
        v->a = v->b = v->anchor = Head{m_ringWrite < m_ringLength ? m_ringWrite : 0, 0.0f};
        v->filterLeft = v->filterRight = 0.0f;
        return true;
    }
    case EventKind::Pitch: m_bend = std::exp(bendSemitones(readPitchEvent(bytes)) * kSemitone); return true;
    case EventKind::MidiNoteOff:
    // A raw note-on starts no voice here: like a note-off, it releases those already on its key.
    case EventKind::MidiNoteOn:
        forEachVoice<Voice>([&](Voice& v) {
            if (v.key == (bytes[1] & 0x7F))
                releaseVoice(&v, nullptr);
        });
        return true;
    case EventKind::MidiController:
        if (bytes[1] == 120 || bytes[1] == 123)
            forEachVoice<Voice>([&](Voice& v) { releaseVoice(&v, nullptr); });
        return true;
    default: return false;
    }
}

void Harmonizer::track(float left, float right)
{
    // The unequal weights keep a signal of opposite polarity in the two channels from cancelling:
    // a tenth of it remains. The tiny offset keeps the filter state out of denormals.
    const float y = twoPathAllpassTick(m_lowpass, (left + 0.8f * right + 1e-8f) * 0.5f);
    if (--m_decimateCountdown > 0)
        return;
    m_decimateCountdown = m_decimation;
    if (!std::isfinite(y)) {
        // Non-finite input would stay in the filter and the history: start both over.
        twoPathAllpassInit(m_lowpass);
        twoPathAllpassSetCutoff(m_lowpass, 1.0f / static_cast<float>(m_decimation));
        std::fill(m_history.get(), m_history.get() + 2 * m_historyLength, 0.0f);
        return;
    }
    const int32_t c = m_historyLength;
    if (--m_historyWrite < 0)
        m_historyWrite = c - 1;
    m_history[m_historyWrite] = y;
    // Each sample is stored twice, one history length apart, so the c samples from m_historyWrite
    // on are contiguous, newest first, wherever the write position stands.
    m_history[m_historyWrite + c] = y;
    if (--m_analyseCountdown > 0)
        return;
    float clarity = 0.0f;
    const float lag = m_estimator.estimate(m_history.get() + m_historyWrite, c - 86, &clarity);
    m_analyseCountdown = kMinInterval;
    // An unclear estimate leaves the last good period in force, and the lag must be positive
    // because renderVoice divides by the period. A lag of 60 at decimation 6 gives a period of 360
    // samples and puts the next estimate 60 decimated samples away.
    if (clarity > 0.1f && std::isfinite(lag) && lag > 0.0f) {
        m_analyseCountdown = std::max(static_cast<int32_t>(lag), kMinInterval);
        m_period = static_cast<float>(m_decimation) * lag;
    }
}

void Harmonizer::readAndAdvance(Head& h, float s, float& left, float& right) const
{
    const float* p = m_ring.get() + h.index; // index + 2 may be the guard frame
    left += p[0] + (p[2] - p[0]) * h.fraction;
    right += p[1] + (p[3] - p[1]) * h.fraction;
    h.fraction += s;
    const int32_t whole = static_cast<int32_t>(h.fraction);
    h.fraction -= static_cast<float>(whole);
    h.index += 2 * whole;
    while (h.index >= m_ringLength)
        h.index -= m_ringLength;
}

bool Harmonizer::renderVoice(Voice& v, float* outL, float* outR, int32_t frames)
{
    // Half the read speed, since each head is read twice per output sample. With Formant at 0.5
    // and key 60 this is 0.5, so a grain runs at the input's own speed.
    const float s = std::exp(static_cast<float>(v.key - 60) * m_keyFormant * kSemitone + m_formantLog) * 0.5f;
    const float g = m_bend * v.ratio * 2.0f / m_period;
    for (int32_t i = 0; i < frames; ++i) {
        float al = 0.0f, ar = 0.0f, bl = 0.0f, br = 0.0f;
        readAndAdvance(v.a, s, al, ar);
        readAndAdvance(v.a, s, al, ar);
        readAndAdvance(v.b, s, bl, br);
        readAndAdvance(v.b, s, bl, br);
        const float xl = al + (bl - al) * v.grainPhase;
        const float xr = ar + (br - ar) * v.grainPhase;
        v.grainPhase += g;
        if (v.grainPhase >= 1.0f) {
            v.grainPhase -= 1.0f;
            if (v.grainPhase >= 1.0f) // a grain shorter than a frame
                v.grainPhase = 0.0f;
            // At this point b carried the full weight, so making it the outgoing grain at phase 0
            // continues the sound without a jump. Each grain thus fades in over one output period
            // and out over the next.
            v.a = v.b;
            // The newest grain start a whole number of periods back from the anchor.
            int32_t write = m_ringWrite + 2 * (frames - i);
            while (write >= m_ringLength)
                write -= m_ringLength;
            int32_t distIndex = (v.anchor.index - write) % m_ringLength;
            if (distIndex < 0)
                distIndex += m_ringLength;
            const int32_t distFrames = distIndex / 2; // the ring holds frames of two samples
            const float dist = static_cast<float>(distFrames);
            int32_t m = 0;
            // Takes the largest number of periods that falls short of the distance: 250 frames at
            // a period of 100 moves the anchor 200 newer, while exactly 200 moves it 100. At one
            // period or less it stays, and the same grain is sung again, as high notes need.
            if (m_period < dist)
                m = static_cast<int32_t>(std::ceil(dist / m_period)) - 1;
            const float back = static_cast<float>(m) * m_period;
            int32_t n = static_cast<int32_t>(back);
            // Moving to newer input lowers the position, so a negative fraction borrows a frame:
            // going back 200.4 from fraction 0.1 gives 0.7 and n = 201.
            v.anchor.fraction -= back - static_cast<float>(n);
            if (v.anchor.fraction < 0.0f) {
                v.anchor.fraction += 1.0f;
                n += 1;
            }
            int32_t index = (v.anchor.index - 2 * n) % m_ringLength;
            if (index < 0)
                index += m_ringLength;
            v.anchor.index = index;
            v.b = v.anchor;
        }
        // A coefficient above 1 lifts the highs: the gain is 1 at DC and about 2.08 at half the
        // sample rate. It must stay below 2 for the filter to be stable.
        v.filterLeft += 1.35f * (xl + 1e-8f - v.filterLeft);
        v.filterRight += 1.35f * (xr + 1e-8f - v.filterRight);
        v.gain += (v.gainTarget - v.gain) * v.gainRate;
        outL[i] += v.filterLeft * v.gain;
        outR[i] += v.filterRight * v.gain;
    }
    v.level = static_cast<float>(v.state) + v.gain;
    // The target is tested too, because a soft note can still be below kQuiet at the end of its
    // first short block.
    return v.gain > kQuiet || v.gainTarget > 0.0f;
}

void Harmonizer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!inputs || !inputs[0] || !inputs[1] || !outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0
        || !flags || !m_ring)
        return;
    float* inL = inputs[0] + offset;
    float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    if (m_testStep > 0.0f) {
        *flags &= ~ProcessFlag::InputSilent;
        for (int32_t i = 0; i < frames; ++i) {
            // The sine overwrites the caller's input buffers, so the dry path, the tracker and the
            // voices all get it. At Test 0.5 it is 1000 Hz.
            inL[i] = inR[i] = 0.25f * std::sin(kTwoPi * m_testPhase);
            m_testPhase += m_testStep;
            if (m_testPhase >= 1.0f)
                m_testPhase -= 1.0f;
        }
    }
    float inc = 0.0f;
    if (std::fabs(m_thruTarget - m_thruNow) < 1e-4f)
        m_thruNow = m_thruTarget;
    else
        inc = (m_thruTarget - m_thruNow) * m_thruStep;

    for (int32_t i = 0; i < frames; ++i) {
        float l = inL[i], r = inR[i];
        if (!std::isfinite(l) || !std::isfinite(r))
            l = r = 0.0f; // keeps the ring and every voice reading it finite
        m_ringWrite -= 2;
        if (m_ringWrite < 0) {
            // Frame 0 was written just before the wrap and is the older neighbour of the top frame
            // about to be written, so it is copied to the guard frame now.
            m_ring[m_ringLength] = m_ring[0];
            m_ring[m_ringLength + 1] = m_ring[1];
            m_ringWrite += m_ringLength;
        }
        m_ring[m_ringWrite] = l;
        m_ring[m_ringWrite + 1] = r;
        outL[i] = l * m_thruNow;
        outR[i] = r * m_thruNow;
        m_thruNow += inc;
        track(l, r);
    }
    // Tested before rendering, since a voice that ends within this block still adds its tail to
    // the output.
    if (m_voices)
        *flags &= ~ProcessFlag::OutputSilent;
    renderVoices<Voice>([&](Voice& v) { return renderVoice(v, outL, outR, frames); });
    if (!(*flags & ProcessFlag::InputSilent) && m_thruTarget + m_thruNow > 0.0f)
        *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
