/*
 * Reduces interleaved sample data to minimum/maximum pairs, one for each 40 frames with the
 * channels merged, and answers drawing requests from them. The constructor runs build once; it
 * also settles the sample format, the usable length and a display gain, and getColumns relies on
 * all three. getColumns reads the stored pairs while a view holds at least one per column, and
 * otherwise scans the sample data again, so that data must outlive this object.
 */
#include "engine/core/analysis/WaveformOverview.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// Truncated towards zero from magnitude 1 on; below it rounded with halves away from 0.
int16_t scaledExtreme(float v)
{
    // 0.6 gives 1 and 1.7 also gives 1. The clamp must come before the cast, because converting a
    // float outside the int16_t range is undefined.
    float r = std::fabs(v) >= 1.0f ? std::trunc(v) : std::round(v);
    r = std::clamp(r, -32768.0f, 32767.0f);
    return static_cast<int16_t>(r);
}

} // namespace

WaveformOverview::WaveformOverview(const Sample* sample, Sample::Metadata* next)
    : Sample::Metadata(kTag, next), m_sample(sample)
{
    build();
}

WaveformOverview::~WaveformOverview() { delete[] m_items; }

// An early return leaves m_items null, which getColumns takes as nothing to draw.
void WaveformOverview::build()
{
    const Sample* s = m_sample;
    if (!s || !s->data || s->channels < 1 || s->frames < 1 || (s->dataCode != 32 && s->dataCode != 16))
        return;
    m_floatData = s->dataCode == 32;
    const int64_t bytesPerSample = m_floatData ? 4 : 2;
    // Counts single values, not frames, and takes the smaller of what the header states and what
    // the bytes hold: 1000 stereo frames of 16 bits with a size of 3000 give 1500, not 2000.
    m_samples = std::min<int64_t>(static_cast<int64_t>(s->frames) * s->channels,
                                  static_cast<int64_t>(s->size) / bytesPerSample);
    if (m_samples < 1)
        return;
    const int64_t step = std::max<int64_t>(static_cast<int64_t>(kStepFrames) * s->channels, 1);
    // The extra one covers a partial last step: 100 mono values at step 40 need 3 pairs. An exact
    // multiple leaves one unused, so m_itemCount comes from the count written.
    const int64_t capacity = m_samples / step + 1;
    if (capacity > INT32_MAX)
        return;
    m_items = new MinMaxPair[static_cast<size_t>(capacity)];
    // The floor keeps the logarithm below finite and limits the gain of float data to about 31.6.
    float peak = 0.001f;
    int32_t count = 0;
    if (m_floatData) {
        const auto* d = reinterpret_cast<const float*>(s->data);
        peak = 0.001f;
        for (int64_t i = 0; i < m_samples; i += step) {
            const int64_t end = std::min(i + step + 1, m_samples); // takes the next step's first sample too
            // The range holds at least one value, and a NaN fails both comparisons, so it never
            // enters the extremes.
            float lo = 1.0f, hi = -1.0f;
            for (int64_t k = i; k < end; ++k) {
                lo = std::min(lo, d[k]);
                hi = std::max(hi, d[k]);
            }
            // Taken before the limiting to 16 bits, so a float peak above 1 gives a gain below 1.
            peak = std::max(peak, std::max(hi, -lo));
            MinMaxPair& p = m_items[count++];
            p.minimum = lo <= -1.0f ? int16_t(-32767) : static_cast<int16_t>(lo * 32767.0f);
            p.maximum = hi >= 1.0f ? int16_t(32767) : static_cast<int16_t>(hi * 32767.0f);
        }
    } else {
        const auto* d = reinterpret_cast<const int16_t*>(s->data);
        // In raw units, so quiet 16-bit data can get far more gain than float data: a peak of 1
        // gives about 181.
        float rawPeak = 0.001f;
        for (int64_t i = 0; i < m_samples; i += step) {
            const int64_t end = std::min(i + step + 1, m_samples);
            int16_t lo = 32767, hi = -32768;
            for (int64_t k = i; k < end; ++k) {
                lo = std::min(lo, d[k]);
                hi = std::max(hi, d[k]);
            }
            rawPeak = std::max(rawPeak, std::max(static_cast<float>(hi), -static_cast<float>(lo)));
            m_items[count++] = {lo, hi};
        }
        peak = rawPeak * (1.0f / 32768.0f);
    }
    m_itemCount = count;
    // This is 1 / sqrt(peak), so the drawn peak becomes sqrt(peak): 0.25 gets a gain of 2 and is
    // drawn at 0.5. Quiet samples are lifted without all looking equally loud.
    m_displayGain = std::exp(-0.5f * std::log(peak));
    // The gain is baked into the pairs here, so getColumns must apply it only when it reads the
    // sample data.
    for (int32_t i = 0; i < count; ++i) {
        MinMaxPair& p = m_items[i];
        p.minimum = static_cast<int16_t>(std::clamp(std::trunc(p.minimum * m_displayGain), -32768.0f, 32767.0f));
        p.maximum = static_cast<int16_t>(std::clamp(std::trunc(p.maximum * m_displayGain), -32768.0f, 32767.0f));
    }
}

