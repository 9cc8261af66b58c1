/*
 * Designs first- and second-order filter sections and runs them over a stereo pair. design() turns
 * the settings into coefficients and either installs them at once or posts them under a serial
 * number that is odd during the write. At the end of a block without a glide, process() takes a
 * new post, and the following blocks glide to it sample by sample. Both processing paths share the
 * four state values: 0 and 1 belong to the left channel, 2 and 3 to the right.
 */
#include "engine/core/dsp/FilterSection.h"

#include <cmath>

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
// Without this, process() hands its work to processScalar().
#define ZUNA_X86 1
#endif

namespace Vesk::Z6 {

namespace {

template <class T>
T clampTo(T x, T low, T high)
{
    if (!(x >= low)) // NaN falls to the lower bound
        return low;
    return x > high ? high : x;
}

// The design formulas, in double for processing and in single precision for displays.
// Answers false for a type without formulas (all coefficients then 0).
template <class T>
bool designSet(T f, T q, T gainDb, int32_t type, T& b0, T& b1, T& b2, T& a1, T& a2)
{
    const T halfPi = static_cast<T>(1.5707963705062866);
    const T pi = static_cast<T>(3.1415927410125732);
    const T one = 1, two = 2;
    // The feedback terms a1 and a2 are added, not subtracted: the denominator is 1 - a1 z^-1 - a2
    // z^-2. The zeros set here are what a type without formulas leaves behind.
    b0 = b1 = b2 = a1 = a2 = 0;
    switch (type) {
    case FilterType::OnePoleLowPass:
    case FilterType::OnePoleHighPass: {
        const T w = f * halfPi;
        // At f = 0.5 k is practically 0, which gives the low-pass 0.5, 0.5 and the high-pass 0.5,
        // -0.5.
        const T k = (std::cos(w) - std::sin(w)) / (std::cos(w) + std::sin(w));
        if (type == FilterType::OnePoleLowPass) {
            b0 = b1 = (one - k) / two;
        } else {
            b0 = (one + k) / two;
            b1 = -(one + k) / two;
        }
        a1 = k;
        return true;
    }
    case FilterType::LowPass:
    case FilterType::HighPass: {
        const T w = f * pi;
        const T s = std::sin(w), c = std::cos(w);
        // q is a damping: the smaller it is, the closer a2 comes to -1 and the sharper the
        // resonance. With f = 0.5 and q = 1, a2 is -1/3, a1 about 0, and the low-pass gets 1/3,
        // 2/3, 1/3.
        a2 = (s * q - two) / (s * q + two);
        a1 = c * (one - a2);
        if (type == FilterType::LowPass) {
            // A quarter of the denominator at zero frequency, so the low-pass passes a constant
            // signal at gain 1.
            const T g = (one - a1 - a2) / 4;
            b0 = g;
            b1 = two * g;
            b2 = g;
        } else {
            // The same for the high-pass, but with the denominator at the Nyquist frequency.
            const T g = (one + a1 - a2) / 4;
            b0 = g;
            b1 = -two * g;
            b2 = g;
        }
        return true;
    }
    case FilterType::Peak: {
        const T h = std::pow(static_cast<T>(10), gainDb * static_cast<T>(0.05));
        const T t = std::sin(f * halfPi) * q;
        // Boost and cut use different poles so that they mirror each other: a cut of 6 dB exactly
        // undoes a boost of 6 dB with the same f and q.
        const T k = h > one ? (t - one) / (t + one) : (t - h) / (t + h);
        const T c = std::cos(f * pi);
        const T m = (k + one) / two * (h - one);
        b0 = one + m;
        b1 = -(one - k) * c;
        b2 = -(m + k);
        a1 = (one - k) * c;
        a2 = k;
        return true;
    }
    case FilterType::LowShelf:
    case FilterType::HighShelf: {
        // The square root of the shelf's amplitude gain: 12 dB gives p of about 2 and a shelf gain
        // of p * p, about 4.
        const T p = std::pow(static_cast<T>(10), gainDb * static_cast<T>(0.025));
        const T w = f * pi;
        const T s = std::sin(w), c = std::cos(w);
        const T beta = std::sqrt(p) * q * s;
        if (type == FilterType::LowShelf) {
            const T n = one / ((p + one) + (p - one) * c + beta);
            b0 = p * ((p + one) - (p - one) * c + beta) * n;
            b1 = two * p * ((p - one) - (p + one) * c) * n;
            b2 = p * ((p + one) - (p - one) * c - beta) * n;
            a1 = two * ((p - one) + (p + one) * c) * n;
            a2 = -((p + one) + (p - one) * c - beta) * n;
        } else {
            const T n = one / ((p + one) - (p - one) * c + beta);
            b0 = p * ((p + one) + (p - one) * c + beta) * n;
            b1 = -two * p * ((p - one) + (p + one) * c) * n;
            b2 = p * ((p + one) + (p - one) * c - beta) * n;
            a1 = -two * ((p - one) - (p + one) * c) * n;
            a2 = -((p + one) - (p - one) * c - beta) * n;
        }
        return true;
    }
    default: return false;
    }
}

// One second-order step in double: the coefficients and the input are widened, the
// output narrowed back.
inline void stepScalar(const FilterCoefficients& c, double& s1, double& s2, float& sample)
{
    const double x = sample;
    const double y = static_cast<double>(c.b0) * x + s1;
    // s1 needs the old s2, so it is updated first.
    s1 = static_cast<double>(c.d1) * y + static_cast<double>(c.b1) * x + s2;
    s2 = static_cast<double>(c.d2) * y + static_cast<double>(c.b2) * x;
    sample = static_cast<float>(y);
}

// The target set by init() is below 0, so the ramp crosses 0 after a finite number of steps
// instead of creeping towards it. The clamp then gives exactly 0, which the callers test for, and
// further steps stay there.
inline float rampStep(float ramp, float target, float coefficient)
{
    ramp = ramp + (target - ramp) * coefficient;
    return ramp >= 0.0f ? ramp : 0.0f;
}

// A ramp of 1 gives the old set and 0 the target. Between two stable sets the glide stays stable,
// because the stable region of d1 and d2 is a triangle and a straight line between two of its
// points does not leave it.
inline void morphCoefficients(FilterCoefficients& current, const FilterCoefficients& target,
                              const FilterCoefficients& difference, float ramp)
{
    current.b0 = target.b0 + ramp * difference.b0;
    current.b1 = target.b1 + ramp * difference.b1;
    current.b2 = target.b2 + ramp * difference.b2;
    current.d1 = target.d1 + ramp * difference.d1;
    current.d2 = target.d2 + ramp * difference.d2;
}

#ifdef ZUNA_X86
// Runs both channels at once, with the same coefficients in both lanes. s1 and s2 hold the left
// state in lane 0 and the right state in lane 1.
struct PairStep {
    __m128d b0, b1, b2, d1, d2;
    explicit PairStep(const FilterCoefficients& c)
        : b0(_mm_set1_pd(c.b0)),
          b1(_mm_set1_pd(c.b1)),
          b2(_mm_set1_pd(c.b2)),
          d1(_mm_set1_pd(c.d1)),
          d2(_mm_set1_pd(c.d2))
    {
    }
    // Left in lane 0, right in lane 1; the same operations, in the same order, as stepScalar.
    inline void run(__m128d& s1, __m128d& s2, float* l, float* r) const
    {
        // Both inputs are read before either output is written.
        const __m128d x = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(l), _mm_load_ss(r)));
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
        s1 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d1, y), _mm_mul_pd(b1, x)), s2);
        s2 = _mm_add_pd(_mm_mul_pd(d2, y), _mm_mul_pd(b2, x));
        const __m128 out = _mm_cvtpd_ps(y);
        _mm_store_ss(l, out);
        // The shuffle brings lane 1 down to lane 0, the one _mm_store_ss writes.
        _mm_store_ss(r, _mm_shuffle_ps(out, out, 1));
    }
};
#endif

} // namespace

