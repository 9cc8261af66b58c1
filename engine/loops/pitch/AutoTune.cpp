/*
 * Corrects the pitch of a sung or played line towards a chosen key and scale. Each input frame is
 * mixed to mono and pushed into a full-rate and a decimated ring, from which the voice object
 * renders one sample that passes a fixed treble shelf and goes to both outputs. The voice holds a
 * pointer back to this object, and targetFrequency turns a detected pitch into the pitch to
 * produce, keeping its glide state between calls. Buffers, ring pointers and the shelf are set up
 * in prepare, so it must run before process, which returns early while the rings are empty.
 */
#include "engine/loops/pitch/AutoTune.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/loops/pitch/PitchDetector.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_retune("%.0f", "ms", 1.0f, 1000.0f);
const vqParameterTypeString s_detection("Unworried|Default|Seletive|Picky|Blind");
const vqParameterTypeString s_range("Very Low|Low|Mid|High|Very High");
// The list starts at A because targetFrequency counts semitones from the reference pitch, so step
// 0 must name the note the reference is tuned to.
const vqParameterTypeString s_key("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
// The order must match the rows of kScales, since the step chosen here is used directly as the row
// index.
const vqParameterTypeString s_scale(
    "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");
const vqParameterTypeFloat s_reference("%.1f", "Hz", 420.0f, 460.0f);

// Per scale and pitch class relative to the key: the semitones to the note it is pulled to.
constexpr int8_t kScales[AutoTune::kScaleCount][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},       // Major
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},    // Minor
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},     // Harm Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},      // Melo Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},     // Dorian
    {0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, -1},   // Phrygian
    {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},       // Lydian
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},      // Mixo
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1},  // Locrian
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},       // Chromatic
    {0, -1, 1, 0, -1, 0, 1, 0, -1, -2, 0, -1},  // Penta
    {0, -1, -2, 1, 0, -1, 1, 0, -1, -2, 2, 1},  // Maj Triad
    {0, -1, 1, 0, -1, 2, 1, 0, -1, -2, 2, 1},   // Min Triad
    {0, -1, -2, -3, -4, -5, -6, 5, 4, 3, 2, 1}, // Root
};

// Moves v by 0.2 towards 0 without passing it.
float towardZero(float v) { return v > 0.0f ? std::max(v - 0.2f, 0.0f) : std::min(v + 0.2f, 0.0f); }

} // namespace

const AutoTune::Parameters& AutoTune::parameters()
{
    static constexpr Parameters kList{
        // The correction glides from the retune time to a longer one as a note is held.
        Param(RetuneTime, "RetuneTime", "Retune Time", &s_retune, 0.5f)
            .law([](AutoTune& m, float x) {
                const float t = s_retune.toDisplayValue(x);
                m.m_retuneStart = t;
                // The longer time joins up at both limits: 5 ms gives 5, 10 ms gives 30 and 20 ms
                // gives 80. From there it stays at 80 ms until the setting itself exceeds that.
                m.m_retuneEnd = t < 5.0f ? t : t < 20.0f ? (t - 4.0f) * 5.0f : std::max(t, 80.0f);
            })
            .appliedThrough(&s_retune),
        Param(Detection, "Detection", "Detection", &s_detection, 0.33f)
            .law([](AutoTune& m, float x) { m.m_voice.setDetection(s_detection.toStep(x)); })
            .appliedThrough(&s_detection),
        Param(Range, "Range", "Voice Range", &s_range, 0.5f)
            .law([](AutoTune& m, float x) {
                // Only the index is kept here; process derives the voice's range and delay from it
                // before it renders.
                m.m_rangeIndex = s_range.toStep(x);
                m.m_rangeChanged = true;
            })
            .appliedThrough(&s_range),
        Param(Key, "Key", "Key", &s_key, 0.0f)
            .law([](AutoTune& m, float x) { m.m_key = std::clamp(s_key.toStep(x), 0, 11); })
            .appliedThrough(&s_key),
        Param(Scale, "Scale", "Scale", &s_scale, 0.08f)
            .law([](AutoTune& m, float x) { m.m_scale = std::clamp(s_scale.toStep(x), 0, kScaleCount - 1); })
            .appliedThrough(&s_scale),
        Param(Reference, "Reference", "Reference", &s_reference, 0.5f)
            .law([](AutoTune& m, float x) { m.m_reference = s_reference.toDisplayValue(x); })
            .appliedThrough(&s_reference),
    };
    return kList;
}

