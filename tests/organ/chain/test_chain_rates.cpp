// The shipped chain after the organ part at every rate the plug-ins accept, 8 to 768 kHz:
// the scanner, the amplifier and the cabinet with each parameter at 0, 1/2 and 1 give
// finite sound within the bound their stages allow, and a module handed a sample that is no
// number gives silence for that block and then plays on as it did before.
#include "CabinetRig.h"
#include "ChainSignals.h"
#include "framework/StreamInfo.h"
#include "organ/chain/LeslieAmp.h"
#include "organ/chain/fx/FX_ScannerVib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace chain_rates_unit {

namespace {

using organ::FX_ScannerVib;
using organ::LeslieAmp;

const float kRates[] = {8000.0f,  11025.0f, 16000.0f,  22050.0f,  32000.0f,  44100.0f, 48000.0f,
                        88200.0f, 96000.0f, 176400.0f, 192000.0f, 384000.0f, 768000.0f};
// The rates the cabinet runs at (at others it passes its input through).
const float kCabinetRates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f, 384000.0f, 768000.0f};
const float kSettings[] = {0.0f, 0.5f, 1.0f};

std::string rateName(const ::testing::TestParamInfo<float>& p)
{
    return std::to_string(static_cast<int>(p.param)) + "Hz";
}

// An organ-like test signal peaking near 1: four partials up to 3 kHz (below Nyquist at
// every rate) over a little noise.
std::vector<float> chord(float rate, size_t frames)
{
    std::vector<float> out = chainsignal::noise(frames, 5, 0.1f);
    for (double hz : {110.0, 440.0, 1320.0, 3000.0}) {
        const std::vector<float> partial = testsignal::sine(hz, rate, frames, 0.2);
        for (size_t i = 0; i < frames; ++i)
            out[i] += partial[i];
    }
    return out;
}

size_t countNonFinite(const std::vector<float>& x)
{
    return static_cast<size_t>(std::count_if(x.begin(), x.end(), [](float v) { return !std::isfinite(v); }));
}

