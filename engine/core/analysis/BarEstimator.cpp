// The bar estimator half of the onset detector: period hypotheses from whole-length
// halvings, kick-and-backbeat matches and grid fits, scored and folded into 60..180 bpm.
#include "engine/core/analysis/OnsetDetector.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// num / den capped, for energies that may be 0: a zero denominator gives the cap when the
// numerator is positive, 0 otherwise.
double cappedRatio(double num, double den, double cap)
{
    // With a cap of 4, 6 over 2 gives 3, while 6 over 1 and 6 over 0 both give 4.
    if (den > 0.0)
        return std::min(num / den, cap);
    return num > 0.0 ? cap : 0.0;
}

bool withinThreePercent(float a, float b) { return b > 0.0f && a / b > 0.97f && a / b < 1.03f; }

// Ties go to the lower index, so an all-zero array gives 0. isFourOnTheFloor relies on this to
// read an instant without an onset as not low.
int32_t largestIndex(const double* f)
{
    int32_t k = 0;
    for (int32_t i = 1; i < OnsetDetector::kBands; ++i)
        if (f[i] > f[k])
            k = i;
    return k;
}

// Clamps before the cast, because converting a double outside the int32_t range is undefined
// behaviour.
int32_t toFrame(double x) { return x >= 2.0e9 ? 2000000000 : (x <= -2.0e9 ? -2000000000 : static_cast<int32_t>(x)); }

} // namespace

// Reads the features of the onset nearest the frame, scaled down linearly with distance: full
// weight on the onset, 0.75 at a quarter of the match window, nothing at its edge. When nothing
// matches, out still holds zeros, so a caller may ignore the result and use the array.
bool OnsetDetector::featuresAt(int32_t frame, double* out) const
{
    std::fill(out, out + kBands, 0.0);
    if (m_onsets.empty())
        return false;
    const Onset& o = m_onsets[static_cast<size_t>(nearestOnset(frame))];
    const double d = std::fabs(static_cast<double>(o.position) - frame);
    if (d >= m_matchWindow)
        return false;
    const double w = (m_matchWindow - d) / m_matchWindow;
    for (int32_t i = 0; i < kBands; ++i)
        out[i] = o.features[i] * w;
    return true;
}

// Scores how well a kick at the origin is answered by backbeats at a quarter and three quarters of
// the period. Returns 0 unless the origin itself looks like a kick, so a candidate bar can only
// start on one.
float OnsetDetector::backbeatScore(int32_t origin, float period) const
{
    double a[kBands];
    if (!featuresAt(origin, a))
        return 0.0f;
    int32_t g = 0;
    // Scanning down from the top index finds the highest band that is not weaker than its lower
    // neighbour, which is the topmost peak and not necessarily the largest value.
    for (int32_t k = 7; k >= 1; --k)
        if (a[k] >= a[k - 1]) {
            g = k;
            break;
        }
    if (!(g >= 6 && a[g] > 0.5))
        return 0.0f;
    double sum = std::min(std::sqrt(a[g]), 4.0);
    int32_t hits = 0;
    for (const double fraction : {0.25, 0.75}) {
        double r[kBands];
        if (!featuresAt(origin + toFrame(fraction == 0.25 ? period / 4.0 : 3.0 * period / 4.0), r))
            continue;
        int32_t kr = 0;
        for (int32_t k = g - 1; k >= 1; --k)
            if (r[k] >= r[k - 1]) {
                kr = k;
                break;
            }
        // The backbeat's peak lies below the kick's peak g. The origin is compared at that band or
        // at g - 2, whichever is lower, so the band right beside the kick's peak never stands for
        // the origin's energy there.
        const int32_t mr = std::max(std::min(kr, g - 2), 0);
        if (!(kr >= 4 && r[kr] > 1.0))
            continue;
        ++hits;
        sum += std::min(std::sqrt(r[kr]), 4.0) + cappedRatio(a[g], r[g], 8.0) + cappedRatio(a[g], a[kr], 4.0)
               + cappedRatio(r[kr], a[mr], 4.0) + cappedRatio(r[kr], r[g], 4.0);
    }
    // The origin adds at most 4 and each hit at most 4 + 8 + 4 + 4 + 4 = 24. Two perfect hits give
    // 52 / 52 = 1, one gives 28 / 40 = 0.7 and none gives 4 / 28, so a single backbeat must be
    // nearly perfect to pass the 0.6 asked for by generateHypotheses.
    return static_cast<float>(sum / (28.0 + 12.0 * hits));
}

