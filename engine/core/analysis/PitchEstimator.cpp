/*
 * Measures the pitch period of a mono sample every 256 frames and returns it as a metadata object
 * holding pairs of period and clarity. analysePitch chooses the route by rate: high rates go
 * through a low-passed, decimated copy and two autocorrelation estimators, low rates are
 * correlated directly. Both routes work block by block, flag sudden period changes by negating the
 * clarity of the block before, and repair single outliers once the following block is known. They
 * may stop before the end of the sample; analysePitch then repeats the last pair and clamps every
 * period.
 */
#include "engine/core/analysis/PitchEstimator.h"

#include "engine/core/dsp/AllpassFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Vesk::Z6 {

namespace {

float dot(const float* a, const float* b, int32_t n)
{
    // Two accumulators let the compiler keep two vector chains in flight.
    float s0 = 0.0f, s1 = 0.0f;
    int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return s0 + s1;
}

float clampPeriod(float p)
{
    // Written as a negated test so that NaN also lands on the minimum.
    if (!(p >= PitchAnalysis::kMinimumPeriod))
        return PitchAnalysis::kMinimumPeriod;
    return std::min(p, PitchAnalysis::kMaximumPeriod);
}

// After block d has its period: a jump to it marks the block before (negative clarity),
// so nothing is interpolated across the boundary.
void markJump(float* pairs, int32_t d)
{
    // Periods sit at even indices and clarities at odd ones, so d must be at least 1. From 100, a
    // step to 130 is marked and a step to 120 is not.
    const float now = pairs[2 * d];
    const float before = pairs[2 * d - 2];
    if (now > 1.25f * before || now < 0.8f * before)
        pairs[2 * d - 1] = -pairs[2 * d - 1];
}

} // namespace

void AutocorrelationPeriodEstimator::setup(int32_t windowLength, int32_t maxLag)
{
    m_windowLength = std::max(windowLength, 1);
    m_maxLag = std::max(maxLag, 4);
    m_windowed.reset(new float[static_cast<size_t>(m_windowLength)]());
    m_window.reset(new float[static_cast<size_t>(m_windowLength)]);
    m_correlation.reset(new float[static_cast<size_t>(m_maxLag) + 1]());
    // Dividing by the length plus one and starting one step in keeps both end points above zero,
    // so no sample of the window is wasted.
    const float step = 6.2831855f / static_cast<float>(m_windowLength + 1);
    double angle = 0.0;
    for (int32_t i = 0; i < m_windowLength; ++i) {
        angle += step;
        m_window[static_cast<size_t>(i)] = 0.5f - 0.5f * static_cast<float>(std::cos(angle));
    }
}

// Reads up to windowLength + maxLag - 1 samples, which the caller must provide. Without a usable
// peak the answer is maxLag with clarity 0.
float AutocorrelationPeriodEstimator::estimate(const float* samples, int32_t maxLag, float* clarity)
{
    maxLag = std::min(maxLag, m_maxLag);
    if (clarity)
        *clarity = 0.0f;
    if (!samples || !m_window)
        return static_cast<float>(maxLag);
    const int32_t n = m_windowLength;
    float* windowed = m_windowed.get();
    float* corr = m_correlation.get();
    float energy = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        windowed[i] = m_window[static_cast<size_t>(i)] * samples[i];
        energy += windowed[i] * samples[i];
    }
    // Scales the correlation so that lag 0 would give 1; silence gets 0 instead of a division by
    // zero.
    const float norm = energy > 0.0f ? 1.0f / energy : 0.0f;
    float best = 0.0f;
    float bestPeriod = static_cast<float>(maxLag);
    bool firstLobe = true;
    for (int32_t lag = 3; lag < maxLag; ++lag) {
        corr[lag] = norm * dot(windowed, samples + lag, n);
        if (firstLobe) {
            // Peaks count only after the correlation has first gone negative, which skips the
            // slope falling away from lag 0. Leaving no earlier than lag 4 means corr[lag - 2]
            // below is at least corr[3], the first entry written.
            if (lag > 3 && corr[lag] < 0.0f)
                firstLobe = false;
            continue;
        }
        const float c = corr[lag - 2], e = corr[lag - 1], d = corr[lag];
        if (!(e > d && e > c) || !(e > 0.7f * best))
            continue;
        const float denominator = 2.0f * e - d - c; // positive at a strict peak
        float position = static_cast<float>(lag - 1);
        float peak = e;
        if (denominator > 1e-12f) {
            // Fits a parabola through the three points. With c = 0.6, e = 0.9 and d = 0.8 the peak
            // moves 0.25 towards d and rises to 0.9125.
            position += 0.5f * (d - c) / denominator;
            peak = e + 0.125f * (d - c) * (d - c) / denominator;
        }
        corr[lag - 1] = peak;
        peak = std::min(peak, 1.0f);
        // Longer periods are handicapped so that a multiple of the true period does not win: at
        // twice the best period the weight is about 0.896, so against 0.8 a peak needs more than
        // 0.893.
        const float weight = best == 0.0f ? 1.0f : 1.0f - 0.15f * std::log(position / bestPeriod);
        if (weight * peak > best) {
            best = peak;
            bestPeriod = position;
        }
    }
    if (clarity)
        *clarity = best;
    return bestPeriod;
}

