/*
 * Changes the rate of a stereo signal by a whole factor, down to a core rate and back up, with
 * recursive filters whose states carry over between calls. configure splits the factor into
 * halvings and an odd rest, designs an allpass half-band for each halving and a Chebyshev filter
 * for the rest, and picks plain or AVX kernels. down runs the odd filter first, then the
 * half-bands from the highest rate to the lowest; up goes the other way. The directions have
 * separate states but share the work buffers, so calls on one object must not overlap, and
 * configure comes before them.
 */
#include "organ/chain/CabinetResampler.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "platform/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace organ {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The elliptic modulus k and nome q of a half-band whose transition band has the given
// width (a fraction of the higher rate) around a quarter of the rate.
void halfbandNome(double transition, double& k, double& q)
{
    // A transition of 0.025 gives a tangent of 0.924, k = 0.854 and, at the end, q = 0.081. A
    // narrower transition brings k nearer to 1 and raises q.
    k = std::tan((1.0 - 2.0 * transition) * kPi / 4.0);
    k *= k;
    // k is already the squared tangent here, so 1 - k * k is the squared complementary modulus and
    // the fourth root is the square root of that modulus.
    const double root = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - root) / (1.0 + root);
    const double e4 = e * e * e * e;
    // The series e + 2 e^5 + 15 e^9 + 150 e^13, nested. At e = 0.081 the second term is already
    // down to about 7e-6.
    q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
}

// Coefficient `index` of an elliptic half-band of the given odd order: from the zeros of the
// elliptic function (theta-series in q), mapped to a first-order allpass coefficient.
double halfbandCoefficient(int32_t index, double k, double q, int32_t order)
{
    const double c = index + 1;
    double numerator = 0.0;
    for (int32_t i = 0, sign = 1;; ++i, sign = -sign) {
        // The exponents run 0, 2, 6, 12, 20, 30, so the sum is short: with q = 0.081 it ends at i
        // = 5. It needs q below 1 to end.
        const double weight = std::pow(q, static_cast<double>(i) * (i + 1));
        numerator += sign * weight * std::sin((2 * i + 1) * c * kPi / order);
        if (weight < 1e-30)
            break;
    }
    numerator *= std::pow(q, 0.25);
    // The theta quotient is 2 q^(1/4) S / (1 + 2 T). Both sides are halved here, so this sum
    // starts at 0.5 and the numerator has no factor 2.
    double denominator = 0.5;
    for (int32_t i = 1, sign = -1;; ++i, sign = -sign) {
        const double weight = std::pow(q, static_cast<double>(i) * i);
        denominator += sign * weight * std::cos(2.0 * i * c * kPi / order);
        if (weight < 1e-30)
            break;
    }
    const double w = numerator / denominator;
    const double w2 = w * w;
    // For w2 between 0 and k, x falls from 1 to 0 and the result rises from 0 to 1, which keeps
    // the allpass section stable.
    const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
    return (1.0 - x) / (1.0 + x);
}

} // namespace

// Gain at a frequency given as a fraction of the higher rate. At 0 both paths are 1 and so is the
// gain; at 0.5 z is -1 and the paths cancel. The split by i % 2 must match the way configure deals
// the coefficients to the lanes.
double halfbandMagnitude(const std::vector<double>& coefficients, double frequency)
{
    // Each path at the lower rate, where z is the square of the higher rate's.
    const std::complex<double> z = std::polar(1.0, 2.0 * kPi * frequency);
    const std::complex<double> z2 = z * z;
    std::complex<double> path[2] = {1.0, 1.0};
    for (size_t i = 0; i < coefficients.size(); ++i) {
        const double a = coefficients[i];
        path[i % 2] *= (a + 1.0 / z2) / (1.0 + a / z2);
    }
    return std::abs(0.5 * (path[0] + path[1] / z));
}