// Wants a largest band of 6 or above on all four beats and on none of the eighths between them.
// For a period of 80000 the beats are at 0, 20000, 40000 and 60000 and the eighths at 10000,
// 30000, 50000 and 70000. A beat without an onset fails the test, an eighth without one passes.
bool OnsetDetector::isFourOnTheFloor(int32_t origin, float period) const
{
    for (int32_t k = 0; k < 4; ++k) {
        double f[kBands];
        featuresAt(origin + toFrame(k * static_cast<double>(period) / 4.0), f);
        if (largestIndex(f) < 6)
            return false;
        featuresAt(origin + toFrame((2 * k + 1) * static_cast<double>(period) / 8.0), f);
        if (largestIndex(f) >= 6)
            return false;
    }
    return true;
}

// Measures how closely the onsets up to lastIndex, including those before the origin, sit on a
// grid through the origin. Deviations are in units of the spacing and weighted by strength, so
// weak onsets off the grid cost little.
float OnsetDetector::gridFit(float spacing, int32_t origin, int32_t lastIndex) const
{
    if (!(spacing > 0.0f))
        return 0.0f;
    double deviation = 0.0, total = 0.0;
    const int32_t n = std::min(lastIndex, onsetCount() - 1);
    for (int32_t i = 0; i <= n; ++i) {
        const Onset& o = m_onsets[static_cast<size_t>(i)];
        const double c = (static_cast<double>(o.position) - origin) / spacing;
        const double d = std::floor(c + 0.5);
        deviation += std::fabs(c - d) * o.strength;
        total += o.strength;
    }
    if (!(total > 0.0))
        return 0.0f;
    // A deviation is at most 0.5 and averages 0.25 for evenly scattered onsets, which therefore
    // score 0. An average of 0.05 scores 0.8.
    return static_cast<float>(std::max(1.0 - 4.0 * deviation / total, 0.0));
}

// Evidence for the same bar accumulates in one entry: the better score is kept and the weights add
// up. The entry keeps the period it was first given, so the order in which hypotheses are
// generated matters.
void OnsetDetector::addHypothesis(const Hypothesis& h)
{
    for (Hypothesis& e : m_hypotheses)
        if (e.origin == h.origin && withinThreePercent(e.period, h.period)) {
            e.score = std::max(e.score, h.score);
            e.weight += h.weight;
            return;
        }
    // Once the list is full, new hypotheses are dropped, though existing ones can still gain
    // weight.
    if (static_cast<int32_t>(m_hypotheses.size()) < kMaximumHypotheses)
        m_hypotheses.push_back(h);
}

// Accepts a bar length only if one of its subdivisions fits the onsets with an average deviation
// of about 0.16 of a cell or less, which is what a fit of 0.35 means.
void OnsetDetector::tryBarPeriod(int32_t origin, float period, float weight, int32_t lastIndex)
{
    float best = 0.0f;
    for (const float division : {8.0f, 12.0f, 16.0f, 24.0f})
        best = std::max(best, gridFit(period / division, origin, lastIndex));
    if (best >= 0.35f)
        addHypothesis({origin, period, best, weight});
}

// Turns a grid spacing into bar lengths. If this origin already has a bar that is a multiple of
// the spacing, only that entry is strengthened and no rival lengths are added.
void OnsetDetector::addBarMultiples(float score, float weight, float spacing, int32_t origin)
{
    static constexpr float kMultiples[] = {8.0f, 12.0f, 16.0f, 24.0f};
    for (Hypothesis& e : m_hypotheses)
        if (e.origin == origin)
            for (const float m : kMultiples)
                if (withinThreePercent(e.period, m * spacing)) {
                    e.score = std::max(e.score, score);
                    e.weight += weight;
                    return;
                }
    for (const float m : kMultiples) {
        const float p = m * spacing;
        // Both limits are exclusive. At 44100 Hz the range is 58785 to 176400, so a spacing of
        // 11025 adds 88200 and 132300 but neither 176400 nor 264600.
        if (p > static_cast<float>(m_minimumPeriod) && p < static_cast<float>(m_maximumPeriod)
            && p <= static_cast<float>(m_length))
            addHypothesis({origin, p, score, weight});
    }
}

