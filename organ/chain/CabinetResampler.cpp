#include "organ/chain/CabinetResampler.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace organ {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The elliptic modulus k and nome q of a half-band whose transition band has the given
// width (a fraction of the higher rate) around a quarter of the rate.
void halfbandNome(double transition, double& k, double& q)
{
    k = std::tan((1.0 - 2.0 * transition) * kPi / 4.0);
    k *= k;
    const double root = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - root) / (1.0 + root);
    const double e4 = e * e * e * e;
    q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
}

// Coefficient `index` of an elliptic half-band of the given odd order: from the zeros of the
// elliptic function (theta-series in q), mapped to a first-order allpass coefficient.
double halfbandCoefficient(int32_t index, double k, double q, int32_t order)
{
    const double c = index + 1;
    double numerator = 0.0;
    for (int32_t i = 0, sign = 1;; ++i, sign = -sign) {
        const double weight = std::pow(q, static_cast<double>(i) * (i + 1));
        numerator += sign * weight * std::sin((2 * i + 1) * c * kPi / order);
        if (weight < 1e-30)
            break;
    }
    numerator *= std::pow(q, 0.25);
    double denominator = 0.5;
    for (int32_t i = 1, sign = -1;; ++i, sign = -sign) {
        const double weight = std::pow(q, static_cast<double>(i) * i);
        denominator += sign * weight * std::cos(2.0 * i * c * kPi / order);
        if (weight < 1e-30)
            break;
    }
    const double w = numerator / denominator;
    const double w2 = w * w;
    const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
    return (1.0 - x) / (1.0 + x);
}

} // namespace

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

