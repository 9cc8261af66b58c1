#include "organ/voice/bank/DrawbarRateTables.h"
#include "platform/CpuFeatures.h"

#include "organ/voice/bank/VQVortaItem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VQVortaDrawbar {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTableRate = 44100.0;
// Kernel: half-width in samples of the lower rate, points per sample of its table, and the
// Kaiser window's shape (side lobes near -120 dB; the transition spans 0.38 to 0.62 of the
// lower rate: the sets' partials stay below 0.3 of their own rate, so their images start
// above 0.7).
constexpr int32_t kHalfWidth = 16;
constexpr int32_t kKernelSteps = 4096;
constexpr double kKaiserBeta = 12.3;
constexpr int32_t kMaxTurns = 64;
constexpr int64_t kMaxTableFrames = int64_t{1} << 22;

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int32_t k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// sinc(u) times the window at u / kHalfWidth, for u = 0 .. kHalfWidth at kKernelSteps points per
// unit, and one zero beyond.
const std::vector<float>& kernelTable()
{
    static const std::vector<float> table = [] {
        const int32_t points = kHalfWidth * kKernelSteps;
        std::vector<float> k(static_cast<size_t>(points) + 2, 0.0f);
        const double norm = besselI0(kKaiserBeta);
        for (int32_t i = 0; i <= points; ++i) {
            const double u = static_cast<double>(i) / kKernelSteps;
            const double r = u / kHalfWidth;
            const double window = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
            const double sinc = i == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
            k[static_cast<size_t>(i)] = static_cast<float>(sinc * window);
        }
        return k;
    }();
    return table;
}

int32_t readValue(const uint8_t* item, int32_t index)
{
    int32_t v;
    std::memcpy(&v, item + 4 * index, 4);
    return v;
}

void writeValue(std::vector<uint8_t>& item, int32_t index, int32_t value)
{
    std::memcpy(item.data() + 4 * index, &value, 4);
}

// The frame count of the new loop and the turns of the source loop it covers: the fewest
// turns that keep the pitch within tolerance, else the closest within kMaxTurns.
bool chooseLoop(double framesPerTurn, int64_t* frames, int32_t* turns)
{
    double bestError = std::numeric_limits<double>::max();
    *frames = 0;
    for (int32_t m = 1; m <= kMaxTurns; ++m) {
        const double exact = framesPerTurn * m;
        const auto n = static_cast<int64_t>(std::llround(exact));
        if (n > kMaxTableFrames)
            break;
        if (n < MinimumFrames)
            continue;
        const double error = std::fabs(static_cast<double>(n) - exact) / exact;
        if (error < bestError) {
            bestError = error;
            *frames = n;
            *turns = m;
        }
        if (error <= kPitchTolerance)
            break;
    }
    return *frames > 0;
}

// The kernel's taps for every fraction of a source frame, kKernelSteps + 1 rows of taps
// (row q for a time q / kKernelSteps past a frame), at a cut-off scale (1: the source's half).
struct Polyphase {
    int32_t half = 0; // taps either side
    int32_t taps = 0;
    std::vector<float> rows;

    explicit Polyphase(double scale)
    {
        const std::vector<float>& kernel = kernelTable();
        half = static_cast<int32_t>(std::ceil(kHalfWidth / scale));
        taps = 2 * half;
        rows.resize(static_cast<size_t>(kKernelSteps + 1) * static_cast<size_t>(taps));
        for (int32_t q = 0; q <= kKernelSteps; ++q) {
            const double fraction = static_cast<double>(q) / kKernelSteps;
            for (int32_t i = 0; i < taps; ++i) {
                // Tap i reads the frame half - 1 - i before the output's frame.
                const double u = std::fabs(fraction + half - 1 - i) * scale * kKernelSteps;
                const auto at = static_cast<size_t>(u);
                float w = 0.0f;
                if (at + 1 < kernel.size()) {
                    const double f = u - static_cast<double>(at);
                    w = static_cast<float>(scale * (kernel[at] + (kernel[at + 1] - kernel[at]) * f));
                }
                rows[static_cast<size_t>(q) * static_cast<size_t>(taps) + static_cast<size_t>(i)] = w;
            }
        }
    }
};

