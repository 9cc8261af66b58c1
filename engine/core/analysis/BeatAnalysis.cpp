/*
 * Cuts a sample into slices, finds its tempo and marks each slice as low, mid or high. The
 * constructor runs the whole analysis: band energies per short hop come first, then slices from
 * the sample's markers or from detected onsets, then a tempo if none is known, and finally the
 * flags. The hop frames, the slice list and the tempo are shared between these steps, so their
 * order matters. The slice list ends with a closing record that the slice count leaves out.
 * Refining a slice's end is a separate calculation that uses none of this state.
 */
#include "engine/core/analysis/BeatAnalysis.h"

#include "engine/core/content/audio/MonoMix.h"
#include "engine/core/analysis/OnsetDetector.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vesk::Z6 {

namespace {

// NaN fails both comparisons and so also becomes 44100. Applying this twice changes nothing, which
// lets the methods below repeat it on a rate already checked.
float usableRate(float rate) { return rate >= 1000.0f && rate <= 768000.0f ? rate : 44100.0f; }

// One half-band stage of the cascade: two allpass branches whose sum is the low half and
// whose difference the high half.
struct SplitStage {
    float a1 = 0, a0 = 0, b1 = 0, b0 = 0, previous = 0, energy = 1e-8f;

    // Each branch feeds back its state from two calls earlier, and the second branch works on the
    // previous input. A steady input comes out doubled, so energies grow fourfold from stage to
    // stage; computeBandFrames scales for that.
    float run(float v)
    {
        const float a = 0.208f * v + a1;
        a1 = a0;
        a0 = v - 0.208f * a;
        const float b = 0.682f * previous + b1;
        b1 = b0;
        b0 = previous - 0.682f * b;
        previous = v;
        energy += (a - b) * (a - b);
        return a + b;
    }
};

} // namespace

BeatAnalysis::BeatAnalysis(const float* mono, const Sample& sample, Sample::Metadata* next)
    : Sample::Metadata(kTag, next), m_frameCount(std::max(sample.frames, 0)), m_tempo(sample.tempo)
{
    // Zero stands for an unknown tempo from here on. A usable tempo from the sample is kept, since
    // the later steps estimate one only while this is 0.
    if (!(m_tempo > 0.0f) || !std::isfinite(m_tempo))
        m_tempo = 0.0f;
    analyse(mono, sample);
}

// The block is the tempo member itself, so the pointer is valid only as long as this object.
const void* BeatAnalysis::getBlock(int32_t& tag_, int32_t& size)
{
    tag_ = kTag;
    size = 4;
    return &m_tempo;
}

// Needs computeBandFrames first, since the attack test and the flags read its frames, and
// computeSliceFlags last, once the slices are closed.
void BeatAnalysis::analyse(const float* mono, const Sample& sample)
{
    const float rate = usableRate(sample.sampleRate);
    computeBandFrames(mono, m_frameCount, rate);
    if (m_frames.empty()) {
        m_tempoCandidate = 120.0f;
    } else {
        const double length = static_cast<double>(m_frameCount) + std::max(sample.skippedFrames, 0);
        // Treats the whole length as one bar of four beats and folds the result into 60 to 150
        // bpm: 10 seconds give 24, then 48, then 96. Frames skipped from the sample count towards
        // the length. detectOnsets falls back on this value.
        double t = 240.0 * rate / length;
        while (t < 60.0)
            t *= 2.0;
        while (t > 150.0)
            t *= 0.5;
        m_tempoCandidate = static_cast<float>(t);
    }
    if (sample.markerCount >= 1 && sample.markers) {
        slicesFromMarkers(sample, rate);
    } else {
        computeAttack();
        bool attacks = false;
        const int32_t count = static_cast<int32_t>(m_frames.size());
        if (count > 40) {
            // An attack value sums six differences of log energy, so 3 means an average rise of
            // 0.5, or about 1.65 times the energy. The first and last 20 frames are left out, so
            // an attack at the very start alone does not lead to slicing.
            const float threshold = std::max(0.1f * m_maxAttack, 3.0f);
            for (int32_t j = 20; j < count - 20 && !attacks; ++j)
                attacks = m_frames[static_cast<size_t>(j)].attack > threshold;
        }
        if (attacks && mono)
            detectOnsets(mono, rate);
        else
            makeSingleSlice();
    }
    // Reached with 0 only when detectOnsets did not run, because that method always leaves a tempo
    // behind.
    if (m_tempo == 0.0f)
        guessTempoFromLength(rate);
    computeSliceFlags();
}