void OnsetDetector::generateHypotheses()
{
    const int32_t n = m_length;
    const int32_t p0 = m_minimumPeriod;
    const int32_t p1 = m_maximumPeriod;
    const int32_t count = onsetCount();
    const int32_t first = count > 0 ? m_onsets[0].position : 0;

    // 1. Whole-length halvings.
    if (static_cast<int64_t>(n) <= 16LL * p1) {
        // Supposes that the audio after the first onset holds one, two, four or more whole bars.
        // At 44100 Hz with 352800 frames and an onset at 0, 352800 and 176400 are not below the
        // maximum, 88200 is tried, and 44100 ends the loop.
        for (double f = static_cast<double>(n) - first; f > p0; f *= 0.5)
            if (f < p1) {
                const float period = static_cast<float>(f);
                const float w = isFourOnTheFloor(first, period) ? 0.25f : 0.1f;
                tryBarPeriod(first, period, w, firstOnsetAtOrAfter(first + toFrame(f)));
            }
        // A first onset this late may follow a rest at the start of the bar, so the bar is also
        // tried from frame 0 with the full length.
        if (first >= p0 / 8 && first <= p1 / 4)
            for (double f = n; f > p0; f *= 0.5)
                if (f < p1)
                    tryBarPeriod(0, static_cast<float>(f), 0.1f, firstOnsetAtOrAfter(toFrame(f)));
    }

    // 2. Kick-and-backbeat matches.
    if (n > p0 && count > 0) {
        int32_t lastOrigin = 0;
        if (static_cast<int64_t>(n) > 16LL * p1)
            lastOrigin = firstOnsetAtOrAfter(first + p0);
        for (int32_t oi = 0; oi <= lastOrigin; ++oi) {
            const int32_t u = m_onsets[static_cast<size_t>(oi)].position;
            float best = 0.0f, bestPeriod = 0.0f;
            int32_t lastSearched = oi;
            // Takes each later onset whose distance lies in the given range as a landmark of the
            // bar and scales that distance to a full period. The passes below read the landmark as
            // the next bar (factor 1), the second beat (4) and the fourth beat (1.333).
            auto search = [&](double from, double to, double factor) {
                for (int32_t j = oi + 1; j < count; ++j) {
                    const double pos = m_onsets[static_cast<size_t>(j)].position;
                    if (pos < u + from || pos >= u + to)
                        continue;
                    lastSearched = j;
                    const float period = static_cast<float>(factor * (pos - u));
                    const float score = backbeatScore(u, period);
                    if (score > best) {
                        best = score;
                        bestPeriod = period;
                    }
                }
            };
            search(p0, p1, 1.0);
            if (best < 0.6f || n < p1)
                search(p0 / 4.0, p1 / 4.0, 4.0);
            if (best < 0.6f || n < p1)
                search(3.0 * p0 / 4.0, 3.0 * p1 / 4.0, 1.333);
            // Only the part of the score above 0.6 becomes weight, so a match of 0.75 adds 0.15.
            // The score itself comes from the grid fit.
            if (best >= 0.6f)
                tryBarPeriod(u, bestPeriod, best - 0.6f, lastSearched);
        }
    }

    // 3. Grid fits.
    if (count >= 2) {
        int32_t lastOrigin, ends;
        if (first == 0 && static_cast<int64_t>(n) <= 16LL * p1) {
            lastOrigin = 0;
            ends = 2;
        } else {
            lastOrigin = firstOnsetAtOrAfter(p0);
            ends = 4;
        }
        // The grid is judged over roughly the first eight longest bars, about 32 seconds, with the
        // last few onsets there tried in turn as its far end.
        const int32_t lastEnd = nearestOnset(toFrame(8.0 * p1));
        const int32_t firstEnd = std::max(lastEnd - ends + 1, 0);
        float weightToGive = 0.1f;
        for (int32_t oi = 0; oi <= lastOrigin; ++oi) {
            const int32_t w = m_onsets[static_cast<size_t>(oi)].position;
            float bestFit = 0.0f, bestSpacing = 0.0f;
            for (int32_t j = std::max(firstEnd, oi + 1); j <= lastEnd; ++j) {
                const double span = static_cast<double>(m_onsets[static_cast<size_t>(j)].position) - w;
                if (!(span > 0.0))
                    continue;
                // Dividing the span into k cells puts both ends on the grid. k runs from about 16
                // to 64 cells per longest bar: a span of two such bars tries 32 to 128.
                const int32_t k0 = std::max(1, static_cast<int32_t>(16.0 * span / p1));
                for (int32_t k = k0; k <= 4 * k0; ++k) {
                    const float spacing = static_cast<float>(span / k);
                    const float fit = gridFit(spacing, w, j);
                    // The strict comparison keeps the coarser spacing when a finer grid fits
                    // equally well, as it does whenever the cells are simply halved.
                    if (fit > bestFit) {
                        bestFit = fit;
                        bestSpacing = spacing;
                    }
                }
            }
            if (!(bestSpacing > 0.0f))
                continue;
            // A hypothesis from an origin that is a strong low hit counts more.
            const Onset& o = m_onsets[static_cast<size_t>(oi)];
            const double f = o.features[6] + o.features[7];
            float weight = 0.0f;
            if (f > 0.0) {
                const int32_t stop = firstOnsetAtOrAfter(w + p0);
                double j = 0.0;
                for (int32_t i = oi + 1; i < stop; ++i) {
                    const Onset& later = m_onsets[static_cast<size_t>(i)];
                    j = std::max(j, later.features[6] + later.features[7]);
                }
                // The origin's low energy must stand out from later low hits within the shortest
                // bar: 100 against 80 gives 10 * 100 / 80 = 12.5 and passes. Successive qualifying
                // origins get 0.1, 0.05, 0.025 and so on, which favours the earliest; others keep
                // weight 0 but still add their bars.
                if (j == 0.0 || std::sqrt(f) * f / j >= 10.0) {
                    weight = weightToGive;
                    weightToGive *= 0.5f;
                }
            }
            addBarMultiples(bestFit, weight, bestSpacing, w);
        }
    }
}