// Tries 1, 2, 3 and more coefficients and returns the first set whose stopband stays under the
// limit. If even 64 miss it, the set of 64 is returned.
std::vector<double> designHalfband(double transition, double attenuationDb)
{
    // At 0.5 the modulus k would be 0, and halfbandCoefficient divides by k.
    transition = std::clamp(transition, 1e-4, 0.49);
    double k = 0.0, q = 0.0;
    halfbandNome(transition, k, q);
    const double limit = std::pow(10.0, -attenuationDb / 20.0);
    // The transition lies evenly around 0.25, so a width of 0.025 puts the stop edge at 0.2625.
    const double stopEdge = 0.25 + 0.5 * transition;
    std::vector<double> coefficients;
    for (int32_t count = 1; count <= 64; ++count) {
        const int32_t order = 2 * count + 1;
        coefficients.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            coefficients[static_cast<size_t>(i)] = halfbandCoefficient(i, k, q, order);
        // The paths take the coefficients alternately by position, so the split relies on
        // ascending order.
        std::sort(coefficients.begin(), coefficients.end());
        // The stopband's ripple peaks, on a grid fine enough for the order.
        double worst = 0.0;
        constexpr int32_t kPoints = 4000;
        for (int32_t i = 0; i <= kPoints; ++i)
            worst = std::max(worst, halfbandMagnitude(coefficients, stopEdge + (0.5 - stopEdge) * i / kPoints));
        if (worst <= limit)
            break;
    }
    return coefficients;
}

