// The rotary cabinet above its base rate, measured as sound against the same cabinet at the
// base rate: tones through the parked cabinet leave no ultrasonic images, ultrasonic input
// folds into nothing audible, the audible band passes as at the base rate and the stage
// delays it by well under a millisecond.
#include "CabinetRig.h"
#include "ChainSignals.h"
#include "organ/chain/CabinetResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace cabinet_resampling_unit {

namespace {

using cabinetrig::Cabinet;
using organ::Convolver;

constexpr double kPi = chainsignal::kPi;
constexpr float kBrake = 0.5f;
constexpr double kAmplitude = 0.3;

// A parked cabinet at a rate: braked from the start, run until the horn stands on its
// parking response and the drum has come to rest.
class Parked {
public:
    explicit Parked(float rate) : m_cabinet(rate), m_rate(rate)
    {
        m_cabinet.set(Convolver::Speed, kBrake);
        m_cabinet.render(std::vector<float>(static_cast<size_t>(4.0 * rate), 0.0f));
    }
    double rate() const { return m_rate; }
    int32_t baseRate() const { return m_cabinet.cabinet->baseRate(); }

    // The left output for a tone at hz (the input's phase 0 at the first sample), from
    // `settle` seconds on for `count` samples.
    std::vector<float> tone(double hz, size_t count)
    {
        const size_t settle = static_cast<size_t>(0.15 * m_rate);
        std::vector<float> in(settle + count);
        for (size_t n = 0; n < in.size(); ++n)
            in[n] = static_cast<float>(kAmplitude * std::sin(2.0 * kPi * hz * static_cast<double>(n) / m_rate));
        std::vector<float> out = m_cabinet.render(in).left;
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(settle));
        return out;
    }

private:
    Cabinet m_cabinet;
    double m_rate;
};

// Samples in a measuring window: about 0.7 s, a power of two.
size_t windowAt(double rate)
{
    size_t n = 1;
    while (static_cast<double>(n) < 0.6 * rate)
        n <<= 1;
    return n;
}

// Complex amplitude of the component at hz (the phase at the window's first sample, taken
// as the tone's time zero), under a Hann window.
std::complex<double> phasor(const std::vector<float>& x, double hz, double rate, size_t count)
{
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
        windowSum += w;
        sum += static_cast<double>(x[i]) * w * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(i) / rate);
    }
    return sum * (2.0 / windowSum);
}

const double kTones[] = {100.0, 1000.0, 4000.0, 10000.0, 16000.0, 20000.0};

class Resampling : public ::testing::TestWithParam<float> {};

// Each tone's strongest line above the base band (its images around the base rate and its
// multiples) against the tone, in dB.
TEST_P(Resampling, AudibleTonesLeaveNoImagesAboveTheBaseBand)
{
    Parked cab(GetParam());
    const size_t count = windowAt(cab.rate());
    const double baseBand = 0.5 * cab.baseRate();
    double worst = -300.0, worstTone = 0.0, worstAt = 0.0;
    for (double hz : kTones) {
        const std::vector<float> out = cab.tone(hz, count);
        const chainsignal::LineSpectrum spectrum(out, 0, count, cab.rate());
        const double tone = spectrum.strongest(hz - 50.0, hz + 50.0);
        ASSERT_GT(tone, 1e-4) << hz << " Hz passes";
        double at = 0.0;
        const double image = testsignal::toDb(spectrum.strongest(baseBand, 0.5 * cab.rate(), &at) / tone);
        RecordProperty("image_dB_of_" + std::to_string(static_cast<int>(hz)), std::to_string(image));
        if (image > worst) {
            worst = image;
            worstTone = hz;
            worstAt = at;
        }
    }
    RecordProperty("worst_image_dB", std::to_string(worst));
    EXPECT_LE(worst, -90.0) << "a " << worstTone << " Hz tone has an image at " << worstAt << " Hz";
}

// Input tones above the base band would fold onto audible frequencies in the core; each
// such fold lies 90 dB below what a tone at the folded frequency gives.
TEST_P(Resampling, UltrasonicInputFoldsIntoNothingAudible)
{
    Parked cab(GetParam());
    const size_t count = windowAt(cab.rate());
    const double base = cab.baseRate();
    double worst = -300.0, worstInput = 0.0;
    auto levelAt = [&](double input, double hz) {
        return chainsignal::kaiserAmplitude(cab.tone(input, count), 0, count, hz, cab.rate());
    };
    for (double hz : {1000.0, 4000.0, 10000.0, 20000.0}) {
        const double pass = levelAt(hz, hz);
        for (double multiple = 1.0; multiple * base - hz < 0.5 * cab.rate(); multiple += 1.0) {
            for (double input : {multiple * base - hz, multiple * base + hz}) {
                if (input >= 0.5 * cab.rate())
                    continue;
                const double fold = testsignal::toDb(levelAt(input, hz) / pass);
                if (fold > worst) {
                    worst = fold;
                    worstInput = input;
                }
            }
        }
    }
    RecordProperty("worst_fold_dB", std::to_string(worst));
    EXPECT_LE(worst, -90.0) << "input at " << worstInput << " Hz";
}

