#include "organ/chain/fx/FX_ScannerVib.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

namespace organ {

namespace {

// Tap delays in table units, by depth row; row 0 serves the off mode while its wet path
// fades out, reading at delay 0.
constexpr float kTaps[4][FX_ScannerVib::kTapCount] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8},
    {0, 1, 2, 4, 6, 8, 9, 10, 12},
    {0, 3.4f, 3, 7.8f, 9.6f, 12, 13, 14, 15},
};

const char* const kModeNames[7] = {"V3", "V2", "V1", "OFF", "C1", "C2", "C3"};

int32_t modeStep(float v)
{
    const float scaled = 6.9f * v;
    if (!(scaled > 0.0f))
        return 0;
    return std::min(static_cast<int32_t>(scaled), 6);
}

float scanRateOf(float v) { return 6.86667f * std::exp(1.386f * v - 0.693f); }

// Below this the off mode's fading wet path is taken as gone: -80 dB.
constexpr float kWetGone = 1e-4f;

} // namespace

const FX_ScannerVib::Slots& FX_ScannerVib::slotList()
{
    static constexpr Slots kSlots{
        "Scanner Vibrato",
        Param(Mode, "Mode", FXKindMix, 0.5f)
            .law([](FX_ScannerVib& m, float v) { m.m_targetMode = modeStep(v) - 3; })
            .text([](const FX_ScannerVib&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%s", kModeNames[modeStep(v)]);
            })
            .appliedChoice([](const FX_ScannerVib& m, float) { return m.m_targetMode + 3; }, kModeNames),
        Param(Rate, "Rate", FXKindRate, 0.5f)
            .law([](FX_ScannerVib& m, float v) {
                m.m_scanRate = scanRateOf(v);
                m.m_phaseIncrement = 16.0f * m.m_scanRate / m.sampleRate;
            })
            .text([](const FX_ScannerVib&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%.2f Hz", static_cast<double>(scanRateOf(v)));
            })
            .applied([](const FX_ScannerVib& m, float) { return m.m_phaseIncrement * m.sampleRate / 16.0f; }),
        Param(Depth, "Depth", FXKindDepth, 0.5f)
            .law([](FX_ScannerVib& m, float v) {
                m.m_depthScale = m.sampleRate * 0.000124f * v;
                m.m_tapsStale = true;
            })
            .text([](const FX_ScannerVib&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.2f ms", 2.0 * v);
            })
            .ownCurve("shows 2 v ms, a tap table step delays 0.124 v ms: the deepest tap lies 0.99 v ms back in "
                      "V1 and C1, 1.49 v ms in V2 and C2, 1.86 v ms in V3 and C3"),
        Param(Grit, "Grit", FXKindNone, 0.0f)
            .law([](FX_ScannerVib& m, float v) { m.m_grit = 7.0f * v * v + 1.0f; })
            .ownCurve("shows 100 v %, each change of tap fades over 1 / (7 v^2 + 1) of its scan step: the whole "
                      "step at 0, an eighth at 1"),
        Param(AmpMod, "Amp Mod", FXKindNone, 0.5f)
            .law([](FX_ScannerVib& m, float v) {
                m.m_ampMod = 0.054f * v;
                m.m_tapsStale = true;
            })
            .ownCurve("shows 100 v %, a tap u table steps deep sounds at 1 - 0.054 v u: the deepest dips by "
                      "0.43 v in V1 and C1, 0.65 v in V2 and C2, 0.81 v in V3 and C3"),
    };
    return kSlots;
}

FX_ScannerVib::FX_ScannerVib() : m_avx2(platform::cpuHasAvx2Fma())
{
    applyAll();
    m_currentMode = m_targetMode;
}

FX_ScannerVib::~FX_ScannerVib() = default;

void FX_ScannerVib::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_lowCoefficient = 8800.0f / sampleRate;
    const int32_t frames = std::max(static_cast<int32_t>(0.01f * sampleRate), 1);
    tailLength = frames;
    if (2 * frames != m_lineLength) {
        m_line.assign(static_cast<size_t>(2 * frames + 2), 0.0f);
        m_lineLength = 2 * frames;
        m_tapsStale = true;
    }
    applyAll();
    restart();
}