// Lowpass with gain 1 at zero frequency, no passband ripple and equal ripple in the stopband. The
// order follows from the two edges and the two losses in dB; conjugate pole pairs become biquads
// and an odd order adds a first-order section, (order + 1) / 2 sections in all.
std::vector<Biquad> designChebyshev2(double passHz, double stopHz, double rate, double attenuationDb, double passDb)
{
    // Prewarped edges of the bilinear transform s = (1 - 1/z) / (1 + 1/z).
    const double pass = std::tan(kPi * std::clamp(passHz / rate, 1e-6, 0.4999));
    // The clamp keeps the edge below half the rate, where the tangent would run to infinity.
    const double stop = std::tan(kPi * std::clamp(stopHz / rate, 1e-6, 0.4999));
    // A loss of L dB means 1 / |H|^2 = 10^(L / 10). The order formula wants that less 1: a
    // passband loss of 0.01 dB gives 0.0023.
    const double stopFactor = std::pow(10.0, attenuationDb / 10.0) - 1.0;
    const double passFactor = std::pow(10.0, passDb / 10.0) - 1.0;
    // Edges that meet or cross would make acosh(ratio) zero or undefined. With this floor the
    // division stays finite and the clamp below limits the order to 64.
    const double ratio = std::max(stop / pass, 1.0 + 1e-9);
    const int32_t order = std::clamp(
        static_cast<int32_t>(std::ceil(std::acosh(std::sqrt(stopFactor / passFactor)) / std::acosh(ratio))), 1, 64);
    // Uses the rounded-up order, so the attenuation is met right at the stop edge and what
    // rounding gains goes to the passband.
    const double mu = std::asinh(std::sqrt(stopFactor)) / order;
    // The bilinear transform solved for z. A pole with a negative real part lands inside the unit
    // circle, and a zero on the imaginary axis lands on it.
    auto toZ = [](std::complex<double> s) { return (1.0 + s) / (1.0 - s); };

    std::vector<Biquad> sections;
    // One pole of each conjugate pair. Order 5 gives theta = 18 and 54 degrees; theta stays below
    // 90, so the division by its cosine is sound.
    for (int32_t i = 1; 2 * i <= order; ++i) {
        const double theta = kPi * (2 * i - 1) / (2.0 * order);
        // The Chebyshev type I pole, inverted and scaled to the stop edge; the zero on the
        // imaginary axis above the stop edge.
        const std::complex<double> typeOne(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
        const std::complex<double> pole = toZ(stop / typeOne);
        const std::complex<double> zero = toZ(std::complex<double>(0.0, stop / std::cos(theta)));
        Biquad b{1.0, -2.0 * zero.real(), 1.0, -2.0 * pole.real(), std::norm(pole)};
        // Scales the section to gain 1 at z = 1, so the whole cascade has gain 1 there too.
        const double gain = (1.0 + b.a1 + b.a2) / (b.b0 + b.b1 + b.b2);
        b.b0 *= gain;
        b.b1 *= gain;
        b.b2 *= gain;
        sections.push_back(b);
    }
    if (order % 2 == 1) {
        // The real pole; its zero lies at infinity, z = -1.
        const double pole = toZ(-stop / std::sinh(mu)).real();
        // At z = 1 this section gives 2 gain / (1 - pole) = 1.
        const double gain = (1.0 - pole) / 2.0;
        sections.push_back({gain, gain, 0.0, -pole, 0.0});
    }
    return sections;
}

// frequency and rate must be in the same unit. Multiplies the sections' responses, each evaluated
// as nested polynomials in 1/z.
double biquadsMagnitude(const std::vector<Biquad>& sections, double frequency, double rate)
{
    const std::complex<double> w = std::polar(1.0, -2.0 * kPi * frequency / rate); // 1/z
    std::complex<double> h = 1.0;
    for (const Biquad& b : sections)
        h *= (b.b0 + w * (b.b1 + w * b.b2)) / (1.0 + w * (b.a1 + w * b.a2));
    return std::abs(h);
}

// ---------------------------------------------------------------------------------------
// Half-band lanes

namespace {

using Lanes = CabinetResampler::Lanes;
// Lanes 0 and 1 are left and right of path 1, lanes 2 and 3 left and right of path 0. Coefficients
// hold one row of lanes per section in this order, and the states hold one row more.
constexpr int32_t kLanes = CabinetResampler::kLanes;

// One step of every lane: section by section y = a (x - previous output) + previous input,
// where a section's previous output is the next one's previous input; the last entry holds
// the chain's previous output. A lane without the extra section ends one section early.
inline void stepLanes(const double* c, double* state, int32_t common, bool extra, double* x)
{
    for (int32_t lane = 0; lane < kLanes; ++lane) {
        const int32_t sections = common + (extra && lane >= 2 ? 1 : 0);
        double v = x[lane];
        for (int32_t i = 0; i < sections; ++i) {
            // Row i + 1 still holds this section's previous output, because it is overwritten only
            // in the next round. Row i has to be read before v replaces it.
            const double y = c[kLanes * i + lane] * (v - state[kLanes * (i + 1) + lane]) + state[kLanes * i + lane];
            state[kLanes * i + lane] = v;
            v = y;
        }
        // With an extra section this is row common for lanes 0 and 1, but row common + 1 for lanes
        // 2 and 3.
        state[kLanes * sections + lane] = v;
        x[lane] = v;
    }
}

// Each step takes two whole frames, the first into path 1 and the second into path 0. A pair split
// between two calls is left to Halfband::down.
template <int32_t Common, bool Extra>
void downLanesPlain(const double* c, double* state, const double* in, int32_t steps, double* out)
{
    for (int32_t p = 0; p < steps; ++p) {
        double x[kLanes] = {in[4 * p], in[4 * p + 1], in[4 * p + 2], in[4 * p + 3]};
        stepLanes(c, state, Common, Extra, x);
        out[2 * p] = 0.5 * (x[2] + x[0]);
        out[2 * p + 1] = 0.5 * (x[3] + x[1]);
    }
}

// Both paths get the same frame. There is no factor 0.5 as on the way down: the doubling of level
// that makes up for the doubled rate cancels it. out gets twice as many frames as in and must not
// overlap it.
template <int32_t Common, bool Extra>
void upLanesPlain(const double* c, double* state, const double* in, int32_t steps, double* out)
{
    for (int32_t p = 0; p < steps; ++p) {
        double x[kLanes] = {in[2 * p], in[2 * p + 1], in[2 * p], in[2 * p + 1]};
        stepLanes(c, state, Common, Extra, x);
        // Path 0 gives the first sample of the pair, path 1 the second.
        out[4 * p] = x[2];
        out[4 * p + 1] = x[3];
        out[4 * p + 2] = x[0];
        out[4 * p + 3] = x[1];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The lanes in one register, coefficients and states in registers for the whole block.
template <int32_t Common, bool Extra>
struct AvxLanes {
    static constexpr int32_t kSections = Common + (Extra ? 1 : 0);
    __m256d a[kSections];
    // As in the state array, s[i] is section i's last input and s[i + 1] its last output.
    __m256d s[kSections + 1];

    __attribute__((target("avx"), always_inline)) inline void load(const double* c, const double* state)
    {
        for (int32_t i = 0; i < kSections; ++i)
            a[i] = _mm256_loadu_pd(c + kLanes * i);
        for (int32_t i = 0; i <= kSections; ++i)
            s[i] = _mm256_loadu_pd(state + kLanes * i);
    }
    // Has to follow the last step of a block: until then the caller's state is the one from before
    // the block.
    __attribute__((target("avx"), always_inline)) inline void store(double* state) const
    {
        for (int32_t i = 0; i <= kSections; ++i)
            _mm256_storeu_pd(state + kLanes * i, s[i]);
    }
    __attribute__((target("avx"), always_inline)) inline __m256d step(__m256d x)
    {
        for (int32_t i = 0; i < Common; ++i) {
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(a[i], _mm256_sub_pd(x, s[i + 1])), s[i]);
            s[i] = x;
            x = y;
        }
        if (Extra) {
            // Path 0's last section: lanes 2 and 3 take it, lanes 0 and 1 keep path 1's end.
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(a[Common], _mm256_sub_pd(x, s[Common + 1])), s[Common]);
            s[Common] = x;
            // Lanes 0 and 1 of this row are filler: the blend below drops their y, and stepLanes
            // and laneStep do not read the row for them.
            s[kSections] = y;
            return _mm256_blend_pd(x, y, 0xC);
        }
        s[Common] = x;
        return x;
    }
};

template <int32_t Common, bool Extra>
__attribute__((target("avx"))) void downLanesAvx(const double* c, double* state, const double* in, int32_t steps,
                                                 double* out)
{
    AvxLanes<Common, Extra> lanes;
    lanes.load(c, state);
    const __m128d half = _mm_set1_pd(0.5);
    for (int32_t p = 0; p < steps; ++p) {
        const __m256d x = lanes.step(_mm256_loadu_pd(in + 4 * p));
        const __m128d path1 = _mm256_castpd256_pd128(x);
        const __m128d path0 = _mm256_extractf128_pd(x, 1);
        _mm_storeu_pd(out + 2 * p, _mm_mul_pd(half, _mm_add_pd(path0, path1)));
    }
    lanes.store(state);
}

template <int32_t Common, bool Extra>
__attribute__((target("avx"))) void upLanesAvx(const double* c, double* state, const double* in, int32_t steps,
                                               double* out)
{
    AvxLanes<Common, Extra> lanes;
    lanes.load(c, state);
    for (int32_t p = 0; p < steps; ++p) {
        const __m256d x = lanes.step(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(in + 2 * p)));
        // Swaps the two halves, since path 0 sits in the upper lanes but gives the earlier frame.
        _mm256_storeu_pd(out + 4 * p, _mm256_permute2f128_pd(x, x, 1));
    }
    lanes.store(state);
}
#endif

// The kernels by path lengths, for up to six common sections (the designs need four at most);
// any other length runs stepLanes with its lengths counted at run time.
constexpr int32_t kMostCommon = 6;

// Counts down at compile time until Common equals common. If it reaches 0, nothing is assigned and
// the null pointers set by configure stay, which sends the half-band to stepLanes. That happens
// for a single coefficient (common 0) and for more than six common sections.
template <int32_t Common>
void pick(int32_t common, bool extra, bool avx, Lanes* down, Lanes* up)
{
    if constexpr (Common > 0) {
        if (common != Common)
            return pick<Common - 1>(common, extra, avx, down, up);
#if defined(__x86_64__) || defined(__i386__)
        if (avx) {
            *down = extra ? downLanesAvx<Common, true> : downLanesAvx<Common, false>;
            *up = extra ? upLanesAvx<Common, true> : upLanesAvx<Common, false>;
            return;
        }
#endif
        *down = extra ? downLanesPlain<Common, true> : downLanesPlain<Common, false>;
        *up = extra ? upLanesPlain<Common, true> : upLanesPlain<Common, false>;
    }
}

// Two channels, each sample plus offset, as interleaved pairs of doubles; and back.
void toPairs(const float* left, const float* right, int32_t n, float offset, double* pairs)
{
    for (int32_t k = 0; k < n; ++k) {
        pairs[2 * k] = left[k] + offset;
        pairs[2 * k + 1] = right[k] + offset;
    }
}

// At the base rate: each sample plus offset.
void passThrough(const float* left, const float* right, int32_t n, float offset, float* outLeft, float* outRight)
{
    for (int32_t k = 0; k < n; ++k) {
        outLeft[k] = left[k] + offset;
        outRight[k] = right[k] + offset;
    }
}

// The stages work in double, so the signal is rounded to float once, here.
void fromPairs(const double* pairs, int32_t n, float* left, float* right)
{
    for (int32_t k = 0; k < n; ++k) {
        left[k] = static_cast<float>(pairs[2 * k]);
        right[k] = static_cast<float>(pairs[2 * k + 1]);
    }
}

} // namespace