AutoTune::AutoTune(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

int32_t AutoTune::scaleOffset(int32_t scale, int32_t pitchClass)
{
    // The double modulo also folds negative classes into the row, so -1 reads entry 11, and e + 1
    // or e + 11 from targetFrequency wraps round the octave.
    return kScales[std::clamp(scale, 0, kScaleCount - 1)][((pitchClass % 12) + 12) % 12];
}

void AutoTune::designShelf()
{
    const double A = 1.2247449;
    // Below Nyquist whatever the rate: a shelf at or past it designs an unstable filter.
    const double w = 2.0 * 3.14159265358979 * std::min(8000.0, 0.45 * static_cast<double>(sampleRate))
                     / static_cast<double>(sampleRate);
    const double c = std::cos(w), s = std::sin(w);
    const double k = 1.5809742 * s;
    const double a0 = (A + 1.0) - (A - 1.0) * c + k;
    m_b0 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * c + k) / a0);
    m_b1 = static_cast<float>(-2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0);
    m_b2 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * c - k) / a0);
    m_a1 = static_cast<float>(2.0 * ((A - 1.0) - (A + 1.0) * c) / a0);
    m_a2 = static_cast<float>(((A + 1.0) - (A - 1.0) * c - k) / a0);
    // The stored state was formed with the former coefficients, so it is dropped with them.
    m_w1 = m_w2 = 0.0f;
}

// With a stream info, or when no ring exists yet, the buffers are sized for the sample rate; a
// later call with null keeps them and only resets the running state.
bool AutoTune::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    const int32_t fullLength = static_cast<int32_t>(sampleRate * 0.1f);
    if (info || m_full.length <= 0) {
        m_voice.setup(sampleRate, true, 0.0f);
        m_full.resize(fullLength, 2);
        // The decimated ring covers the same 100 ms at a quarter of the rate.
        m_decimated.resize(fullLength / 4, 2);
        m_in.lpCoefficient = pitchOnePole(4800.0f, sampleRate);
        m_in.dcCoefficient = pitchOnePole(25.0f, sampleRate);
        for (int32_t i = 0; i < kParameterCount; ++i)
            storeUnmarked(i, getParameter(i)); // the observer hears every value again
    } else {
        m_voice.setup(sampleRate, false, 0.0f);
    }
    m_full.clear();
    m_decimated.clear();
    // Runs every parameter law, which also marks the range as changed, so the next process call
    // gives the voice its range and delay.
    applyAll();
    designShelf();
    m_in.lp1 = m_in.lp2 = m_in.dc1 = m_in.dc2 = 0.0f;
    m_in.fullWrite = m_in.decimatedWrite = 0;
    for (float& b : m_in.block4)
        b = 0.0f;
    m_in.block4Count = 0;
    m_correction = 0.0f;
    m_correctionShown.store(0.0f, std::memory_order_relaxed);
    m_voicedTime = 0.0f;
    // -100 means no previous choice, so the first voiced call compares both candidate notes
    // without a bias.
    m_lastChoice = -100.0f;
    m_maxStep = 2.0f;
    m_voice.owner = this;
    m_voice.voiceIndex = 0;
    // The ring pointers are copied after the resize, so any later resize must hand them over
    // again.
    m_voice.fullRing = m_full.data;
    m_voice.fullLength = m_full.length;
    m_voice.decimatedRing = m_decimated.data;
    m_voice.decimatedLength = m_decimated.length;
    return true;
}

