#include "organ/chain/Convolver.h"

#include "engine/core/patch/PartRecord.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace organ {

namespace {

const vqParameterTypeString s_speed("Slow|Brake|Fast");
const vqParameterTypeFloat s_slowRate("%.1f", "Hz", 0.5f, 1.5f);
const vqParameterTypeFloat s_fastRate("%.1f", "Hz", 3.0f, 9.0f);
const vqParameterTypeFloat s_drumTime("%.1f", "s", 1.0f, 10.0f);
const vqParameterTypeFloat s_hornTime("%.1f", "s", 0.2f, 5.2f);
const vqParameterTypeFloat s_crossover("%.1f", "Hz", 0.0f, 3000.0f);
const vqParameterTypeLoHiBal s_balance(nullptr, "", 0.0f, 100.0f);
const vqParameterTypeExp s_scale("%.0f", "%", 50.0f, 200.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent s_biPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat s_spread("%.0f", "Degrees", 90.0f, 180.0f);
const vqParameterTypedB s_output("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypeFloat s_filterQ("%.1f", "", 0.0f, 1.0f);
const vqParameterTypeFloat s_flangerMix("%.1f", "%", 0.0f, 50.0f);
const vqParameterTypeFloat s_flangerDelay("%.1f", "ms", 0.0f, 40.0f);
const vqParameterTypeFloat s_modDepth("%.1f", "ms", 0.0f, 10.0f);
const vqParameterTypeFloat s_delayCutLo("%.1f", "Hz", 0.0f, 5.0f);

constexpr int32_t kTickLength = 16;
constexpr float kPi = 3.14159265358979f;
constexpr int32_t kSpeedSlow = 0;
constexpr int32_t kSpeedBrake = 1;
constexpr int32_t kSpeedFast = 2;

static_assert(sizeof(std::atomic<float>) == sizeof(float) && std::atomic<float>::is_always_lock_free,
              "the drum position is read as a plain float");

// A normalised value as the speed reads it: 0..1, anything unreadable 0.
float unit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

// What the laws hand the DSP, which the declarations read back in the units shown.
// The rotors' rates in turns a second (both rotors at a horn trim of 100 %).
float slowRate(float x) { return x + 0.5f; }
float fastRate(float x) { return 6.0f * x + 3.0f; }
// The glides' rates: a change of 5 Hz (slow to fast at their defaults) takes their
// reciprocal in seconds at an Acc / Dec of 100 %.
float drumGlide(float x) { return 1.0f / (9.0f * x + 1.0f); }
float hornGlide(float x) { return 1.0f / (5.0f * x + 0.2f); }
// The speed from which the horn's responses start later into their onsets.
float delayCutLow(float x) { return 5.0f * x; }
// How far the onset trim runs per turn a second above delayCutLow.
float onsetTrimSlope(float x, float cutLow) { return x / (9.0f - cutLow); }
// The microphones' spread in turns.
float spreadOf(float x) { return (x + 1.0f) * 0.25f; }
float outputGain(float x) { return 4.0f * x * x; }
// The horn trim's and the glides' factor, near the 50 x 4^x % the scale type shows.
float scaleFactor(float x) { return x * x + 0.5f * x + 0.5f; }
constexpr const char* kScaleCurve = "shows 50 x 4^x %, applies a factor of x^2 + 0.5 x + 0.5: the same at 50, 100 and "
                                    "200 %, 68.8 % where it shows 70.7 %, 143.8 % where it shows 141.4 % (3 % apart "
                                    "at most)";
// The drum line's base delay and its depth in samples at the base rate.
float flangerDelay(float x, int32_t baseRate) { return static_cast<float>(baseRate) * 0.04f * x; }
float modulationDepth(float x, int32_t baseRate) { return static_cast<float>(baseRate) * 0.01f * x; }

void moveTowards(float& value, float target, float step)
{
    if (value < target)
        value = std::min(value + step, target);
    else
        value = std::max(value - step, target);
}

// A product as it stands, never fused with the sum it goes into: the horn's position decides
// the sample on which it moves on to the next responses, and that sample must not depend on
// whether the processor fuses multiplies and adds.
inline float unfused(float product)
{
#if defined(__x86_64__) || defined(__i386__)
    asm("" : "+x"(product));
#endif
    return product;
}

// The delayed low band at delay samples behind the write position, linearly interpolated,
// mixed with the undelayed one.
inline float drumRead(const float* line, int32_t lineLength, int32_t write, float readDelay, float drum, float drumMix)
{
    const float delay = readDelay > 0.0f ? readDelay : 0.0f;
    const int32_t whole = std::min(static_cast<int32_t>(delay), lineLength);
    const float fraction = delay - static_cast<float>(whole);
    int32_t read = write + whole;
    if (read >= lineLength)
        read -= lineLength;
    const float delayed = line[read] + (line[read + 1] - line[read]) * fraction;
    return drum + (delayed - drum) * drumMix;
}

// drumRead for count samples after the line holds them all; the write position went one
// down (and round) per sample from firstWrite. out[k] = ampGains[k] x the drum output.
// Out of line: inlined into the AVX2 core, its multiplies and adds could fuse and change
// the last samples of a block.
__attribute__((noinline)) void drumReadScalar(const float* line, int32_t lineLength, int32_t firstWrite,
                                              const float* delays, const float* drums, const float* ampGains,
                                              float drumMix, int32_t count, float* out)
{
    int32_t write = firstWrite;
    for (int32_t k = 0; k < count; ++k) {
        write = write > 0 ? write - 1 : lineLength - 1;
        out[k] = ampGains[k] * drumRead(line, lineLength, write, delays[k], drums[k], drumMix);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same, eight samples at a time with gathered line reads.
__attribute__((target("avx2,fma"))) void drumReadAvx2(const float* line, int32_t lineLength, int32_t firstWrite,
                                                      const float* delays, const float* drums, const float* ampGains,
                                                      float drumMix, int32_t count, float* out)
{
    const __m256i length = _mm256_set1_epi32(lineLength);
    const __m256 mix = _mm256_set1_ps(drumMix);
    __m256i write = _mm256_sub_epi32(_mm256_set1_epi32(firstWrite), _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8));
    const __m256i eight = _mm256_set1_epi32(8);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        // A position below 0 went round to the line's end.
        const __m256i at = _mm256_add_epi32(
            write, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), write), length));
        const __m256 delay = _mm256_max_ps(_mm256_loadu_ps(delays + k), _mm256_setzero_ps()); // a NaN reads as 0
        const __m256i whole = _mm256_min_epi32(_mm256_cvttps_epi32(delay), length);
        const __m256 fraction = _mm256_sub_ps(delay, _mm256_cvtepi32_ps(whole));
        __m256i read = _mm256_add_epi32(at, whole);
        read = _mm256_sub_epi32(read, _mm256_andnot_si256(_mm256_cmpgt_epi32(length, read), length));
        const __m256 a = _mm256_i32gather_ps(line, read, 4);
        const __m256 b = _mm256_i32gather_ps(line + 1, read, 4);
        const __m256 delayed = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), fraction));
        const __m256 drum = _mm256_loadu_ps(drums + k);
        const __m256 drumOut = _mm256_add_ps(drum, _mm256_mul_ps(_mm256_sub_ps(delayed, drum), mix));
        _mm256_storeu_ps(out + k, _mm256_mul_ps(_mm256_loadu_ps(ampGains + k), drumOut));
        write = _mm256_sub_epi32(write, eight);
    }
    if (k == count)
        return;
    int32_t last = firstWrite - k;
    if (last < 0)
        last += lineLength;
    drumReadScalar(line, lineLength, last, delays + k, drums + k, ampGains + k, drumMix, count - k, out + k);
}
#endif