// Runs one lane through its chain with the same arithmetic and state rows as stepLanes. Lanes do
// not affect each other, so half a pair can be stepped now and the other half in the next call,
// with the same result as one whole step.
double CabinetResampler::Halfband::laneStep(double* state, int32_t lane, double x) const
{
    const int32_t n = common + (extra && lane >= 2 ? 1 : 0);
    const double* c = coefficients.data();
    for (int32_t i = 0; i < n; ++i) {
        const double y = c[kLanes * i + lane] * (x - state[kLanes * (i + 1) + lane]) + state[kLanes * i + lane];
        state[kLanes * i + lane] = x;
        x = y;
    }
    state[kLanes * n + lane] = x;
    return x;
}

// Halves m frames into out and returns how many came out. An odd frame's path 1 result waits in
// first, with pending set. With one pending and m = 4, the first frame completes a pair, the next
// two make another, the last waits: 2 are returned.
int32_t CabinetResampler::Halfband::down(const double* in, int32_t m, double* out)
{
    // The first sample of a pair goes through path 1, the second through path 0, and their
    // mean is the lower rate's sample.
    double* state = downState.data();
    int32_t j = 0, produced = 0;
    if (pending && m > 0) {
        const double l = laneStep(state, 2, in[0]);
        const double r = laneStep(state, 3, in[1]);
        out[0] = 0.5 * (l + first[0]);
        out[1] = 0.5 * (r + first[1]);
        pending = false;
        j = produced = 1;
    }
    const int32_t pairs = (m - j) / 2;
    if (pairs > 0) {
        if (downLanes) {
            downLanes(coefficients.data(), state, in + 2 * j, pairs, out + 2 * produced);
        } else {
            for (int32_t p = 0; p < pairs; ++p) {
                const double* x = in + 2 * (j + 2 * p);
                double lanes[kLanes] = {x[0], x[1], x[2], x[3]};
                stepLanes(coefficients.data(), state, common, extra, lanes);
                out[2 * (produced + p)] = 0.5 * (lanes[2] + lanes[0]);
                out[2 * (produced + p) + 1] = 0.5 * (lanes[3] + lanes[1]);
            }
        }
        produced += pairs;
        j += 2 * pairs;
    }
    if (j < m) {
        first[0] = laneStep(state, 0, in[2 * j]);
        first[1] = laneStep(state, 1, in[2 * j + 1]);
        pending = true;
    }
    return produced;
}