void FX_ScannerVib::restart()
{
    FX::restart();
    std::fill(m_line.begin(), m_line.end(), 0.0f);
    m_writeIndex = m_readIndex = m_previousReadIndex = 1;
    m_step = 1;
    m_phase = 0.0f;
    m_lowLeft = m_lowRight = 0.0f;
    m_settledMode = kNoMode;
    // The mode asked for at its whole wet weight (off silent in its wet path rather than
    // fading out a wet path it never had), on the tap of the current scan step, so the wet
    // path sounds at once rather than only after the first step (1/16 of a scan).
    finishModeChange();
}

void FX_ScannerVib::tapAt(int32_t tap, int32_t* offset, float* gain) const
{
    const int32_t row = std::min(std::abs(m_currentMode), 3);
    const float u = kTaps[row][tap];
    *gain = 1.0f - u * m_ampMod;
    // Within the line whatever Depth holds.
    const float frames = u * m_depthScale;
    const int32_t delay = frames > 0.0f ? std::min(static_cast<int32_t>(frames), m_lineLength / 2 - 1) : 0;
    *offset = 2 * delay;
}

void FX_ScannerVib::takeTap(int32_t tap)
{
    int32_t offset = 0;
    tapAt(tap, &offset, &m_tapGain);
    int32_t index = m_writeIndex + offset;
    if (index >= m_lineLength)
        index -= m_lineLength;
    m_readIndex = index;
}

FX_ScannerVib::Tap FX_ScannerVib::nextStep(int32_t write)
{
    m_step = (m_step + 1) & 15;
    m_previousTapGain = m_tapGain;
    const int32_t tap = m_step <= 8 ? m_step : 16 - m_step;
    int32_t read = write + m_taps.offset[tap];
    if (read >= m_lineLength)
        read -= m_lineLength;
    m_tapGain = m_taps.gain[tap];
    return {read, m_tapGain};
}

