/*
 * Rebuilds a voice one period at a time from the rings its owner fills. For each sample render
 * counts down to the next period mark; when it is due, placeMark moves the read point, searches
 * for the period there, asks the owner for a target frequency, copies one period into the idle
 * grain and sets the next mark. In between, render only reads the grains, the new one fading in
 * over the old. PitchInputStage::push has to store a sample before render is given the write
 * positions.
 */
#include "engine/loops/pitch/AutoTuneVoice.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// Lower and upper clarity limits for placeMark: at or below the first a mark is unvoiced, above
// the second it is voiced at once. Limits above 1 can be met because placeMark scales clarity by a
// factor that grows from 1 at rangeMinLag to 2 at rangeMaxLag.
constexpr float kDetection[5][2] = {{0.4f, 0.6f}, {0.7f, 1.1f}, {0.85f, 1.3f}, {1.0f, 1.5f}, {1.1f, 1.6f}};

} // namespace

float AutoTuneVoice::Grain::read()
{
    if (length <= 0)
        return 0.0f;
    const float p = position;
    const int32_t i = static_cast<int32_t>(p);
    const float f = p - static_cast<float>(i);
    auto lerp = [&](int32_t k) {
        return (1.0f - f) * buffer[static_cast<size_t>(k)] + f * buffer[static_cast<size_t>(k + 1)];
    };
    float y;
    if (wrapped && p < static_cast<float>(fadeLength)) {
        // From the captured continuation beyond the period into the loop start.
        const float a = p / static_cast<float>(fadeLength);
        // At the wrap a is 0 and the sample just past the period is heard, which follows the last
        // one without a step.
        y = a * lerp(i) + (1.0f - a) * lerp(length + i);
    } else {
        y = lerp(i);
    }
    position += step;
    while (position >= static_cast<float>(length)) {
        position -= static_cast<float>(length);
        wrapped = true;
    }
    return y;
}

void AutoTuneVoice::setup(float rate, bool reallocate, float modulationPeriod)
{
    if (reallocate) {
        m_rate = rate > 0.0f ? rate : 44100.0f;
        const int32_t capacity = static_cast<int32_t>(m_rate * 0.1f);
        for (Grain& g : m_grains) {
            g.buffer.assign(static_cast<size_t>(capacity + 2), 0.0f);
            g.capacity = capacity;
            g.fadeLength = static_cast<int32_t>(m_rate * 0.001f);
        }
        m_search.setup(m_rate);
        m_fadeSamples = static_cast<int32_t>(m_rate * 0.001f);
    } else {
        for (Grain& g : m_grains)
            std::fill(g.buffer.begin(), g.buffer.end(), 0.0f);
    }
    for (Grain& g : m_grains) {
        g.length = 0;
        g.position = 0.0f;
        g.ratio = g.step = 1.0f;
        g.voiced = false;
        g.wrapped = false;
    }
    if (!std::isfinite(readPosition))
        readPosition = 0.0f;
    // The caller sets readPosition beforehand; it becomes both the resting delay and the delay
    // placeMark steers towards.
    m_targetDelay = baseDelay = readPosition;
    m_current = 0;
    m_old = 1;
    m_crossfade = 1.0f;
    m_crossfadeStep = 0.0f;
    // With the countdown at 0 the first render call brings it to -1 and so asks for a mark at
    // once.
    m_countdown = m_lastSteps = 0;
    m_lastInterval = 0.0f;
    m_markLate = 0.0f;
    m_lastRatio = 1.0f;
    voicedCount = 0;
    m_modPhase = 0.0f;
    m_modStep = modulationPeriod > 0.0f ? 1.0f / (m_rate * modulationPeriod) : 0.0f;
    maxLag = rangeMaxLag;
    minLag = rangeMinLag;
    m_modulationScale = m_rate * 0.1f;
}

void AutoTuneVoice::setDetection(int32_t setting)
{
    setting = std::clamp(setting, 0, 4);
    detectLow = kDetection[setting][0];
    detectHigh = kDetection[setting][1];
    voicedRequired = 10;
}

void AutoTuneVoice::setRange(float low, float high)
{
    // Lags count decimated samples, hence the quarter: at 44100 Hz a low of 100 Hz gives 441 / 4 =
    // 110.25. It uses m_rate, so setup with reallocate comes first.
    rangeMaxLag = maxLag = m_rate / low * 0.25f;
    rangeMinLag = minLag = m_rate / high * 0.25f;
}