// Turns m frames into 2 m with nothing left over, so unlike down it needs no pending half.
void CabinetResampler::Halfband::up(const double* in, int32_t m, double* out)
{
    double* state = upState.data();
    if (upLanes) {
        upLanes(coefficients.data(), state, in, m, out);
        return;
    }
    for (int32_t p = 0; p < m; ++p) {
        double lanes[kLanes] = {in[2 * p], in[2 * p + 1], in[2 * p], in[2 * p + 1]};
        stepLanes(coefficients.data(), state, common, extra, lanes);
        out[4 * p] = lanes[2];
        out[4 * p + 1] = lanes[3];
        out[4 * p + 2] = lanes[0];
        out[4 * p + 3] = lanes[1];
    }
}

// Transposed direct form II, section by section, both channels side by side.
inline void CabinetResampler::Odd::run(std::vector<double>& state, double* pair) const
{
    // Four doubles per section: the first delay for left and right, then the second delay for left
    // and right. The state is passed in because down and up share the sections but not their
    // history.
    double* s = state.data();
#if defined(__SSE2__)
    __m128d x = _mm_loadu_pd(pair);
    for (const Biquad& b : sections) {
        const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(b.b0), x), _mm_loadu_pd(s));
        // Reads the second delay before the next statement replaces it.
        _mm_storeu_pd(s, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(b.b1), x), _mm_mul_pd(_mm_set1_pd(b.a1), y)),
                                    _mm_loadu_pd(s + 2)));
        _mm_storeu_pd(s + 2, _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(b.b2), x), _mm_mul_pd(_mm_set1_pd(b.a2), y)));
        x = y;
        s += 4;
    }
    _mm_storeu_pd(pair, x);