// Dither of one unit's width for rounding, from a fixed sequence: the rounding's error spreads
// over all the loop's lines instead of gathering on a few, and the same source always gives
// the same tables.
class Dither {
public:
    explicit Dither(uint64_t seed) : m_state(seed) {}
    float next() { return unit() - 0.5f; }

private:
    float unit()
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(m_state >> 40) * (1.0f / 16777216.0f);
    }
    uint64_t m_state;
};

// One output frame: the taps between two rows of the kernel at fraction f, then the sum of
// the taps' frames under them, slot by slot in the order of the taps. The vector forms do
// the same operations in the same order for each slot, so all give the same sums.
#if defined(__x86_64__) || defined(__i386__)
void convolveSse(const float* a, const float* b, float f, const float* s, int32_t taps, float* w, float* acc)
{
    const __m128 fraction = _mm_set1_ps(f);
    int32_t i = 0;
    for (; i + 4 <= taps; i += 4) {
        const __m128 av = _mm_loadu_ps(a + i);
        _mm_storeu_ps(w + i, _mm_add_ps(av, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + i), av), fraction)));
    }
    for (; i < taps; ++i)
        w[i] = a[i] + (b[i] - a[i]) * f;
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (i = 0; i < taps; ++i) {
        const __m128 weight = _mm_set1_ps(w[i]);
        low = _mm_add_ps(low, _mm_mul_ps(weight, _mm_loadu_ps(s + i * FrameUnits)));
        high = _mm_add_ps(high, _mm_mul_ps(weight, _mm_loadu_ps(s + i * FrameUnits + 4)));
    }
    _mm_storeu_ps(acc, low);
    _mm_storeu_ps(acc + 4, high);
}

__attribute__((target("avx"))) void convolveAvx(const float* a, const float* b, float f, const float* s, int32_t taps,
                                                float* w, float* acc)
{
    const __m256 fraction = _mm256_set1_ps(f);
    int32_t i = 0;
    for (; i + 8 <= taps; i += 8) {
        const __m256 av = _mm256_loadu_ps(a + i);
        _mm256_storeu_ps(w + i, _mm256_add_ps(av, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(b + i), av), fraction)));
    }
    for (; i < taps; ++i)
        w[i] = a[i] + (b[i] - a[i]) * f;
    __m256 sum = _mm256_setzero_ps();
    for (i = 0; i < taps; ++i)
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(w[i]), _mm256_loadu_ps(s + i * FrameUnits)));
    _mm256_storeu_ps(acc, sum);
}

using Convolve = void (*)(const float*, const float*, float, const float*, int32_t, float*, float*);
Convolve bestConvolve() { return platform::cpuHasAvx() ? convolveAvx : convolveSse; }
#else
void convolvePlain(const float* a, const float* b, float f, const float* s, int32_t taps, float* w, float* acc)
{
    for (int32_t i = 0; i < taps; ++i)
        w[i] = a[i] + (b[i] - a[i]) * f;
    for (int32_t j = 0; j < FrameUnits; ++j)
        acc[j] = 0.0f;
    for (int32_t i = 0; i < taps; ++i)
        for (int32_t j = 0; j < FrameUnits; ++j)
            acc[j] += w[i] * s[i * FrameUnits + j];
}

using Convolve = void (*)(const float*, const float*, float, const float*, int32_t, float*, float*);
Convolve bestConvolve() { return convolvePlain; }
#endif

