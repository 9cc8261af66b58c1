// The vocoder measured as sound: a sine modulator shapes a noise carrier's spectrum in
// both modes, the band layout, the mixes and the frozen envelopes.
#include "engine/effects/tone/vocal/Vocoder.h"

#include "../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vocoder_unit {

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Mean power of x (from sample from on) over the bins of a band.
double bandPower(const std::vector<float>& x, double low, double high, double rate, size_t from)
{
    double sum = 0.0;
    int count = 0;
    for (double f = low; f <= high; f += 5.0, ++count) {
        const double a = measure::amplitudeAt(x, f, rate, from);
        sum += a * a;
    }
    return sum / count;
}

// Modulator on the left (a sine), carrier on the right (noise); answers the output.
std::vector<float> vocode(ModuleDriver& d, double modulatorHz, size_t frames)
{
    auto l = measure::sine(modulatorHz, 48000.0, frames, 0.5);
    auto r = measure::noise(frames, 9, 0.5f);
    d.run(l, r, 512);
    return l;
}

} // namespace

TEST(Vocoder, AnalogFourBandsShapeTheCarrierAroundTheModulator)
{
    ModuleDriver d("Vocoder");
    ASSERT_NE(d.module, nullptr);
    d.set("Bands", 0.0f); // 4
    d.prepare();
    const auto out = vocode(d, 500.0, 48000);
    const double near = bandPower(out, 400.0, 600.0, 48000.0, 24000);
    const double high = bandPower(out, 3900.0, 4100.0, 48000.0, 24000);
    EXPECT_GT(10.0 * std::log10(near / high), 20.0);
    EXPECT_GT(measure::rms(out, 24000), 1e-3) << "the vocoded carrier is heard";
}

TEST(Vocoder, DigitalModeShapesTheCarrierToo)
{
    ModuleDriver d("Vocoder");
    d.set("Mode", 0.0f); // "Digital"
    d.prepare();
    const auto out = vocode(d, 500.0, 96000);
    const double near = bandPower(out, 400.0, 600.0, 48000.0, 48000);
    const double high = bandPower(out, 3900.0, 4100.0, 48000.0, 48000);
    EXPECT_GT(10.0 * std::log10(near / high), 20.0);
    EXPECT_GT(measure::rms(out, 48000), 1e-3);
}

TEST(Vocoder, FourLogBandsRunFromTheLowToTheHighEdge)
{
    ModuleDriver d("MIDIVocoder");
    ASSERT_NE(d.module, nullptr);
    d.set("Bands", 0.0f);
    d.prepare();
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    d.block(l.data(), r.data(), 64);
    const auto* v = static_cast<Vocoder*>(d.module);
    const double D = v->decimation();
    EXPECT_EQ(D, 2);
    const double low = 100.0 * 2.0 * measure::kPi / 48000.0, high = 6000.0 * 2.0 * measure::kPi / 48000.0;
    for (int b = 0; b < 4; ++b)
        EXPECT_NEAR(v->bandAngle(b), D * low * std::pow(high / low, b / 3.0), 2e-3 * D * high) << b;
}

TEST(Vocoder, VocoderMixZeroLeavesTheDryMixes)
{
    ModuleDriver d("Vocoder");
    d.set("VocMix", 0.0f);
    d.set("VocHigh", 0.0f);
    d.set("CarMix", 0.5f); // 4 x 0.25 = 1
    d.prepare();
    auto l = measure::sine(500.0, 48000.0, 24000, 0.5);
    auto r = measure::sine(3000.0, 48000.0, 24000, 0.5);
    d.run(l, r, 512);
    EXPECT_NEAR(measure::amplitudeAt(l, 3000.0, 48000.0, 12000), 0.5, 0.01) << "the carrier at unity";
    EXPECT_LT(measure::amplitudeAt(l, 500.0, 48000.0, 12000), 1e-3) << "no vocoded part";
}