// The stage's response: the tone's complex amplitude against the same parked cabinet at the
// base rate. Its level is flat over the audible band and its delay short at low and middle
// frequencies (the organ reports no latency to the host).
TEST_P(Resampling, TheAudibleBandPassesFlatAndAlmostAtOnce)
{
    Parked cab(GetParam());
    Parked base(static_cast<float>(cab.baseRate()));
    double ripple = 0.0, rippleAt = 0.0, delay = 0.0;
    for (double hz : {100.0, 1000.0, 4000.0, 10000.0, 16000.0, 18000.0, 20000.0}) {
        const std::vector<float> high = cab.tone(hz, windowAt(cab.rate()));
        const std::vector<float> low = base.tone(hz, windowAt(base.rate()));
        const std::complex<double> ratio = phasor(high, hz, cab.rate(), windowAt(cab.rate()))
                                           / phasor(low, hz, base.rate(), windowAt(base.rate()));
        const double dB = testsignal::toDb(std::abs(ratio));
        RecordProperty("level_dB_at_" + std::to_string(static_cast<int>(hz)), std::to_string(dB));
        if (std::fabs(dB) > std::fabs(ripple)) {
            ripple = dB;
            rippleAt = hz;
        }
        if (hz == 1000.0)
            delay = -std::arg(ratio) / (2.0 * kPi * hz) * cab.rate();
    }
    RecordProperty("delay_samples_at_1kHz", std::to_string(delay));
    EXPECT_LE(std::fabs(ripple), 0.05) << "dB at " << rippleAt << " Hz";
    EXPECT_LT(delay / cab.rate(), 0.2e-3) << delay << " samples";
}

INSTANTIATE_TEST_SUITE_P(Rates, Resampling, ::testing::Values(88200.0f, 96000.0f, 176400.0f, 192000.0f, 144000.0f),
                         [](const ::testing::TestParamInfo<float>& p) {
                             return std::to_string(static_cast<int>(p.param)) + "Hz";
                         });

// ---------------------------------------------------------------------------------------
// The conversion alone, at factors the cabinet's tests above leave out.

struct FactorCase {
    int32_t factor;
    double base;
};

class Conversion : public ::testing::TestWithParam<FactorCase> {};

// Up from the core: a tone at the top of the audible band (its images lie closest) and one
// in the middle leave nothing 90 dB up above the base band. Down to the core: a core sample
// completes on the last stream sample of every group, and what would fold onto the tone
// lies 90 dB under the tone itself.
TEST_P(Conversion, ImagesAndFoldsStayNinetyDecibelsDown)
{
    const FactorCase c = GetParam();
    const double rate = c.base * c.factor;
    organ::CabinetResampler resampler;
    resampler.configure(c.factor, c.base);
    ASSERT_EQ(resampler.factor(), c.factor);

    const size_t coreCount = 32768;
    for (double hz : {20000.0, 5000.0}) {
        resampler.reset();
        std::vector<float> out(coreCount * static_cast<size_t>(c.factor)), right(out.size());
        for (size_t m = 0; m < coreCount; ++m) {
            const float x = static_cast<float>(kAmplitude * std::sin(2.0 * kPi * hz * static_cast<double>(m) / c.base));
            resampler.up(x, x, &out[m * static_cast<size_t>(c.factor)], &right[m * static_cast<size_t>(c.factor)]);
        }
        const size_t skip = out.size() / 4;
        const chainsignal::LineSpectrum spectrum(out, skip, out.size() - skip, rate);
        const double tone = chainsignal::kaiserAmplitude(out, skip, out.size() - skip, hz, rate);
        EXPECT_NEAR(testsignal::toDb(tone / kAmplitude), 0.0, 0.05) << hz << " Hz up";
        double at = 0.0;
        EXPECT_LE(testsignal::toDb(spectrum.strongest(0.5 * c.base, 0.5 * rate, &at) / tone), -90.0)
            << hz << " Hz has an image at " << at << " Hz";
    }

    auto down = [&](double hz) {
        resampler.reset();
        std::vector<float> core;
        float l = 0.0f, r = 0.0f;
        const size_t frames = coreCount * static_cast<size_t>(c.factor);
        for (size_t n = 0; n < frames; ++n) {
            const float x = static_cast<float>(kAmplitude * std::sin(2.0 * kPi * hz * static_cast<double>(n) / rate));
            const bool completes = resampler.down(x, x, l, r);
            EXPECT_EQ(completes, n % static_cast<size_t>(c.factor) == static_cast<size_t>(c.factor) - 1) << n;
            if (completes)
                core.push_back(l);
        }
        const size_t skip = core.size() / 4;
        return chainsignal::kaiserAmplitude(core, skip, core.size() - skip, 20000.0, c.base);
    };
    const double pass = down(20000.0);
    EXPECT_NEAR(testsignal::toDb(pass / kAmplitude), 0.0, 0.05);
    for (double multiple = 1.0; multiple * c.base - 20000.0 < 0.5 * rate; multiple += 1.0) {
        for (double input : {multiple * c.base - 20000.0, multiple * c.base + 20000.0}) {
            if (input < 0.5 * rate) {
                EXPECT_LE(testsignal::toDb(down(input) / pass), -90.0) << input << " Hz";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, Conversion,
                         ::testing::Values(FactorCase{2, 44100.0}, FactorCase{3, 44100.0}, FactorCase{5, 48000.0},
                                           FactorCase{6, 44100.0}, FactorCase{8, 48000.0}),
                         [](const ::testing::TestParamInfo<FactorCase>& p) {
                             return std::to_string(p.param.factor) + "x"
                                    + std::to_string(static_cast<int>(p.param.base));
                         });

// ---------------------------------------------------------------------------------------
// The block forms: the same samples whatever the blocks, with or without the vector lanes.

// The conversion down and up of a stream of noise fed in blocks of the given lengths in
// turn, as the cabinet feeds it: each block down, the core samples it completes up.
struct Converted {
    std::vector<float> core, up;
    std::vector<int32_t> completions; // stream sample of each core sample
};

Converted convert(organ::CabinetResampler& resampler, const std::vector<float>& left, const std::vector<float>& right,
                  const std::vector<int32_t>& blocks)
{
    Converted c;
    const int32_t factor = resampler.factor();
    std::vector<float> coreL(left.size() + 1), coreR(left.size() + 1);
    std::vector<float> upL((left.size() + 1) * static_cast<size_t>(factor)), upR(upL.size());
    size_t at = 0;
    for (size_t b = 0; at < left.size(); ++b) {
        const auto n = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), left.size() - at));
        int32_t first = -1;
        const int32_t cores = resampler.down(&left[at], &right[at], n, 1e-8f, coreL.data(), coreR.data(), &first);
        EXPECT_TRUE(cores == 0 ? first == n : first >= 0 && first < factor);
        for (int32_t k = 0; k < cores; ++k) {
            c.completions.push_back(static_cast<int32_t>(at) + first + k * factor);
            c.core.push_back(coreL[static_cast<size_t>(k)]);
            c.core.push_back(coreR[static_cast<size_t>(k)]);
        }
        resampler.up(coreL.data(), coreR.data(), cores, 1e-8f, upL.data(), upR.data());
        for (size_t k = 0; k < static_cast<size_t>(cores * factor); ++k) {
            c.up.push_back(upL[k]);
            c.up.push_back(upR[k]);
        }
        at += static_cast<size_t>(n);
    }
    return c;
}