float AutoTune::targetFrequency(int32_t, bool voiced, float f, float periodMs)
{
    // Without a pitch the frequency passes unchanged and the remaining correction halves per call,
    // for example 1.2 to 0.6 semitones. Clearing the voiced time makes the next note start with
    // the short retune time.
    if (!voiced) {
        m_correctionShown.store(0.0f, std::memory_order_relaxed);
        m_lastChoice = -100.0f;
        m_voicedTime = 0.0f;
        m_correction *= 0.5f;
        return f;
    }
    // Semitones above the reference, as 12 / ln 2 is 17.31. The added ten octaves keep the value
    // positive for lower pitches, so the cast rounds down, and leave the pitch class unchanged.
    const float c = std::log(f / m_reference) * 17.3123264f + 120.0f;
    int32_t n = static_cast<int32_t>(c);
    const float r = c - static_cast<float>(n);
    float d = r;
    if (r > 0.5f) {
        d = r - 1.0f;
        n += 1;
    }
    const int32_t e = ((n % 12) - m_key + 12) % 12;
    const float g = static_cast<float>(scaleOffset(m_scale, e));
    // The second candidate is reached through the neighbouring semitone on the side the pitch
    // leans to. In A major, c = 120.7 gives n = 121 and d = -0.3, so g = 1 and h = -1; the
    // distances are 1.3 and -0.7, and h wins with a correction of -0.7.
    const float h = d >= 0.0f ? static_cast<float>(scaleOffset(m_scale, e + 1) + 1)
                              : static_cast<float>(scaleOffset(m_scale, e + 11) - 1);
    float o = g - d, m = h - d;
    // Hysteresis: distances in the direction of the last correction count 0.2 semitone less, so a
    // pitch wavering midway between two notes doesn't flip. After an upward pull, c = 120.95
    // compares 0.85 with 0.95 and stays with the upper note, though the lower one is nearer.
    if (m_lastChoice != -100.0f) {
        if (m_lastChoice < 0.0f) {
            if (o < 0.0f)
                o = towardZero(o);
            if (m < 0.0f)
                m = towardZero(m);
        } else if (m_lastChoice > 0.0f) {
            if (o > 0.0f)
                o = towardZero(o);
            if (m > 0.0f)
                m = towardZero(m);
        }
    }
    const float target = std::fabs(o) > std::fabs(m) ? h : g;
    // Computed from d, not from the shortened distances, so the bias affects the choice but never
    // the tuning.
    const float desired = target - d;
    m_lastChoice = desired;
    const float t = desired - m_correction;
    // The blend reaches the longer time after 200 ms of voiced sound.
    const float u = std::min(m_voicedTime * 0.005f, 1.0f);
    const float retune = (1.0f - u) * m_retuneStart + u * m_retuneEnd;
    // The step is a share of the remaining error: with a retune of 20 ms, a 5 ms period and an
    // error of 1 semitone it is 0.5. Short retune times push that share above 1, which the next
    // line limits to the error itself.
    float step = (2.0f / retune) * t * periodMs;
    step = t >= 0.0f ? std::min(step, t) : std::max(step, t); // never past the target
    step = std::clamp(step, -m_maxStep, m_maxStep);
    m_correction += step;
    m_correctionShown.store(m_correction, std::memory_order_relaxed);
    m_voicedTime += periodMs;
    return f * std::pow(1.05946314f, m_correction);
}

void AutoTune::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before the early returns, so changed settings are taken up even when the block isn't
    // rendered.
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_full.length <= 0 || m_decimated.length <= 0)
        return;
    if (m_rangeChanged) {
        m_rangeChanged = false;
        float low, high;
        PitchDetector::voiceRange(m_rangeIndex, low, high);
        m_voice.setRange(low, high);
        m_voice.baseDelay = 2.0f * sampleRate / low + 10.0f; // two periods of the lowest pitch
    }
    if (tailHasEnded(flags, frames))
        return;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        // Both inputs are read before either output is written, so a block may be processed in
        // place.
        const float x = (inL[n] + inR[n]) * 0.5f;
        // The push comes before the render, which is given the write positions as they stand after
        // this sample.
        m_in.push(x, m_full, m_decimated);
        const float o = m_voice.render(m_in.fullWrite, m_in.decimatedWrite);
        const float w0 = o - m_a1 * m_w1 - m_a2 * m_w2;
        const float out = m_b0 * w0 + m_b1 * m_w1 + m_b2 * m_w2;
        m_w2 = m_w1;
        m_w1 = w0;
        outL[n] = out;
        outR[n] = out;
    }
    // A non-finite input must not poison the rings and filters for good.
    if (!std::isfinite(m_w1) || !std::isfinite(m_in.dc2) || !std::isfinite(m_in.lp2) || !std::isfinite(m_correction)) {
        m_full.clear();
        m_decimated.clear();
        m_w1 = m_w2 = m_in.dc1 = m_in.dc2 = m_in.lp1 = m_in.lp2 = 0.0f;
        m_correction = 0.0f;
        m_voice.readPosition = 0.0f;
        m_voice.setup(sampleRate, false, 0.0f);
        m_rangeChanged = true; // the voice's range and delay again
    }
}

const void* AutoTune::getData(int32_t id, int32_t* length)
{
    if (id == kTuneTag) {
        // Centred at 0.5 for no correction and saturating at half a semitone either way: -0.2
        // gives 0.3. The answer lives in a member, so the returned pointer outlasts the call, but
        // the next query overwrites the value.
        m_tuneAnswer = std::clamp(m_correctionShown.load(std::memory_order_relaxed) + 0.5f, 0.0f, 1.0f);
        *length = 4;
        return &m_tuneAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
