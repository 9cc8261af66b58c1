/*
 * Picks the attacks out of a mono signal fed one sample at a time. Each sample is split into eight
 * band energies, which pass through a short window and then into a long one, so the two windows
 * cover adjacent stretches of time. Every fourth call turns the short-to-long ratios into a
 * detection value, and a small state machine takes its peaks from candidate to held to reported.
 * init has to run first, because it sizes the rings that reset refills and process indexes.
 * Samples must then arrive in order, since the filters and running sums carry over between calls.
 */
#include "engine/core/analysis/OnsetDetector.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr double kCrossover[OnsetDetector::kStages] = {8000, 4000, 2000, 1000, 500, 250, 125};
constexpr double kDelay[OnsetDetector::kStages] = {2, 4, 7, 15, 30, 62, 125}; // samples at 44.1 kHz
constexpr double kShortTime[OnsetDetector::kBands] = {0.012,      0.012,      0.012,     0.01186395,
                                                      0.01165987, 0.01118368, 0.0102313, 0.0102313};
constexpr double kBandWeight[OnsetDetector::kBands] = {12, 8, 4, 2, 1, 0.5, 0.25, 0.125};

// Piecewise linear with a new slope per decade, so huge peaks do not flatten the small ones: 100
// gives 0.1, 550 gives 0.15, 1000 gives 0.2 and 10000 gives 0.4.
float strengthOf(double v)
{
    if (v < 100.0)
        return static_cast<float>(0.001 * v);
    if (v < 1000.0)
        return static_cast<float>(0.1 + (v - 100.0) * 0.00011111111);
    if (v < 10000.0)
        return static_cast<float>(0.2 + (v - 1000.0) * 2.2222222e-05);
    if (v < 100000.0)
        return static_cast<float>(0.4 + (v - 10000.0) * 4.4444444e-06);
    if (v < 1000000.0)
        return static_cast<float>(0.8 + (v - 100000.0) * 2.2222222e-07);
    return 0.9999f;
}

} // namespace

void OnsetDetector::init(float rate)
{
    m_rate = std::isfinite(rate) ? std::clamp(rate, 8000.0f, 768000.0f) : 44100.0f;
    const double r = m_rate;
    for (int32_t i = 0; i < kStages; ++i) {
        Stage& s = m_stages[i];
        // Crossovers at or above Nyquist (low-rate samples) are pulled below it.
        const double fc = std::min(kCrossover[i], 0.45 * r);
        // The 0.45 limit above keeps the angle near 1.41 at most, short of the pole of the tangent
        // at pi/2. At 44.1 kHz the 8000 Hz stage has an angle of about 0.57.
        const double k = 2.0 * std::tan(fc / r * 3.1415);
        const double d = k * k + 2.0 * k + 4.0;
        s.c[0] = (k * k + 2.0 * k + 2.0) / (4.0 * d);
        s.c[1] = (2.0 * k * k - 4.0) / (4.0 * d);
        s.c[2] = (k * k - 2.0 * k + 2.0) / (4.0 * d);
        s.c[3] = (2.0 * k * k - 8.0) / (2.0 * d);
        s.c[4] = (k * k - 2.0 * k + 4.0) / (2.0 * d);
        s.c[5] = -2.0 / (k + 2.0);
        s.c[6] = 2.0 / (k + 2.0);
        s.c[7] = (k - 2.0) / (2.0 * (k + 2.0));
        // A ring of n slots delays by n samples, so the last stage gets 124 at 44.1 kHz. At low
        // rates the product can truncate to 0; the minimum of 1 keeps the ring indexable.
        const int32_t length = std::max(static_cast<int32_t>(kDelay[i] * r / 44100.0) - 1, 1);
        s.ring.assign(static_cast<size_t>(length), 0.0);
    }
    for (int32_t b = 0; b < kBands; ++b) {
        m_shortLength[b] = std::max(static_cast<int32_t>(r * kShortTime[b]), 1);
        m_short[b].assign(static_cast<size_t>(m_shortLength[b]), 1e-7);
    }
    m_longLength = std::max(static_cast<int32_t>(r * 0.03), 1);
    for (auto& ring : m_long)
        ring.assign(static_cast<size_t>(m_longLength), 1e-7);
    m_confirmTime = static_cast<int32_t>(r * 0.025);
    m_holdTime = static_cast<int32_t>(r * 0.05);
    m_earliest = static_cast<int32_t>(r * 0.015);
    m_fadeTime = std::max(static_cast<int32_t>(r * 0.1), 1);
    m_matchWindow = std::max(static_cast<int32_t>(r * 0.08), 1);
    reset();
}