std::vector<double> designHalfband(double transition, double attenuationDb)
{
    transition = std::clamp(transition, 1e-4, 0.49);
    double k = 0.0, q = 0.0;
    halfbandNome(transition, k, q);
    const double limit = std::pow(10.0, -attenuationDb / 20.0);
    const double stopEdge = 0.25 + 0.5 * transition;
    std::vector<double> coefficients;
    for (int32_t count = 1; count <= 64; ++count) {
        const int32_t order = 2 * count + 1;
        coefficients.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            coefficients[static_cast<size_t>(i)] = halfbandCoefficient(i, k, q, order);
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

std::vector<Biquad> designChebyshev2(double passHz, double stopHz, double rate, double attenuationDb, double passDb)
{
    // Prewarped edges of the bilinear transform s = (1 - 1/z) / (1 + 1/z).
    const double pass = std::tan(kPi * std::clamp(passHz / rate, 1e-6, 0.4999));
    const double stop = std::tan(kPi * std::clamp(stopHz / rate, 1e-6, 0.4999));
    const double stopFactor = std::pow(10.0, attenuationDb / 10.0) - 1.0;
    const double passFactor = std::pow(10.0, passDb / 10.0) - 1.0;
    const double ratio = std::max(stop / pass, 1.0 + 1e-9);
    const int32_t order = std::clamp(
        static_cast<int32_t>(std::ceil(std::acosh(std::sqrt(stopFactor / passFactor)) / std::acosh(ratio))), 1, 64);
    const double mu = std::asinh(std::sqrt(stopFactor)) / order;
    auto toZ = [](std::complex<double> s) { return (1.0 + s) / (1.0 - s); };

    std::vector<Biquad> sections;
    for (int32_t i = 1; 2 * i <= order; ++i) {
        const double theta = kPi * (2 * i - 1) / (2.0 * order);
        // The Chebyshev type I pole, inverted and scaled to the stop edge; the zero on the
        // imaginary axis above the stop edge.
        const std::complex<double> typeOne(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
        const std::complex<double> pole = toZ(stop / typeOne);
        const std::complex<double> zero = toZ(std::complex<double>(0.0, stop / std::cos(theta)));
        Biquad b{1.0, -2.0 * zero.real(), 1.0, -2.0 * pole.real(), std::norm(pole)};
        const double gain = (1.0 + b.a1 + b.a2) / (b.b0 + b.b1 + b.b2);
        b.b0 *= gain;
        b.b1 *= gain;
        b.b2 *= gain;
        sections.push_back(b);
    }
    if (order % 2 == 1) {
        // The real pole; its zero lies at infinity, z = -1.
        const double pole = toZ(-stop / std::sinh(mu)).real();
        const double gain = (1.0 - pole) / 2.0;
        sections.push_back({gain, gain, 0.0, -pole, 0.0});
    }
    return sections;
}

double biquadsMagnitude(const std::vector<Biquad>& sections, double frequency, double rate)
{
    const std::complex<double> w = std::polar(1.0, -2.0 * kPi * frequency / rate); // 1/z
    std::complex<double> h = 1.0;
    for (const Biquad& b : sections)
        h *= (b.b0 + w * (b.b1 + w * b.b2)) / (1.0 + w * (b.a1 + w * b.a2));
    return std::abs(h);
}

// ---------------------------------------------------------------------------------------

// y = a (x - previous output) + previous input, section by section.
inline void CabinetResampler::Chain::run(double* pair)
{
    double* s = state.data();
    const size_t n = coefficients.size();
#if defined(__SSE2__)
    __m128d x = _mm_loadu_pd(pair);
    for (size_t i = 0; i < n; ++i) {
        const __m128d y = _mm_add_pd(
            _mm_mul_pd(_mm_set1_pd(coefficients[i]), _mm_sub_pd(x, _mm_loadu_pd(s + 2 * i + 2))),
            _mm_loadu_pd(s + 2 * i));
        _mm_storeu_pd(s + 2 * i, x);
        x = y;
    }
    _mm_storeu_pd(s + 2 * n, x);
    _mm_storeu_pd(pair, x);
#else
    for (int32_t c = 0; c < 2; ++c) {
        double x = pair[c];
        for (size_t i = 0; i < n; ++i) {
            const double y = coefficients[i] * (x - s[2 * i + 2 + c]) + s[2 * i + c];
            s[2 * i + c] = x;
            x = y;
        }
        s[2 * n + c] = x;
        pair[c] = x;
    }
#endif
}

// Transposed direct form II, section by section.
inline void CabinetResampler::Odd::run(std::vector<double>& state, double* pair) const
{
    double* s = state.data();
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
}

void CabinetResampler::configure(int32_t factor, double baseRate)
{
    m_factor = std::max(factor, 1);
    const double passband = std::min(kPassband, 0.475 * baseRate);
    int32_t odd = m_factor;
    int32_t halvings = 0;
    while (odd % 2 == 0) {
        odd /= 2;
        ++halvings;
    }
    m_halfbands.assign(static_cast<size_t>(halvings), Halfband{});
    double low = baseRate;
    for (Halfband& h : m_halfbands) {
        // Passes up to the passband and holds from low - passband, where the images of the
        // passband begin (and whatever folds onto it).
        const double high = 2.0 * low;
        const std::vector<double> c = designHalfband((low - 2.0 * passband) / high, kHalfbandAttenuation);
        for (int32_t p = 0; p < 2; ++p) {
            std::vector<double> path;
            for (size_t i = static_cast<size_t>(p); i < c.size(); i += 2)
                path.push_back(c[i]);
            for (Chain* chain : {&h.downPath[p], &h.upPath[p]}) {
                chain->coefficients = path;
                chain->state.assign(2 * (path.size() + 1), 0.0);
            }
        }
        low = high;
    }
    m_odd = Odd{};
    if (odd > 1) {
        m_odd.factor = odd;
        m_odd.sections = designChebyshev2(passband, low - passband, low * odd, kOddAttenuation, 0.01);
    }
    m_odd.downState.assign(4 * m_odd.sections.size(), 0.0);
    m_odd.upState.assign(4 * m_odd.sections.size(), 0.0);
    for (std::vector<double>& buffer : m_scratch)
        buffer.assign(2 * static_cast<size_t>(m_factor), 0.0);
    reset();
}

void CabinetResampler::reset()
{
    for (Halfband& h : m_halfbands) {
        for (Chain* c : {&h.downPath[0], &h.downPath[1], &h.upPath[0], &h.upPath[1]})
            std::fill(c->state.begin(), c->state.end(), 0.0);
        h.pending = false;
        h.first[0] = h.first[1] = 0.0;
    }
    std::fill(m_odd.downState.begin(), m_odd.downState.end(), 0.0);
    std::fill(m_odd.upState.begin(), m_odd.upState.end(), 0.0);
    m_odd.count = 0;
}

bool CabinetResampler::down(float left, float right, float& outLeft, float& outRight)
{
    double x[2] = {left, right};
    if (m_odd.factor > 1) {
        m_odd.run(m_odd.downState, x);
        if (++m_odd.count < m_odd.factor)
            return false;
        m_odd.count = 0;
    }
    // From the top down: the first sample of a pair goes through path 1, the second through
    // path 0, and their mean is the lower rate's sample.
    for (size_t s = m_halfbands.size(); s-- > 0;) {
        Halfband& h = m_halfbands[s];
        if (!h.pending) {
            h.downPath[1].run(x);
            h.first[0] = x[0];
            h.first[1] = x[1];
            h.pending = true;
            return false;
        }
        h.pending = false;
        h.downPath[0].run(x);
        x[0] = 0.5 * (x[0] + h.first[0]);
        x[1] = 0.5 * (x[1] + h.first[1]);
    }
    outLeft = static_cast<float>(x[0]);
    outRight = static_cast<float>(x[1]);
    return true;
}

void CabinetResampler::up(float left, float right, float* outLeft, float* outRight)
{
    double* current = m_scratch[0].data();
    double* next = m_scratch[1].data();
    current[0] = left;
    current[1] = right;
    int32_t n = 1;
    // From the core up: path 0 gives the first sample of each pair, path 1 the second.
    for (Halfband& h : m_halfbands) {
        for (int32_t i = 0; i < n; ++i) {
            double* pair = next + 4 * i;
            pair[0] = pair[2] = current[2 * i];
            pair[1] = pair[3] = current[2 * i + 1];
            h.upPath[0].run(pair);
            h.upPath[1].run(pair + 2);
        }
        std::swap(current, next);
        n *= 2;
    }
    if (m_odd.factor > 1) {
        // The sample and factor - 1 zeros, at factor times the level.
        const int32_t q = m_odd.factor;
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < q; ++j) {
                double* pair = next + 2 * (i * q + j);
                pair[0] = j == 0 ? current[2 * i] * q : 0.0;
                pair[1] = j == 0 ? current[2 * i + 1] * q : 0.0;
                m_odd.run(m_odd.upState, pair);
            }
        }
        std::swap(current, next);
        n *= q;
    }
    for (int32_t i = 0; i < n; ++i) {
        outLeft[i] = static_cast<float>(current[2 * i]);
        outRight[i] = static_cast<float>(current[2 * i + 1]);
    }
}

} // namespace organ