float AutoTuneVoice::stepFor(float ratio) const
{
    if (!formantMode)
        return ratio;
    const float x = std::max(ratio, 1.0f / ratio);
    // Beyond 1.8 times the step blends towards the ratio: 2.0 gives 0.2 * 1.2 = 0.24 and a step of
    // 1.24 * stepFactor; from about 2.63 the full ratio applies.
    if (x > 1.8f)
        return (std::min((x - 1.8f) * 1.2f, 1.0f) * (ratio - 1.0f) + 1.0f) * stepFactor;
    return stepFactor;
}

float AutoTuneVoice::fullAt(int32_t k) const
{
    if (fullLength <= 0)
        return 0.0f;
    k = std::clamp(k, 0, fullLength - 1);
    int32_t i = m_fullWrite + k;
    if (i >= fullLength)
        i -= fullLength;
    return fullRing[i];
}

int32_t AutoTuneVoice::refinePeriod(int32_t period, float& ratio) const
{
    const int32_t s = static_cast<int32_t>(readPosition + 0.5f);
    // Mean absolute differences at full rate for the lengths period - 4 to period + 4, as the
    // decimated lag is too coarse. Lengths below 1 get 10 so that they lose.
    float d[9];
    for (int32_t j = 0; j < 9; ++j) {
        const int32_t i = period - 4 + j;
        float sum = 0.0f;
        if (i > 0) {
            for (int32_t k = s; k < s + i; ++k)
                sum += std::fabs(fullAt(k) - fullAt(k + i));
            d[j] = sum / static_cast<float>(i);
        } else {
            d[j] = 10.0f;
        }
    }
    int32_t best = 0;
    for (int32_t j = 1; j < 8; ++j)
        if (d[j] < d[best])
            best = j;
    // Turned over so that the best match is a peak: differences 0.2, 0.1, 0.3 give an offset of
    // -0.5 * 0.1 / 0.2 = -0.25, and an answer of 100 then has the ratio 100 / 99.75.
    const float a = 10.0f - (best > 0 ? d[best - 1] : 10.0f);
    const float b = 10.0f - d[best];
    const float c = 10.0f - d[best + 1];
    float offset = 0.0f;
    if (a > c && b > c)
        offset = -0.5f * (a - c) / (b - c);
    else if (a < c && b > a)
        offset = 0.5f * (c - a) / (b - a);
    offset = std::clamp(offset, -1.0f, 1.0f);
    const int32_t answer = period - 4 + best;
    ratio = static_cast<float>(answer) / (static_cast<float>(answer) + offset);
    return answer;
}

