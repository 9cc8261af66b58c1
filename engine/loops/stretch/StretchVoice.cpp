/*
 * Plays one note: the clock fills scratch buffers with grains, and the output stage smooths,
 * filters, DC-blocks, scales and pans them into the mix. start() must run before render(), since
 * it binds the content and resets the clock, filter memory and envelopes. render() picks up
 * changed settings, reads a whole block from the clock, then calls control() every 32 samples for
 * new filter and gain targets. release() just moves the envelopes on; the voice ends when render()
 * answers false.
 */
#include "engine/loops/stretch/StretchVoice.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr float kSemitone = 0.057762265f; // ln 2 / 12
constexpr int32_t kControlPeriod = 32;

float finiteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The grain rate per source frame: a grain lasts the time "Grain Size" shows in the loop's
// own frames, whatever the host's rate.
double sourceGrainRate(const StretchSettings& s, float rateRatio)
{
    // rateRatio is source frames per output frame, so dividing turns a rate per output frame into
    // one per source frame: 1/1944 at ratio 0.5 becomes 1/972.
    return s.grainRate / double(std::max(rateRatio, 1e-6f));
}

} // namespace

// The loop is measured inside the region, not the sample. With 1000 frames, region 0.25 to 0.75,
// loopLength 0.5 and loopEnd 1, the length is 250 and the end is frame 750. The added 0.1 keeps a
// product just under a whole frame from being cut to the frame below.
void StretchVoice::loopFrames(const StretchSettings& s, int32_t& end, int32_t& length) const
{
    const double n = content ? content->frames : 0;
    const double w = s.regionEnd - s.regionStart;
    length = s.looped ? int32_t(std::clamp(w * s.loopLength * n + 0.1, 0.0, n)) : 0;
    end = int32_t(std::clamp((s.loopEnd * w + s.regionStart) * n, 0.0, n));
}