// kTickLength copies of value from p on.
inline void fillTick(float* p, float value)
{
    static_assert(kTickLength == 16, "four stores of four");
#if defined(__SSE2__)
    const __m128 v = _mm_set1_ps(value);
    for (int32_t i = 0; i < 16; i += 4)
        _mm_storeu_ps(p + i, v);
#else
    std::fill(p, p + 16, value);
#endif
}

// The cabinet's output: per side ((drum + horn x weight) x wet + dry x input) x gain (gains[k],
// or steadyGain for every sample without gains), where the
// left horn is y0 (1 - f) + y1 f and the right one y2 (1 - f) + y3 f, from the four horn filters'
// outputs of each sample (y, four per sample). Four samples at a time, in the same order of
// operations as one at a time.
__attribute__((always_inline)) inline void mixHorn(const float* y, const float* f, const float* weights,
                                                   const float* drums, const float* gains, float steadyGain,
                                                   const float* inL, const float* inR, float wet, float dry,
                                                   float* outL, float* outR, int32_t count)
{
    int32_t k = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 wetV = _mm_set1_ps(wet);
    const __m128 dryV = _mm_set1_ps(dry);
    for (; k + 4 <= count; k += 4) {
        __m128 y0 = _mm_loadu_ps(y + 4 * k);
        __m128 y1 = _mm_loadu_ps(y + 4 * k + 4);
        __m128 y2 = _mm_loadu_ps(y + 4 * k + 8);
        __m128 y3 = _mm_loadu_ps(y + 4 * k + 12);
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3); // now one filter per register
        const __m128 fk = _mm_loadu_ps(f + k);
        const __m128 rest = _mm_sub_ps(one, fk);
        const __m128 hornL = _mm_add_ps(_mm_mul_ps(y0, rest), _mm_mul_ps(y1, fk));
        const __m128 hornR = _mm_add_ps(_mm_mul_ps(y2, rest), _mm_mul_ps(y3, fk));
        const __m128 weight = _mm_loadu_ps(weights + k);
        const __m128 drum = _mm_loadu_ps(drums + k);
        const __m128 gain = gains ? _mm_loadu_ps(gains + k) : _mm_set1_ps(steadyGain);
        const __m128 left = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(drum, _mm_mul_ps(hornL, weight)), wetV),
                                                  _mm_mul_ps(dryV, _mm_loadu_ps(inL + k))),
                                       gain);
        const __m128 right = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(drum, _mm_mul_ps(hornR, weight)), wetV),
                                                   _mm_mul_ps(dryV, _mm_loadu_ps(inR + k))),
                                        gain);
        _mm_storeu_ps(outL + k, left);
        _mm_storeu_ps(outR + k, right);
    }
#endif
    for (; k < count; ++k) {
        const float* yk = y + 4 * k;
        const float hornLeft = yk[0] * (1.0f - f[k]) + yk[1] * f[k];
        const float hornRight = yk[2] * (1.0f - f[k]) + yk[3] * f[k];
        const float gain = gains ? gains[k] : steadyGain;
        outL[k] = ((drums[k] + hornLeft * weights[k]) * wet + dry * inL[k]) * gain;
        outR[k] = ((drums[k] + hornRight * weights[k]) * wet + dry * inR[k]) * gain;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four floats at p in the low half and the four at p + 16 in the high one.
__attribute__((target("avx2,fma"))) inline __m256 halves(const float* p)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 16), 1);
}

// The same, eight samples at a time: samples k..k+3 in the low halves, k+4..k+7 in the high.
__attribute__((target("avx2,fma"))) void mixHornAvx2(const float* y, const float* f, const float* weights,
                                                     const float* drums, const float* gains, float steadyGain,
                                                     const float* inL, const float* inR, float wet, float dry,
                                                     float* outL, float* outR, int32_t count)
{
    int32_t k = 0;
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 wetV = _mm256_set1_ps(wet);
    const __m256 dryV = _mm256_set1_ps(dry);
    for (; k + 8 <= count; k += 8) {
        const float* yk = y + 4 * k;
        const __m256 a = halves(yk), b = halves(yk + 4), c = halves(yk + 8), d = halves(yk + 12);
        const __m256 ab0 = _mm256_unpacklo_ps(a, b), ab1 = _mm256_unpackhi_ps(a, b);
        const __m256 cd0 = _mm256_unpacklo_ps(c, d), cd1 = _mm256_unpackhi_ps(c, d);
        // One filter per register.
        const __m256 y0 = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 y1 = _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 y2 = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 y3 = _mm256_shuffle_ps(ab1, cd1, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 fk = _mm256_loadu_ps(f + k);
        const __m256 rest = _mm256_sub_ps(one, fk);
        const __m256 hornL = _mm256_add_ps(_mm256_mul_ps(y0, rest), _mm256_mul_ps(y1, fk));
        const __m256 hornR = _mm256_add_ps(_mm256_mul_ps(y2, rest), _mm256_mul_ps(y3, fk));
        const __m256 weight = _mm256_loadu_ps(weights + k);
        const __m256 drum = _mm256_loadu_ps(drums + k);
        const __m256 gain = gains ? _mm256_loadu_ps(gains + k) : _mm256_set1_ps(steadyGain);
        const __m256 left = _mm256_mul_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(drum, _mm256_mul_ps(hornL, weight)), wetV),
                          _mm256_mul_ps(dryV, _mm256_loadu_ps(inL + k))),
            gain);
        const __m256 right = _mm256_mul_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(drum, _mm256_mul_ps(hornR, weight)), wetV),
                          _mm256_mul_ps(dryV, _mm256_loadu_ps(inR + k))),
            gain);
        _mm256_storeu_ps(outL + k, left);
        _mm256_storeu_ps(outR + k, right);
    }
    if (k < count)
        mixHorn(y + 4 * k, f + k, weights + k, drums + k, gains ? gains + k : nullptr, steadyGain, inL + k, inR + k,
                wet, dry, outL + k, outR + k, count - k);
}
#endif

} // namespace