// Splits the signal into octave bands and stores their energy per hop. At 44100 Hz the hop is 128
// frames and there are 8 stages; at 96000 Hz they are 256 and 9, so hop duration and band edges
// stay roughly the same across rates. Input shorter than 20 hops leaves the frame list empty, and
// a tail shorter than one hop is not read.
void BeatAnalysis::computeBandFrames(const float* mono, int32_t frames, float rate)
{
    m_frames.clear();
    m_peak = 0.0f;
    rate = usableRate(rate);
    const int32_t octaves = static_cast<int32_t>(std::floor(std::log2(rate)));
    m_hop = 1 << std::max(octaves - 8, 0);
    const int32_t stages = std::max(octaves - 7, 1);
    if (!mono || frames < 20 * m_hop)
        return;
    std::vector<SplitStage> cascade(static_cast<size_t>(stages));
    float residual = 1e-8f;
    const int32_t hops = frames / m_hop;
    m_frames.resize(static_cast<size_t>(hops));
    for (int32_t h = 0; h < hops; ++h) {
        float peak = 0.0f;
        for (int32_t i = 0; i < m_hop; ++i) {
            // The tiny offset keeps the recursive filters from decaying into slow denormal numbers
            // during silence.
            const float x = mono[static_cast<size_t>(h) * m_hop + i] + 1e-8f;
            peak = std::max(peak, std::fabs(x));
            float v = cascade[0].run(x);
            // Stage k + 1 runs when bits 0 .. k - 1 of the index are all set: each stage
            // at half the rate of the one before it.
            for (int32_t k = 1; k < stages; ++k) {
                const int32_t mask = (1 << k) - 1;
                if ((i & mask) != mask)
                    break;
                v = cascade[static_cast<size_t>(k)].run(v);
                // Only the last stage's low output, which no further stage splits, goes into the
                // residual. With a hop of 128 and 8 stages this happens once per hop, at index
                // 127.
                if (k == stages - 1)
                    residual += v * v;
            }
            if (stages == 1)
                residual += v * v;
        }
        BandFrame& f = m_frames[static_cast<size_t>(h)];
        f.peak = peak;
        // Band k: the residual first, then the stages from the coarsest to the finest.
        float scale = 1.0f;
        // At most nine bands are kept, counted from the lowest. At high rates the finest stages
        // therefore drop out: with 9 stages, stage 0 is not stored.
        for (int32_t k = 0; k <= stages && k < 9; ++k) {
            const float accumulated = k == 0 ? residual : cascade[static_cast<size_t>(stages - k)].energy;
            f.bands[k] = accumulated * scale;
            scale *= 4.0f;
        }
        residual = 1e-8f;
        // Only the energies restart; the filter states carry on, so there is no break at hop
        // boundaries.
        for (SplitStage& s : cascade)
            s.energy = 1e-8f;
        m_peak = std::max(m_peak, peak);
    }
    // The two lowest bands fall slowly: a short dip between kicks does not look like a new
    // attack.
    for (size_t j = 1; j < m_frames.size(); ++j)
        for (int b = 0; b < 2; ++b) {
            // The previous value is already smoothed, so falls accumulate: 8 followed by silence
            // becomes about 4, 2, 1. Rises pass unchanged.
            const float previous = m_frames[j - 1].bands[b];
            float& v = m_frames[j].bands[b];
            if (v <= previous)
                v = previous + 0.5f * (v - previous);
        }
}

// Rates each frame by how much the log energy of the upper bands rises around it. The two lowest
// bands are left out. With 12 frames or fewer, all attacks stay 0.
void BeatAnalysis::computeAttack()
{
    m_maxAttack = 0.0f;
    const int32_t count = static_cast<int32_t>(m_frames.size());
    for (BandFrame& f : m_frames)
        f.attack = 0.0f;
    if (count <= 12)
        return;
    for (BandFrame& f : m_frames) {
        float sum = 0.0f;
        for (int b = 2; b < 9; ++b)
            sum += f.bands[b];
        f.envelope = std::log(std::max(sum, 1e-30f));
    }
    auto env = [&](int32_t j) { return m_frames[static_cast<size_t>(j)].envelope; };
    float running = 0.0f;
    for (int32_t j = 6; j < 12; ++j)
        running += env(j);
    for (int32_t j = 0; j < 6; ++j)
        running -= env(j);
    for (int32_t j = 6; j <= count - 7; ++j) {
        const int32_t m = j - 6;
        // Slides both windows by one frame before storing, so frame j holds the sum of frames j +
        // 1 to j + 6 minus that of j - 5 to j. The loop stops at count - 7 because j + 6 must
        // still exist; the outermost six frames at each end keep 0.
        running += env(m) - 2.0f * env(m + 6) + env(m + 12);
        m_frames[static_cast<size_t>(j)].attack = running;
        m_maxAttack = std::max(m_maxAttack, running);
    }
}