// Answers whether the section has an effect. When it has none, out still holds a usable unity set,
// since a glide to or from it runs the filter.
bool FilterSection::computeCoefficients(float normalisedFrequency, float damping, float gain, int32_t filterType,
                                        bool enable, FilterCoefficients& out)
{
    float g = clampTo(gain, -48.0f, 48.0f);
    // Gains within 0.1 dB of zero count as none, which switches peak and shelf types off below.
    if (g > -0.1f && g < 0.1f)
        g = 0.0f;
    const float f = clampTo(normalisedFrequency, 0.0001f, 0.999f);
    const float q = clampTo(damping, 0.0004f, 5.0f);
    double b0, b1, b2, a1, a2;
    // designSet() must stay the left operand: it fills the five values even when enable is false,
    // and they are used below.
    bool on = designSet<double>(f, q, g, filterType, b0, b1, b2, a1, a2) && enable;
    if (filterType >= FilterType::Peak && filterType <= FilterType::HighShelf && g == 0.0f)
        on = false;
    if (!on) {
        // Unity with the poles kept, so a glide between the two stays continuous.
        b0 = 1.0;
        // The numerator becomes equal to the denominator: a1 = 1.2 and a2 = -0.5 give b1 = -1.2
        // and b2 = 0.5, and the two cancel.
        b1 = -a1;
        b2 = -a2;
    }
    out.b0 = static_cast<float>(b0);
    out.b1 = static_cast<float>(b1);
    out.b2 = static_cast<float>(b2);
    out.d1 = static_cast<float>(a1);
    out.d2 = static_cast<float>(a2);
    return on;
}