// Compares each onset from first up to last with whatever lies one shift later. A band contributes
// the smaller value over the larger, so 8 against 10 adds 0.8, and a band empty on both sides adds
// nothing.
float OnsetDetector::repeatSimilarity(int32_t first, int32_t last, int32_t divisor) const
{
    if (divisor <= 0 || first < 0 || last >= onsetCount() || first >= last)
        return 0.0f;
    const int32_t shift = m_onsets[static_cast<size_t>(last)].position - m_onsets[static_cast<size_t>(first)].position;
    double sum = 0.0;
    for (int32_t i = first; i < last; ++i) {
        const int32_t q = m_onsets[static_cast<size_t>(i)].position;
        double a[kBands], b[kBands];
        double similarity = 0.0;
        if (featuresAt(q, a) && featuresAt(q + shift, b))
            for (int32_t k = 0; k < kBands; ++k) {
                const double hi = std::max(a[k], b[k]);
                if (hi > 0.0)
                    similarity += std::min(a[k], b[k]) / hi;
            }
        sum += similarity;
        // If the first onset does not recur after the shift, the rest is not examined.
        if (i == first && sum < 1.5)
            break;
    }
    return static_cast<float>(sum / divisor * 0.333);
}

void OnsetDetector::penaliseCloseOnsets()
{
    for (Hypothesis& h : m_hypotheses) {
        const int32_t gap = static_cast<int32_t>(h.period / 28.0f);
        double total = 0.0, close = 0.0;
        for (int32_t i = 1; i < onsetCount(); ++i) {
            const Onset& o = m_onsets[static_cast<size_t>(i)];
            total += o.strength;
            if (o.position - m_onsets[static_cast<size_t>(i - 1)].position < gap)
                close += o.strength;
        }
        if (total > 0.0)
            h.score -= static_cast<float>(3.0 * close / total);
    }
}

// Picks the highest sum of score and weight and ignores sums that are not positive. origin and
// period are written only on success; value becomes 0 on failure.
bool OnsetDetector::selectHypothesis(float& value, int32_t& origin, float& period) const
{
    const double reference = static_cast<int32_t>(m_rate * 2.333f);
    const Hypothesis* winner = nullptr;
    float best = 0.0f;
    double bestNearness = 0.0;
    for (const Hypothesis& h : m_hypotheses) {
        const float v = h.score + h.weight;
        if (!(v > 0.0f) || !(h.period > 0.0f))
            continue;
        // The logarithm makes half and double the reference equally distant. The reference of
        // 2.333 seconds is a four-beat bar at about 103 bpm, and it only decides between equal
        // sums.
        const double nearness = std::fabs(std::log(h.period / reference));
        if (!winner || v > best || (v == best && nearness <= bestNearness)) {
            winner = &h;
            best = v;
            bestNearness = nearness;
        }
    }
    value = winner ? best : 0.0f;
    if (winner) {
        origin = winner->origin;
        period = winner->period;
    }
    return winner != nullptr;
}

