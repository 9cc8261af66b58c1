// The distortion and the transient shaper, rendered and measured.
#include "../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace distortion_and_transient_unit {

using namespace enginetest;

namespace {

constexpr float kRate = 48000.0f;

// Decaying noise hits every 0.25 s, with a long tail after each attack.
std::vector<float> drumHits(size_t frames)
{
    std::vector<float> x(frames, 0.0f);
    // The fixed seed makes every call return the same samples, so a rendered buffer can be
    // compared with a separately generated reference.
    uint32_t seed = 11;
    for (size_t start = 2400; start < frames; start += 12000)
        for (size_t i = 0; i < 10000 && start + i < frames; ++i) {
            // Unsigned overflow wraps modulo 2^32, which this generator relies on.
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, 0 to 16777215, which a float holds exactly; dividing by
            // 2^23 and subtracting 1 maps them to -1 up to just under 1.
            const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            const float t = static_cast<float>(i) / kRate;
            // The first decay has a 5 ms time constant, the second 125 ms at a fifth of the level.
            // By 100 ms the first has fallen to e^-20, so the tail window sees only the second.
            x[start + i] = 0.3f * noise * (std::exp(-t * 200.0f) + 0.2f * std::exp(-t * 8.0f));
        }
    return x;
}

// RMS of 1..6 ms after each hit (its attack) and of 100..200 ms after it (its tail).
void attackAndTail(const std::vector<float>& y, double& attack, double& tail)
{
    attack = 0.0;
    tail = 0.0;
    int hits = 0;
    // The first hit, at 2400, is left out. With 96000 frames six hits count, from 14400 to 74400.
    // The buffer needs at least 26400 frames, or hits stays 0 and the averages become 0/0.
    for (size_t start = 2400 + 12000; start + 12000 <= y.size(); start += 12000, ++hits) {
        attack += measure::rms(y, start + 48, start + 288);
        tail += measure::rms(y, start + 4800, start + 9600);
    }
    attack /= hits;
    tail /= hits;
}

} // namespace

TEST(Distortion, MixZeroReturnsTheDryInputExactly)
{
    ModuleDriver d("Distortion", kRate);
    ASSERT_NE(d.module, nullptr);
    d.set("Mix", 0.0f);
    d.set("Drive", 1.0f);
    d.prepare(); // the settings without their glide
    auto l = measure::noise(48000, 3, 0.9f);
    auto r = measure::noise(48000, 4, 0.9f);
    const auto inL = l, inR = r;
    d.run(l, r, 441);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(l[i], inL[i]) << i;
        ASSERT_EQ(r[i], inR[i]) << i;
    }
}

TEST(Distortion, MonoChainFeedsBothSidesAndStereoKeepsThemApart)
{
    for (bool stereo : {false, true}) {
        ModuleDriver d("Distortion", kRate);
        d.set("Stereo", stereo ? 1.0f : 0.0f);
        auto l = measure::sine(220.0, kRate, 24000, 0.5);
        // The sides get different tones, so equal outputs can only come from a shared wet signal,
        // not from equal inputs.
        auto r = measure::sine(330.0, kRate, 24000, 0.5);
        d.run(l, r, 512);
        double difference = 0.0;
        // The first 0.25 s is left out of the comparison.
        for (size_t i = 12000; i < l.size(); ++i)
            difference = std::max(difference, static_cast<double>(std::fabs(l[i] - r[i])));
        if (stereo) {
            EXPECT_GT(difference, 0.01) << "two chains";
        } else {
            EXPECT_LT(difference, 1e-6) << "one wet signal on both sides at full mix";
        }
    }
}