void AutoTuneVoice::placeMark()
{
    const bool wasVoiced = voicedCount == voicedRequired;
    Grain& playing = m_grains[m_current];
    const float L = static_cast<float>(playing.length);
    // The read point moves on through the input by the period the playing grain stood for
    // (its ideal interval times its ratio) while the output moved on by the samples that
    // actually passed since the last mark.
    readPosition += static_cast<float>(m_lastSteps) - m_lastInterval * playing.ratio;

    // Keep the read point near the target delay.
    bool jump = false;
    // Shifting up uses input faster than it arrives: with a period of 100 and ratio 1.25 the marks
    // are 80 apart and the delay falls by 20 each time. Once it is more than a period off the
    // target, a period is repeated or, shifting down, skipped, which keeps the waveform in step.
    if (readPosition > m_targetDelay + L) {
        readPosition -= L / m_lastRatio;
        if (readPosition > m_targetDelay + L)
            readPosition = m_targetDelay;
        jump = true;
    } else if (readPosition < m_targetDelay - L) {
        readPosition += L / m_lastRatio;
        if (readPosition < m_targetDelay - L)
            readPosition = m_targetDelay;
        jump = true;
    }
    if (!std::isfinite(readPosition))
        readPosition = m_targetDelay;

    const DifferenceSearch::Ring ring{decimatedRing, decimatedLength, m_decimatedWrite};
    const int32_t offset = static_cast<int32_t>(0.25f * readPosition + 0.5f);
    const DifferenceSearch::Result found = m_search.analyse(ring, minLag, maxLag, offset,
                                                            wasVoiced ? playing.length / 4 : -1, 0.3f * detectLow);
    float clarity = 0.0f;
    int32_t lag = -1;
    if (found.lag >= 0) {
        clarity = found.clarity * (1.0f + (static_cast<float>(found.lag) - rangeMinLag) / (rangeMaxLag - rangeMinLag));
        lag = refine ? found.lag : static_cast<int32_t>(static_cast<float>(found.lag) + found.shift + 0.5f);
    }
    int32_t P = 4 * lag;
    // Lags are quarters of periods, so 3.6 * rangeMaxLag is nine tenths of the longest period in
    // the range. When nothing was found P is -4 and fails here too.
    const bool valid = P > 0 && static_cast<float>(P) < 3.6f * rangeMaxLag;
    // The fractional-period factor: the grain loops over P whole samples, the period itself
    // is P / ratio. Without the refinement the search's own peak shift gives the fraction.
    float ratio = 1.0f;
    if (valid) {
        if (refine)
            P = refinePeriod(P, ratio);
        else if (const float fine = 4.0f * (static_cast<float>(found.lag) + found.shift); fine > 0.0f)
            ratio = static_cast<float>(P) / fine;
        // The grain runs from readPosition towards the newest sample for P plus the loop fade; a
        // read point closer than that would run past the input received so far.
        if (readPosition < static_cast<float>(m_fadeSamples + P)) {
            readPosition += static_cast<float>(P) / m_lastRatio;
            jump = true;
        }
        if (readPosition > static_cast<float>(fullLength)) {
            readPosition -= static_cast<float>(P) / m_lastRatio;
            jump = true;
        }
    }

    if (!valid) {
        P = static_cast<int32_t>(m_rate * 0.00333333341f); // a 300 Hz fill period
        voicedCount = 0;
    } else if (clarity <= detectLow) {
        voicedCount = 0;
    } else {
        // Between the limits the count rises by one a mark, so a doubtful voice needs
        // voicedRequired marks in a row to become voiced, but one that is voiced stays so.
        voicedCount = clarity > detectHigh ? voicedRequired : std::min(voicedCount + 1, voicedRequired);
    }
    {
        // Leaves room in the buffer for the loop fade and the extra sample interpolation reads. A
        // clamped period no longer matches the measured fraction, so ratio returns to 1.
        const int32_t clamped = std::clamp(P, 2, m_grains[0].capacity - m_fadeSamples - 2);
        if (clamped != P || !valid)
            ratio = 1.0f;
        P = clamped;
    }
    const bool voiced = voicedCount == voicedRequired;

    const float f0 = m_rate / static_cast<float>(P);
    const float periodMs = 1000.0f * static_cast<float>(P) / m_rate;
    float target = f0;
    const float p = static_cast<float>(P);
    if (voiced) {
        // The window closes in by 2 % a mark on 0.67 to 1.5 times the lag p / 4; the unvoiced
        // branch reopens it at the same pace.
        minLag = std::max(minLag + (0.1675f * p - minLag) * 0.02f, rangeMinLag);
        maxLag = std::min(maxLag + (0.375f * p - maxLag) * 0.02f, rangeMaxLag);
        const float asked = f0 * ratio * (1.0f + (2.0f * m_modPhase - 1.0f) * pitchDepth);
        target = owner ? owner->targetFrequency(voiceIndex, true, asked, periodMs) : asked;
        // An unusable answer falls back to the measured frequency, that is, no shift.
        if (!(target > 0.0f) || !std::isfinite(target))
            target = f0 * ratio;
    } else {
        if (owner)
            owner->targetFrequency(voiceIndex, false, -1.0f, periodMs);
        minLag = std::max(minLag + (rangeMinLag - minLag) * 0.02f, rangeMinLag);
        maxLag = std::min(maxLag + (rangeMaxLag - maxLag) * 0.02f, rangeMaxLag);
    }

    // Capture the new grain in place of the old one.
    Grain& g = m_grains[m_old];
    g.length = P;
    // The delay falls as i grows, so the buffer runs forward in time. It goes past P because read
    // blends the loop start with that continuation.
    for (int32_t i = 0; i <= P + g.fadeLength + 1; ++i) {
        const float at = readPosition - static_cast<float>(i);
        const float kf = std::floor(at);
        const float f = at - kf;
        const int32_t k = static_cast<int32_t>(kf);
        g.buffer[static_cast<size_t>(i)] = (1.0f - f) * fullAt(k - 1) + f * fullAt(k);
    }
    g.wrapped = false;
    // The grain stands for one true period of the input, fraction included: the ratio that
    // sets the output period, and with it the read point's advance, must not carry the
    // rounding of the loop length.
    g.frequency = f0 * ratio;
    g.voiced = voiced;
    g.ratio = voiced ? target / g.frequency : 1.0f;
    g.step = voiced ? stepFor(g.ratio) : 1.0f;
    // The mark was due a fraction of a sample before this one: the grain starts that far in.
    g.position = m_markLate * g.step;

    // The grain still playing follows the new target too, unless it is far off.
    if (voiced && playing.voiced && playing.length > 0) {
        const float r = target / playing.frequency;
        if (std::fabs(r / playing.ratio - 1.0f) < 1.2f) {
            playing.ratio = r;
            playing.step = stepFor(r);
        }
    }
    const bool bothUnity = playing.ratio == 1.0f && g.ratio == 1.0f;
    // playing and g are bound to their slots, so g is still the new grain after the swap, while
    // m_old now names the one fading out.
    std::swap(m_current, m_old);

    // The next mark is due one period at the target frequency after this one's due time.
    // Marks fall on whole samples; the fraction they come late is carried into the next
    // grain's start, so that the periods average the target's instead of whole samples.
    const float interval = voiced ? p / ratio / g.ratio : std::floor(0.9f * p);
    const float due = std::max(interval - m_markLate, 1.0f);
    const int32_t steps = static_cast<int32_t>(std::ceil(due));
    // An interval of 80.4 after a mark 0.3 late is due in 80.1, so it takes 81 steps and the next
    // mark is 0.9 late.
    m_markLate = std::clamp(static_cast<float>(steps) - due, 0.0f, 0.999f);
    m_lastInterval = interval;
    m_lastSteps = steps;
    m_countdown = steps - 1; // runs out on the steps-th sample from now
    const int32_t t = std::max(static_cast<int32_t>(interval + 0.5f), 1);
    m_lastRatio = ratio;
    m_crossfade = 0.0f;

    // The fade depends on how well the grains fit. Unvoiced marks without a jump keep the delay,
    // so the new grain goes on where the old one stopped and one sample is enough. A change to
    // voiced gets a sixth of a millisecond; the end of voicing, or a jump otherwise, gets half an
    // interval and at least 1 ms.
    const int32_t ms1 = static_cast<int32_t>(m_rate * 0.001f);
    int32_t F;
    if (!jump && !voiced && !wasVoiced)
        F = 1;
    else if (voiced != wasVoiced)
        F = voiced ? static_cast<int32_t>(m_rate * 0.000166666665f) : std::max(t / 2, ms1);
    else if (jump)
        F = std::max(t / 2, ms1);
    else if (bothUnity)
        F = static_cast<int32_t>(m_rate * 0.0005f);
    else if (formantMode)
        F = static_cast<int32_t>(static_cast<float>(t) * formantFadeShare);
    else
        F = std::max(t / 4, ms1);
    m_crossfadeStep = 1.0f / static_cast<float>(std::max(F, 1));
}