// Adds the record that ends the last slice, so slice i can always read its end from record i + 1.
// Call it once, after all the real slices are in the list.
void BeatAnalysis::closeSlices(float beat)
{
    Slice closing;
    closing.beat = beat;
    closing.onset = m_frameCount;
    closing.start = m_frameCount;
    m_slices.push_back(closing);
    m_sliceCount = static_cast<int32_t>(m_slices.size()) - 1;
}

void BeatAnalysis::slicesFromMarkers(const Sample& sample, float rate)
{
    m_slices.clear();
    const int32_t gap = std::max(static_cast<int32_t>(0.05f * rate), 1);
    Slice first;
    first.beat = 0.0f;
    m_slices.push_back(first);
    int32_t last = 0;
    // Starts at 1 because the slice at frame 0 with beat 0 already takes the first marker's place.
    for (int32_t m = 1; m < sample.markerCount; ++m) {
        const Sample::Marker& marker = sample.markers[m];
        // Markers come from files: only those inside the sample and in order count.
        if (marker.frame <= last + gap || marker.frame >= m_frameCount)
            continue;
        Slice s;
        s.beat = std::isfinite(marker.beat) ? marker.beat : -1.0f;
        s.onset = s.start = marker.frame;
        m_slices.push_back(s);
        last = marker.frame;
    }
    // The entry after the last marker gives the closing beat, so the array must hold markerCount +
    // 1 entries.
    const float closing = sample.markers[sample.markerCount].beat;
    closeSlices(std::isfinite(closing) ? closing : -1.0f);
}

void BeatAnalysis::makeSingleSlice()
{
    m_slices.assign(1, Slice{});
    closeSlices(-1.0f);
}

// Feeds the mix through the onset detector frame by frame and makes a slice of each onset that is
// strong enough and more than 50 ms after the last. The detector then also supplies the tempo, so
// estimateBar must follow the final process call.
void BeatAnalysis::detectOnsets(const float* mono, float rate)
{
    rate = usableRate(rate);
    auto detector = std::make_unique<OnsetDetector>();
    detector->init(rate);
    const int32_t gap = static_cast<int32_t>(0.05f * rate);
    // Frame 0 always opens a slice, which also means back() has something to return.
    std::vector<int32_t> onsets = {0};
    // Early onsets must be stronger: the limit falls from 0.075 at frame 0 through 0.055 at 4000
    // to 0.025 at 10000, where it meets the constant part.
    auto threshold = [](int32_t c) { return c <= 10000 ? 0.075f - 5e-6f * static_cast<float>(c) : 0.025f; };
    for (int32_t i = 0; i < m_frameCount; ++i) {
        int32_t position = i;
        float strength = 0.0f;
        // process may change position, so the tests use the frame it reports and not i.
        if (detector->process(mono[i] + 1e-8f, position, strength, false) && position > onsets.back() + gap
            && strength > threshold(position))
            onsets.push_back(position);
    }
    int32_t position = m_frameCount;
    float strength = 0.0f;
    if (detector->process(0.0f, position, strength, true) && position > onsets.back() + gap && strength > 0.025f)
        onsets.push_back(position);
    // Drops onsets that would leave a last slice shorter than the gap, but never the one at frame
    // 0.
    while (onsets.size() > 1 && onsets.back() > m_frameCount - gap)
        onsets.pop_back();
    m_slices.clear();
    for (int32_t o : onsets) {
        Slice s;
        s.onset = s.start = o;
        m_slices.push_back(s);
    }
    closeSlices(-1.0f);
    if (m_tempo == 0.0f) {
        const OnsetDetector::BarEstimate bar = detector->estimateBar();
        const float t = 60.0f * bar.barRate;
        // An estimate outside 60 to 180 bpm, or one resting on fewer than four slices, gives way
        // to the tempo derived from the length.
        m_tempo = t < 60.0f || t > 180.0f || !std::isfinite(t) || m_sliceCount < 4 ? m_tempoCandidate : t;
    }
}