void vqParameterTypeLoHiBal::formatValue(char* text, float value) const
{
    const double v = value;
    std::snprintf(text, TextCapacity, "%.0f:%.0f", 100.0 - 100.0 * v, 100.0 * v);
}

float vqParameterTypeLoHiBal::parseText(const char* text, float current) const
{
    float share = 0.0f;
    return Vesk::Z6::parseLowHighShare(text, share) ? share : vqParameterTypeFloat::parseText(text, current);
}

const Convolver::Parameters& Convolver::parameters()
{
    // The speed switch, the rates, the glides' times and the onset trim meet in the speed's
    // computation. Only the output gain glides in process, at a change of its own.
    constexpr auto speed = [](Convolver& m, float) { m.applySpeed(); };
    constexpr auto percent = [](Convolver&, float x) { return 100.0f * x; };
    static constexpr Parameters kList{
        Param(Speed, "Speed", "Speed", &s_speed, 0.1f).law(speed).appliedThrough(&s_speed),
        Param(Slow, "Slow", "Slow Rate", &s_slowRate, 0.5f).law(speed).applied([](Convolver&, float x) {
            return slowRate(x);
        }),
        Param(Fast, "Fast", "Fast Rate", &s_fastRate, 0.5f).law(speed).applied([](Convolver&, float x) {
            return fastRate(x);
        }),
        Param(DrumAcc, "DrumAcc", "DrumAcc", &s_drumTime, 0.27f).law(speed).applied([](Convolver&, float x) {
            return 1.0f / drumGlide(x);
        }),
        Param(DrumDec, "DrumDec", "DrumDec", &s_drumTime, 0.311f).law(speed).applied([](Convolver&, float x) {
            return 1.0f / drumGlide(x);
        }),
        Param(HornAcc, "HornAcc", "HornAcc", &s_hornTime, 0.36f).law(speed).applied([](Convolver&, float x) {
            return 1.0f / hornGlide(x);
        }),
        Param(HornDec, "HornDec", "HornDec", &s_hornTime, 0.42f).law(speed).applied([](Convolver&, float x) {
            return 1.0f / hornGlide(x);
        }),
        Param(Xover, "Xover", "Crossover", &s_crossover, 0.142f)
            .law([](Convolver& m, float x) { m.m_crossoverTarget = x * m.m_crossoverScale; })
            .ownCurve("the crossover's coefficient x 2 sin(pi 3000 Hz / r), linear in the coefficient rather than "
                      "the frequency: 1192 Hz where it shows 1200 at 44.1 kHz (0.75 % low near 0, exact at the "
                      "top); the drum's modulation moves it from there"),
        Param(Balance, "Balance", "Drum / Horn", &s_balance, 0.5f)
            .law([](Convolver& m, float x) { m.m_hornWeightTarget = 0.7f * x + 0.15f; })
            .ownCurve("shows drum and horn 100:0 .. 0:100, applies a horn weight of 0.7 x + 0.15: 85:15 where it "
                      "shows 100:0, 15:85 where it shows 0:100"),
        Param(HornTrim, "HornTrim", "Horn Trim", &s_scale, 0.55f)
            .law([](Convolver& m, float x) { m.m_hornTrimTarget = scaleFactor(x); })
            .ownCurve(kScaleCurve), // of the horn's speed
        Param(Mix, "Mix", "Mix", &s_percent, 1.0f)
            .law([](Convolver& m, float x) {
                m.m_wet = x;
                m.m_dry = 1.0f - x;
            })
            // A crossfade: the cabinet's share, the input's 1 - x.
            .applied(percent),
        Param(Width, "Width", "Mic Spread", &s_spread, 0.334f)
            .law([](Convolver& m, float x) {
                m.m_spread = spreadOf(x);
                m.m_brakeStop = static_cast<int32_t>(8.0f * x + 50.0f);
                m.placeSpread();
            })
            .applied([](Convolver&, float x) { return 360.0f * spreadOf(x); }),
        Param(Output, "Output", "Output", &s_output, 0.5f)
            .law([](Convolver& m, float x) {
                m.m_outputGainTarget = outputGain(x);
                m.m_changed = true; // the gain glides there
                m.m_steady = false;
            })
            .applied([](Convolver&, float x) { return Vesk::Z6::gainInDecibels(outputGain(x)); }),
        Param(FilterDpt, "FilterDpt", "Filter Depth", &s_percent, 0.48f)
            .law([](Convolver& m, float x) { m.m_filterDepth = x; })
            .applied(percent),
        Param(AmpDpt, "AmpDpt", "Amp Depth", &s_percent, 0.21f)
            .law([](Convolver& m, float x) { m.m_ampDepth = x; })
            .applied(percent),
        Param(AmpTrim, "AmpTrim", "Amp Trim", &s_percent, 1.0f)
            .law([](Convolver& m, float x) { m.m_ampTrim = x; })
            .applied(percent),
        Param(FilterQ, "FilterQ", "Filter Q", &s_filterQ, 1.0f)
            .law([](Convolver& m, float x) { m.m_filterQ = x; })
            .ownCurve("the crossover's damping, the inverse of its Q: Q 1 at the top, Q 2 where it shows 0.5, no "
                      "damping at 0"),
        Param(AccDec, "AccDec", "Acc / Dec", &s_scale, 0.5f)
            .law([](Convolver& m, float x) {
                m.m_accelerationScale = scaleFactor(x);
                m.scaleGlides();
            })
            .ownCurve(kScaleCurve), // of the glides' rates
        Param(AccOffset, "AccOffset", "Acc Offset", &s_biPercent, 0.5f)
            .storedOnly("no effect on the sound: kept for states and hosts"),
        Param(FlangerMix, "FlangerMix", "Flanger Mix", &s_flangerMix, 0.616f)
            .law([](Convolver& m, float x) { m.m_drumMix = 0.66f * x; })
            .ownCurve("shows 0 .. 50 %, applies a delayed share of the drum of 0.66 x: 33 % where it shows 25 %, "
                      "66 % at the top"),
        Param(FlangerDel, "FlangerDel", "Flanger Delay", &s_flangerDelay, 0.07f)
            .law([](Convolver& m, float x) { m.m_baseDelay = flangerDelay(x, m.m_baseRate); })
            .applied([](Convolver& m, float x) {
                return 1000.0f * flangerDelay(x, m.m_baseRate) / static_cast<float>(m.m_baseRate);
            }),
        Param(ModulationDepth, "ModulationDepth", "Mod Depth", &s_modDepth, 0.11f)
            .law([](Convolver& m, float x) { m.m_delayDepth = modulationDepth(x, m.m_baseRate); })
            .applied([](Convolver& m, float x) {
                return 1000.0f * modulationDepth(x, m.m_baseRate) / static_cast<float>(m.m_baseRate);
            }),
        Param(ModShape, "ModShape", "Mod Shape", &s_percent, 0.27f)
            .law([](Convolver& m, float x) { m.m_shape = x; })
            .applied(percent),
        Param(DelayCutLo, "DelayCutLo", "Delay Cut Lo", &s_delayCutLo, 0.2f)
            .law(speed)
            .applied([](Convolver&, float x) { return delayCutLow(x); }),
        Param(DelayCutHi, "DelayCutHi", "Delay Cut Hi", &s_percent, 0.45f)
            .law(speed)
            // The onset trim at the fastest rate, 9 Hz.
            .applied([](Convolver& m, float x) {
                const float cutLow = delayCutLow(m.valueOf(DelayCutLo));
                return 100.0f * onsetTrimSlope(x, cutLow) * (9.0f - cutLow);
            }),
    };
    return kList;
}