#else
    for (const Biquad& b : sections) {
        for (int32_t c = 0; c < 2; ++c) {
            const double x = pair[c];
            const double y = b.b0 * x + s[c];
            s[c] = b.b1 * x - b.a1 * y + s[2 + c];
            s[2 + c] = b.b2 * x - b.a2 * y;
            pair[c] = y;
        }
        s += 4;
    }
#endif
}

// Designs the stages, sizes the buffers and clears all history. A factor of 12 becomes two
// halvings and an odd rest of 3; a factor below 1 counts as 1. It allocates, unlike reset.
void CabinetResampler::configure(int32_t factor, double baseRate, bool withoutAvx)
{
    m_factor = std::max(factor, 1);
    // The cap leaves at least 5 % of the base rate between the passband and its image, so the
    // first half-band's transition is never under 0.025 of its higher rate.
    const double passband = std::min(kPassband, 0.475 * baseRate);
    int32_t odd = m_factor;
    int32_t halvings = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++halvings;
    }
    const bool avx = !withoutAvx && platform::cpuHasAvx();
    m_halfbands.assign(static_cast<size_t>(halvings), Halfband{});
    double low = baseRate;
    for (Halfband& h : m_halfbands) {
        // Passes up to the passband and holds from low - passband, where the images of the
        // passband begin (and whatever folds onto it).
        const double high = 2.0 * low;
        const std::vector<double> c = designHalfband((low - 2.0 * passband) / high, kHalfbandAttenuation);
        // Path 0 takes the even-numbered coefficients, path 1 the odd-numbered ones.
        h.common = static_cast<int32_t>(c.size() / 2);
        h.extra = c.size() % 2 == 1;
        h.coefficients.assign(static_cast<size_t>(kLanes * h.sections()), 0.0);
        for (int32_t i = 0; i < h.sections(); ++i) {
            const size_t even = 2 * static_cast<size_t>(i);
            // With an odd count path 1 has one coefficient fewer, and its last row keeps the 0
            // from assign. Five coefficients give path 0 numbers 0, 2, 4 and path 1 numbers 1, 3.
            if (even + 1 < c.size())
                h.coefficients[kLanes * i] = h.coefficients[kLanes * i + 1] = c[even + 1];
            h.coefficients[kLanes * i + 2] = h.coefficients[kLanes * i + 3] = c[even];
        }
        h.downState.assign(static_cast<size_t>(kLanes * (h.sections() + 1)), 0.0);
        h.upState = h.downState;
        h.downLanes = h.upLanes = nullptr;
        pick<kMostCommon>(h.common, h.extra, avx, &h.downLanes, &h.upLanes);
        low = high;
    }
    m_odd = Odd{};
    if (odd > 1) {
        m_odd.factor = odd;
        // low has been doubled once per halving by now, so low * odd is the full stream rate.
        m_odd.sections = designChebyshev2(passband, low - passband, low * odd, kOddAttenuation, 0.01);
    }
    m_odd.downState.assign(4 * m_odd.sections.size(), 0.0);
    m_odd.upState.assign(4 * m_odd.sections.size(), 0.0);
    // Room for max(kPass, m_factor) stereo frames, the most that a pass of down or up holds at the
    // stream rate.
    for (std::vector<double>& buffer : m_buffers)
        buffer.assign(2 * static_cast<size_t>(std::max(kPass, m_factor)), 0.0);
    reset();
}

// Clears the history and keeps the design. m_phase, m_odd.count and the pending flags all tell the
// place within the current group, so they must go back together, or first in down would no longer
// match the samples produced.
void CabinetResampler::reset()
{
    for (Halfband& h : m_halfbands) {
        std::fill(h.downState.begin(), h.downState.end(), 0.0);
        std::fill(h.upState.begin(), h.upState.end(), 0.0);
        h.pending = false;
        h.first[0] = h.first[1] = 0.0;
    }
    std::fill(m_odd.downState.begin(), m_odd.downState.end(), 0.0);
    std::fill(m_odd.upState.begin(), m_odd.upState.end(), 0.0);
    m_odd.count = 0;
    m_phase = 0;
}

