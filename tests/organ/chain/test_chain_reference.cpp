// The signal chain's block-wise processing against the sample-by-sample references it
// replaced (tests/organ/chain/reference): the same settings and input must give the same
// sound, within -100 dB of the reference's peak, through speed changes, braking, parameter
// ramps, silent blocks, odd block sizes and every supported rate.
#include "CabinetRig.h"
#include "ChainSignals.h"
#include "engine/core/modules/ProcessFlags.h"
#include "organ/chain/LeslieAmp.h"
#include "organ/chain/reference/ReferenceConvolver.h"
#include "organ/chain/reference/ReferenceLeslieAmp.h"
#include "organ/chain/reference/ReferenceScannerVib.h"
#include "organ/chain/fx/FX_ScannerVib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace chain_reference_unit {

namespace {

using organ::Convolver;
using organ::FX_ScannerVib;
using organ::LeslieAmp;

// Largest difference between two renders, in dB below the reference's peak.
double differenceDb(const std::vector<float>& out, const std::vector<float>& reference)
{
    double difference = 0.0, peak = 0.0;
    for (size_t i = 0; i < reference.size(); ++i) {
        difference = std::max(difference, std::fabs(static_cast<double>(out[i]) - reference[i]));
        peak = std::max(peak, std::fabs(static_cast<double>(reference[i])));
    }
    return 20.0 * std::log10(std::max(difference, 1e-30) / std::max(peak, 1e-30));
}

// A change to both processors at a sample.
struct Change {
    int64_t at;
    std::function<void(vqDSP&)> apply;
};

// Renders a stereo input through one processor in blocks of the given sizes (cycled), the
// changes applied before the block they fall in; silentFrom marks every block from that
// sample on as silent input.
struct Stereo {
    std::vector<float> left, right;
};
Stereo renderThrough(vqDSP& dsp, const Stereo& in, const std::vector<int32_t>& blocks,
                     const std::vector<Change>& changes, int64_t silentFrom)
{
    Stereo out = in;
    const int64_t frames = static_cast<int64_t>(in.left.size());
    size_t next = 0, b = 0;
    for (int64_t at = 0; at < frames;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(blocks[b++ % blocks.size()], frames - at));
        while (next < changes.size() && changes[next].at < at + n)
            changes[next++].apply(dsp);
        float* io[2] = {out.left.data(), out.right.data()};
        uint32_t flags = at >= silentFrom ? Vesk::Z6::ProcessFlag::InputSilent : 0u;
        dsp.process(io, io, n, &flags, static_cast<int32_t>(at));
        at += n;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Rotary cabinet

struct CabinetCase {
    float rate;
    std::vector<int32_t> blocks;
};

class CabinetAgainstReference : public ::testing::TestWithParam<CabinetCase> {};

TEST_P(CabinetAgainstReference, SoundsLikeTheSampleBySampleCabinet)
{
    const CabinetCase& c = GetParam();
    veskPlugin::vqStreamInfo stream;
    stream.setSampleRate(c.rate);
    stream.setMaxBlockSize(1024);
    Convolver cabinet(nullptr, &stream);
    chainref::ReferenceConvolver reference(nullptr, &stream);
    const QByteArray bytes = cabinetrig::embeddedResponses(c.rate);
    ASSERT_FALSE(bytes.isEmpty());
    for (vqDSP* dsp : {static_cast<vqDSP*>(&cabinet), static_cast<vqDSP*>(&reference)}) {
        dsp->prepare(&stream);
        ASSERT_TRUE(dsp->setData(Convolver::kResponsesData, bytes.constData(), static_cast<int32_t>(bytes.size() / 4)));
        ASSERT_TRUE(dsp->setData(Convolver::kResponseCountData, cabinetrig::countValue(64), 8));
        dsp->setParameter(Convolver::Speed, 1.0f);
    }

    // Organ-like input: low noise with a tone, different on the two sides.
    const size_t frames = static_cast<size_t>(c.rate * 6.0f);
    Stereo in{chainsignal::lowNoise(frames, 21), chainsignal::lowNoise(frames, 22)};
    for (size_t i = 0; i < frames; ++i)
        in.left[i] += 0.3f
                      * static_cast<float>(std::sin(2.0 * chainsignal::kPi * 1234.5 * static_cast<double>(i) / c.rate));
    const auto second = [&](double s) { return static_cast<int64_t>(s * c.rate); };
    const auto set = [](int32_t index, float value) {
        return [index, value](vqDSP& d) { d.setParameter(index, value); };
    };
    const std::vector<Change> changes = {
        {second(0.8), set(Convolver::Output, 0.7f)},     // an output ramp
        {second(1.0), set(Convolver::Speed, 0.0f)},      // down to slow
        {second(1.5), set(Convolver::Balance, 0.8f)},    // the horn weight glides
        {second(2.0), set(Convolver::Speed, 0.5f)},      // brake: crawl, then park
        {second(3.5), set(Convolver::Speed, 1.0f)},      // and up again
        {second(3.6), set(Convolver::Mix, 0.6f)},        // dry signal in
        {second(3.7), set(Convolver::DelayCutHi, 1.0f)}, // onset trim at speed
        {second(4.2), set(Convolver::FlangerDel, 1.0f)}, // drum delays up to the line's length
        {second(4.2), set(Convolver::ModulationDepth, 1.0f)},
        {second(4.6), set(Convolver::FlangerDel, 0.1f)},
    };
    const int64_t silentFrom = second(5.0);
    const Stereo out = renderThrough(cabinet, in, c.blocks, changes, silentFrom);
    const Stereo expected = renderThrough(reference, in, c.blocks, changes, silentFrom);
    EXPECT_LE(differenceDb(out.left, expected.left), -100.0);
    EXPECT_LE(differenceDb(out.right, expected.right), -100.0);
    EXPECT_EQ(cabinet.hornIndex(), reference.hornIndex());
    EXPECT_EQ(cabinet.drumPosition(), reference.drumPosition());
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, CabinetAgainstReference,
                         ::testing::Values(CabinetCase{48000.0f, {256}}, CabinetCase{44100.0f, {1, 7, 300, 64, 129}},
                                           CabinetCase{96000.0f, {256, 33}}, CabinetCase{88200.0f, {512}}),
                         [](const ::testing::TestParamInfo<CabinetCase>& p) {
                             return std::to_string(static_cast<int>(p.param.rate)) + "Hz_" + std::to_string(p.index);
                         });

// ---------------------------------------------------------------------------------------
// Amplifier

struct AmpCase {
    const char* name;
    float drive, shape, amplitude;
};

class AmplifierAgainstReference : public ::testing::TestWithParam<AmpCase> {};

// Clean, driven into the compressor, the slope limiter and the clipper, and shaped; with
// every smoothed value ramping at some point and a silent tail.
TEST_P(AmplifierAgainstReference, SoundsLikeTheSampleBySampleAmplifier)
{
    const AmpCase& c = GetParam();
    veskPlugin::vqStreamInfo stream;
    stream.setSampleRate(48000.0f);
    stream.setMaxBlockSize(1024);
    LeslieAmp amp(nullptr, &stream);
    chainref::ReferenceLeslieAmp reference(nullptr, &stream);
    for (vqDSP* dsp : {static_cast<vqDSP*>(&amp), static_cast<vqDSP*>(&reference)}) {
        dsp->prepare(&stream);
        dsp->setParameter(LeslieAmp::Drive, c.drive);
        dsp->setParameter(LeslieAmp::Shape, c.shape);
    }
    const size_t frames = 48000 * 2;
    Stereo in{chainsignal::lowNoise(frames, 31), chainsignal::lowNoise(frames, 32)};
    for (size_t i = 0; i < frames; ++i) {
        const float tone = static_cast<float>(
            std::sin(2.0 * chainsignal::kPi * 220.0 * static_cast<double>(i) / 48000.0));
        in.left[i] = c.amplitude * (in.left[i] + tone);
        in.right[i] = c.amplitude * (in.right[i] - tone);
    }
    const auto set = [](int32_t index, float value) {
        return [index, value](vqDSP& d) { d.setParameter(index, value); };
    };
    const std::vector<Change> changes = {
        {12000, set(LeslieAmp::PreShape, 0.2f)}, {20000, set(LeslieAmp::Drive, c.drive * 0.5f)},
        {30000, set(LeslieAmp::Bias, 0.7f)},     {40000, set(LeslieAmp::HighCut, 0.4f)},
        {50000, set(LeslieAmp::Shape, 0.3f)},    {60000, set(LeslieAmp::Headroom, 0.9f)},
        {62000, set(LeslieAmp::AmpOut, 0.6f)},   {70000, set(LeslieAmp::CompThresh, 0.05f)},
    };
    const std::vector<int32_t> blocks = {256, 31, 700};
    const Stereo out = renderThrough(amp, in, blocks, changes, 80000);
    const Stereo expected = renderThrough(reference, in, blocks, changes, 80000);
    EXPECT_LE(differenceDb(out.left, expected.left), -100.0);
    EXPECT_LE(differenceDb(out.right, expected.right), -100.0);
}

INSTANTIATE_TEST_SUITE_P(Settings, AmplifierAgainstReference,
                         ::testing::Values(AmpCase{"Clean", 0.0f, 0.09f, 0.3f}, AmpCase{"Driven", 1.0f, 0.09f, 1.0f},
                                           AmpCase{"Loud", 0.6f, 0.0f, 20.0f}, AmpCase{"Shaped", 0.8f, 1.0f, 3.0f}),
                         [](const ::testing::TestParamInfo<AmpCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Scanner vibrato and chorus

// Left and right as interleaved frames, as the insert effects take them.
std::vector<float> interleaved(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> frames(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
    }
    return frames;
}

struct ScannerCase {
    const char* name;
    float mode, depth, grit, rate;
    int32_t block;
};

class ScannerAgainstReference : public ::testing::TestWithParam<ScannerCase> {};

// Every depth as vibrato and chorus and off, a mode change half-way (the fade), slow and
// sharp crossfades, host blocks from 7 to 1024, a depth past the end of its range (it reads
// as the end, where the reference, which takes any value, is given the end), and a silent
// tail; in place on interleaved frames.
TEST_P(ScannerAgainstReference, SoundsLikeTheSampleBySampleScanner)
{
    const ScannerCase& c = GetParam();
    FX_ScannerVib scanner;
    chainref::ReferenceScannerVib reference;
    organ::FX* both[2] = {&scanner, &reference};
    for (organ::FX* fx : both) {
        fx->setParameter(FX_ScannerVib::Mode, c.mode);
        fx->setParameter(FX_ScannerVib::Depth, fx == &scanner ? c.depth : std::min(c.depth, 1.0f));
        fx->setParameter(FX_ScannerVib::Grit, c.grit);
        fx->setParameter(FX_ScannerVib::Rate, c.rate);
        fx->init(48000.0f);
    }
    const size_t frames = 48000;
    const std::vector<float> left = chainsignal::lowNoise(frames, 41), right = chainsignal::noise(frames, 42, 0.3f);
    std::vector<float> out[2];
    for (int32_t which = 0; which < 2; ++which) {
        organ::FX& fx = *both[which];
        std::vector<float> buffer = interleaved(left, right);
        for (size_t at = 0; at < frames; at += static_cast<size_t>(c.block)) {
            if (at >= frames / 2 && at < frames / 2 + static_cast<size_t>(c.block))
                fx.setParameter(FX_ScannerVib::Mode, 1.0f - c.mode);
            bool silent = at >= frames * 7 / 8;
            fx.process(buffer.data() + 2 * at, static_cast<int32_t>(std::min<size_t>(c.block, frames - at)), 0.0,
                       &silent);
        }
        out[which] = buffer;
    }
    EXPECT_LE(differenceDb(out[0], out[1]), -100.0);
    EXPECT_EQ(scanner.wetWeight(), reference.wetWeight());
    EXPECT_EQ(scanner.currentMode(), reference.currentMode());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ScannerAgainstReference,
    ::testing::Values(ScannerCase{"C3", 1.0f, 0.5f, 0.0f, 0.5f, 256}, ScannerCase{"V3", 0.0f, 0.5f, 0.0f, 0.5f, 256},
                      ScannerCase{"C1", 0.666f, 0.8f, 1.0f, 0.9f, 100}, ScannerCase{"V2", 0.166f, 0.3f, 0.4f, 0.1f, 7},
                      ScannerCase{"C2", 0.833f, 0.6f, 0.5f, 0.7f, 32}, ScannerCase{"Off", 0.5f, 0.5f, 0.0f, 0.5f, 1024},
                      ScannerCase{"DeepC2", 0.833f, 50.0f, 0.2f, 1.0f, 333}),
    [](const ::testing::TestParamInfo<ScannerCase>& p) { return std::string(p.param.name); });

// Depth, amp mod and mode changed while the scan sounds reach its taps at the next block, as
// the reference's do, though the taps are kept from block to block while nothing changes;
// at host blocks of 32 and of an odd 17.
TEST(ScannerAgainstReference, DepthAmpModAndModeChangedWhileSoundingTakeEffectAtOnce)
{
    const size_t frames = 24000;
    const std::vector<float> left = chainsignal::lowNoise(frames, 43), right = chainsignal::noise(frames, 44, 0.3f);
    for (const size_t block : {size_t{32}, size_t{17}}) {
        FX_ScannerVib scanner;
        chainref::ReferenceScannerVib reference;
        organ::FX* both[2] = {&scanner, &reference};
        for (organ::FX* fx : both) {
            fx->setParameter(FX_ScannerVib::Mode, 1.0f);
            fx->setParameter(FX_ScannerVib::Depth, 0.5f);
            fx->init(48000.0f);
        }
        // Each change before the block its sample falls in.
        auto falls = [block](size_t at, size_t sample) { return sample >= at && sample < at + block; };
        std::vector<float> out[2];
        for (int32_t which = 0; which < 2; ++which) {
            organ::FX& fx = *both[which];
            std::vector<float> buffer = interleaved(left, right);
            for (size_t at = 0; at < frames; at += block) {
                if (falls(at, frames / 4))
                    fx.setParameter(FX_ScannerVib::Depth, 0.9f);
                if (falls(at, frames / 2))
                    fx.setParameter(FX_ScannerVib::AmpMod, 1.0f);
                if (falls(at, 3 * frames / 4))
                    fx.setParameter(FX_ScannerVib::Mode, 0.0f); // C3 to V3, through the mode fade
                bool silent = false;
                fx.process(buffer.data() + 2 * at, static_cast<int32_t>(std::min(block, frames - at)), 0.0, &silent);
            }
            out[which] = buffer;
        }
        EXPECT_LE(differenceDb(out[0], out[1]), -100.0) << "blocks of " << block;
        EXPECT_EQ(scanner.currentMode(), -3) << "blocks of " << block;
        EXPECT_EQ(scanner.currentMode(), reference.currentMode()) << "blocks of " << block;
    }
}

} // namespace

} // namespace chain_reference_unit