class BlockForms : public ::testing::TestWithParam<FactorCase> {};

// Against the stream fed one sample at a time through the lanes as processors without AVX run
// them: blocks of every length, odd ones that leave a pair half done between calls among them,
// give the same core samples on the same stream samples, and the same samples back up,
// whether the processor runs the lanes in vector registers or not.
TEST_P(BlockForms, EveryBlockingGivesTheSameSamples)
{
    const FactorCase c = GetParam();
    std::vector<float> left(3000), right(3000);
    uint32_t state = 7;
    for (size_t i = 0; i < left.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        left[i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        right[i] = 0.5f * left[i] + 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    }
    organ::CabinetResampler reference;
    reference.configure(c.factor, c.base, true);
    const Converted expected = convert(reference, left, right, {1});
    ASSERT_EQ(expected.completions.size(), left.size() / static_cast<size_t>(c.factor));
    for (size_t k = 0; k < expected.completions.size(); ++k)
        ASSERT_EQ(expected.completions[k], static_cast<int32_t>((k + 1) * static_cast<size_t>(c.factor) - 1));
    const std::vector<std::vector<int32_t>> blockings = {{1}, {2}, {3, 1}, {7, 64, 5}, {128}, {37, 256, 1, 2}, {3000}};
    for (bool withoutAvx : {true, false}) {
        for (const std::vector<int32_t>& blocks : blockings) {
            organ::CabinetResampler resampler;
            resampler.configure(c.factor, c.base, withoutAvx);
            const Converted got = convert(resampler, left, right, blocks);
            const std::string form = (withoutAvx ? "without AVX, blocks from " : "blocks from ")
                                     + std::to_string(blocks[0]);
            EXPECT_EQ(got.completions, expected.completions) << form;
            EXPECT_EQ(got.core, expected.core) << form;
            EXPECT_EQ(got.up, expected.up) << form;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, BlockForms,
                         ::testing::Values(FactorCase{2, 44100.0}, FactorCase{2, 48000.0}, FactorCase{3, 48000.0},
                                           FactorCase{4, 44100.0}, FactorCase{4, 48000.0}, FactorCase{6, 44100.0},
                                           FactorCase{8, 48000.0}),
                         [](const ::testing::TestParamInfo<FactorCase>& p) {
                             return std::to_string(p.param.factor) + "x"
                                    + std::to_string(static_cast<int>(p.param.base));
                         });

} // namespace

} // namespace cabinet_resampling_unit