__attribute__((always_inline)) inline void FX_ScannerVib::scan(float* buffer, int32_t frames, float wetStep,
                                                               bool steady)
{
    float* line = m_line.data();
    const int32_t last = m_lineLength - 1;

    // The nine taps of the mode in use: read offset from the write position, and gain; found
    // again here, in the loop's encoding, only once what they follow from changed.
    Taps& taps = m_taps;
    if (m_tapsStale) {
        for (int32_t tap = 0; tap < kTapCount; ++tap)
            tapAt(tap, &taps.offset[tap], &taps.gain[tap]);
        const int32_t m = m_currentMode;
        taps.dry = m > 0 ? 1.875f : 0.0f;
        taps.wet = m > 0 ? 0.45f + 0.08f * static_cast<float>(m) : 1.3f;
        m_tapsStale = false;
    }
    const float dryFactor = taps.dry, wetFactor = taps.wet;

    // The state in locals; the loop's stores into the buffer and the line could otherwise be
    // taken to change the members.
    const float increment = m_phaseIncrement;
    const bool rising = increment >= 0.0f;
    const float grit = m_grit;
    float phase = m_phase;
    int32_t write = m_writeIndex, read = m_readIndex, previousRead = m_previousReadIndex;
    float gain = m_tapGain, previousGain = m_previousTapGain;
    float g = m_wet;
    const __m128 steadyWet = _mm_set1_ps(g);

    // Both channels side by side in the low lanes: a line pair holds L at the lower index, as
    // a buffer frame does.
    const __m128 coefficient = _mm_set1_ps(m_lowCoefficient);
    const __m128 offset = _mm_set1_ps(1e-8f);
    const __m128 lowShare = _mm_set1_ps(0.68f);
    const __m128 dry = _mm_set1_ps(dryFactor);
    const __m128 limit = _mm_set1_ps(10.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Lanes 2 and 3 repeat the pair and are never stored. (Zeroing them made the compiler
    // clear the upper half with the register form of vmovq, which valgrind cannot decode.)
    __m128 low = _mm_setr_ps(m_lowLeft, m_lowRight, m_lowLeft, m_lowRight);
    auto pair = [](const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); };
    auto store = [](float* p, __m128 v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); };

    // Runs of samples in which no position wraps and the scan stays on its step: within one,
    // every position moves down one pair per sample.
    const __m128 gritV = _mm_set1_ps(grit), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 three = _mm_set1_ps(3.0f), wetV = _mm_set1_ps(wetFactor);
    int32_t k = 0;
    while (k < frames) {
        phase += increment;
        if (phase > 1.0f) {
            phase -= 1.0f;
            previousRead = read;
            previousGain = gain;
            const Tap next = nextStep(write);
            read = next.read;
            gain = next.gain;
        }
        // Positions are odd; one at 1 wraps after its sample. All move down alike, so the
        // lowest wraps first.
        constexpr int32_t kRun = 128;
        const auto lowest = static_cast<uint32_t>(std::min({write, read, previousRead}));
        const int32_t run = std::min({frames - k, static_cast<int32_t>((lowest + 1) >> 1), kRun});
        // The crossfade o and the tap gain t of each sample of the run, up to the next step of
        // the scan, from its phase, four at a time.
        alignas(16) float fades[kRun], gains[kRun];
        const __m128 stepV = _mm_set1_ps(gain - previousGain), previousV = _mm_set1_ps(previousGain);
        auto fadeFour = [&](int32_t at, __m128 fourPhases) __attribute__((always_inline))
        {
            const __m128 x = _mm_mul_ps(fourPhases, gritV);
            const __m128 smooth = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(three, _mm_mul_ps(two, x)), x), x);
            const __m128 o = _mm_or_ps(_mm_and_ps(_mm_cmpgt_ps(x, one), one),
                                       _mm_andnot_ps(_mm_cmpgt_ps(x, one), smooth));
            _mm_store_ps(fades + at, o);
            _mm_store_ps(gains + at, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(stepV, o), previousV), wetV));
        };
        int32_t j = 0;
        // Four at a time while the run goes on and the third stays within the step: with a
        // rising phase none before it can pass 1 then. The phase stays on the last sample of the
        // run, where the run or the step ends with the four.
        bool ended = false;
        while (rising && j + 4 <= run) {
            const float p1 = phase + increment;
            const float p2 = p1 + increment;
            const float p3 = p2 + increment;
            if (p3 > 1.0f)
                break;
            fadeFour(j, _mm_setr_ps(phase, p1, p2, p3));
            j += 4;
            const float p4 = p3 + increment;
            if (j == run || p4 > 1.0f) {
                phase = p3;
                ended = true;
                break;
            }
            phase = p4;
        }
        if (!ended) {
            // The rest one at a time, up to the run's end or the step's.
            float phases[kRun + 3];
            const int32_t first = j;
            while (j < run) {
                phases[j] = phase;
                if (++j == run)
                    break;
                const float next = phase + increment;
                if (next > 1.0f)
                    break;
                phase = next;
            }
            phases[j] = phases[j + 1] = phases[j + 2] = 0.0f; // past the run: computed, not used
            for (int32_t q = first; q < j; q += 4)
                fadeFour(q, _mm_loadu_ps(phases + q));
        }
        float* frame = buffer + 2 * k;
        float* writeAt = line + write - 1;
        const float* readAt = line + read - 1;
        const float* previousAt = line + previousRead - 1;
        // Two samples at a time: the frames lie side by side in the buffer, and their line
        // pairs side by side in the other order (the line runs down). The low-pass steps one
        // sample after the other; every other value takes both samples' steps at once, each
        // the same operations as one sample alone.
        auto swap = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); };
        auto both = [](const float* p) {
            const __m128 v = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
            return _mm_unpacklo_ps(v, v);
        };
        // A tap one pair below the write position (the longest delay) reads what the next
        // sample writes: that run goes one sample at a time.
        const bool pairs = read != write - 2 && previousRead != write - 2;
        int32_t q = 0;
        auto twoAtATime = [&](auto still) __attribute__((always_inline))
        {
            for (; q + 1 < j; q += 2) {
                const __m128 in = _mm_loadu_ps(frame + 2 * q);
                _mm_storeu_ps(writeAt - 2 * q - 2, swap(in));
                const __m128 t = _mm_add_ps(in, offset);
                const __m128 lowFirst = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(t, low), coefficient));
                low = _mm_add_ps(lowFirst, _mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(t, t), lowFirst), coefficient));
                const __m128 lows = _mm_movelh_ps(lowFirst, low);

                const __m128 p = swap(_mm_loadu_ps(previousAt - 2 * q - 2));
                __m128 w = _mm_add_ps(
                    p, _mm_mul_ps(_mm_sub_ps(swap(_mm_loadu_ps(readAt - 2 * q - 2)), p), both(fades + q)));
                w = _mm_andnot_ps(_mm_cmpgt_ps(_mm_and_ps(w, magnitude), limit), w);

                const __m128 shaped = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(in, _mm_mul_ps(lowShare, lows)), dry),
                                                 _mm_mul_ps(w, both(gains + q)));
                __m128 gs = steadyWet;
                if (!decltype(still)::value) {
                    const float gFirst = g;
                    g += wetStep;
                    gs = _mm_movelh_ps(_mm_set1_ps(gFirst), _mm_set1_ps(g));
                    g += wetStep;
                }
                _mm_storeu_ps(frame + 2 * q, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(shaped, in), gs), in));
            }
        };
        if (pairs) {
            if (steady)
                twoAtATime(std::true_type{});
            else
                twoAtATime(std::false_type{});
        }
        for (; q < j; ++q) {
            const __m128 in = pair(frame + 2 * q);
            store(writeAt - 2 * q, in);
            low = _mm_add_ps(low, _mm_mul_ps(_mm_sub_ps(_mm_add_ps(in, offset), low), coefficient));

            const __m128 p = pair(previousAt - 2 * q);
            __m128 w = _mm_add_ps(p, _mm_mul_ps(_mm_sub_ps(pair(readAt - 2 * q), p), _mm_set1_ps(fades[q])));
            w = _mm_andnot_ps(_mm_cmpgt_ps(_mm_and_ps(w, magnitude), limit), w);

            const __m128 t = _mm_set1_ps(gains[q]);
            const __m128 shaped = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(in, _mm_mul_ps(lowShare, low)), dry),
                                             _mm_mul_ps(w, t));
            store(frame + 2 * q, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(shaped, in), _mm_set1_ps(g)), in));
            g += wetStep;
        }
        k += j;
        auto moveDown = [j, last](int32_t position) {
            position -= 2 * (j - 1);
            return position >= 2 ? position - 2 : last;
        };
        write = moveDown(write);
        read = moveDown(read);
        previousRead = moveDown(previousRead);
    }
    // A low-pass value below 1e-8 is held as 0.
    low = _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(low, magnitude), _mm_set1_ps(1e-8f)), low);
    alignas(16) float lows[4];
    _mm_store_ps(lows, low);
    m_lowLeft = lows[0];
    m_lowRight = lows[1];
    m_phase = phase;
    m_writeIndex = write;
    m_readIndex = read;
    m_previousReadIndex = previousRead;
    // A weight that stays is the one read.
    if (!steady)
        m_wet = g;
}