float AutoTuneVoice::render(int32_t fullWrite, int32_t decimatedWrite)
{
    m_fullWrite = fullWrite;
    m_decimatedWrite = decimatedWrite;
    m_modPhase += m_modStep;
    if (m_modPhase > 1.0f)
        m_modPhase -= 1.0f;
    --m_countdown;
    m_targetDelay = baseDelay + delayDepth * m_modulationScale * m_modPhase;
    if (m_countdown < 0 && fullRing && decimatedRing && !m_grains[0].buffer.empty())
        placeMark();
    m_crossfade += m_crossfadeStep;
    if (m_crossfade >= 1.0f) {
        m_crossfade = 1.0f;
        m_crossfadeStep = 0.0f;
        return m_grains[m_current].read();
    }
    // read also advances a grain, so during the fade each is called exactly once per sample.
    const float oldSample = m_grains[m_old].read();
    const float newSample = m_grains[m_current].read();
    return oldSample * (1.0f - m_crossfade) + newSample * m_crossfade;
}

void PitchInputStage::push(float x, FloatBuffer& full, FloatBuffer& decimated)
{
    dc1 += (x - dc1) * dcCoefficient;
    float y = x - dc1;
    dc2 += (y - dc2) * dcCoefficient;
    y -= dc2;
    // Falling indices put the sample k places back at fullWrite + k, which fullAt relies on.
    if (--fullWrite < 0)
        fullWrite = full.length - 1;
    full.data[fullWrite] = y;
    block4[block4Count++] = y;
    if (block4Count == 4) {
        float mean = block4[0] + block4[1] + block4[2] + block4[3];
        // Tiny values become 0 so that the filters do not decay into denormal numbers, which are
        // slow on many processors.
        if (std::fabs(mean) < 1e-8f)
            mean = 0.0f;
        mean *= 0.25f;
        lp1 += (mean - lp1) * lpCoefficient;
        lp2 += (lp1 - lp2) * lpCoefficient;
        if (std::fabs(lp1) < 1e-8f)
            lp1 = 0.0f;
        if (std::fabs(lp2) < 1e-8f)
            lp2 = 0.0f;
        if (--decimatedWrite < 0)
            decimatedWrite = decimated.length - 1;
        decimated.data[decimatedWrite] = lp2;
        block4Count = 0;
    }
}

} // namespace Vesk::Z6