// Generates hypotheses, adjusts their scores for repetition and crowding, then picks one. The
// onsets must already have been collected through process.
OnsetDetector::BarEstimate OnsetDetector::estimateBar()
{
    BarEstimate result;
    const double r = m_rate;
    m_length = std::max(analysedLength(), 0);
    // With four beats to the bar, 1.333 seconds is 180 bpm and 4 seconds is 60 bpm.
    m_minimumPeriod = static_cast<int32_t>(r * 1.333);
    m_maximumPeriod = static_cast<int32_t>(r * 4.0);
    const int32_t n = m_length;
    double period = n;
    float confidence = 0.0f;
    int32_t start = 0;
    if (n <= m_minimumPeriod || onsetCount() < 2) {
        // Too short or too sparse to estimate: a bar of the whole length, unfolded.
        result.period = static_cast<float>(n);
        result.barRate = n > 0 ? static_cast<float>(4.0 * r / n) : 0.0f;
        return result;
    }
    {
        m_hypotheses.clear();
        generateHypotheses();
        if (n >= m_maximumPeriod)
            for (Hypothesis& h : m_hypotheses) {
                double l = h.period;
                // When two whole bars do not fit, give or take 0.03 seconds, half bars are
                // compared instead.
                if (2.0 * l > n + static_cast<int32_t>(r * 0.03))
                    l *= 0.5;
                const int32_t m = h.origin;
                const int32_t o = nearestOnset(m);
                const int32_t k = nearestOnset(m + toFrame(l));
                const int32_t t = m_onsets[static_cast<size_t>(k)].position;
                // The repeat counts only if an onset lies within 5% of the expected distance. The
                // bonus is capped at 1 so that repetition cannot swamp the other evidence without
                // limit.
                if (t - m > 0 && (t - m) / l > 0.95 && (t - m) / l < 1.05)
                    h.score += std::min(repeatSimilarity(o, k, nearestOnset(t + toFrame(l)) - o) * 0.3f, 1.0f);
            }
        penaliseCloseOnsets();
        float value = 0.0f, selectedPeriod = 0.0f;
        int32_t origin = 0;
        const bool selected = selectHypothesis(value, origin, selectedPeriod);
        const int64_t longBar = static_cast<int32_t>(r * 3.333);
        // With weak evidence and at most about 53 seconds, the whole length is taken as 1, 2, 4, 8
        // or 16 bars. At 44100 Hz, 352800 frames lie between two and four long bars of 146985,
        // giving 88200: two seconds, or 120 bpm.
        if (value < 0.51f && static_cast<int64_t>(n) <= 16 * longBar) {
            period = n < longBar       ? n
                     : n < 2 * longBar ? n / 2.0
                     : n < 4 * longBar ? n / 4.0
                     : n < 8 * longBar ? n / 8.0
                                       : n / 16.0;
            confidence = 0.51f;
            start = m_onsets[0].position;
        } else {
            // Without a winner the period remains the whole length, with start 0 and confidence 0,
            // and is folded below.
            if (selected) {
                period = selectedPeriod;
                start = origin;
            }
            confidence = std::min(value, 1.0f);
        }
    }
    // The guard matters because doubling zero would never end. The loops cannot undo each other:
    // halving from above the maximum stays above 2 seconds, and doubling from below the minimum
    // stays under 2.67.
    if (period > 0.0 && std::isfinite(period)) {
        while (period > m_maximumPeriod)
            period *= 0.5;
        while (period < m_minimumPeriod)
            period *= 2.0;
    }
    result.start = start;
    result.period = static_cast<float>(period);
    result.confidence = confidence;
    // This is beats per second, not bars: 88200 frames at 44100 Hz give 2, which BeatAnalysis
    // multiplies by 60.
    result.barRate = period > 0.0 ? static_cast<float>(4.0 * r / period) : 0.0f;
    return result;
}

} // namespace Vesk::Z6
