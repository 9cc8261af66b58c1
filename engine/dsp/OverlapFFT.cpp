/*
 * Transforms complex data in place and streams audio through three staggered, windowed frames.
 * Each frame slot serves twice: process takes the resynthesised value out and puts the new input
 * in. When a frame's position reaches the end, the forward transform, processFrame and the inverse
 * all run within that one sample. reset must succeed first, since it supplies the buffers and the
 * stagger.
 */
#include "engine/dsp/OverlapFFT.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Vesk::Z6 {

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool isPowerOfTwo(int32_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// Indices count floats: data holds 2n of them, so i < n ends at the lower half of the bins. The
// loop starts at the first even index above minIndex, 2 for 0 or 1 and 4 for 2, so bin 0 turns
// only for a negative minIndex.
void applyPhaseOffsets(float* data, int32_t n, const float* table, float amount, int32_t minIndex)
{
    // Turning a bin by an angle is a rotation: the same as taking magnitude and phase,
    // adding the angle and going back, without the square root and the arc tangent.
    for (int32_t i = minIndex < 0 ? 0 : (minIndex + 2) & ~1; i < n; i += 2) {
        if (i <= minIndex)
            continue;
        const float angle = amount * table[i];
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        const float re = data[i];
        const float im = data[i + 1];
        data[i] = re * c - im * s;
        data[i + 1] = re * s + im * c;
    }
}

} // namespace

void complexFFT(float* data, int32_t n, bool inverse, const float* phaseTable, float phaseAmount, int32_t phaseMinIndex)
{
    if (!data || !isPowerOfTwo(n))
        return;
    if (inverse && phaseTable && phaseAmount > 0.0f)
        applyPhaseOffsets(data, n, phaseTable, phaseAmount, phaseMinIndex);

    // Bit-reversal permutation of the complex values.
    for (int32_t i = 0, j = 0; i < n; ++i) {
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
        // Adds one to j from its top bit downwards, which keeps j the bit reversal of i: for n = 8
        // it runs 0, 4, 2, 6, 1, 5, 3, 7.
        int32_t bit = n >> 1;
        while (bit >= 1 && (j & bit)) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }

    const double sign = inverse ? 1.0 : -1.0;
    for (int32_t span = 2; span <= n; span <<= 1) {
        const int32_t half = span >> 1;
        const double theta = sign * kTwoPi / span;
        const double wStepRe = std::cos(theta);
        const double wStepIm = std::sin(theta);
        // The twiddle factor advances by multiplication; double precision keeps the rounding error
        // small over the 1024 steps of a 2048-point transform's last stage.
        double wRe = 1.0, wIm = 0.0;
        for (int32_t m = 0; m < half; ++m) {
            const float fr = static_cast<float>(wRe);
            const float fi = static_cast<float>(wIm);
            for (int32_t i = m; i < n; i += span) {
                const int32_t j = i + half;
                const float tr = fr * data[2 * j] - fi * data[2 * j + 1];
                const float ti = fr * data[2 * j + 1] + fi * data[2 * j];
                data[2 * j] = data[2 * i] - tr;
                data[2 * j + 1] = data[2 * i + 1] - ti;
                data[2 * i] += tr;
                data[2 * i + 1] += ti;
            }
            const double next = wRe * wStepRe - wIm * wStepIm;
            wIm = wRe * wStepIm + wIm * wStepRe;
            wRe = next;
        }
    }
}

OverlapFFT::~OverlapFFT()
{
    delete[] m_window;
    for (float*& f : m_frames)
        delete[] f;
}

bool OverlapFFT::reset()
{
    const int32_t n = kFrameSize;
    if (m_frameSize != n) {
        delete[] m_window;
        m_window = new (std::nothrow) float[n];
        for (float*& f : m_frames) {
            delete[] f;
            f = new (std::nothrow) float[2 * n];
        }
        if (!m_window || !m_frames[0] || !m_frames[1] || !m_frames[2]) {
            // Size 0 keeps process idle and makes the next reset allocate again.
            m_frameSize = 0;
            return false;
        }
        // The window is applied on the way in and on the way out. Its square carries 0.5 / n, the
        // n cancels against the unscaled transform pair, and 0.5 (1 - cos)^2 averages 0.75, so
        // three frames add up to about 2.25.
        const double scale = 0.7071 / std::sqrt(static_cast<double>(n));
        for (int32_t i = 0; i < n; ++i)
            m_window[i] = static_cast<float>(scale * (1.0 - std::cos(kTwoPi * i / n)));
        m_frameSize = n;
    }
    for (int32_t f = 0; f < kOverlap; ++f) {
        std::memset(m_frames[f], 0, sizeof(float) * 2 * static_cast<size_t>(n));
        // Gives 0, 682 and 1365, so no two frames complete in the same sample.
        m_positions[f] = f * n / kOverlap;
    }
    return true;
}

void OverlapFFT::process(const float* input, float* left, float* right, int32_t count)
{
    const int32_t n = m_frameSize;
    if (n == 0 || !input || !left)
        return;
    for (int32_t s = 0; s < count; ++s) {
        const float x = input[s];
        float total = 0.0f;
        for (int32_t f = 0; f < kOverlap; ++f) {
            float* frame = m_frames[f];
            const int32_t j = m_positions[f];
            // Must be read before the slot is overwritten: it is the result of the previous pass,
            // n samples old. Any imaginary part that the phase offsets leave is dropped here.
            const float y = frame[2 * j];
            frame[2 * j] = x * m_window[j];
            frame[2 * j + 1] = 0.0f;
            int32_t next = j + 1;
            if (next == n) {
                complexFFT(frame, n, false);
                processFrame(frame, n);
                complexFFT(frame, n, true, phaseTable, phaseAmount, phaseMinIndex);
                next = 0;
            }
            m_positions[f] = next;
            total += m_window[j] * y;
        }
        left[s] = total;
        if (right)
            right[s] = total;
    }
}

} // namespace Vesk::Z6