float StretchVoice::start(const Z6NoteEvent& e, double g, bool late, StretchSettings& s, const StretchContent& c,
                          uint32_t seed)
{
    content = &c;
    clock.random.seed(seed);
    key = e.key;
    chokeable = false;
    chokeFlag = e.trigger != 0;
    pendingKeyOffset = 0.0f;
    formant = s.formant;
    const uint8_t kind = e.kind & 0xF0;
    const bool generated = kind == EventKind::NoteOn || kind == EventKind::ExtendedNoteOn;
    // Semitones from the sample's natural pitch: key 72 over root 60 gives +12 before tuning. The
    // event's own pitch offset counts just for the two engine note kinds.
    pitchOffset = float(e.key) + float(e.transpose) + (generated ? e.pitchOffset : 0.0f)
                  + std::clamp(finiteOr(c.fineTune, 0.0f), -12.0f, 12.0f) - float(c.rootKey);
    const float rateRatio = c.sampleRate / s.streamRate;

    switch (s.keyPan) {
    case 0: m_panOffset = 0.0f; break;
    case 11:
        // The sign is kept in the shared settings, so the next voice to start takes the opposite
        // side.
        s.alternation = -s.alternation;
        m_panOffset = s.alternation;
        break;
    case 12: m_panOffset = float(clock.random.next()) / 32767.0f - 0.5f; break;
    // The pan spreads with the distance from key 60 and the square of the setting: at key 72,
    // setting 10 gives 1.0 and setting 5 gives 0.25.
    default: m_panOffset = float(s.keyPan * s.keyPan) * float(e.key - 60) / 1200.0f; break;
    }
    float decayOffset = 0.0f;
    m_noteGain = 1.0f;
    m_cutoffOffset = 0.0f;
    if (kind == EventKind::ExtendedNoteOn) {
        m_noteGain = e.gain;
        // An event pan of 0.5 is the centre, so it is subtracted to leave an offset that adds to
        // the key pan.
        m_panOffset = e.pan + m_panOffset - 0.5f;
        m_cutoffOffset = (e.brightness - 1.0f) * 7.6009f;
        decayOffset = (e.decay - 1.0f) * s.decayValue;
    }

    m_startCopy = s.start;
    m_seenChange = s.changeCount - 1; // the first render takes the module's values

    int32_t end = 0, length = 0;
    loopFrames(s, end, length);
    m_looped = s.looped;
    m_loopLengthFraction = s.loopLength;
    m_loopEndFraction = s.loopEnd;

    int32_t mode = std::clamp(s.mode, 0, 4);
    // Modes 0 to 2 need the pitch analysis and mode 0 also the slices; Cyclic needs neither.
    if ((mode < 3 && !c.pitch) || (mode == 0 && !c.beats))
        mode = 3; // what the mode needs is missing
    clock.mode = mode;
    clock.pitchAnalysis = c.pitch;
    clock.beats = c.beats;
    clock.sampleRate = c.sampleRate;
    clock.streamRate = s.streamRate;
    clock.rateRatio = rateRatio;
    clock.keepTransients = s.keepTransients;
    const float P = std::exp(std::clamp(s.totalPitch + pitchOffset, -256.0f, 256.0f) * kSemitone);
    clock.pitchRatio = P;
    clock.formantRatio = 1.0f;
    if (c.floatData)
        clock.start(c.floatData, c.channels, c.frames, end, length, g, sourceGrainRate(s, rateRatio), P);
    else
        clock.start(c.int16Data, c.channels, c.frames, end, length, g, sourceGrainRate(s, rateRatio), P);
    m_looped = clock.loopLength > 0;
    clock.timeRate = s.speed * rateRatio;

    // The output stage.
    m_dcCoefficient = 250.0f / s.streamRate;
    for (int ch = 0; ch < 2; ++ch)
        m_dc1[ch] = m_dc2[ch] = m_smooth[ch] = m_band[ch] = m_low[ch] = m_previous[ch] = 0.0f;
    m_countdown = 0;
    m_gainStep = 0.0f;
    m_filterOn = s.filterOn;
    m_filterMode = s.filterMode;
    const float velocity = float(e.velocity) / 127.0f;
    std::fill(std::begin(m_filterEnvelope.offsets), std::end(m_filterEnvelope.offsets), 0.0f);
    m_filterEnvelope.start(s.filterEnvelope, velocity, 0.0f);
    std::fill(std::begin(m_ampEnvelope.offsets), std::end(m_ampEnvelope.offsets), 0.0f);
    m_ampEnvelope.offsets[0] = late ? 0.05f : 0.0f;
    m_ampEnvelope.offsets[2] = decayOffset;
    const float a = m_ampEnvelope.start(s.ampEnvelope, velocity, 0.0f);
    m_levelCursor.start(*s.levelCurve);
    m_panCursor.start(*s.panCurve);
    const float l = m_levelCursor.valueAt(clock.timePosition);
    m_gain = a * m_noteGain * s.level * (mode == 3 ? 0.7f : mode == 0 ? 0.85f : 1.0f) * l * l;
    m_pan = std::clamp(m_panCursor.valueAt(clock.timePosition) + m_panOffset, 0.0f, 1.0f);
    level = kFreshLevel;
    return m_gain;
}

double StretchVoice::position() const
{
    if (clock.playingMode() == GrainClock::Varispeed)
        return clock.headPosition(clock.reader.indexA, clock.reader.fractionA);
    return clock.timePosition;
}

void StretchVoice::updateLoop(const StretchSettings& s)
{
    m_loopLengthFraction = s.loopLength;
    m_loopEndFraction = s.loopEnd;
    int32_t end = 0, length = 0;
    loopFrames(s, end, length);
    clock.updateLoop(end, length);
    m_looped = clock.loopLength > 0;
}

// Either value puts state at 1 or below, which the module reads as no longer held, so a later
// note-off does not release the voice again.
void StretchVoice::release(bool fast)
{
    state = fast ? 0 : 1;
    m_filterEnvelope.enterStage(EnvelopeState::Release);
    m_ampEnvelope.enterStage(fast ? EnvelopeState::FadeOut : EnvelopeState::Release);
}