// One table: source loop of frames (8 units each), resampled into out's frames.
void resampleLoop(const int16_t* source, int64_t frames, int32_t turns, int64_t outFrames, const Polyphase& kernel,
                  Dither& dither, int16_t* out)
{
    // Time step in source frames per output frame.
    const double step = static_cast<double>(frames) * turns / static_cast<double>(outFrames);
    if (step == 1.0) {
        // The same rate: every output frame is a source frame.
        for (int64_t n = 0; n < outFrames; ++n)
            std::memcpy(out + n * FrameUnits, source + (n % frames) * FrameUnits, FrameUnits * sizeof(int16_t));
        return;
    }
    const int32_t half = kernel.half;
    const int32_t taps = kernel.taps;
    const int64_t pad = half + 1;

    // The loop as floats with pad frames of its own wrap on either side.
    std::vector<float> x(static_cast<size_t>((frames + 2 * pad) * FrameUnits));
    for (int64_t f = -pad; f < frames + pad; ++f) {
        const int64_t from = ((f % frames) + frames) % frames;
        for (int32_t j = 0; j < FrameUnits; ++j)
            x[static_cast<size_t>((f + pad) * FrameUnits + j)] = source[from * FrameUnits + j];
    }

    static const Convolve convolve = bestConvolve();
    std::vector<float> w(static_cast<size_t>(taps));
    const double loop = static_cast<double>(frames);
    for (int64_t n = 0; n < outFrames; ++n) {
        double t = static_cast<double>(n) * step;
        t -= std::floor(t / loop) * loop;
        const double whole = std::floor(t);
        const double at = (t - whole) * kKernelSteps;
        const auto q = static_cast<int32_t>(at);
        const auto f = static_cast<float>(at - q);
        const float* a = &kernel.rows[static_cast<size_t>(q) * static_cast<size_t>(taps)];
        // Tap 0 reads the frame half - 1 before the output's frame.
        const float* s = &x[static_cast<size_t>((static_cast<int64_t>(whole) - half + 1 + pad) * FrameUnits)];
        float acc[FrameUnits];
        convolve(a, a + taps, f, s, taps, w.data(), acc);
        for (int32_t j = 0; j < FrameUnits; ++j) {
            // Rounded half away from zero, as lround does (exact: a float fits a double's
            // half-unit steps).
            const double d = static_cast<double>(acc[j] + dither.next());
            const auto v = static_cast<int64_t>(d < 0.0 ? d - 0.5 : d + 0.5);
            out[n * FrameUnits + j] = static_cast<int16_t>(std::clamp<int64_t>(v, -SampleLimit, SampleLimit));
        }
    }
}

} // namespace

float rateTablesOffset(double rate) { return static_cast<float>(std::log(rate / kTableRate) + 1.0 / 131072.0); }

std::vector<uint8_t> makeRateTables(const uint8_t* item, int32_t size, double rate)
{
    if (!valid(item, size) || !(rate >= MinimumRate && rate <= MaximumRate))
        return {};
    // The source plays one frame per sample at 44.1 kHz times e^offset.
    const double sourceRate = kTableRate * std::exp(static_cast<double>(pitchOffset(item)));
    if (!(sourceRate > 0.0) || !std::isfinite(sourceRate))
        return {};

    int64_t frames[PitchClasses];
    int32_t turns[PitchClasses];
    int64_t units = HeaderUnits;
    for (int32_t p = 0; p < PitchClasses; ++p) {
        const double framesPerTurn = static_cast<double>(tableLength(item, p) / FrameUnits) * rate / sourceRate;
        if (!chooseLoop(framesPerTurn, &frames[p], &turns[p]))
            return {};
        units += (frames[p] + 1) * FrameUnits; // the table and its repeated first frame
    }
    units += FrameUnits; // padding for the readers' reach past the last table
    if (units * 2 > std::numeric_limits<int32_t>::max())
        return {};

    std::vector<uint8_t> out(static_cast<size_t>(units * 2), 0);
    const float offset = rateTablesOffset(rate);
    int32_t offsetBits;
    std::memcpy(&offsetBits, &offset, 4);
    writeValue(out, 1, offsetBits);
    for (int32_t v = 2; v < StartValue; ++v)
        writeValue(out, v, readValue(item, v));

    // Below the source's rate the cut-off follows the output's half.
    const Polyphase kernel(std::min(1.0, rate / sourceRate));
    Dither dither(0x9E3779B97F4A7C15ull);
    // The source's units, aligned (the item's bytes may not be).
    std::vector<int16_t> source;
    auto* units16 = reinterpret_cast<int16_t*>(out.data());
    int64_t start = HeaderUnits;
    for (int32_t p = 0; p < PitchClasses; ++p) {
        const int64_t sourceFrames = tableLength(item, p) / FrameUnits;
        source.resize(static_cast<size_t>(sourceFrames * FrameUnits));
        std::memcpy(source.data(), item + 2 * static_cast<int64_t>(tableStart(item, p)), source.size() * 2);
        writeValue(out, StartValue + p, static_cast<int32_t>(start));
        writeValue(out, LengthValue + p, static_cast<int32_t>(frames[p] * FrameUnits));
        int16_t* table = units16 + start;
        resampleLoop(source.data(), sourceFrames, turns[p], frames[p], kernel, dither, table);
        std::memcpy(table + frames[p] * FrameUnits, table, FrameUnits * sizeof(int16_t));
        start += (frames[p] + 1) * FrameUnits;
    }
    return out;
}

} // namespace VQVortaDrawbar