Convolver::Convolver(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_avx2(cabinetFirHasAvx2())
{
    setFirKernel(cabinetFir4Best());
    applyAll();
    m_crossover = m_crossoverTarget;
}

Convolver::~Convolver() = default;

int32_t Convolver::onset(int32_t k) const { return m_onsets && k >= 0 && k < m_responseCount ? m_onsets[k] : -1; }

// ---------------------------------------------------------------------------------------
// Parameters

void Convolver::applySpeed()
{
    const float t = m_basePeriod;
    const float drumAcc = drumGlide(unit(getParameter(DrumAcc)));
    const float drumDec = drumGlide(unit(getParameter(DrumDec)));
    const float hornAcc = hornGlide(unit(getParameter(HornAcc)));
    const float hornDec = hornGlide(unit(getParameter(HornDec)));
    const float cutLo = delayCutLow(unit(getParameter(DelayCutLo)));
    const float h = onsetTrimSlope(unit(getParameter(DelayCutHi)), cutLo);

    auto steps = [&](float horn, float drum) {
        m_hornStep = 320.0f * t * t * horn;
        m_drumStep = 2560.0f * t * t * drum;
        m_onsetTrimStep = 5.0f * t * h * horn;
    };
    auto targets = [&](float u) {
        m_hornTarget = 64.0f * u * t;
        m_drumTarget = 32.0f * u * t;
        m_onsetTrimTarget = u >= cutLo ? std::max(h * (u - cutLo), 0.0f) : 0.0f;
    };

    switch (s_speed.toStep(getParameter(Speed))) {
    case kSpeedSlow:
        targets(slowRate(unit(getParameter(Slow))));
        if (m_speedMode == kSpeedFast)
            steps(hornDec, drumDec);
        else if (m_speedMode == kSpeedBrake)
            steps(hornAcc, drumAcc);
        m_speedMode = kSpeedSlow;
        break;
    case kSpeedFast:
        targets(fastRate(unit(getParameter(Fast))));
        steps(hornAcc, drumAcc);
        m_speedMode = kSpeedFast;
        break;
    default:
        m_hornTarget = m_drumTarget = m_onsetTrimTarget = 0.0f;
        steps(hornDec, drumDec);
        m_speedMode = kSpeedBrake;
        break;
    }
    scaleGlides();
    m_steady = false; // the brake's target may have come or gone
    m_settled = false;
}

void Convolver::scaleGlides()
{
    const float a = m_accelerationScale;
    m_hornStepScaled = m_hornStep * a;
    m_drumStepScaled = m_drumStep * a;
    m_onsetTrimStepScaled = m_onsetTrimStep * a;
}

void Convolver::placeSpread()
{
    const int32_t responses = std::max(m_responseCount, 1);
    m_parking = m_brakeStop % responses;
    m_spreadSteps = static_cast<int32_t>(static_cast<float>(responses) * m_spread);
}

// ---------------------------------------------------------------------------------------
// Responses

bool Convolver::setData(int32_t id, const void* data, int32_t length)
{
    if (id == Vesk::Z6::PartTag::StopAndClear) {
        // On the audio thread: the organ starts again from rest (a silent organ whose host
        // starts its transport).
        restart();
        return true;
    }
    if (id == kResponsesData) {
        if (!data || length <= 0)
            return false;
        std::unique_ptr<float[]> copy(new (std::nothrow) float[static_cast<size_t>(length)]);
        if (!copy)
            return false;
        std::memcpy(copy.get(), data, sizeof(float) * static_cast<size_t>(length));
        std::unique_ptr<float[]> reversed(new (std::nothrow) float[static_cast<size_t>(length)]);
        if (!reversed)
            return false;
        m_responses = std::move(copy);
        m_reversed = std::move(reversed);
        m_responseSamples = length;
        m_responseLength = length;
        m_responseCount = 1;
        placeSpread();
        reverseResponses();
        // One response until the count arrives: the horn stands on it.
        findOnsets();
        placeHorn();
        return true;
    }
    if (id == kResponseCountData) {
        // The count travels as the data value itself.
        const intptr_t count = reinterpret_cast<intptr_t>(data);
        if (!m_responses || count < 1 || count > m_responseLength)
            return false;
        const int32_t n = static_cast<int32_t>(count);
        // Each response must hold an FIR window after its onset.
        if (m_responseLength / n < m_firLength + 2)
            return false;
        m_responseCount = n;
        placeSpread();
        m_responseLength /= n;
        reverseResponses();
        findOnsets();
        placeHorn();
        return true;
    }
    return false;
}

bool Convolver::findOnsets()
{
    m_onsets.reset();
    if (!m_responses || m_responseCount < 1 || m_responseLength < 1) {
        checkUsable();
        return false;
    }
    const int32_t n = m_responseCount;
    const int32_t length = m_responseLength;
    const float* samples = m_responses.get();
    float peak = samples[0];
    for (int64_t i = 0; i < static_cast<int64_t>(n) * length; ++i)
        peak = std::max(peak, samples[i]);
    const float threshold = peak / 60.0f;

    m_onsets.reset(new (std::nothrow) int32_t[static_cast<size_t>(n)]);
    if (!m_onsets) {
        checkUsable();
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        const float* response = samples + static_cast<int64_t>(k) * length;
        int32_t onset = 0;
        for (int32_t j = 0; j < length; ++j) {
            if (m_firLength + j >= length && j > 1) {
                onset = j - 1;
                break;
            }
            if (response[j] > threshold) {
                onset = j;
                break;
            }
        }
        m_onsets[k] = onset;
    }
    checkUsable();
    return true;
}

void Convolver::checkUsable()
{
    m_usable = m_responses && m_reversed && m_onsets && m_responseCount >= 1 && m_responseLength >= m_firLength + 2
               && m_firLength <= kHornHistory + 1
               && static_cast<int64_t>(m_responseCount) * m_responseLength <= m_responseSamples && m_rateSupported
               && m_rateFactor >= 1 && m_drumLine.data;
    m_steady = false;
}

void Convolver::reverseResponses()
{
    if (!m_responses || !m_reversed)
        return;
    const int64_t length = m_responseLength;
    const int64_t whole = static_cast<int64_t>(m_responseCount) * length;
    for (int64_t start = 0; start + length <= whole; start += length)
        std::reverse_copy(m_responses.get() + start, m_responses.get() + start + length, m_reversed.get() + start);
}

int32_t Convolver::onsetOffsetOf(int32_t index, float trim) const
{
    if (!m_onsets || index < 0 || index >= m_responseCount)
        return 0;
    const int32_t onset = m_onsets[index];
    const float trimmed = trim * static_cast<float>(onset);
    return trimmed > 0.0f ? std::min(static_cast<int32_t>(trimmed), onset) : 0;
}

const float* Convolver::windowOf(int32_t index, int32_t onsetOffset) const
{
    // Taps h[i] = response[onset offset + i] for i < FIR length, back to front.
    if (!m_reversed)
        return nullptr;
    return m_reversed.get() + index * m_responseLength + (m_responseLength - onsetOffset - m_firLength);
}

void Convolver::placeHorn()
{
    const int32_t n = std::max(m_responseCount, 1);
    int32_t left = 0, right = 0;
    if (m_responseCount > 1) {
        left = 1 % n;
        right = (left - static_cast<int32_t>(static_cast<float>(n) * m_spread)) % n;
        if (right < 0)
            right += n;
    }
    m_leftIndex = left;
    m_windows[0] = m_windows[2] = windowOf(0, onsetOffsetOf(0));
    m_windows[1] = windowOf(left, onsetOffsetOf(left));
    m_windows[3] = windowOf(right, onsetOffsetOf(right));
}

const void* Convolver::getData(int32_t id, int32_t* length)
{
    if (id == kDrumPositionData) {
        if (length)
            *length = 4;
        return &m_drumPosition;
    }
    return Z6Effect::getData(id, length);
}

void Convolver::idle()
{
    if (m_rotorMoved.exchange(false, std::memory_order_acq_rel))
        notifyObserver(vqObserver::KindState, kDrumPositionData, m_drumPosition.load(std::memory_order_relaxed));
    vqDSP::idle();
}

// ---------------------------------------------------------------------------------------
// Prepare

bool Convolver::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    const int32_t rate = sampleRate > 0.0f && sampleRate < 2.0e9f ? static_cast<int32_t>(sampleRate) : 0;
    const int32_t previousLength = m_firLength;
    if (rate > 0 && rate % 44100 == 0) {
        m_firLength = 128;
        m_baseRate = 44100;
        m_rateFactor = rate / 44100;
        m_rateSupported = true;
    } else if (rate > 0 && rate % 48000 == 0) {
        m_firLength = 140;
        m_baseRate = 48000;
        m_rateFactor = rate / 48000;
        m_rateSupported = true;
    } else {
        // No response set fits this rate, and the rotors would turn at the wrong speeds:
        // pass the audio through until a rate that fits comes back.
        m_rateSupported = false;
        Vesk::Z6::engineLog(Vesk::Z6::LogMask::Always, "Convolver: no impulse responses for %d Hz, passing through",
                            rate);
    }
    m_basePeriod = 1.0f / static_cast<float>(m_baseRate);
    m_crawl = 16.0f * m_basePeriod;
    m_crossoverScale = 2.0f * std::sin(kPi * 3000.0f * m_basePeriod);

    m_drumLine.resize(static_cast<int32_t>(0.05f * static_cast<float>(m_baseRate)), 1);
    m_resampler.configure(m_rateFactor, m_baseRate);
    for (std::vector<float>& group : m_group)
        group.assign(static_cast<size_t>(std::max(m_rateFactor, 1)), 0.0f);
    for (std::vector<float>& up : m_up)
        up.assign(static_cast<size_t>(kChunk + std::max(m_rateFactor, 1)), 0.0f);
    if (m_firLength != previousLength && m_responses)
        findOnsets(); // the onsets keep an FIR window inside each response
    m_firAtLength = cabinetFir4ForLength(m_fir, m_firLength);
    checkUsable();

    // Every law for the new rate, then the cabinet starts from rest.
    applyAll();
    restart();
    return true;
}