void FX_ScannerVib::finishModeChange()
{
    // Done, not faded in under the next note; the scan reads the new mode's tap of its step.
    m_currentMode = m_targetMode;
    m_tapsStale = true;
    m_wet = m_targetMode != 0 ? 1.0f : 0.0f;
    takeTap(m_step <= 8 ? m_step : 16 - m_step);
    m_previousReadIndex = m_readIndex;
    m_previousTapGain = m_tapGain;
}

void FX_ScannerVib::advance(int32_t frames)
{
    if (frames <= 0 || m_lineLength == 0)
        return;
    // The phase in scan's own float sums, a sample at a time, so that silence skipped and
    // silence processed leave it alike in any split of the frames.
    const float increment = m_phaseIncrement;
    float phase = m_phase;
    int32_t steps = 0;
    for (int32_t k = 0; k < frames; ++k) {
        phase += increment;
        if (phase > 1.0f) {
            phase -= 1.0f;
            ++steps;
        }
    }
    m_phase = phase;

    // Every position moves down one pair a sample, from 1 round to the top.
    const int32_t pairs = m_lineLength / 2;
    const int32_t moved = frames % pairs;
    const auto down = [pairs, moved](int32_t position) {
        const int32_t pair = (position - 1) / 2 - moved;
        return 2 * (pair < 0 ? pair + pairs : pair) + 1;
    };
    m_writeIndex = down(m_writeIndex);
    if (steps == 0) {
        m_readIndex = down(m_readIndex);
        m_previousReadIndex = down(m_previousReadIndex);
        return;
    }
    // A step reads its tap from where the write position is; the read before it is the last
    // step's, or the read in use when only one step passed.
    const auto readOfStep = [this](int32_t step, float* gain) {
        int32_t offset = 0;
        tapAt(step <= 8 ? step : 16 - step, &offset, gain);
        const int32_t read = m_writeIndex + offset;
        return read >= m_lineLength ? read - m_lineLength : read;
    };
    m_step = (m_step + steps) & 15;
    if (steps == 1) {
        m_previousReadIndex = down(m_readIndex);
        m_previousTapGain = m_tapGain;
    } else {
        m_previousReadIndex = readOfStep((m_step + 15) & 15, &m_previousTapGain);
    }
    m_readIndex = readOfStep(m_step, &m_tapGain);
}