void OnsetDetector::clearRings()
{
    for (Stage& s : m_stages) {
        std::fill(s.ring.begin(), s.ring.end(), 0.0);
        s.index = 0;
        s.x1 = s.x2 = s.y1 = s.y1b = s.y2 = 0.0;
    }
}

void OnsetDetector::initWindows()
{
    for (int32_t b = 0; b < kBands; ++b) {
        std::fill(m_short[b].begin(), m_short[b].end(), 1e-7);
        std::fill(m_long[b].begin(), m_long[b].end(), 1e-7);
        m_shortIndex[b] = 0;
        // process only adds differences to the sums, so they must start out equal to what the
        // windows hold.
        m_shortSum[b] = 1e-7 * m_shortLength[b];
        m_longSum[b] = 1e-7 * m_longLength;
        // The share a steady signal gives, about 529 / 1323 = 0.4 for band 0 at 44.1 kHz.
        // Subtracting it makes constant loudness, silence included, detect as 0.
        m_offset[b] = static_cast<double>(m_shortLength[b]) / m_longLength;
        m_weight[b] = kBandWeight[b];
    }
    m_longIndex = 0;
}

void OnsetDetector::reset()
{
    clearRings();
    m_state = State::Idle;
    m_candidate = Peak{};
    m_held = Peak{};
    initWindows();
    m_onsets.clear();
    m_frameCounter = 0;
    m_detection = 0.0;
    // Pretends an onset 50 ms before the start, so report halves a peak at frame 0: (0 + 2205) /
    // 4410 at 44.1 kHz. Such a peak needs a value above 18 to pass.
    m_lastReported = static_cast<int32_t>(m_rate * -0.05f);
}

void OnsetDetector::splitBands(double u, double* energy)
{
    for (int32_t i = 0; i < kStages; ++i) {
        Stage& s = m_stages[i];
        const double* c = s.c;
        const double y1 = 2.0 * (c[0] * u + c[1] * s.x1 + c[2] * s.x2 - c[3] * s.y1b - c[4] * s.y1);
        const double y2 = 2.0 * (c[6] * s.y1b + c[5] * y1 - c[7] * s.y2);
        double e = u + 2.0 * y2;
        if (std::fabs(e) < 1e-10)
            e = 0.0;
        // The shifts run oldest first; swapping either pair would overwrite a value before it has
        // moved on.
        s.x2 = s.x1;
        s.x1 = u;
        s.y1 = s.y1b; // two samples back
        s.y1b = y1;
        s.y2 = y2;
        // The delayed input lines up with the low output: their difference is the band.
        const double delayed = s.ring[static_cast<size_t>(s.index)];
        s.ring[static_cast<size_t>(s.index)] = u;
        if (++s.index >= static_cast<int32_t>(s.ring.size()))
            s.index = 0;
        // The floor equals the value the windows are filled with, so digital silence leaves the
        // ratios unchanged and the long sums stay above zero.
        energy[i] = std::max((delayed - e) * (delayed - e), 1e-7);
        u = e;
    }
    energy[kStages] = std::max(u * u, 1e-7);
}