// Largest difference between two renders from sample from on, against b's peak there.
double differenceDb(const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double difference = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        difference = std::max(difference, std::fabs(static_cast<double>(a[i]) - b[i]));
    return testsignal::toDb(std::max(difference, 1e-30) / std::max(chainsignal::peak(b, from), 1e-30));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------------------
// Amplifier

// The clipper holds its signal within 0.25; after it the shaper gives at most 1 + 0.006 x 220
// of it, the DC tracker twice the swing, the output level 2, the output factor 2 and the
// high cut, at its top, 3 times: 13.9. Bypassed, the input (peak 1) passes as it is.
constexpr double kAmpBound = 14.0;

class Amp {
public:
    explicit Amp(float rate)
    {
        stream.setSampleRate(rate);
        stream.setMaxBlockSize(1024);
        amp = std::make_unique<LeslieAmp>(nullptr, &stream);
        amp->prepare(&stream);
    }
    std::vector<float> render(const std::vector<float>& in, int32_t block = 1024)
    {
        std::vector<float> left = in, right = in;
        for (size_t at = 0; at < left.size(); at += static_cast<size_t>(block)) {
            float* io[2] = {left.data(), right.data()};
            uint32_t flags = 0;
            amp->process(io, io, static_cast<int32_t>(std::min<size_t>(block, left.size() - at)), &flags,
                         static_cast<int32_t>(at));
        }
        return left;
    }
    veskPlugin::vqStreamInfo stream;
    std::unique_ptr<LeslieAmp> amp;
};

class AmplifierAtRate : public ::testing::TestWithParam<float> {};

TEST_P(AmplifierAtRate, EveryParameterAtItsEndsAndMiddleGivesFiniteBoundedSound)
{
    const float rate = GetParam();
    const std::vector<float> in = chord(rate, static_cast<size_t>(rate * 0.1f));
    for (int32_t index = 0; index < LeslieAmp::kParameterCount; ++index) {
        for (float v : kSettings) {
            Amp a(rate);
            a.amp->setParameter(index, v);
            const std::vector<float> out = a.render(in);
            ASSERT_EQ(countNonFinite(out), 0u) << "parameter " << index << " at " << v;
            EXPECT_LT(chainsignal::peak(out), kAmpBound) << "parameter " << index << " at " << v;
        }
    }
}

// The filters whose steps follow the rate, swept finely: High Cut, whose frequency passes
// Nyquist below 40 kHz, and Comp Rate, whose envelope rate passes the sample rate below 30 kHz.
TEST_P(AmplifierAtRate, HighCutAndCompRateStayBoundedAcrossTheirRange)
{
    const float rate = GetParam();
    const std::vector<float> in = chord(rate, static_cast<size_t>(rate * 0.1f));
    for (int32_t index : {static_cast<int32_t>(LeslieAmp::HighCut), static_cast<int32_t>(LeslieAmp::CompRate)}) {
        for (int32_t step = 0; step <= 40; ++step) {
            const float v = static_cast<float>(step) / 40.0f;
            Amp a(rate);
            a.amp->setParameter(LeslieAmp::Drive, 0.5f);
            a.amp->setParameter(index, v);
            const std::vector<float> out = a.render(in);
            ASSERT_EQ(countNonFinite(out), 0u) << "parameter " << index << " at " << v;
            EXPECT_LT(chainsignal::peak(out), kAmpBound) << "parameter " << index << " at " << v;
        }
    }
}

// With one parameter set: the level of a loud 200 Hz tone, past the compressor's threshold.
double loudLevel(float rate, int32_t index, float v)
{
    const size_t n = static_cast<size_t>(rate * 0.25f);
    Amp a(rate);
    a.amp->setParameter(LeslieAmp::CompThresh, 0.2f);
    a.amp->setParameter(index, v);
    const std::vector<float> out = a.render(testsignal::sine(200.0, rate, 2 * n, 1.0));
    return chainsignal::windowedAmplitude(out, 200.0, rate, n, n);
}

// With one parameter set: the gain of a small tone at 0.3 times the rate.
double trebleGain(float rate, int32_t index, float v)
{
    const size_t n = static_cast<size_t>(rate * 0.1f);
    const double hz = 0.3 * rate;
    Amp a(rate);
    a.amp->setParameter(index, v);
    const std::vector<float> out = a.render(testsignal::sine(hz, rate, 2 * n, 0.01));
    return chainsignal::windowedAmplitude(out, hz, rate, n, n) / 0.01;
}

// At the top of its range the compressor's envelope follows at once: a loud tone comes out
// as it does just below. (At 8 and 11.025 kHz its step passed 2 there: the tone came out
// 11.6 dB louder, or as no numbers.)
TEST_P(AmplifierAtRate, TheFastestCompRatesCompressAsTheOnesBelow)
{
    const float rate = GetParam();
    const double below = loudLevel(rate, LeslieAmp::CompRate, 0.9f);
    for (float v : {0.925f, 0.95f, 0.975f, 1.0f})
        EXPECT_NEAR(testsignal::toDb(loudLevel(rate, LeslieAmp::CompRate, v) / below), 0.0, 0.5) << v;
}

// High Cut opens the treble steadily as it turns up, at every rate: where its frequency
// passes Nyquist it holds as open as at the top. (At 22.05 kHz it rose past the top's
// opening and fell back; below, it ran away.)
TEST_P(AmplifierAtRate, HighCutOpensTheTrebleSteadilyAsItTurnsUp)
{
    const float rate = GetParam();
    double last = trebleGain(rate, LeslieAmp::HighCut, 0.0f);
    for (int32_t step = 1; step <= 20; ++step) {
        const float v = static_cast<float>(step) / 20.0f;
        const double treble = trebleGain(rate, LeslieAmp::HighCut, v);
        ASSERT_TRUE(std::isfinite(treble)) << v;
        EXPECT_GT(testsignal::toDb(treble / last), -0.1) << v;
        last = treble;
    }
}

// A sample that is no number (or infinite) silences its block; from the next block on the
// amplifier sounds as one prepared at that moment.
TEST_P(AmplifierAtRate, ASampleThatIsNoNumberSilencesItsBlockAndLeavesNothingBehind)
{
    const float rate = GetParam();
    constexpr size_t kBlock = 1024;
    for (float bad : {kNaN, kInf, -kInf}) {
        std::vector<float> in = chord(rate, 8 * kBlock);
        in[2 * kBlock + 100] = bad;
        Amp a(rate);
        const std::vector<float> out = a.render(in, static_cast<int32_t>(kBlock));
        ASSERT_EQ(countNonFinite(out), 0u) << bad;
        EXPECT_EQ(chainsignal::peak(std::vector<float>(out.begin() + 2 * kBlock, out.begin() + 3 * kBlock)), 0.0)
            << bad << ": the block it fell in is silent";

        Amp fresh(rate);
        const std::vector<float> after = fresh.render(std::vector<float>(in.begin() + 3 * kBlock, in.end()));
        const std::vector<float> recovered(out.begin() + 3 * kBlock, out.end());
        EXPECT_GT(chainsignal::rms(recovered, 0, recovered.size()), 0.01) << bad;
        EXPECT_LT(differenceDb(recovered, after, 0), -100.0) << bad;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AmplifierAtRate, ::testing::ValuesIn(kRates), rateName);

// High Cut at 0.8 (11 kHz) at 8 kHz, then back to 0.5: before, the high cut's step passed 2,
// the output climbed past 3e38 into infinities and no numbers, and stayed there.
TEST(AmplifierAtLowRates, AHighCutPastNyquistAndBackKeepsPlaying)
{
    constexpr float kRate = 8000.0f;
    const std::vector<float> in = chord(kRate, 8000);
    Amp a(kRate);
    a.amp->setParameter(LeslieAmp::HighCut, 0.8f);
    const std::vector<float> past = a.render(in);
    a.amp->setParameter(LeslieAmp::HighCut, 0.5f);
    const std::vector<float> back = a.render(in);
    EXPECT_EQ(countNonFinite(past), 0u);
    EXPECT_EQ(countNonFinite(back), 0u);
    EXPECT_LT(chainsignal::peak(past), kAmpBound);
    EXPECT_LT(chainsignal::peak(back), kAmpBound);

    // Back at 0.5 it sounds as an amplifier that was never moved, once the glide is over.
    Amp fresh(kRate);
    fresh.amp->setParameter(LeslieAmp::HighCut, 0.5f);
    const std::vector<float> reference = fresh.render(in);
    const double level = chainsignal::rms(back, 4000, 8000);
    EXPECT_GT(level, 0.01);
    EXPECT_NEAR(testsignal::toDb(level / chainsignal::rms(reference, 4000, 8000)), 0.0, 0.5);
}

// ---------------------------------------------------------------------------------------
// Scanner vibrato and chorus

std::vector<float> interleaved(const std::vector<float>& mono)
{
    std::vector<float> out(2 * mono.size());
    for (size_t i = 0; i < mono.size(); ++i) {
        out[2 * i] = mono[i];
        out[2 * i + 1] = -0.5f * mono[i];
    }
    return out;
}

void runScanner(FX_ScannerVib& fx, std::vector<float>& stereo, int32_t block)
{
    const int32_t frames = static_cast<int32_t>(stereo.size() / 2);
    for (int32_t at = 0; at < frames; at += block) {
        bool silent = false;
        fx.process(stereo.data() + 2 * at, std::min(block, frames - at), 0.0, &silent);
    }
}

std::unique_ptr<FX_ScannerVib> scannerAt(float rate, float mode)
{
    auto fx = std::make_unique<FX_ScannerVib>();
    fx->setParameter(FX_ScannerVib::Mode, mode);
    fx->init(rate);
    return fx;
}

// Dry and wet paths each stay within twice the input, and the mix of the two within five
// times (the chorus's brightened dry path at 1.875 and its wet one at up to 0.69).
constexpr double kScannerBound = 5.0;

class ScannerAtRate : public ::testing::TestWithParam<float> {};

TEST_P(ScannerAtRate, EverySlotAtItsEndsAndMiddleInEveryKindOfModeGivesFiniteBoundedSound)
{
    const float rate = GetParam();
    const std::vector<float> in = interleaved(chord(rate, static_cast<size_t>(rate * 0.1f)));
    const int32_t knobs[] = {FX_ScannerVib::Rate, FX_ScannerVib::Depth, FX_ScannerVib::Grit, FX_ScannerVib::AmpMod};
    for (float mode : kSettings) { // V3, off, C3
        for (int32_t slot : knobs) {
            for (float v : kSettings) {
                auto fx = scannerAt(rate, mode);
                fx->setParameter(slot, v);
                std::vector<float> out = in;
                runScanner(*fx, out, 1024);
                ASSERT_EQ(countNonFinite(out), 0u) << "mode " << mode << ", slot " << slot << " at " << v;
                EXPECT_LT(chainsignal::peak(out), kScannerBound) << "mode " << mode << ", slot " << slot << " at " << v;
            }
        }
    }
}

// A frame that is no number silences its block, and 20 ms later (the line is 10 ms) the
// scanner sounds as one that was handed a zero there.
TEST_P(ScannerAtRate, AFrameThatIsNoNumberSilencesItsBlockAndLeavesNothingBehind)
{
    const float rate = GetParam();
    constexpr size_t kBlock = 1024;
    const size_t frames = std::max<size_t>(8 * kBlock, static_cast<size_t>(rate * 0.05f));
    for (float mode : {0.0f, 1.0f}) {
        for (float bad : {kNaN, kInf}) {
            const std::vector<float> in = interleaved(chord(rate, frames));
            std::vector<float> out = in, zeroed = in;
            out[2 * (2 * kBlock + 100)] = bad;
            zeroed[2 * (2 * kBlock + 100)] = 0.0f;
            auto fx = scannerAt(rate, mode), twin = scannerAt(rate, mode);
            runScanner(*fx, out, static_cast<int32_t>(kBlock));
            runScanner(*twin, zeroed, static_cast<int32_t>(kBlock));
            ASSERT_EQ(countNonFinite(out), 0u) << "mode " << mode << ", " << bad;
            EXPECT_EQ(chainsignal::peak(std::vector<float>(out.begin() + 4 * kBlock, out.begin() + 6 * kBlock)), 0.0)
                << "mode " << mode << ", " << bad << ": the block it fell in is silent";
            const size_t settled = 2 * (3 * kBlock + static_cast<size_t>(rate * 0.02f));
            EXPECT_LT(differenceDb(out, zeroed, settled), -80.0) << "mode " << mode << ", " << bad;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ScannerAtRate, ::testing::ValuesIn(kRates), rateName);

// ---------------------------------------------------------------------------------------
// Rotary cabinet

// The horn's responses and the drum's line and gains keep an input of peak 1 well within
// this at every setting (the loudest, Output at 1, peaks near 6).
constexpr double kCabinetBound = 16.0;

class CabinetAtRate : public ::testing::TestWithParam<float> {};

TEST_P(CabinetAtRate, EveryParameterAtItsEndsAndMiddleGivesFiniteBoundedSound)
{
    const float rate = GetParam();
    // Past the drum line's length (50 ms).
    const std::vector<float> in = chord(rate, static_cast<size_t>(rate * 0.06f));
    // One cabinet playing on while each parameter in turn takes the three values, then its
    // default again (a cabinet is costly to set up above the base rates).
    cabinetrig::Cabinet cab(rate);
    for (int32_t index = 0; index < organ::Convolver::kParameterCount; ++index) {
        for (float v : kSettings) {
            cab.set(index, v);
            const cabinetrig::Stereo out = cab.render(in, in, 1024);
            for (const std::vector<float>* side : {&out.left, &out.right}) {
                ASSERT_EQ(countNonFinite(*side), 0u) << "parameter " << index << " at " << v;
                EXPECT_LT(chainsignal::peak(*side), kCabinetBound) << "parameter " << index << " at " << v;
            }
        }
        cab.set(index, cab.cabinet->getParameterInfo(index)->defaultValue);
    }
}

class CabinetRunningAtRate : public ::testing::TestWithParam<float> {};

TEST_P(CabinetRunningAtRate, ASampleThatIsNoNumberSilencesItsBlockAndLeavesNothingBehind)
{
    const float rate = GetParam();
    constexpr size_t kBlock = 1024;
    const size_t frames = std::max<size_t>(8 * kBlock, static_cast<size_t>(rate * 0.2f));
    for (float bad : {kNaN, kInf}) {
        const std::vector<float> in = chord(rate, frames);
        std::vector<float> spoilt = in, zeroed = in;
        spoilt[2 * kBlock + 100] = bad;
        zeroed[2 * kBlock + 100] = 0.0f;
        cabinetrig::Cabinet cab(rate), twin(rate);
        for (cabinetrig::Cabinet* c : {&cab, &twin})
            c->set(organ::Convolver::Speed, 1.0f);
        const cabinetrig::Stereo out = cab.render(spoilt, spoilt, static_cast<int32_t>(kBlock));
        const cabinetrig::Stereo reference = twin.render(zeroed, zeroed, static_cast<int32_t>(kBlock));
        const size_t settled = 3 * kBlock + static_cast<size_t>(rate * 0.1f);
        for (const auto& [side, other] :
             {std::pair{&out.left, &reference.left}, std::pair{&out.right, &reference.right}}) {
            ASSERT_EQ(countNonFinite(*side), 0u) << bad;
            EXPECT_EQ(chainsignal::peak(std::vector<float>(side->begin() + 2 * kBlock, side->begin() + 3 * kBlock)),
                      0.0)
                << bad << ": the block it fell in is silent";
            EXPECT_LT(differenceDb(*side, *other, settled), -60.0) << bad;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, CabinetAtRate, ::testing::ValuesIn(kRates), rateName);
INSTANTIATE_TEST_SUITE_P(Rates, CabinetRunningAtRate, ::testing::ValuesIn(kCabinetRates), rateName);

} // namespace

} // namespace chain_rates_unit
