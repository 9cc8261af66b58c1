// The record simulation measured: a clean pass with noise and drive off, the drive's
// rectified harmonics and the inverted right channel of "Wide", the noise following the
// input through hold and release, the stop message's short fade, and the silent skip.
#include "engine/core/modules/ProcessFlags.h"
#include "engine/effects/tone/lofi/Vinyl.h"
#include "framework/FourCC.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {
Vinyl& vinyl(ModuleDriver& d) { return *static_cast<Vinyl*>(d.module); }
}

TEST(Vinyl, NoiseAndDriveOffPassTheInput)
{
    ModuleDriver d("Vinyl", 44100.0f);
    d.set("Noise", 0.0f);
    d.set("Drive", 0.0f);
    d.prepare();
    auto l = measure::noise(44100, 1, 0.4f), r = measure::noise(44100, 2, 0.4f);
    const auto inL = l, inR = r;
    d.run(l, r, 441);
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_NEAR(l[i], inL[i], 1e-6f) << i;
        ASSERT_NEAR(r[i], inR[i], 1e-6f) << i;
    }
}

TEST(Vinyl, DriveAddsEvenHarmonicsAndWideInvertsTheRightTerm)
{
    for (float wide : {0.0f, 1.0f}) {
        ModuleDriver d("Vinyl", 44100.0f);
        d.set("Noise", 0.0f);
        d.set("Drive", 0.5f);
        d.set("Wide", wide);
        d.prepare();
        auto l = measure::sine(1000.0, 44100.0, 44100, 0.3), r = l;
        const auto in = l;
        d.run(l, r, 441);
        std::vector<float> termL(l.size()), termR(l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            termL[i] = l[i] - in[i];
            termR[i] = r[i] - in[i];
        }
        // The rectified drive term: strong second harmonic, next to no fundamental.
        const double h1 = measure::amplitudeAt(termL, 1000.0, 44100.0, 4410);
        const double h2 = measure::amplitudeAt(termL, 2000.0, 44100.0, 4410);
        EXPECT_GT(h2, 0.05);
        EXPECT_LT(h1, 0.1 * h2);
        for (size_t i = 4410; i < l.size(); i += 7)
            ASSERT_NEAR(termR[i], wide >= 0.5f ? -termL[i] : termL[i], 1e-5f) << i;
    }
}

TEST(Vinyl, NoiseHoldsAfterTheInputAndThenFades)
{
    ModuleDriver d("Vinyl", 44100.0f);
    d.set("Hold", 0.334f);  // 0.1 s
    d.set("Release", 0.5f); // 137 ms time constant
    d.prepare();
    auto l = measure::noise(22050, 3, 0.3f), r = measure::noise(22050, 4, 0.3f);
    d.run(l, r, 441);
    EXPECT_FLOAT_EQ(vinyl(d).noiseLevel(), 0.25f); // "Noise" 50 %
    std::vector<float> sl(4410, 0.0f), sr(4410, 0.0f);
    d.run(sl, sr, 441); // 0.1 s of hold
    EXPECT_NEAR(vinyl(d).noiseLevel(), 0.25f, 0.002f);
    // The noise itself sounds while the input is gone.
    EXPECT_GT(measure::rms(sl), 1e-4);
    std::vector<float> fl(13230, 0.0f), fr(13230, 0.0f);
    d.run(fl, fr, 441); // 0.3 s of release
    EXPECT_NEAR(vinyl(d).noiseLevel(), 0.25f * std::exp(-0.3 / 0.1374), 0.01f);
    // Once the noise is under 0.0001 and the tail is over, silent blocks are skipped.
    std::vector<float> ql(441 * 400, 0.0f), qr(441 * 400, 0.0f);
    const uint32_t flags = d.run(ql, qr, 441, ProcessFlag::InputSilent);
    EXPECT_TRUE(flags & ProcessFlag::OutputSilent);
    std::vector<float> tl(441, 0.5f), tr(441, 0.5f);
    EXPECT_TRUE(d.block(tl.data(), tr.data(), 441, ProcessFlag::InputSilent) & ProcessFlag::OutputSilent);
    EXPECT_EQ(tl[0], 0.5f) << "a skipped block is not written";
}

TEST(Vinyl, StopMessageShortensHoldAndRelease)
{
    for (bool stop : {false, true}) {
        ModuleDriver d("Vinyl", 44100.0f);
        d.set("Hold", 1.0f);    // 10 s
        d.set("Release", 1.0f); // 4.3 s
        d.prepare();
        auto l = measure::noise(4410, 5, 0.3f), r = measure::noise(4410, 6, 0.3f);
        d.run(l, r, 441);
        if (stop) {
            EXPECT_TRUE(d.module->setData(vesk::fourCC("Z6zz"), nullptr, 0));
        }
        EXPECT_FALSE(d.module->setData(vesk::fourCC("Z6xx"), nullptr, 0));
        std::vector<float> sl(44100 + 22050, 0.0f), sr(sl.size(), 0.0f);
        d.run(sl, sr, 441); // 1 s of hold, then 0.5 s
        if (stop)
            EXPECT_NEAR(vinyl(d).noiseLevel(), 0.25 * std::exp(-0.5 * 7.3), 0.003);
        else
            EXPECT_FLOAT_EQ(vinyl(d).noiseLevel(), 0.25f);
    }
}

TEST(Vinyl, NoiseIsBoundedAndFiniteAtEveryExtreme)
{
    for (float rate : {22050.0f, 44100.0f, 96000.0f})
        for (float v : {0.0f, 1.0f}) {
            ModuleDriver d("Vinyl", rate);
            for (int32_t i = 0; i < Vinyl::kParameterCount; ++i)
                d.module->setParameter(i, v);
            d.set("Noise", 1.0f);
            d.set("Pops", 1.0f);
            d.prepare();
            auto l = measure::noise(static_cast<size_t>(rate) * 3, 9, 0.5f), r = l;
            d.run(l, r, 512);
            EXPECT_TRUE(measure::allFinite(l) && measure::allFinite(r)) << rate << " " << v;
            EXPECT_LT(measure::peak(l), 64.0f) << rate << " " << v;
        }
}