// count goes in as the number of input frames and comes back as the number kept.
std::unique_ptr<float[]> decimateLowpassed(const float* samples, int32_t& count, int32_t factor)
{
    factor = std::max(factor, 1);
    const int32_t frames = std::max(count, 0);
    // One sample is kept per started group, so 10 frames at factor 4 keep frames 0, 4 and 8, which
    // fits 10 / 4 + 1.
    std::unique_ptr<float[]> out(new float[static_cast<size_t>(frames / factor) + 1]());
    TwoPathAllpass filter;
    twoPathAllpassInit(filter);
    twoPathAllpassSetCutoff(filter, 0.5f);
    twoPathAllpassSetCutoff(filter, 1.0f / static_cast<float>(factor));
    int32_t taken = 0;
    for (int32_t i = 0; i < frames; ++i) {
        // The filter has to see the dropped samples too, since its output depends on what came
        // before.
        const float y = twoPathAllpassTick(filter, samples[i]);
        if (i % factor == 0)
            out[static_cast<size_t>(taken++)] = y;
    }
    count = taken;
    return out;
}

namespace {

// Rate above 15 kHz: on a copy decimated to about 7200 Hz, a coarse search every eighth
// block (or while the pitch is low) and a fine one otherwise.
int32_t analyseDecimated(const float* mono, int32_t frames, float rate, float* pairs, int32_t count)
{
    // Truncation keeps the new rate at 7200 Hz or above: 44100 gives a factor of 6 and 7350 Hz.
    const int32_t decimation = std::max(static_cast<int32_t>(rate * 0.000138888892f), 1);
    int32_t n = frames;
    const std::unique_ptr<float[]> signal = decimateLowpassed(mono, n, decimation);
    AutocorrelationPeriodEstimator coarse, fine;
    coarse.setup(270, 240);
    fine.setup(85, 75);
    const float d = static_cast<float>(decimation);
    // Half the fine search range, in original frames: 225 at 44.1 kHz, about 196 Hz. Longer
    // periods stay with the coarse search, which reaches 240 decimated samples.
    const float lowLimit = 0.5f * 75.0f * d;
    bool lowMode = true;
    int32_t block = 0;
    for (; block < count; ++block) {
        const auto s = static_cast<int32_t>(256LL * block / decimation);
        float& period = pairs[2 * block];
        float& clarity = pairs[2 * block + 1];
        if (block % 8 == 0 || lowMode) {
            // Window plus lag range of the coarse estimator, 270 + 240; past this point it would
            // read beyond the signal.
            if (s + 510 >= n)
                break;
            period = coarse.estimate(signal.get() + s, 240, &clarity) * d;
            // The mode changes only on every eighth block. When it is not low, the fine result
            // below replaces the coarse one for this block as well.
            if (block % 8 == 0)
                lowMode = period > lowLimit;
        }
        if (!lowMode) {
            if (s + 160 >= n)
                break;
            period = fine.estimate(signal.get() + s, 75, &clarity) * d;
        }
        if (clarity < 0.01f) {
            // Too unclear to trust, so the previous period carries on. The 3 for a first block is
            // only a placeholder that analysePitch clamps.
            period = block == 0 ? 3.0f : pairs[2 * block - 2];
            clarity = 0.0f;
        }
        if (block >= 1)
            markJump(pairs, block);
        // Repairs octave slips one block late, because both neighbours are needed: 200, 100, 200
        // becomes 200, 200, 200. The clarity is compared by magnitude since markJump may have
        // negated it.
        if (block >= 2) {
            const float m = pairs[2 * block - 4], l = pairs[2 * block - 2], k = pairs[2 * block];
            if (((l < 0.55f * m && l < 0.55f * k) || (l > 1.82f * m && l > 1.82f * k))
                && std::fabs(pairs[2 * block - 1]) > 0.25f)
                pairs[2 * block - 2] = m;
        }
    }
    if (block == 0) {
        pairs[0] = 75.0f * d;
        pairs[1] = 0.0f;
        block = 1;
    }
    return block;
}

// Rate of 15 kHz or below: a 512-point window straight on the signal.
int32_t analyseDirect(const float* mono, int32_t frames, float rate, float* pairs, int32_t count)
{
    // The lags cover about 1100 Hz down to 70 Hz, so 7 to 114 at 8000 Hz.
    const int32_t minLag = std::max(static_cast<int32_t>(rate * 0.000909090915f), 2);
    const int32_t maxLag = std::max(static_cast<int32_t>(rate * 0.0142857144f), minLag + 2);
    float window[512];
    float windowed[512];
    float a = 0.0122240959f;
    for (float& w : window) {
        w = 1.0f - std::cos(a);
        a += 0.0122240959f;
    }
    std::vector<float> k(static_cast<size_t>(maxLag) + 1, 0.0f);
    int32_t block = 0;
    // The furthest sample read is 510 + maxLag past the block start, so this bound keeps every lag
    // inside the signal.
    for (; block < count && static_cast<int64_t>(block) * 256 + 512 + maxLag < frames; ++block) {
        const float* x = mono + static_cast<size_t>(block) * 256;
        float energy = 0.0f;
        for (int i = 0; i < 512; ++i) {
            windowed[i] = window[i] * x[i];
            energy += windowed[i] * x[i];
        }
        const float norm = energy > 0.0f ? 1.0f / energy : 0.0f;
        // Lags skipped in the first lobe, and maxLag itself, must read as 0 when they turn up as a
        // neighbour of the best lag below.
        std::fill(k.begin(), k.end(), 0.0f);
        bool firstLobe = true;
        int32_t bestLag = -1;
        float bestScore = 0.0f;
        for (int32_t lag = minLag; lag < maxLag; ++lag) {
            const float value = dot(windowed, x + lag, 512);
            if (firstLobe) {
                if (value < 0.0f)
                    firstLobe = false;
                continue;
            }
            k[static_cast<size_t>(lag)] = value;
            // The added 2000 favours short lags only slightly: lag 100 has to beat lag 50 by about
            // 2.4 percent.
            const float score = value / static_cast<float>(lag + 2000);
            if (score > bestScore) {
                bestScore = score;
                bestLag = lag;
            }
        }
        float& period = pairs[2 * block];
        float& clarity = pairs[2 * block + 1];
        if (bestLag < 0) {
            period = block == 0 ? static_cast<float>(minLag) : pairs[2 * block - 2];
            clarity = 0.0f;
            continue;
        }
        const float below = k[static_cast<size_t>(bestLag - 1)], at = k[static_cast<size_t>(bestLag)],
                    above = k[static_cast<size_t>(bestLag + 1)];
        const float denominator = below - 2.0f * at + above;
        period = static_cast<float>(bestLag);
        if (std::fabs(denominator) > 1e-12f) {
            const float shift = 0.5f * (below - above) / denominator;
            if (std::fabs(shift) <= 1.0f) // a refinement past a neighbour is no refinement
                period += shift;
        }
        clarity = norm * at;
        if (block >= 1)
            markJump(pairs, block);
        if (block >= 2) {
            const float m = pairs[2 * block - 4], l = pairs[2 * block - 2], kk = pairs[2 * block];
            if ((l < 0.55f * m && l < 0.55f * kk) || (l > 0.95f * m && l > 0.95f * kk))
                pairs[2 * block - 2] = 0.5f * (m + kk);
        }
    }
    if (block == 0) {
        pairs[0] = static_cast<float>(maxLag);
        pairs[1] = 0.0f;
        block = 1;
    }
    return block;
}

} // namespace