void StretchVoice::control(const StretchSettings& s, float r)
{
    m_filterOn = s.filterOn;
    m_filterMode = s.filterOn ? std::clamp(s.filterMode, 0, 3) : 0;
    const int32_t V = m_filterMode;
    float D = s.level * m_noteGain;
    float damping = s.damping;
    // An envelope that has run out holds its last value instead of being advanced.
    const float ef = finiteOr(m_filterEnvelope.isOff() ? m_filterEnvelope.value() : m_filterEnvelope.advance(), 0.0f);
    const float exponent = ef * s.filterEnvDepth + s.cutoff + m_cutoffOffset
                           + (s.totalPitch + pitchOffset) * s.keyTrack;
    const float w = std::exp(std::clamp(finiteOr(exponent, 0.0f), -30.0f, 10.0f));
    // Approximates 2 sin(w/2), the tuning of this filter form, by its first two series terms. Both
    // branches give about 1.85 at w = 2.5, so the cutoff sweeps across without a jump.
    float f = w < 2.5f ? w - 0.0416f * w * w * w : w - 0.65f;
    // Above this the filter would not be stable: hold f there, damp more, and in band-pass
    // and high-pass lower the gain by the excess.
    float limit = 1.9f - 0.8f * damping;
    // With damping 0.5 the limit is 1.5. A low-pass f of 1.85 exceeds it by 0.35, so damping rises
    // to 0.584, the limit falls to about 1.43 and f is held there.
    if (f > limit) {
        const float excess = f - limit;
        if (V == 1 || V == 2)
            D /= excess + 1.0f;
        damping += ((V == 0 ? 0.74f : 0.48f) - damping) * std::min(excess, 1.0f);
        limit = 1.9f - 0.8f * damping;
        f = std::min(f, limit);
    }
    m_damping = damping;
    m_frequency = f;
    m_highCorrection = 4.0f - 4.0f * std::min(f, 1.0f);
    m_smoothCoefficient = s.filterOn && V < 2 ? 1.35f * std::min(f, 1.0f) : 1.35f;
    // With Hold above zero, a read rate below 0.675 darkens the smoothing in proportion.
    if (2.0f * r < m_smoothCoefficient && s.holdValue > 0.0f)
        m_smoothCoefficient = 2.0f * r;
    // The curve acts squared, so a point at 0.5 gives a quarter of the gain.
    const float l = m_levelCursor.valueAt(m_controlPosition);
    D *= l * l;
    m_pan = std::clamp(m_panCursor.valueAt(m_controlPosition) + m_panOffset, 0.0f, 1.0f);
    m_controlPosition += clock.timeRate * kControlPeriod;
    const float a = m_ampEnvelope.isOff() ? 0.0f : m_ampEnvelope.advance();
    // The gain ramps from where it stands to the new target over one control period, so steps are
    // not heard as clicks: 0.2 to 0.52 is 0.01 per sample.
    m_gainStep = (finiteOr(a * D, 0.0f) - m_gain) / float(kControlPeriod);
}