// Resets the running state directly, without the serial protocol, so it must not overlap
// process(). A rate below 32000, or NaN, is taken as 32000.
void FilterSection::init(float rate)
{
    sampleRate = rate >= 32000.0f ? rate : 32000.0f;
    for (double& s : state)
        s = 0.0;
    current = target = difference = FilterCoefficients{};
    enabled = enabledAfterMorph = morphing = false;
    for (auto& p : posted)
        p.store(0.0f, std::memory_order_relaxed);
    postedEnabled.store(false, std::memory_order_relaxed);
    postedSerial.store(0, std::memory_order_relaxed);
    appliedSerial = 0;
    ramp = 0.0f;
    // Together with the target of -0.2 this takes the ramp from 1 to 0 in about 20 ms at the
    // chosen rate, some 880 samples at 44.1 kHz.
    rampCoefficient = 89.37601f / sampleRate;
    rampTarget = -0.2f;
    // With smooth off, design() installs the first set at once; later calls post theirs and glide.
    smooth = false;
    design(0.5f, 1.0f, 0.0f, FilterType::Flat, false);
    smooth = true;
}

// Calls must not overlap each other: two writers would make the serial even while both are still
// storing. The clamped settings are kept for magnitudeResponse(), and computeCoefficients()
// applies the same limits again to the raw arguments.
void FilterSection::design(float normalisedFrequency, float damping, float gain, int32_t filterType, bool enable)
{
    float g = clampTo(gain, -48.0f, 48.0f);
    if (g > -0.1f && g < 0.1f)
        g = 0.0f;
    frequency = clampTo(normalisedFrequency, 0.0001f, 0.999f);
    q = clampTo(damping, 0.0004f, 5.0f);
    gainDb = g;
    type = filterType;
    FilterCoefficients c;
    const bool on = computeCoefficients(normalisedFrequency, damping, gain, filterType, enable, c);
    if (smooth) {
        // Odd while being written. Each value is stored with release and read with acquire,
        // so a reader that sees any new value also sees the odd serial after it.
        postedSerial.fetch_add(1, std::memory_order_relaxed);
        posted[0].store(c.b0, std::memory_order_release);
        posted[1].store(c.b1, std::memory_order_release);
        posted[2].store(c.b2, std::memory_order_release);
        posted[3].store(c.d1, std::memory_order_release);
        posted[4].store(c.d2, std::memory_order_release);
        postedEnabled.store(on, std::memory_order_release);
        postedSerial.fetch_add(1, std::memory_order_release);
    } else {
        install(c, on);
        for (int k = 0; k < 4; ++k)
            state[k] = 0.0;
    }
}