TEST(Vocoder, ReleaseAtFullHoldsTheEnvelopes)
{
    ModuleDriver d("Vocoder");
    d.set("Release", 1.0f);
    d.prepare();
    auto loud = vocode(d, 500.0, 24000);
    const double before = measure::rms(loud, 12000);
    // The modulator stops; the carrier goes on and keeps its vocoded shape.
    std::vector<float> l(24000, 0.0f);
    auto r = measure::noise(24000, 10, 0.5f);
    d.run(l, r, 512);
    EXPECT_NEAR(measure::rms(l, 12000) / before, 1.0, 0.25);
}

// The envelopes release through a silence the module skips as they do through one it
// processes: noise on both inputs, 3 s of silence, then a tone over noise. Held where the
// skip began, they kept every band open from the sound before the silence: with a slow
// release the tone came back 22 dB too loud, in both modes (the high band's envelope is
// shared). The digital mode's analysis blocks keep their places through the skip as well.
TEST(Vocoder, TheEnvelopesReleaseThroughASkippedSilence)
{
    for (float mode : {1.0f, 0.0f}) { // "Analog", "Digital"
        std::vector<float> outputs[2];
        for (int marked = 0; marked < 2; ++marked) {
            ModuleDriver d("Vocoder");
            d.set("Mode", mode);
            d.set("Release", 0.9f);
            d.prepare();
            auto l = measure::noise(48000, 11, 0.5f), r = measure::noise(48000, 12, 0.5f);
            d.run(l, r, 480);
            const uint32_t flags = d.silence(3 * 48000, 480, marked);
            if (marked) {
                ASSERT_NE(flags & ProcessFlag::OutputSilent, 0u) << "the silence is skipped";
            }
            outputs[marked] = vocode(d, 500.0, 4800);
        }
        const double level = measure::rms(outputs[0]);
        ASSERT_GT(level, 1e-3);
        double error = 0.0;
        for (size_t i = 0; i < outputs[0].size(); ++i)
            error += std::pow(static_cast<double>(outputs[0][i]) - outputs[1][i], 2.0);
        EXPECT_LT(measure::toDb(std::sqrt(error / static_cast<double>(outputs[0].size())) / level), -80.0)
            << (mode > 0.5f ? "analog" : "digital");
    }
}

// The envelopes take as long at every rate: the band bank runs every second sample at 48 kHz
// and every fourth at 96, and envelopes that stepped by the rate's samples followed twice as
// slowly there. A 500 Hz modulator over a 510 Hz carrier starts at once and stops half a
// second in; how far the output has risen 40 ms after the start and fallen 100 ms after the
// stop, against its steady level, comes out the same at 48, 96 and 192 kHz.
TEST(Vocoder, TheEnvelopesFollowAsFastAtEveryRate)
{
    struct Follow {
        double rise, fall;
    };
    auto follow = [](float rate) {
        ModuleDriver d("Vocoder", rate);
        d.set("Bands", 0.0f);
        d.set("Attack", 1.0f); // the slowest: 20 per second
        d.set("Release", 0.5f);
        d.prepare();
        const auto at = [rate](double seconds) { return static_cast<size_t>(seconds * rate); };
        auto l = measure::sine(500.0, rate, at(0.7), 0.5);
        std::fill(l.begin() + static_cast<std::ptrdiff_t>(at(0.5)), l.end(), 0.0f);
        auto r = measure::sine(510.0, rate, at(0.7), 0.5);
        d.run(l, r, 512);
        const double steady = measure::rms(l, at(0.3), at(0.5));
        return Follow{measure::toDb(measure::rms(l, at(0.04), at(0.05)) / steady),
                      measure::toDb(measure::rms(l, at(0.6), at(0.61)) / steady)};
    };
    const Follow at48 = follow(48000.0f);
    ASSERT_LT(at48.fall, -3.0) << "the output falls after the modulator stops";
    for (float rate : {96000.0f, 192000.0f}) {
        const Follow f = follow(rate);
        EXPECT_NEAR(f.rise, at48.rise, 0.5) << rate << " Hz";
        EXPECT_NEAR(f.fall, at48.fall, 0.5) << rate << " Hz";
    }
}

} // namespace vocoder_unit