TEST(Distortion, WrapFoldsTheClippedWaveBack)
{
    auto render = [](float mode) {
        ModuleDriver d("Distortion", kRate);
        d.set("Mode", mode);
        d.set("Drive", 1.0f);
        auto l = measure::sine(200.0, kRate, 48000, 0.8);
        auto r = l;
        d.run(l, r, 480);
        return measure::rms(l, 24000);
    };
    const double hard = render(0.0f), wrap = render(1.0f);
    // This floor makes sure the ratio below is taken against a real signal and not against near
    // silence.
    EXPECT_GT(hard, 0.05);
    EXPECT_LT(wrap, 0.5 * hard);
}

TEST(Distortion, HighCutDarkensTheOutput)
{
    auto harmonic = [](float highCut) {
        ModuleDriver d("Distortion", kRate);
        d.set("HighCut", highCut);
        d.set("Drive", 0.8f);
        auto l = measure::sine(500.0, kRate, 48000, 0.8);
        auto r = l;
        d.run(l, r, 480);
        // 7500 Hz is the 15th harmonic of the 500 Hz input, which has no energy there itself, so
        // what is measured was created by the distortion.
        return measure::amplitudeAt(l, 7500.0, kRate, 24000);
    };
    EXPECT_LT(harmonic(0.0f), 0.2 * harmonic(1.0f));
}

TEST(Transient, NeutralSettingsPassTheSignal)
{
    ModuleDriver d("Transient", kRate);
    ASSERT_NE(d.module, nullptr);
    auto l = drumHits(48000), r = measure::noise(48000, 9, 0.5f);
    const auto inL = l, inR = r;
    d.run(l, r, 441);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(l[i], inL[i], 1e-5f) << i;
        ASSERT_NEAR(r[i], inR[i], 1e-5f) << i;
    }
}

TEST(Transient, AttackAndSustainShapeTheHits)
{
    double attack0, tail0;
    {
        // The unprocessed hits give the reference levels that each case is divided by.
        auto x = drumHits(96000);
        attackAndTail(x, attack0, tail0);
    }
    const struct {
        const char* name;
        float value;
        int attackSign; // +1 louder, -1 softer, 0 unchanged
        int tailSign;
    } cases[] = {{"Attack", 1.0f, +1, 0}, {"Attack", 0.0f, -1, 0}, {"Sustain", 1.0f, 0, +1}, {"Sustain", 0.0f, 0, -1}};
    for (const auto& c : cases) {
        ModuleDriver d("Transient", kRate);
        // With the limit on, boosted hits could be clipped at full scale and show less gain than
        // the shaper applied.
        d.set("Limit", 0.0f);
        d.set(c.name, c.value);
        auto l = drumHits(96000), r = l;
        d.run(l, r, 512);
        double attack, tail;
        attackAndTail(l, attack, tail);
        const double attackDb = measure::toDb(attack / attack0), tailDb = measure::toDb(tail / tail0);
        if (c.attackSign != 0) {
            // Multiplying by the sign lets one comparison serve both directions: -5 dB with sign
            // -1 gives 5, which exceeds 3.
            EXPECT_GT(c.attackSign * attackDb, 3.0) << c.name << " " << c.value;
        }
        if (c.tailSign != 0) {
            EXPECT_GT(c.tailSign * tailDb, 3.0) << c.name << " " << c.value;
        }
    }
}

TEST(Transient, LimitClipsAtFullScaleExactly)
{
    for (bool limit : {true, false}) {
        ModuleDriver d("Transient", kRate);
        d.set("Output", 1.0f); // +20 dB
        d.set("Limit", limit ? 1.0f : 0.0f);
        auto l = measure::sine(300.0, kRate, 24000, 0.5), r = l;
        d.run(l, r, 480);
        const float top = measure::peak(l, 12000);
        if (limit) {
            // +20 dB takes the 0.5 sine to a peak of about 5, so its crests are cut and the peak
            // is exactly 1. Without the limit the same peak has to exceed 3.
            EXPECT_EQ(top, 1.0f);
        } else {
            EXPECT_GT(top, 3.0f);
        }
    }
}

} // namespace distortion_and_transient_unit
