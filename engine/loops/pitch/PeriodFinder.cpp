/*
 * Measures how well a stretch of a decimated signal matches the stretch one lag older, and picks
 * the lag that fits best. DifferenceSearch::analyse uses m_candidates as scratch memory: a coarse
 * pass marks peaks, a fine pass rescores around them, then fractions of the winner are tried and
 * the result is placed between whole lags. PeriodFinder::push fills the ring that its own analyse
 * hands to the search. setup has to run before setRange, which uses the rate it stores.
 */
#include "engine/loops/pitch/PeriodFinder.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

float pitchOnePole(float frequency, float rate)
{
    // The cap keeps the coefficient at about 0.74 or less, so a one-pole filter using it stays
    // stable; for low corners it is close to 2 pi f / rate.
    const float g = std::min(frequency / rate, 0.25f);
    return g * ((g * g - g) * 17.7f + 6.2831855f);
}

void DifferenceSearch::setup(float rate)
{
    m_candidates.assign(static_cast<size_t>(20 + static_cast<int32_t>(rate / 55.0f)), Candidate{});
    // These are lags in decimated samples: at 44100 Hz they come to 91, 68, 45, 22 and 13, so a
    // lag of 100 is compared at every twelfth entry, nine pairs in all.
    m_threshold12 = static_cast<int32_t>(rate * 0.00208333344f);
    m_threshold9 = static_cast<int32_t>(rate * 0.0015625f);
    m_threshold6 = static_cast<int32_t>(rate * 0.00104166672f);
    m_threshold3 = static_cast<int32_t>(rate * 0.00052083336f);
    m_threshold2 = static_cast<int32_t>(rate * 0.000312499993f);
}

int32_t DifferenceSearch::strideFor(int32_t lag) const
{
    return lag > m_threshold12  ? 12
           : lag > m_threshold9 ? 9
           : lag > m_threshold6 ? 6
           : lag > m_threshold3 ? 3
           : lag > m_threshold2 ? 2
                                : 1;
}

float DifferenceSearch::score(const Ring& ring, int32_t lag, float previous, int32_t offset, float minLag,
                              float maxLag) const
{
    if (lag < 1 || ring.length <= 0 || !ring.data)
        return 0.0f;
    float weight = 1.0f;
    if (previous > 0.0f && static_cast<float>(static_cast<int32_t>(minLag)) < previous
        && previous < static_cast<float>(static_cast<int32_t>(maxLag))) {
        const float a = static_cast<float>(lag), p = previous;
        // A lag twice the previous one is divided by 1.41, one four times as long by the limit of
        // 1.5, which favours a steady pitch over octave jumps.
        weight = std::min(a > p ? std::sqrt(a / p) : std::sqrt(p / a), 1.5f);
    }
    const int32_t stride = strideFor(lag);
    const int32_t n = std::max(lag / stride, 1);
    const int32_t start = ring.newest + std::max(offset, 0);
    float diff = 0.0f, magnitude = 0.0f;
    for (int32_t k = 0; k < lag; k += stride) {
        const float u = ring.data[(start + k) % ring.length];
        const float w = ring.data[(start + k + lag) % ring.length];
        diff += std::fabs(u - w);
        magnitude += std::fabs(u) + std::fabs(w);
    }
    // d is 0 for equal stretches and 2 for opposite ones: a difference sum of 1 against a
    // magnitude sum of 10 gives d = 0.2 and a score of 0.9 before weighting. Near silence d is
    // 1000 and the score 0.
    const float d = 0.5f * magnitude / static_cast<float>(n) > 5e-5f ? diff / (0.5f * magnitude) : 1000.0f;
    return (2.0f - std::min(d, 2.0f)) * 0.5f / weight;
}