PitchAnalysis* analysePitch(const float* mono, int32_t frames, float rate, Sample::Metadata* next)
{
    frames = std::max(frames, 0);
    if (!(rate >= 1000.0f && rate <= 768000.0f))
        rate = 44100.0f;
    const int32_t count = frames / 256 + 1;
    // One pair more than there are blocks, so block count - 1 also has a successor.
    auto* pairs = new float[2 * static_cast<size_t>(count + 1)]();
    int32_t analysed = 0;
    if (mono && frames > 0)
        analysed = rate > 15000.0f ? analyseDecimated(mono, frames, rate, pairs, count)
                                   : analyseDirect(mono, frames, rate, pairs, count);
    // Reached only for a null or empty signal, since both routes return at least 1. The fill below
    // depends on that, as it reads the pair before the first one it writes.
    if (analysed == 0) {
        pairs[0] = rate > 15000.0f ? 75.0f * std::max(static_cast<int32_t>(rate * 0.000138888892f), 1)
                                   : std::max(rate * 0.0142857144f, 4.0f);
        analysed = 1;
    }
    for (int32_t b = analysed; b <= count; ++b) {
        pairs[2 * b] = pairs[2 * b - 2];
        pairs[2 * b + 1] = pairs[2 * b - 1];
    }
    // Players walk the sample period by period: every period is a usable length.
    for (int32_t b = 0; b <= count; ++b) {
        // Clamping comes last so that it also covers placeholders, repaired values and the
        // repeated tail.
        pairs[2 * b] = clampPeriod(pairs[2 * b]);
        if (!std::isfinite(pairs[2 * b + 1]))
            pairs[2 * b + 1] = 0.0f;
    }
    auto* analysis = new PitchAnalysis(nullptr, pairs, count);
    analysis->next = next;
    return analysis;
}

} // namespace Vesk::Z6