// Makes the set current with no glide. The posted copy is brought into line, but the serial stays
// as it is, so process() sees nothing new to take.
void FilterSection::install(const FilterCoefficients& c, bool on)
{
    current = target = c;
    difference = FilterCoefficients{0, 0, 0, 0, 0};
    enabled = enabledAfterMorph = on;
    posted[0].store(c.b0, std::memory_order_relaxed);
    posted[1].store(c.b1, std::memory_order_relaxed);
    posted[2].store(c.b2, std::memory_order_relaxed);
    posted[3].store(c.d1, std::memory_order_relaxed);
    posted[4].store(c.d2, std::memory_order_relaxed);
    postedEnabled.store(on, std::memory_order_relaxed);
}

// last is the index of the final point, so both arrays need last + 1 entries. Frequencies are
// fractions of the Nyquist frequency. The curve comes from the stored settings, not from the
// coefficients in use, and so does not follow a glide.
bool FilterSection::magnitudeResponse(const float* frequencies, float* results, int32_t last) const
{
    // Up to 96 kHz the curve is drawn from the design at half the frequency: the
    // bilinear cramping near the Nyquist frequency stays out of the display.
    const float scale = sampleRate <= 96000.0f ? 0.5f : 1.0f;
    float b0, b1, b2, a1, a2;
    designSet<float>(frequency * scale, q.get(), gainDb.get(), type, b0, b1, b2, a1, a2);
    const float pi = 3.1415927410125732f;
    for (int32_t i = 0; i <= last; ++i) {
        const float w = frequencies[i] * scale * pi;
        const float c1 = std::cos(w), s1 = std::sin(w);
        const float c2 = std::cos(2.0f * w), s2 = std::sin(2.0f * w);
        // Real and imaginary parts of numerator and denominator on the unit circle at angle w; the
        // result is the ratio of their lengths.
        const float br = b0 + b1 * c1 + b2 * c2, bi = -(b1 * s1 + b2 * s2);
        const float ar = 1.0f - a1 * c1 - a2 * c2, ai = a1 * s1 + a2 * s2;
        const float denominator = std::sqrt(ar * ar + ai * ai);
        results[i] = denominator > 0.0f ? std::sqrt(br * br + bi * bi) / denominator : 0.0f;
    }
    return true;
}

// Takes a posted set and starts the glide to it. On an early return appliedSerial keeps its old
// value, so a later block tries again.
void FilterSection::takePost()
{
    const uint32_t serial = postedSerial.load(std::memory_order_acquire);
    if (serial & 1u)
        return; // being written: the next block takes it
    FilterCoefficients p;
    p.b0 = posted[0].load(std::memory_order_acquire);
    p.b1 = posted[1].load(std::memory_order_acquire);
    p.b2 = posted[2].load(std::memory_order_acquire);
    p.d1 = posted[3].load(std::memory_order_acquire);
    p.d2 = posted[4].load(std::memory_order_acquire);
    const bool on = postedEnabled.load(std::memory_order_acquire);
    // The acquire loads above cannot move below this read, so relaxed order is enough here.
    if (postedSerial.load(std::memory_order_relaxed) != serial)
        return; // rewritten while it was read: a mix of two sets could be unstable
    target = p;
    // Measured from the coefficients in use, so the glide starts without a jump: from b0 = 1.0 to
    // 0.6 the difference is 0.4, and at ramp 0.5 b0 is 0.8.
    difference.b0 = current.b0 - p.b0;
    difference.b1 = current.b1 - p.b1;
    difference.b2 = current.b2 - p.b2;
    difference.d1 = current.d1 - p.d1;
    difference.d2 = current.d2 - p.d2;
    appliedSerial = serial;
    // enabled itself changes when the glide ends; until then the morphing branch filters whatever
    // its value.
    enabledAfterMorph = on;
    morphing = true;
    ramp = 1.0f;
}