void FX_ScannerVib::skip(int32_t frames)
{
    // As a silent block past the tail: a mode change done, then the scan moved on.
    if (frames <= 0 || m_line.empty())
        return;
    if (m_currentMode != m_targetMode)
        finishModeChange();
    advance(frames);
}

__attribute__((noinline)) float FX_ScannerVib::modeFade(int32_t frames, const bool* silent)
{
    if (tailIsOver(silent) && !m_line.empty() && m_currentMode != m_targetMode)
        finishModeChange();
    // Mode fade: the wet weight falls below 1 % before the new mode takes over, then rises.
    float aim = m_targetMode != 0 ? 1.0f : 0.0f;
    if (m_currentMode == m_targetMode) {
        if (m_wet > 0.99f)
            m_wet = 1.0f;
        else if (aim == 0.0f && m_wet < kWetGone)
            m_wet = 0.0f; // off is exact once the fade has gone this far
    } else if (m_wet >= 0.01f) {
        aim = 1e-8f;
    } else {
        m_currentMode = m_targetMode;
        m_tapsStale = true;
    }
    if (m_wet == aim)
        return 0.0f;
    return frames >= 1000 ? (aim - m_wet) / static_cast<float>(frames) : (aim - m_wet) * 0.001f;
}

void FX_ScannerVib::process(float* buffer, int32_t frames, double, bool* silent)
{
    // One call for the whole block, in the encoding the processor has.
    if (m_avx2)
        blockAvx2(buffer, frames, silent);
    else
        blockPlain(buffer, frames, silent);
}

__attribute__((always_inline)) inline void FX_ScannerVib::block(float* buffer, int32_t frames, bool* silent)
{
    if (frames <= 0)
        return;
    // Most blocks no mode fade runs: the mode is the one set and its wet weight at its end
    // (1, or off's +0), which modeFade would leave as they are, with no wet step. Found so,
    // that holds until slot 0 asks for another mode (or a restart), as nothing else moves
    // the mode or the weight then.
    float wetStep = 0.0f;
    // A wet weight that stays (a zero step leaves a weight of + sign as it is) is one value
    // for every sample; a settled mode's always does.
    bool steady = true;
    const int32_t target = m_targetMode;
    if (target != m_settledMode) {
        if (m_currentMode != target || m_wet != (target != 0 ? 1.0f : 0.0f) || std::signbit(m_wet)) {
            wetStep = modeFade(frames, silent);
            steady = wetStep == 0.0f && !std::signbit(m_wet);
        } else {
            m_settledMode = target;
        }
    }

    if (m_lineLength == 0 || !buffer) {
        m_lowLeft = m_lowRight = 0.0f;
        return;
    }
    // Past the tail the block stays as it is, and the scan moves on through it as through
    // frames skipped while the engine sleeps.
    if (tailHasRunOut(silent, frames)) {
        advance(frames);
        return;
    }

    scan(buffer, frames, wetStep, steady);
    // A sample that was no number or infinite stays in the low-pass for good, and even the
    // off mode's silent wet path carries it: the block is silence, and the line and the
    // low-pass start again empty.
    if (!std::isfinite(m_lowLeft + m_lowRight)) {
        std::fill(buffer, buffer + 2 * frames, 0.0f);
        std::fill(m_line.begin(), m_line.end(), 0.0f);
        m_lowLeft = m_lowRight = 0.0f;
    }
}

void FX_ScannerVib::blockPlain(float* buffer, int32_t frames, bool* silent) { block(buffer, frames, silent); }

__attribute__((target("avx2,fma"))) void FX_ScannerVib::blockAvx2(float* buffer, int32_t frames, bool* silent)
{
    block(buffer, frames, silent);
}

} // namespace organ