void Convolver::restart()
{
    // Everything that moves with time goes back to where it starts: the rotors, the horn on
    // its first response, the delay lines and filters empty, the glides at their targets.
    // Nothing is allocated: the audio thread calls this too.
    clearSignal();
    m_tickCounter = 1;
    m_startUp = 2;
    m_steady = false;
    m_settled = false;
    m_stepFraction = 0.0f;
    m_hornSpeed = m_drumSpeed = 0.0f;
    m_drumPhase = 0.0f;
    m_ampGain = 0.0f;
    m_changed = false;
    m_onsetTrim = m_onsetTrimTarget;
    m_hornWeight = m_hornWeightTarget;
    m_outputGain = m_outputGainTarget;
    m_hornTrim = m_hornTrimTarget;
    m_crossover = m_crossoverTarget;
    m_readDelay = m_baseDelay + m_delayDepth;
    m_readDelayStep = 0.0f;
    placeHorn();
    tailCounter = 0;
}

void Convolver::clearSignal()
{
    m_resampler.reset();
    for (std::vector<float>& group : m_group)
        std::fill(group.begin(), group.end(), 0.0f);
    m_groupAt = 0;
    m_drumLine.clear();
    m_drumWrite = 0;
    m_low = m_band = m_high = m_previousInput = 0.0f;
    std::fill(std::begin(m_hornInput), std::end(m_hornInput), 0.0f);
    m_hornAt = 0;
}

// ---------------------------------------------------------------------------------------
// Processing

__attribute__((always_inline)) inline void Convolver::finishBlock(float* outL, float* outR, int32_t frames)
{
    // Every sample passes the crossover, where one that was no number or infinite would
    // stay for good: the block is silence, and the signal starts again from rest while the
    // rotors turn on.
    if (!std::isfinite(m_low + m_band + m_previousInput)) {
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        clearSignal();
    }
}

__attribute__((always_inline)) inline void Convolver::runCore(const float* inL, const float* inR, float* outL,
                                                              float* outR, const float* gains, float gain,
                                                              int32_t count, bool silentBlock)
{
    if (m_avx2)
        coreAvx2(inL, inR, outL, outR, gains, gain, count, silentBlock);
    else
        corePlain(inL, inR, outL, outR, gains, gain, count, silentBlock);
}