// Clears tiny leftovers once per block, so that a fading tail does not end in slow denormal
// arithmetic.
void FilterSection::flushStates()
{
    for (int k = 0; k < 4; ++k)
        if (std::fabs(state[k]) < 1e-15)
            state[k] = 0.0;
}

void FilterSection::processScalar(float* left, float* right, int32_t frames)
{
    // Without both channels there is nothing to filter; a glide and a posted set still move on.
    if (!left || !right)
        frames = 0;
    if (morphing) {
        for (int32_t i = 0; i < frames; ++i) {
            ramp = rampStep(ramp, rampTarget, rampCoefficient);
            morphCoefficients(current, target, difference, ramp);
            stepScalar(current, state[0], state[1], left[i]);
            stepScalar(current, state[2], state[3], right[i]);
        }
        // With no frames the ramp has not moved, so an unfinished glide stays unfinished.
        if (ramp == 0.0f) {
            current = target;
            enabled = enabledAfterMorph;
            morphing = false;
        }
    } else {
        if (enabled)
            for (int32_t i = 0; i < frames; ++i) {
                stepScalar(current, state[0], state[1], left[i]);
                stepScalar(current, state[2], state[3], right[i]);
            }
        // A post that arrives during a glide waits until the glide is over. If several arrive, the
        // last one written is taken.
        if (postedSerial.load(std::memory_order_acquire) != appliedSerial)
            takePost();
    }
    flushStates();
}

void FilterSection::process(float* left, float* right, int32_t frames)
{
#ifdef ZUNA_X86
    // The pair step would read a shared buffer into both lanes before writing, whereas the scalar
    // path runs the two steps one after the other. Null pointers and empty blocks must not reach
    // the vector loads, but a post can still be taken.
    if (left == right || !left || !right || frames <= 0) {
        processScalar(left, right, frames);
        return;
    }
    // _mm_set_pd takes the high lane first, so the left state lands in lane 0.
    __m128d s1 = _mm_set_pd(state[2], state[0]);
    __m128d s2 = _mm_set_pd(state[3], state[1]);
    if (morphing) {
        for (int32_t i = 0; i < frames; ++i) {
            ramp = rampStep(ramp, rampTarget, rampCoefficient);
            morphCoefficients(current, target, difference, ramp);
            // The coefficients change with every sample of a glide, so the lanes are refilled each
            // time; the steady branch below fills them once.
            PairStep(current).run(s1, s2, left + i, right + i);
        }
        if (ramp == 0.0f) {
            current = target;
            enabled = enabledAfterMorph;
            morphing = false;
        }
    } else {
        if (enabled) {
            const PairStep step(current);
            int32_t i = 0;
            // Four frames per round, the rest in the loop after it: 10 frames make two rounds and
            // two single steps.
            for (; i + 4 <= frames; i += 4) {
                step.run(s1, s2, left + i, right + i);
                step.run(s1, s2, left + i + 1, right + i + 1);
                step.run(s1, s2, left + i + 2, right + i + 2);
                step.run(s1, s2, left + i + 3, right + i + 3);
            }
            for (; i < frames; ++i)
                step.run(s1, s2, left + i, right + i);
        }
        if (postedSerial.load(std::memory_order_acquire) != appliedSerial)
            takePost();
    }
    // The states have to be back in memory before flushStates(), which works on the array.
    _mm_storel_pd(&state[0], s1);
    _mm_storeh_pd(&state[2], s1);
    _mm_storel_pd(&state[1], s2);
    _mm_storeh_pd(&state[3], s2);
    flushStates();
#else
    processScalar(left, right, frames);
#endif
}

} // namespace Vesk::Z6