// Halves the duration until it is at most 0.75 seconds and takes that as one beat: 4 seconds
// become 0.5, or 120 bpm. Anything halved ends between 80 and 160 bpm, and a sample already that
// short gets 120.
void BeatAnalysis::guessTempoFromLength(float rate)
{
    rate = usableRate(rate);
    double length = static_cast<double>(m_frameCount) / rate;
    double framesPerBeat = rate / 2.0;
    while (length > 0.75) {
        length *= 0.5;
        framesPerBeat = length * rate;
    }
    m_tempo = static_cast<float>(60.0 * rate / framesPerBeat);
}

// Sums the band energies over each slice and sets flags by comparing the slices with one another.
// With fewer than two slices there is nothing to compare, so the flags stay 0.
void BeatAnalysis::computeSliceFlags()
{
    for (Slice& s : m_slices) {
        std::fill(s.bands, s.bands + 9, 0.0f);
        s.peak = 0.0f;
        s.flags = 0;
    }
    if (m_sliceCount < 2)
        return;
    const int32_t total = static_cast<int32_t>(m_slices.size()); // the closing record included
    std::vector<bool> reached(static_cast<size_t>(total), false);
    int32_t index = -1;
    for (size_t e = 0; e < m_frames.size(); ++e) {
        // A slice takes over at the first hop starting at or after its onset: with a hop of 128,
        // onset 300 begins at hop 3, frame 384. At most one slice is entered per hop.
        if (index + 1 < total && m_slices[static_cast<size_t>(index + 1)].onset <= static_cast<int64_t>(e) * m_hop) {
            ++index;
            reached[static_cast<size_t>(index)] = true;
        }
        if (index < 0)
            continue;
        Slice& s = m_slices[static_cast<size_t>(index)];
        const BandFrame& f = m_frames[e];
        for (int b = 0; b < 9; ++b)
            s.bands[b] += f.bands[b];
        s.peak = std::max(s.peak, f.peak);
    }
    if (!m_frames.empty())
        for (int32_t i = 1; i < total; ++i)
            if (!reached[static_cast<size_t>(i)]) {
                // A slice that no hop reached, such as one starting in the unread tail, borrows
                // the totals of the slice before it. Going upwards lets a run of such slices pass
                // the values along.
                std::copy(m_slices[static_cast<size_t>(i - 1)].bands, m_slices[static_cast<size_t>(i - 1)].bands + 9,
                          m_slices[static_cast<size_t>(i)].bands);
                m_slices[static_cast<size_t>(i)].peak = m_slices[static_cast<size_t>(i - 1)].peak;
            }

    enum { LowF, MidF, HighF, CentreF, LengthF, FeatureCount };
    const int32_t n = m_sliceCount;
    std::vector<float> features(static_cast<size_t>(n) * FeatureCount);
    auto feature = [&](int32_t i, int f) -> float& { return features[static_cast<size_t>(i) * FeatureCount + f]; };
    for (int32_t i = 0; i < n; ++i) {
        const float* b = m_slices[static_cast<size_t>(i)].bands;
        feature(i, LowF) = 2.0f * (b[0] + b[1]);
        feature(i, MidF) = b[2] + b[3] + b[4] + b[5];
        feature(i, HighF) = b[6] + 2.0f * b[7] + b[8];
        float half = 0.0f;
        for (int k = 0; k < 9; ++k)
            half += b[k];
        half *= 0.5f;
        float centre = 8.0f;
        float c = b[0];
        for (int k = 2; k <= 9; ++k) {
            const float bk = b[k - 1];
            if (half <= c + bk) {
                // Interpolates where the running sum reaches half the energy. Bands of 1, 2 and 5
                // have a half of 4; the first two sum to 3, so the centre is (4 - 3) / 5 + 1 =
                // 1.2.
                centre = bk > 0.0f ? (half - c) / bk + static_cast<float>(k - 2) : static_cast<float>(k - 2);
                // A slice whose lowest band alone holds half its energy centres in that
                // band, not below it: a negative centre would also pass for "no minimum
                // yet" in the normalisation below.
                centre = std::max(centre, 0.0f);
                break;
            }
            c += bk;
        }
        feature(i, CentreF) = centre;
        feature(i, LengthF) = static_cast<float>(m_slices[static_cast<size_t>(i + 1)].onset
                                                 - m_slices[static_cast<size_t>(i)].onset);
    }
    for (int f = 0; f < FeatureCount; ++f) {
        // -1 marks a minimum not yet set, which works because no feature is negative. If all
        // slices agree on a feature, it becomes 0 for each of them.
        float hi = 0.0f, lo = -1.0f;
        for (int32_t i = 0; i < n; ++i) {
            const float x = feature(i, f);
            if (x > hi)
                hi = x;
            if (x < lo || lo < 0.0f)
                lo = x;
        }
        for (int32_t i = 0; i < n; ++i)
            feature(i, f) = hi > lo ? (feature(i, f) - lo) / (hi - lo) : 0.0f;
    }
    for (int32_t i = 0; i < n; ++i) {
        Slice& s = m_slices[static_cast<size_t>(i)];
        // Slices peaking below 3% of the sample's peak get no flags, though they still took part
        // in the normalisation.
        if (s.peak < 0.03f * m_peak) {
            s.flags = 0;
            continue;
        }
        int32_t flags;
        // The values are relative: centres of 1, 2 and 5 become 0, 0.25 and 1. The first is Low,
        // the last High, and the middle one Mid, unless a low energy above 0.6 makes it Low.
        if (feature(i, CentreF) < 0.25f || feature(i, LowF) > 0.6f)
            flags = Low;
        else
            flags = feature(i, CentreF) > 0.9f ? High : Mid;
        if (feature(i, MidF) > 0.9f)
            flags |= Mid;
        if (feature(i, HighF) > 0.7f)
            flags |= High;
        if (!(flags & (Low | Mid)) && feature(i, LengthF) > 0.5f)
            flags |= LongHigh;
        s.flags = flags;
    }
}