__attribute__((always_inline)) inline bool Convolver::startBlock(float** inputs, float** outputs, int32_t frames,
                                                                 uint32_t* flags, int32_t offset, Sides& at,
                                                                 bool& silentBlock)
{
    if (frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return false;
    // Taken at once, the channels need not be kept apart from their offset ones.
    at = {inputs[0] + offset, inputs[1] + offset, outputs[0] + offset, outputs[1] + offset};
    silentBlock = false;
    if (flags) {
        if (*flags & Vesk::Z6::ProcessFlag::InputSilent) {
            tailCounter -= frames;
            if (tailCounter < 1) {
                tailCounter = 0;
                silentBlock = true;
            }
        } else {
            tailCounter = tailSamples;
        }
        *flags &= ~Vesk::Z6::ProcessFlag::OutputSilent;
    }
    return true;
}

void Convolver::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // The usual block of a live host, once the cabinet has settled, where the processor has
    // AVX2: one call for the whole block, the core inside it. Nothing here is kept across a
    // call, so both ways are a jump.
    if (m_steady && m_avx2 && frames <= kChunk)
        steadyAvx2(inputs, outputs, frames, flags, offset);
    else
        anyBlock(inputs, outputs, frames, flags, offset);
}

__attribute__((noinline)) bool Convolver::applyMarks() { return applyPending(); }

__attribute__((noinline)) void Convolver::anyBlock(float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                                   int32_t offset)
{
    applyPending();
    bool silentBlock = false;
    Sides at;
    if (!startBlock(inputs, outputs, frames, flags, offset, at, silentBlock))
        return;
    const float* inL = at.inL;
    const float* inR = at.inR;
    float* outL = at.outL;
    float* outR = at.outR;

    // The same block in the plain encoding: one core run.
    if (m_steady && frames <= kChunk) {
        runCore(inL, inR, outL, outR, nullptr, m_outputGain, frames, silentBlock);
        finishBlock(outL, outR, frames);
        return;
    }

    if (!m_usable) {
        if (outL != inL)
            std::memmove(outL, inL, sizeof(float) * static_cast<size_t>(frames));
        if (outR != inR)
            std::memmove(outR, inR, sizeof(float) * static_cast<size_t>(frames));
        return;
    }

    if (m_startUp > 0) {
        --m_startUp;
        m_settled = false;
        m_hornSpeed = m_hornTarget;
        m_drumSpeed = m_drumTarget;
        // At the brake the rotors are placed at rest once, for the first block: placed
        // again, the horn would jump on and the drum back in the middle of a sound.
        if (m_hornTarget == 0.0f && m_startUp == 1) {
            m_stepFraction = 2.2f;
            m_drumPhase = 0.33f;
        }
    }
    if (m_hornTarget == 0.0f)
        m_drumPhase += std::min(static_cast<float>(frames) * m_basePeriod, 0.1f) * (0.55f - m_drumPhase);

    if (m_changed) {
        m_changed = false;
        const float step = (m_outputGainTarget - m_outputGain) * rampStep;
        if (std::fabs(step) >= 1e-6f) {
            // The gain glides from sample to sample.
            m_changed = true;
            runChunks(inL, inR, outL, outR, frames, step, silentBlock);
            return;
        }
        m_outputGain = m_outputGainTarget;
    }

    // A short block at the base rate with the gain still, as a live host plays: one core
    // run, none of the chunks' bookkeeping. Past the start-up and off the brake, the next
    // such blocks come straight here.
    m_steady = m_rateFactor == 1 && m_startUp == 0 && m_hornTarget != 0.0f;
    if (m_rateFactor == 1 && frames <= kChunk) {
        runCore(inL, inR, outL, outR, nullptr, m_outputGain, frames, silentBlock);
        finishBlock(outL, outR, frames);
        return;
    }
    runChunks(inL, inR, outL, outR, frames, 0.0f, silentBlock);
}

// Flattened, as coreAvx2: the core and its drum read and mix all in this body and in the AVX
// encoding (left to itself, the compiler kept a copy of the core shared by both, in the plain one).
__attribute__((target("avx2,fma"), flatten)) void Convolver::steadyAvx2(float** inputs, float** outputs, int32_t frames,
                                                                        uint32_t* flags, int32_t offset)
{
    // The values' laws in the plain encoding, where no product is fused into a sum. One that
    // ends the settled state sends the block the other way (whose own take finds no marks).
    if (applyMarks() && !m_steady) {
        anyBlock(inputs, outputs, frames, flags, offset);
        return;
    }
    bool silentBlock = false;
    Sides at;
    if (!startBlock(inputs, outputs, frames, flags, offset, at, silentBlock))
        return;
    core<true>(at.inL, at.inR, at.outL, at.outR, nullptr, m_outputGain, frames, silentBlock);
    finishBlock(at.outL, at.outR, frames);
}

// Out of line, so that a short block's call keeps none of the chunks' buffers and registers.
__attribute__((noinline)) void Convolver::runChunks(const float* inL, const float* inR, float* outL, float* outR,
                                                    int32_t frames, float gainStep, bool silentBlock)
{
    // The core runs in chunks; a sample's output gain is the ramp's value when its turn comes.
    float coreL[kChunk], coreR[kChunk], coreOutL[kChunk], coreOutR[kChunk], gains[kChunk];
    float outputGain = m_outputGain;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, kChunk);
        if (m_rateFactor == 1) {
            if (gainStep == 0.0f) {
                runCore(inL + done, inR + done, outL + done, outR + done, nullptr, outputGain, n, silentBlock);
                done += n;
                continue;
            }
            for (int32_t k = 0; k < n; ++k) {
                gains[k] = outputGain;
                outputGain += gainStep;
            }
            runCore(inL + done, inR + done, outL + done, outR + done, gains, 0.0f, n, silentBlock);
            done += n;
            continue;
        }
        // Above the base rate: the stream down to the core, the core on every completed
        // sample, and each core sample back up to its group of stream samples, played from
        // the sample that completed it on (the conversion carries the level the core's
        // sample stands for, so its gain is the output gain alone). Core samples complete
        // every factor samples from the first.
        const int32_t factor = m_rateFactor;
        int32_t first = n;
        const int32_t cores = m_resampler.down(inL + done, inR + done, n, 1e-8f, coreL, coreR, &first);
        if (gainStep == 0.0f) {
            std::fill(gains, gains + cores, outputGain);
        } else {
            for (int32_t k = 0, core = 0; k < n; ++k) {
                if (core < cores && k == first + core * factor)
                    gains[core++] = outputGain;
                outputGain += gainStep;
            }
        }
        runCore(coreL, coreR, coreOutL, coreOutR, gains, 0.0f, cores, silentBlock);
        float* out[2] = {outL + done, outR + done};
        // Before the first completion, the rest of the group the last chunk left.
        const int32_t groupLength = static_cast<int32_t>(m_group[0].size());
        const int32_t rest = std::min(std::max(groupLength - m_groupAt, 0), first);
        for (int32_t c = 0; c < 2; ++c) {
            std::copy_n(m_group[c].data() + m_groupAt, rest, out[c]);
            std::fill(out[c] + rest, out[c] + first, 0.0f);
        }
        m_groupAt += rest;
        if (cores > 0) {
            float* up[2] = {m_up[0].data(), m_up[1].data()};
            m_resampler.up(coreOutL, coreOutR, cores, 1e-8f, up[0], up[1]);
            // The last group goes on into the next chunk.
            const int32_t last = (cores - 1) * factor;
            for (int32_t c = 0; c < 2; ++c) {
                std::copy_n(up[c], n - first, out[c] + first);
                std::copy_n(up[c] + last, factor, m_group[c].data());
            }
            m_groupAt = n - (first + last);
        }
        done += n;
    }
    m_outputGain = outputGain;
    finishBlock(outL, outR, frames);
}