bool StretchVoice::render(float* left, float* right, int32_t frames, StretchSettings& s)
{
    // A call for no frames keeps the voice alive; a voice without content answers that it has
    // ended.
    if (!content || frames <= 0)
        return content != nullptr;
    const StretchContent& c = *content;
    const float rateRatio = clock.rateRatio;
    if (m_seenChange != s.changeCount) {
        m_seenChange = s.changeCount;
        clock.timeRate = s.speed * rateRatio;
        if (s.start != m_startCopy) {
            // Moving Start shifts a sounding note by the same distance instead of restarting it.
            // Past the loop end it wraps: with loopEnd 800 and length 300, frame 900 becomes 600.
            double t = clock.timePosition + (s.regionEnd - s.regionStart) * double(s.start - m_startCopy) * c.frames;
            t = std::max(t, 0.0);
            if (m_looped && clock.loopLength > 0 && t >= clock.loopEnd)
                t = std::fmod(t - clock.loopEnd, double(clock.loopLength)) + (clock.loopEnd - clock.loopLength);
            clock.timePosition = clock.pitchMark = t;
            m_startCopy = s.start;
        }
        m_filterEnvelope.refresh();
        m_ampEnvelope.refresh();
        clock.keepTransients = s.keepTransients;
    }
    // Formant changes glide, covering a tenth of the remaining distance per render call.
    formant += 0.1f * (s.formant - formant);
    if (std::fabs(formant) < 1e-8f)
        formant = 0.0f;
    if (m_looped && (s.loopLength != m_loopLengthFraction || s.loopEnd != m_loopEndFraction))
        updateLoop(s);

    const float pitch = std::clamp(s.totalPitch + pitchOffset, -256.0f, 256.0f);
    const float P = std::exp(pitch * kSemitone);
    const float F = std::exp(std::clamp(pitch * s.keyedFormant + formant, -20.0f, 20.0f));
    clock.pitchRatio = P;
    clock.formantRatio = F;
    clock.rateRatio = rateRatio;
    float r = 0.0f;
    switch (clock.playingMode()) {
    case GrainClock::Synchronous:
    // In these modes the grain rate sets the pitch, so the heads follow the formant ratio alone.
    case GrainClock::Vocoder: r = F * rateRatio; break;
    case GrainClock::Varispeed: r = float(P * s.speed * rateRatio); break;
    default: r = P * rateRatio; break;
    }
    // Taken before the read moves the clock through the block, so control() can step the curves
    // from the block's start.
    m_controlPosition = clock.timePosition;
    const bool stereo = c.channels == 2;
    float* bufL = s.scratch[0];
    float* bufR = s.scratch[1];
    clock.read(bufL, stereo ? bufR : nullptr, frames, r, sourceGrainRate(s, rateRatio), s.randomness);

    const float dc = m_dcCoefficient;
    const int32_t channels = stereo ? 2 : 1;
    for (int32_t at = 0; at < frames;) {
        // The countdown outlives the call, so control() keeps its 32-sample spacing whatever the
        // block length.
        if (m_countdown <= 0) {
            control(s, r);
            m_countdown = kControlPeriod;
        }
        const int32_t n = std::min(m_countdown, frames - at);
        const float pre = m_smoothCoefficient, f = m_frequency, damping = m_damping, hc = m_highCorrection;
        const float pan = m_pan;
        float g = m_gain;
        const float step = m_gainStep;
        for (int32_t i = at; i < at + n; ++i) {
            float z[2] = {0.0f, 0.0f};
            for (int32_t ch = 0; ch < channels; ++ch) {
                const float x = ch == 0 ? bufL[i] : bufR[i];
                float& y = m_smooth[ch];
                y += (x + 1e-8f - y) * pre;
                float q = y;
                if (m_filterOn) {
                    // J is the high-pass signal. Feeding the current plus the previous input gives
                    // the filter a gain of two at low frequencies.
                    const float J = y + m_previous[ch] - m_band[ch] * damping - m_low[ch];
                    m_previous[ch] = y;
                    const float b = m_band[ch] + J * f;
                    if (stereo) {
                        m_low[ch] += b * f;
                        // The cubic term restrains strong resonance: a band value of 10 is pulled
                        // back to 9, while 0.1 barely changes.
                        m_band[ch] = b - 0.001f * b * b * b;
                    } else {
                        m_band[ch] = b - 0.001f * b * b * b;
                        m_low[ch] += m_band[ch] * f;
                    }
                    switch (m_filterMode) {
                    case 1: q = m_band[ch]; break;
                    case 2: q = (y - x) * hc + J; break;
                    case 3: q = 2.0f * y - m_band[ch]; break;
                    default: q = m_low[ch]; break;
                    }
                }
                float& d1 = m_dc1[ch];
                float& d2 = m_dc2[ch];
                // Two chained integrators track the slow part of the signal, and subtracting them
                // removes DC.
                z[ch] = q - d1 - d2 + (m_filterOn ? 1e-8f : 0.0f);
                d1 += z[ch] * dc;
                d2 += d1 * dc;
            }
            if (!stereo)
                z[1] = z[0];
            // Without the filter the gain is doubled to match the filter's own factor of two.
            const float k = m_filterOn ? g : 2.0f * g;
            left[i] += z[0] * k * (1.0f - pan);
            right[i] += z[1] * k * pan;
            g += step;
        }
        m_gain = g;
        m_countdown -= n;
        at += n;
    }
    // Switching the filter on later then starts from silence rather than from stale state.
    if (!m_filterOn)
        for (int32_t ch = 0; ch < 2; ++ch)
            m_band[ch] = m_low[ch] = m_previous[ch] = 0.0f;
    // A filter driven out of range by absurd settings is reset rather than left ringing.
    for (int32_t ch = 0; ch < 2; ++ch)
        if (!std::isfinite(m_low[ch] + m_band[ch] + m_smooth[ch] + m_dc1[ch] + m_dc2[ch]))
            m_low[ch] = m_band[ch] = m_smooth[ch] = m_previous[ch] = m_dc1[ch] = m_dc2[ch] = 0.0f;

    // Set after rendering, so choke notes that start together before one block do not cut each
    // other off.
    chokeable = chokeFlag;
    level = float(state) + priority + m_gain;
    if (m_ampEnvelope.stage > EnvelopeState::FadeOut)
        return false;
    // A finished one-shot goes on until the filter and DC states have died away, so the tail is
    // not cut.
    if (!clock.reader.finished)
        return true;
    for (int32_t ch = 0; ch < 2; ++ch)
        if (std::fabs(m_low[ch]) + std::fabs(m_band[ch]) > 1e-6f || std::fabs(m_dc1[ch]) + std::fabs(m_dc2[ch]) > 1e-6f)
            return true;
    return false;
}

} // namespace Vesk::Z6