bool OnsetDetector::process(float sample, int32_t& position, float& strength, bool final)
{
    double energy[kBands];
    splitBands(static_cast<double>(sample), energy);
    for (int32_t b = 0; b < kBands; ++b) {
        double& slot = m_short[b][static_cast<size_t>(m_shortIndex[b])];
        const double old = slot;
        m_shortSum[b] += energy[b] - old;
        slot = energy[b];
        if (++m_shortIndex[b] >= m_shortLength[b])
            m_shortIndex[b] = 0;
        double& longSlot = m_long[b][static_cast<size_t>(m_longIndex)];
        // What leaves the short window enters the long one, so the long window holds the 30 ms
        // just before the short one and never overlaps it.
        m_longSum[b] += old - longSlot;
        longSlot = old;
    }
    if (++m_longIndex >= m_longLength)
        m_longIndex = 0;

    bool reported = false;
    if ((m_frameCounter & 3) == 0 || final) {
        double d = 0.0;
        for (int32_t b = 0; b < kBands; ++b)
            if (m_longSum[b] > 0.0)
                d += std::max(0.0, (m_shortSum[b] / m_longSum[b] - m_offset[b]) * m_weight[b]);
        m_detection = d;

        // The ratio peaks when the short window is full of the attack, so the attack lies at the
        // window's old end, 531 frames back at 44.1 kHz.
        const int32_t t = position - m_shortLength[0] - 2;
        // Capture.
        const double candidateValue = m_candidate.position >= 0 ? m_candidate.value : 0.0;
        // A rising peak keeps replacing its candidate, and on equal values the later position
        // wins.
        if (d > 9.0 && d >= candidateValue) {
            m_candidate.position = std::max(t, 0);
            m_candidate.value = d;
            std::copy(m_shortSum, m_shortSum + kBands, m_candidate.features);
            if (m_state == State::Idle)
                m_state = State::Candidate;
            else if (m_state == State::Holding)
                m_state = State::HoldingWithCandidate;
        }
        // On the final call, peaks within the last 50 ms are dropped instead of reported.
        const int32_t lateLimit = m_frameCounter - m_holdTime;
        bool skipRelease = false;
        // Confirmation.
        if (m_candidate.position >= 0 && (t >= m_candidate.position + m_confirmTime || final)) {
            if (m_state == State::Candidate) {
                m_held = m_candidate;
                m_state = State::Holding;
                m_candidate = Peak{};
            } else if (m_state == State::HoldingWithCandidate) {
                // Two peaks closer than 50 ms count as one attack, and the stronger one stays
                // held.
                if (m_candidate.position - m_held.position < m_holdTime) {
                    if (m_candidate.value >= m_held.value)
                        m_held = m_candidate;
                    m_state = State::Holding;
                    m_candidate = Peak{};
                } else {
                    const Peak old = m_held;
                    m_held = m_candidate;
                    m_state = State::Holding;
                    m_candidate = Peak{};
                    if (!final || old.position < lateLimit) {
                        reported = report(old, position, strength);
                        // position and strength have room for one onset per call, so the newly
                        // held peak must not be released here as well.
                        skipRelease = true;
                    }
                }
            }
        }
        // Release.
        if (!skipRelease && m_held.position >= 0 && (t >= m_held.position + m_holdTime || final)) {
            // A stronger peak still awaiting confirmation takes the place of the held one, which
            // is then not reported.
            if (m_state == State::HoldingWithCandidate && m_held.value < m_candidate.value) {
                m_held = m_candidate;
                m_state = State::Holding;
                m_candidate = Peak{};
            } else {
                const Peak old = m_held;
                if (m_state == State::HoldingWithCandidate) {
                    m_candidate = Peak{};
                    m_state = State::Idle;
                } else {
                    m_state = m_candidate.position >= 0 ? State::Candidate : State::Idle;
                }
                m_held = Peak{};
                if (!final || old.position < lateLimit)
                    reported = report(old, position, strength);
            }
        }
    }
    ++m_frameCounter;
    return reported;
}

bool OnsetDetector::report(const Peak& peak, int32_t& position, float& strength)
{
    // Attacks in the first 15 ms snap to frame 0.
    const int32_t p = peak.position < m_earliest ? 0 : peak.position;
    double value = peak.value;
    // Within 100 ms of the last reported onset the value shrinks with the distance: 50 ms after
    // it, a peak of 16 counts as 8 and is rejected. A rejected peak leaves m_lastReported alone.
    if (p - m_lastReported < m_fadeTime)
        value *= static_cast<double>(p - m_lastReported) / m_fadeTime;
    if (value <= 9.0)
        return false;
    strength = strengthOf(value);
    // Once the list is full, onsets are still reported to the caller but no longer stored.
    if (static_cast<int32_t>(m_onsets.size()) < kMaximumOnsets) {
        Onset o;
        o.position = p;
        std::copy(peak.features, peak.features + kBands, o.features);
        o.strength = strength;
        m_onsets.push_back(o);
    }
    m_lastReported = p;
    position = p;
    return true;
}

int32_t OnsetDetector::firstOnsetAtOrAfter(int32_t frame) const
{
    const int32_t n = onsetCount();
    for (int32_t i = 0; i < n; ++i)
        if (m_onsets[static_cast<size_t>(i)].position >= frame)
            return i;
    // An empty list also gives 0, so the caller has to check onsetCount before using the index.
    return std::max(n - 1, 0);
}

int32_t OnsetDetector::nearestOnset(int32_t frame) const
{
    const int32_t n = onsetCount();
    if (n == 0)
        return 0;
    int32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int32_t i = 0; i < n; ++i) {
        // Widened to 64 bits so the subtraction cannot overflow for extreme frames.
        const int64_t d = std::llabs(static_cast<int64_t>(m_onsets[static_cast<size_t>(i)].position) - frame);
        if (d <= bestDistance) { // the later one on equal distance
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

} // namespace Vesk::Z6