// Returns the number of core samples written; first gets the index of the stream sample that
// completes the first of them, or count if there is none. With factor 4, m_phase 1 and count 6,
// first is 2, one sample is returned and m_phase becomes 3.
int32_t CabinetResampler::down(const float* left, const float* right, int32_t count, float offset, float* coreLeft,
                               float* coreRight, int32_t* first)
{
    *first = count;
    if (m_factor <= 1 || m_buffers[0].empty()) {
        passThrough(left, right, count, offset, coreLeft, coreRight);
        *first = count > 0 ? 0 : count;
        return std::max(count, 0);
    }
    // The core sample completes on the last stream sample of each group.
    if (count > m_factor - 1 - m_phase)
        *first = m_factor - 1 - m_phase;
    m_phase = static_cast<int32_t>((m_phase + static_cast<int64_t>(std::max(count, 0))) % m_factor);

    int32_t produced = 0;
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(count - done, kPass);
        double* x = m_buffers[0].data();
        double* y = m_buffers[1].data();
        toPairs(left + done, right + done, n, offset, x);
        int32_t m = n;
        if (m_odd.factor > 1) {
            int32_t kept = 0;
            for (int32_t k = 0; k < m; ++k) {
                double pair[2] = {x[2 * k], x[2 * k + 1]};
                // Samples that are then dropped must run through as well, because the recursive
                // filter's state depends on each input.
                m_odd.run(m_odd.downState, pair);
                if (++m_odd.count < m_odd.factor)
                    continue;
                m_odd.count = 0;
                // Compacts in place: kept never passes k, so no unread sample is overwritten.
                x[2 * kept] = pair[0];
                x[2 * kept + 1] = pair[1];
                ++kept;
            }
            m = kept;
        }
        // From the top down.
        for (size_t s = m_halfbands.size(); s-- > 0;) {
            m = m_halfbands[s].down(x, m, y);
            // Swaps only the local pointers, so x is the latest result for the next stage and for
            // fromPairs.
            std::swap(x, y);
        }
        fromPairs(x, m, coreLeft + produced, coreRight + produced);
        produced += m;
        done += n;
    }
    return produced;
}

// Writes count * m_factor samples to each output. With factor 6, one core sample becomes 2 in the
// half-band and 6 after the odd filter.
void CabinetResampler::up(const float* left, const float* right, int32_t count, float offset, float* outLeft,
                          float* outRight)
{
    if (m_factor <= 1 || m_buffers[0].empty()) {
        passThrough(left, right, count, offset, outLeft, outRight);
        return;
    }
    // Passes of at most kPass stream samples (one core sample's group at the least).
    const int32_t pass = std::max(kPass / m_factor, 1);
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(count - done, pass);
        double* x = m_buffers[0].data();
        double* y = m_buffers[1].data();
        toPairs(left + done, right + done, n, offset, x);
        int32_t m = n;
        // From the core up.
        for (Halfband& h : m_halfbands) {
            h.up(x, m, y);
            std::swap(x, y);
            m *= 2;
        }
        if (m_odd.factor > 1) {
            // Each sample and factor - 1 zeros, at factor times the level.
            const int32_t q = m_odd.factor;
            for (int32_t i = 0; i < m; ++i) {
                for (int32_t j = 0; j < q; ++j) {
                    double* pair = y + 2 * (i * q + j);
                    // The zeros cut the mean level to 1 / q and the filter has gain 1 at zero
                    // frequency, so the factor q restores the level.
                    pair[0] = j == 0 ? x[2 * i] * q : 0.0;
                    pair[1] = j == 0 ? x[2 * i + 1] * q : 0.0;
                    m_odd.run(m_odd.upState, pair);
                }
            }
            std::swap(x, y);
            m *= q;
        }
        // Widened before the multiplication, so a long block cannot overflow 32 bits.
        fromPairs(x, m, outLeft + static_cast<ptrdiff_t>(done) * m_factor,
                  outRight + static_cast<ptrdiff_t>(done) * m_factor);
        done += n;
    }
}

// One stream sample at a time: true once per m_factor calls. On false the outputs are left
// unwritten.
bool CabinetResampler::down(float left, float right, float& outLeft, float& outRight)
{
    int32_t first = 0;
    return down(&left, &right, 1, 0.0f, &outLeft, &outRight, &first) == 1;
}

// One core sample; each output needs room for m_factor samples.
void CabinetResampler::up(float left, float right, float* outLeft, float* outRight)
{
    up(&left, &right, 1, 0.0f, outLeft, outRight);
}

} // namespace organ