// Moves a slice's end back to where the waveform is most nearly a mirror image of itself,
// searching at most the last 50 ms or a quarter of the slice. Returns 0 and leaves end alone if
// the slice is too short or the audio cannot be read.
float BeatAnalysis::refineSliceEnd(const float* mono, const Sample* sample, float rate, int32_t start, int32_t& end,
                                   int32_t window)
{
    if (window < 0 || end - start < 3 * window)
        return 0.0f;
    rate = usableRate(rate);
    const int32_t h = window / 2;
    // Placing the last candidate here makes end - 1 the highest frame read. For start 0, end
    // 44100, window 200 and 44100 Hz, the candidates run from 41794 to 43999.
    const int32_t e = end - h - 1;
    const int32_t span = std::min(static_cast<int32_t>(0.05f * rate), (e - start) / 4);
    const int32_t from = e - span - h; // first frame read
    const int32_t to = e + h;          // last frame read
    if (span < 0 || from < 0)
        return 0.0f;
    std::vector<float> local;
    const float* x = mono;
    int32_t base = 0;
    if (!x) {
        if (!sample || !sample->data || to >= sample->frames || sample->channels < 1)
            return 0.0f;
        // Only the frames around the end are mixed.
        const int64_t frameBytes = static_cast<int64_t>(sample->dataCode == 32   ? 4
                                                        : sample->dataCode == 24 ? 3
                                                                                 : 2)
                                   * sample->channels;
        // Computed in 64 bits, as the byte offset of a late frame can exceed the int32_t range.
        const int64_t offset = frameBytes * from;
        if (offset >= static_cast<int64_t>(sample->size))
            return 0.0f;
        std::unique_ptr<float[]> mixed = mixToMono(sample->data + offset, sample->dataCode, sample->channels,
                                                   to - from + 1, static_cast<int64_t>(sample->size) - offset);
        if (!mixed)
            return 0.0f;
        local.assign(mixed.get(), mixed.get() + (to - from + 1));
        x = local.data();
        base = from;
    } else if (sample && to >= sample->frames) {
        return 0.0f;
    }
    auto at = [&](int32_t frame) { return x[frame - base]; };
    int32_t winner = e - span;
    float best = -1.0f;
    for (int32_t i = e - span; i <= e; ++i) {
        float asymmetry = 0.0f;
        for (int32_t l = -h; l < h; ++l)
            asymmetry += std::fabs(at(i + l) - at(i - l));
        // The strict comparison keeps the earliest candidate on a tie; the negative start value
        // lets the first one in.
        if (best < 0.0f || asymmetry < best) {
            best = asymmetry;
            winner = i;
        }
    }
    end = winner + h;
    // Expresses 0.2 seconds as a share of the new length: 8820 / 44100 = 0.2 for a one-second
    // slice at 44100 Hz. The cap of 0.35 applies to slices shorter than about 0.57 seconds.
    return std::min(0.2f * rate / static_cast<float>(std::max(end - start, 1)), 0.35f);
}

} // namespace Vesk::Z6