void WaveformOverview::getColumns(float start, float width, int32_t height, int32_t columns, MinMaxPair* out) const
{
    if (!m_items || columns < 1 || !out || !m_sample)
        return;
    // Fractions from an editor or a stored view: keep them inside the sample.
    start = std::isfinite(start) ? std::clamp(start, 0.0f, 1.0f) : 0.0f;
    width = std::isfinite(width) ? std::clamp(width, 0.0f, 1.0f - start) : 0.0f;
    const int32_t n = m_itemCount;
    // The number of stored pairs in the view. With 1000 pairs and a width of 0.5, 500 columns use
    // the pairs and 501 go to the sample data.
    const int32_t e = static_cast<int32_t>(static_cast<float>(n) * width);
    if (e >= columns) {
        const int32_t first = std::min(static_cast<int32_t>(static_cast<float>(n) * start), n - 1);
        const float f = static_cast<float>(height) * (1.0f / 65536.0f);
        int32_t running = first;
        for (int32_t j = 0; j < columns; ++j) {
            // With 10 pairs from 0 and 4 columns, last is 0, 2, 5, 7, so the columns take pairs 0,
            // 1-2, 3-5 and 6-7. As e is at least columns, each column gets a new pair.
            const int32_t last = std::min(first + static_cast<int32_t>(static_cast<int64_t>(e) * j / columns), n - 1);
            int32_t lo = 32767, hi = -32768;
            for (; running <= last; ++running) {
                lo = std::min<int32_t>(lo, m_items[running].minimum);
                hi = std::max<int32_t>(hi, m_items[running].maximum);
            }
            const float mn = static_cast<float>(lo) * f;
            const float mx = static_cast<float>(hi) * f;
            // Below one pixel the extremes are rounded, so -0.6 still shows as -1; beyond that
            // they are truncated.
            out[j].minimum = static_cast<int16_t>(mn > -1.0f ? std::trunc(mn - 0.5f) : std::trunc(mn));
            out[j].maximum = static_cast<int16_t>(mx >= 1.0f ? std::trunc(mx) : std::trunc(mx + 0.5f));
        }
        return;
    }
    // More columns than stored pairs: from the sample data itself.
    const int32_t channels = m_sample->channels;
    const int64_t frames = m_samples / channels;
    if (frames < 1)
        return;
    // A start of 1 would point past the end, hence the last frame as limit.
    const int64_t s = std::min<int64_t>(static_cast<int64_t>(static_cast<double>(frames) * start), frames - 1);
    const double span = static_cast<double>(frames) * width;
    // Both forms map full scale to height / 2: from 1.0 for float data, from 32768 for 16-bit
    // data.
    const float scale = m_floatData ? m_displayGain * static_cast<float>(height) * 0.5f
                                    : m_displayGain * static_cast<float>(height) * (1.0f / 65536.0f);
    int64_t begin = s;
    for (int32_t i = 0; i < columns; ++i) {
        int64_t end = s + static_cast<int64_t>(span * i / columns);
        // The lower limit lets the first column, whose computed end is s, still read one frame.
        end = std::clamp<int64_t>(end, s + 1, frames);
        float lo, hi;
        if (m_floatData) {
            lo = 1.0f;
            hi = -1.0f;
            const auto* d = reinterpret_cast<const float*>(m_sample->data);
            for (int64_t k = begin * channels; k < end * channels; ++k) {
                lo = std::min(lo, d[k]);
                hi = std::max(hi, d[k]);
            }
        } else {
            lo = 32767.0f;
            hi = -32768.0f;
            const auto* d = reinterpret_cast<const int16_t*>(m_sample->data);
            for (int64_t k = begin * channels; k < end * channels; ++k) {
                lo = std::min(lo, static_cast<float>(d[k]));
                hi = std::max(hi, static_cast<float>(d[k]));
            }
        }
        out[i].minimum = scaledExtreme(lo * scale);
        out[i].maximum = scaledExtreme(hi * scale);
        // Steps back one frame so that neighbouring columns share it and the trace stays joined.
        // When several columns fall on one frame, each reads it again instead of getting an empty
        // range.
        begin = std::max<int64_t>(end - 1, 0);
    }
}

} // namespace Vesk::Z6