template <bool Wide>
__attribute__((always_inline)) inline void Convolver::core(const float* inL, const float* inR, float* outL, float* outR,
                                                           const float* gains, float gain, int32_t count,
                                                           bool silentBlock)
{
    // Pass 1, sample by sample: rotors, modulation, crossover and drum; the horn signal goes
    // to the FIR input, and the moments the horn moves on to the next responses are noted.
    // The loop's per-sample outputs in one place, so that one base address reaches them all.
    struct PerSample {
        float mono[kChunk]; // the crossover's input
        float f[kChunk], hornWeights[kChunk + kTickLength], drumParts[kChunk];
        float delays[kChunk], drums[kChunk], ampGains[kChunk];
    } each;
    float* const f = each.f;
    float* const hornWeights = each.hornWeights;
    float* const drumParts = each.drumParts;
    struct Switch {
        int32_t at;
        int32_t left, right;
        int32_t leftOnset, rightOnset;
    };
    Switch switchList[kChunk];
    int32_t switches = 0;

    // Everything the loop reads sample by sample in locals: its stores into the delay line and
    // the horn input could otherwise be taken to change them. What only the rotors' tick reads
    // comes from the members there, once in 16 samples, rather than being copied every call.
    const int32_t responses = m_responseCount;
    const int32_t spreadSteps = m_spreadSteps;
    const float hornTarget = m_hornTarget;
    const float onsetTrimTarget = m_onsetTrimTarget;
    const float filterQ = m_filterQ;
    const float crossoverTarget = m_crossoverTarget;
    const float drumMix = m_drumMix;
    float* line = m_drumLine.data;
    const int32_t lineLength = m_drumLine.length;
    if (m_hornAt + count > kHornRoom) {
        std::memmove(m_hornInput, m_hornInput + m_hornAt, sizeof(float) * kHornHistory);
        m_hornAt = 0;
    }
    float* horns = m_hornInput + m_hornAt + kHornHistory;
    // The mono sum ahead of the loop, where it runs a vector at a time.
    for (int32_t k = 0; k < count; ++k)
        each.mono[k] = 0.5f * (inL[k] + inR[k]) + 5e-9f;

    int32_t tick = m_tickCounter;
    float drumSpeed = m_drumSpeed, drumPhase = m_drumPhase;
    float readDelay = m_readDelay, readDelayStep = m_readDelayStep;
    float hornWeight = m_hornWeight, hornTrim = m_hornTrim;
    float ampGain = m_ampGain, ampGainTarget = m_ampGainTarget;
    float filterModulation = m_filterModulation;
    float crossover = m_crossover;
    float onsetTrim = m_onsetTrim;
    float hornSpeed = m_hornSpeed;
    float stepFraction = m_stepFraction;
    float low = m_low, band = m_band, high = m_high, previousInput = m_previousInput;
    int32_t drumWrite = m_drumWrite;
    int32_t leftIndex = m_leftIndex;
    bool moved = false;
    float tri = 0.0f;
    // The drum is read after the chunk's samples are in the line unless a read could reach
    // back to where the chunk writes (delays close to the line's length): the read delay
    // moves towards targets within the base delay and depth, from where it is now.
    const float longestDelay = std::max(readDelay, m_baseDelay + m_delayDepth) + 2.0f;
    const bool readInline = !(longestDelay < static_cast<float>(lineLength - count - 2));
    const int32_t firstWrite = drumWrite;

    // The loop in runs between rotor ticks, each run with what the tick sets held still; in
    // four forms: with glides or the brake to run, or without (most of the time), and with
    // the drum read sample by sample or afterwards.
    auto pass = [&](auto gliding, auto inlineRead) __attribute__((always_inline))
    {
        // What only the glides and the brake read, in the forms that run them.
        const float crawl = m_crawl;
        const int32_t parking = m_parking;
        const float hornStep = m_hornStepScaled;
        const float onsetTrimStep = m_onsetTrimStepScaled;
        // A glide that has arrived stays where it is for the whole chunk.
        const bool trimMoves = onsetTrim != onsetTrimTarget;
        const bool speedMoves = hornSpeed != hornTarget;
        for (int32_t k = 0; k < count;) {
            // Rotors and modulation, every 16 samples: on this sample when the count runs out.
            if (tick <= 1) {
                tick = kTickLength + 1;
                moveTowards(drumSpeed, m_drumTarget, m_drumStepScaled);
                drumPhase += drumSpeed;
                if (drumPhase >= 2.0f)
                    drumPhase -= 2.0f;
                else if (drumPhase < 0.0f)
                    drumPhase += 2.0f;
                tri = drumPhase <= 1.0f ? drumPhase : 2.0f - drumPhase;
                readDelayStep = ((1.0f - tri) * m_delayDepth + m_baseDelay - readDelay) * (1.0f / kTickLength);
                hornWeight += (m_hornWeightTarget - hornWeight) * 0.01f;
                hornTrim += unfused((m_hornTrimTarget - hornTrim) * 0.01f);
                const float m = (1.0f + m_shape) * tri - m_shape * tri * tri;
                ampGainTarget = (1.0f + m_ampDepth * (m - 1.0f)) * (1.0f - hornWeight) * m_ampTrim;
                filterModulation = 1.0f + m_filterDepth * (m - 1.0f);
                moved = true;
            }
            const int32_t end = k + std::min(tick - 1, count - k);
            tick -= end - k;
            // Never quite 0 Hz: a crossover standing still would keep what the drum held at
            // that moment as a constant offset for good.
            float g = std::max(filterModulation * crossover, kLowestCrossover);
            // Without glides the horn turns at its speed: the same step every sample.
            const float hornStepNow = unfused(hornSpeed * hornTrim);
            // The horn weight moves only at a tick: the whole run's at once (a tick's length
            // from k on, past the run's end where the next run writes).
            fillTick(each.hornWeights + k, hornWeight);
            for (; k < end; ++k) {
                if (decltype(gliding)::value && trimMoves)
                    moveTowards(onsetTrim, onsetTrimTarget, onsetTrimStep);
                readDelay += readDelayStep;

                // The horn brakes down to a crawl, then stops on the parking response.
                if (decltype(gliding)::value) {
                    if (hornTarget > 0.0f) {
                        if (speedMoves)
                            moveTowards(hornSpeed, hornTarget, hornStep);
                    } else {
                        if (hornSpeed >= crawl)
                            hornSpeed = std::max(hornSpeed - hornStep, 0.0f);
                        else
                            hornSpeed = leftIndex == parking ? 0.0f : crawl;
                    }
                    stepFraction += unfused(hornSpeed * hornTrim);
                } else {
                    stepFraction += hornStepNow;
                }

                // Crossover. A new frequency is glided to, sample by sample: the states, left
                // where the old one had them, would ring out through the horn as a click.
                if (crossover != crossoverTarget) {
                    crossover += (crossoverTarget - crossover) * kCrossoverGlide;
                    if (std::fabs(crossoverTarget - crossover) < 5e-5f)
                        crossover = crossoverTarget;
                    g = std::max(filterModulation * crossover, kLowestCrossover);
                }
                const float x = each.mono[k];
                high = previousInput - low - filterQ * band;
                band += g * high;
                low += g * band;
                previousInput = x;
                const float drum = low;

                // Drum delay line, written downwards; the guard sample repeats the first one.
                if (--drumWrite < 0) {
                    drumWrite = lineLength - 1;
                    line[lineLength] = line[0];
                }
                line[drumWrite] = drum;

                ampGain += (ampGainTarget - ampGain) * 0.002f;

                horns[k] = high + 1e-8f;
                each.f[k] = stepFraction;

                // After this sample the horn hears the next responses.
                if (stepFraction >= 1.0f) {
                    stepFraction -= 1.0f;
                    const int32_t left = leftIndex + 1 < responses ? leftIndex + 1 : 0;
                    int32_t right = left - spreadSteps;
                    while (right < 0)
                        right += responses;
                    switchList[switches++] = {k, left, right, onsetOffsetOf(left, onsetTrim),
                                              onsetOffsetOf(right, onsetTrim)};
                    leftIndex = left;
                }

                // Drum output: the delayed low band, linearly interpolated; here, or for the
                // whole chunk once the line holds it.
                if (decltype(inlineRead)::value) {
                    each.drumParts[k] = ampGain * drumRead(line, lineLength, drumWrite, readDelay, drum, drumMix);
                } else {
                    each.delays[k] = readDelay;
                    each.drums[k] = drum;
                    each.ampGains[k] = ampGain;
                }
            }
        }
    };
    if (!m_settled) {
        readInline ? pass(std::true_type{}, std::true_type{}) : pass(std::true_type{}, std::false_type{});
        // Arrived, and not braking: the next calls run without glides until a target moves.
        m_settled = onsetTrim == onsetTrimTarget && hornSpeed == hornTarget && hornTarget > 0.0f;
        // Only the glides move these.
        m_onsetTrim = onsetTrim;
        m_hornSpeed = hornSpeed;
    } else
        readInline ? pass(std::false_type{}, std::true_type{}) : pass(std::false_type{}, std::false_type{});
    m_tickCounter = tick;
    m_drumSpeed = drumSpeed;
    m_drumPhase = drumPhase;
    m_readDelay = readDelay;
    m_readDelayStep = readDelayStep;
    m_hornWeight = hornWeight;
    m_hornTrim = hornTrim;
    m_ampGain = ampGain;
    m_ampGainTarget = ampGainTarget;
    m_filterModulation = filterModulation;
    m_crossover = crossover;
    m_stepFraction = stepFraction;
    m_low = low;
    m_band = band;
    m_high = high;
    m_previousInput = previousInput;
    m_drumWrite = drumWrite;
    if (moved) {
        m_drumPosition.store(tri, std::memory_order_relaxed);
        m_rotorMoved.store(true, std::memory_order_relaxed);
    }
    // The drum read after the state is back in the members: the call need not keep it.
    if (!readInline) {
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (Wide)
            drumReadAvx2(line, lineLength, firstWrite, each.delays, each.drums, each.ampGains, drumMix, count,
                         drumParts);
        else
#endif
            drumReadScalar(line, lineLength, firstWrite, each.delays, each.drums, each.ampGains, drumMix, count,
                           drumParts);
    }

    // Pass 2: the horn, previous and current response for each microphone, crossfaded by
    // the step fraction. A silent block keeps the horn's input history as it was.
    auto moveOn = [this](const Switch& s) {
        m_leftIndex = s.left;
        m_windows[0] = m_windows[1];
        m_windows[2] = m_windows[3];
        m_windows[1] = windowOf(s.left, s.leftOnset);
        m_windows[3] = windowOf(s.right, s.rightOnset);
    };
    if (silentBlock) {
        const float wet = m_wet * 4.0f;
        const float dry = m_dry;
        for (int32_t k = 0; k < count; ++k) {
            const float g = gains ? gains[k] : gain;
            outL[k] = ((drumParts[k] + 0.0f * hornWeights[k]) * wet + dry * inL[k]) * g;
            outR[k] = ((drumParts[k] + 0.0f * hornWeights[k]) * wet + dry * inR[k]) * g;
        }
        for (int32_t s = 0; s < switches; ++s)
            moveOn(switchList[s]);
        return;
    }
    alignas(16) float y[4 * kChunk];
    if (switches == 0) {
        // Most calls hear the same responses throughout: one filter call, no stretches.
        if (count > 0)
            m_firAtLength(m_windows, m_firLength, horns, count, y);
    } else {
        int32_t start = 0;
        for (int32_t s = 0; s <= switches; ++s) {
            const int32_t end = s < switches ? switchList[s].at + 1 : count;
            if (end > start)
                m_firAtLength(m_windows, m_firLength, horns + start, end - start, y + 4 * start);
            if (s < switches)
                moveOn(switchList[s]);
            start = end;
        }
    }
    // The mix's values after the filters' calls, which need not keep them.
    const float wet = m_wet * 4.0f;
    const float dry = m_dry;
#if defined(__x86_64__) || defined(__i386__)
    if (Wide) {
        mixHornAvx2(y, f, hornWeights, drumParts, gains, gain, inL, inR, wet, dry, outL, outR, count);
    } else
#endif
        mixHorn(y, f, hornWeights, drumParts, gains, gain, inL, inR, wet, dry, outL, outR, count);
    // The newest samples stay as the next chunk's history.
    m_hornAt += count;
}

void Convolver::corePlain(const float* inL, const float* inR, float* outL, float* outR, const float* gains, float gain,
                          int32_t count, bool silentBlock)
{
    core<false>(inL, inR, outL, outR, gains, gain, count, silentBlock);
}

__attribute__((target("avx2,fma"), flatten)) void Convolver::coreAvx2(const float* inL, const float* inR, float* outL,
                                                                      float* outR, const float* gains, float gain,
                                                                      int32_t count, bool silentBlock)
{
    core<true>(inL, inR, outL, outR, gains, gain, count, silentBlock);
}

vqDSP* createConvolver(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return Convolver::create(parent, streamInfo);
}

} // namespace organ