DifferenceSearch::Result DifferenceSearch::analyse(const Ring& ring, float minLag, float maxLag, int32_t offset,
                                                   float previous, float peakThreshold)
{
    Result result;
    const int32_t count = static_cast<int32_t>(m_candidates.size());
    if (count < 8 || ring.length <= 0)
        return result;
    int32_t hi = static_cast<int32_t>(maxLag), lo = static_cast<int32_t>(minLag);
    const int32_t span = hi - lo;
    const int32_t d = span > m_threshold12 ? 8 : span > m_threshold9 ? 6 : span > m_threshold6 ? 4 : 2;
    // Every lag scored stays inside the candidates and above 0.
    lo = std::max(lo, d + 1);
    hi = std::min(hi, count - 2 * d - 2);
    if (hi <= lo)
        return result;
    // Only this stretch is cleared; scores from earlier searches may remain outside it, and the
    // steps below do not read them.
    for (int32_t i = lo - d; i <= hi + d; ++i)
        m_candidates[static_cast<size_t>(i)] = Candidate{};
    auto at = [&](int32_t i) -> Candidate& { return m_candidates[static_cast<size_t>(i)]; };
    auto scoreAt = [&](int32_t lag) { return score(ring, lag, previous, offset, minLag, maxLag); };

    for (int32_t lag = lo - d; lag < hi + d; lag += d) {
        at(lag).score = scoreAt(lag);
        // A point is judged one step late, once both neighbours are scored; a flat top of equal
        // scores gives no peak.
        if (lag > lo) {
            Candidate& p = at(lag - d);
            p.peak = p.score > peakThreshold && p.score > at(lag - 2 * d).score && p.score > at(lag).score;
        }
    }
    float best = 0.0f;
    int32_t bestLag = -1;
    for (int32_t p = lo; p < hi; p += d) {
        if (!at(p).peak)
            continue;
        for (int32_t i = p - d + 1; i <= p + d - 1; ++i) {
            const float s = scoreAt(i);
            at(i).score = s;
            if (s > best) {
                best = s;
                bestLag = i;
            }
        }
    }
    if (bestLag < 0)
        return result;

    // Octave guard: a quarter, third or half of the lag that scores nearly as well wins.
    int32_t lag = bestLag;
    float clarity = best;
    for (int32_t divisor : {4, 3, 2}) {
        const int32_t q = bestLag / divisor;
        if (!(static_cast<float>(q) > minLag) || q < 2)
            continue;
        // A best lag of 200 tries 49 to 51 first; a score of 0.85 there against 0.95 gives 0.89
        // and wins. Lags that neither pass scored count as 0.
        int32_t top = q - 1;
        for (int32_t i = q; i <= q + 1; ++i)
            if (at(i).score > at(top).score)
                top = i;
        const float ratio = at(top).score / best;
        if (ratio > 0.8f) {
            lag = top;
            clarity = ratio;
            break;
        }
    }
    result.lag = lag;
    result.clarity = clarity;
    if (clarity > 0.0f && lag >= 1 && lag + 1 < count) {
        // The shift is exact for a peak with straight sides of equal slope: scores 0.7, 0.9, 0.8
        // give 0.5 * 0.1 / 0.2 = 0.25 towards the longer lag.
        const float sm = at(lag - 1).score, s0 = at(lag).score, sp = at(lag + 1).score;
        float shift = 0.0f;
        if (sm > sp && s0 > sp)
            shift = -0.5f * (sm - sp) / (s0 - sp);
        else if (sm < sp && s0 > sm)
            shift = 0.5f * (sp - sm) / (s0 - sm);
        result.shift = std::clamp(shift, -1.0f, 1.0f);
    }
    return result;
}

void PeriodFinder::setup(float rate_, bool reallocate)
{
    if (reallocate) {
        rate = rate_ > 0.0f ? rate_ : 44100.0f;
        m_search.setup(rate);
        m_ring.assign(static_cast<size_t>(std::max(static_cast<int32_t>(rate * 0.1f) / 4, 16)), 0.0f);
        m_dcCoefficient = pitchOnePole(25.0f, rate);
        m_lpCoefficient = pitchOnePole(4800.0f, rate);
    } else {
        std::fill(m_ring.begin(), m_ring.end(), 0.0f);
    }
    for (float& b : m_block4)
        b = 0.0f;
    m_block4Count = 0;
    m_ringIndex = 0;
    m_dc1 = m_dc2 = m_lp1 = m_lp2 = 0.0f;
    maxLag = rangeMaxLag;
    minLag = rangeMinLag;
    previousLag = -1.0f;
}

void PeriodFinder::setRange(float low, float high)
{
    rangeMaxLag = maxLag = rate / low * 0.25f;
    rangeMinLag = minLag = rate / high * 0.25f;
}

void PeriodFinder::push(float x)
{
    if (m_ring.empty())
        return;
    m_dc1 += (x - m_dc1) * m_dcCoefficient;
    float y = x - m_dc1;
    m_dc2 += (y - m_dc2) * m_dcCoefficient;
    y -= m_dc2;
    m_block4[m_block4Count++] = y;
    if (m_block4Count < 4)
        return;
    float m = m_block4[0] + m_block4[1] + m_block4[2] + m_block4[3];
    if (std::fabs(m) < 1e-8f)
        m = 0.0f;
    m *= 0.25f;
    m_lp1 += (m - m_lp1) * m_lpCoefficient;
    m_lp2 += (m_lp1 - m_lp2) * m_lpCoefficient;
    if (std::fabs(m_lp1) < 1e-8f)
        m_lp1 = 0.0f;
    if (std::fabs(m_lp2) < 1e-8f)
        m_lp2 = 0.0f;
    if (--m_ringIndex < 0)
        m_ringIndex = static_cast<int32_t>(m_ring.size()) - 1;
    m_ring[static_cast<size_t>(m_ringIndex)] = m_lp2;
    m_block4Count = 0;
    // A non-finite input must not poison the ring for good.
    if (!std::isfinite(m_lp2) || !std::isfinite(m_dc2)) {
        // Testing m_dc2 also covers m_dc1, which feeds it. The test runs on every fourth sample,
        // but a non-finite value stays in the filters until then.
        std::fill(m_ring.begin(), m_ring.end(), 0.0f);
        m_dc1 = m_dc2 = m_lp1 = m_lp2 = 0.0f;
    }
}

float PeriodFinder::analyse(float offsetSamples, float previous)
{
    const DifferenceSearch::Ring ring{m_ring.data(), static_cast<int32_t>(m_ring.size()), m_ringIndex};
    const int32_t offset = static_cast<int32_t>(0.25f * offsetSamples + 0.5f);
    const DifferenceSearch::Result r = m_search.analyse(ring, minLag, maxLag, offset, previous, 0.12f);
    // The clarity is dropped here, so the peak threshold of 0.12 decides whether there is a
    // period. Storing the lag and moving the window are left to the caller; 50.25 stands for 201
    // input samples.
    return r.lag < 0 ? -1.0f : static_cast<float>(r.lag) + r.shift;
}

} // namespace Vesk::Z6
