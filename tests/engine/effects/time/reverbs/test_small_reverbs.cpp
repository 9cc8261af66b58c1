// The economy, spring and non-linear reverbs measured: the muted re-layout after a size or
// pre-delay change, the mix laws, the spring tank's table and core rates, the spring's pitch
// and level below 44.1 kHz, the fully wet tag, the gated burst and its end, the reverse
// layout's right side, the dry delay, a gated layout that fits its buffer at high rates, and a
// gate that takes the same time at every rate.
#include "engine/effects/time/reverbs/EconomyReverb.h"
#include "engine/effects/time/reverbs/NonLinearReverb.h"
#include "engine/effects/time/reverbs/SpringReverb.h"
#include "engine/effects/time/reverbs/SpringTank.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// The wet part of a run: output minus the dry gain times the input.
std::vector<float> wetPart(const std::vector<float>& out, const std::vector<float>& in, float dry)
{
    std::vector<float> w(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        w[i] = out[i] - dry * in[i];
    return w;
}

} // namespace

TEST(EconomyReverb, ASizeChangeMutesTheReverbAndBringsItBackHalfASecondLater)
{
    ModuleDriver d("EconomyReverb");
    d.prepare();
    const float dry = 0.75f; // Mix 50 %
    auto in = measure::noise(48000, 3, 0.3f), inR = measure::noise(48000, 4, 0.3f);
    auto l = in, r = inR;
    d.run(l, r, 512);
    const double before = measure::rms(wetPart(l, in, dry), 24000);
    ASSERT_GT(before, 1e-3);
    d.set("Size", 0.5f);
    auto in2 = measure::noise(96000, 5, 0.3f), in2R = measure::noise(96000, 6, 0.3f);
    auto l2 = in2, r2 = in2R;
    d.run(l2, r2, 512);
    const auto wet = wetPart(l2, in2, dry);
    EXPECT_LT(measure::rms(wet, 9600, 21600), 0.01 * before) << "muted and re-laid";
    EXPECT_GT(measure::rms(wet, 60000, 96000), 0.3 * before) << "back after the hold";
    // A change of 0.001 or less does nothing.
    auto* economy = dynamic_cast<EconomyReverb*>(d.module);
    d.set("Size", 0.5005f);
    std::vector<float> a(512, 0.1f), b(512, 0.1f);
    d.block(a.data(), b.data(), 512);
    EXPECT_FALSE(economy->relayoutPending());
}

TEST(EconomyReverb, MixLawsAtAQuarter)
{
    ModuleDriver d("EconomyReverb");
    d.set("Mix", 0.25f);
    d.set("PreDelay", 0.5f);
    d.prepare();
    auto l = measure::impulse(4800, 1000, 1.0f), r = l;
    d.run(l, r, 480);
    EXPECT_FLOAT_EQ(l[1000], 0.9375f) << "the pre-delayed wet part has not arrived yet";
    auto* economy = dynamic_cast<EconomyReverb*>(d.module);
    EXPECT_FLOAT_EQ(economy->wetLevel(), (0.37f - 0.1f * 0.5f) * 0.125f);
}

TEST(SpringReverb, TheTankTablesFollowTheMeasuredChirp)
{
    for (bool family48 : {true, false}) {
        int32_t n = 0;
        const float* h = springTankResponse(family48, n);
        EXPECT_EQ(n, family48 ? 266 : 244);
        EXPECT_FLOAT_EQ(h[0], family48 ? -0.03754f : -0.05267f);
        EXPECT_FLOAT_EQ(h[9], family48 ? 0.48746f : 0.47159f);
        const float peak = *std::max_element(h, h + n), trough = *std::min_element(h, h + n);
        EXPECT_NEAR(peak, 0.51f, 0.03f);
        EXPECT_NEAR(trough, -0.95f, 0.03f);
        EXPECT_NEAR(std::accumulate(h, h + n, 0.0), 0.13, 0.002);
        // The period shortens along the table: zero crossings come closer together.
        std::vector<int> crossings;
        for (int i = 1; i < n; ++i)
            if ((h[i - 1] < 0.0f) != (h[i] < 0.0f))
                crossings.push_back(i);
        ASSERT_GT(crossings.size(), 20u);
        const size_t c = crossings.size();
        const double early = (crossings[6] - crossings[2]) / 4.0, late = (crossings[c - 1] - crossings[c - 5]) / 4.0;
        EXPECT_GT(early, 1.3 * late) << "half periods " << early << " then " << late;
    }
}

TEST(SpringReverb, CoreRateAndTableFollowTheHostRate)
{
    const struct {
        float rate;
        int32_t factor, taps;
    } cases[] = {{44100.0f, 3, 244}, {48000.0f, 3, 266}, {88200.0f, 6, 244}, {96000.0f, 6, 266}};
    for (const auto& c : cases) {
        ModuleDriver d("SpringReverb", c.rate);
        auto* spring = dynamic_cast<SpringReverb*>(d.module);
        EXPECT_EQ(spring->decimation(), c.factor) << c.rate;
        EXPECT_EQ(spring->firLength(), c.taps) << c.rate;
        auto l = measure::impulse(static_cast<size_t>(c.rate), 100, 0.5f), r = l;
        d.run(l, r, 512);
        EXPECT_TRUE(measure::allFinite(l));
        EXPECT_GT(measure::rms(l, 2000), 1e-4) << "the tank rings at " << c.rate;
    }
    ModuleDriver d("SpringReverb");
    d.set("LowCut", 0.5f);
    std::vector<float> l(64), r(64);
    d.block(l.data(), r.data(), 64);
    EXPECT_FLOAT_EQ(dynamic_cast<SpringReverb*>(d.module)->shape(), 0.0f) << "flat at the centre";
}

namespace {

// The spring's sound after a click, fully wet: the power-weighted centre of its spectrum over
// its first 100 ms, and its energy there times the rate (a one-sample click carries less sound
// the higher the rate).
struct Chirp {
    double centroidHz, levelDb;
};

Chirp springChirp(float rate)
{
    ModuleDriver d("SpringReverb", rate);
    d.set("Mix", 1.0f);
    d.prepare();
    const auto window = static_cast<size_t>(0.1f * rate);
    auto l = measure::impulse(window, 0, 0.5f), r = l;
    d.run(l, r, 512);
    double weighted = 0.0, total = 0.0;
    for (double f = 100.0; f <= 0.45 * rate; f += 20.0) {
        const double a = measure::amplitudeAt(l, f, rate);
        weighted += f * a * a;
        total += a * a;
    }
    double energy = 0.0;
    for (float v : l)
        energy += static_cast<double>(v) * v;
    return {weighted / total, 10.0 * std::log10(energy * rate + 1e-30)};
}

} // namespace

// The tank's table is voiced for a 14.7 or 16 kHz core; at 22050 Hz the core runs at 7350 Hz
// and the same table rang an octave low, and 3.5 dB down.
TEST(SpringReverb, TheSpringSoundsAtTheSamePitchAndLevelBelow44k)
{
    const Chirp reference = springChirp(44100.0f);
    for (float rate : {16000.0f, 22050.0f, 32000.0f}) {
        const Chirp c = springChirp(rate);
        EXPECT_NEAR(c.centroidHz / reference.centroidHz, 1.0, 0.1)
            << rate << " Hz: " << c.centroidHz << " Hz against " << reference.centroidHz << " Hz";
        EXPECT_NEAR(c.levelDb, reference.levelDb, 1.0) << rate << " Hz";
    }
}

TEST(SpringReverb, TheWetTagMakesThisInstanceFullyWet)
{
    ModuleDriver d("SpringReverb");
    auto* observer = new RecordingObserver;
    ASSERT_TRUE(d.module->installObserver(observer));
    EXPECT_TRUE(d.module->setData(SpringReverb::kWetTag, nullptr, 0));
    EXPECT_FALSE(d.module->setData(0x5A367A7A, nullptr, 0));
    EXPECT_EQ(d.module->getParameter(SpringReverb::Mix), 1.0f);
    ASSERT_FALSE(observer->changes.empty());
    EXPECT_EQ(observer->changes.back().index, SpringReverb::Mix);
    EXPECT_EQ(d.module->getParameterInfo(SpringReverb::Mix)->defaultValue, 1.0f);
    d.module->resetToDefaults();
    EXPECT_EQ(d.module->getParameter(SpringReverb::Mix), 1.0f);
    auto l = measure::impulse(19200, 14500, 0.5f), r = l;
    d.run(l, r, 480); // the dry gain glides out first
    EXPECT_LT(std::fabs(l[14500]), 1e-4f) << "no dry signal";
    ModuleDriver other("SpringReverb");
    EXPECT_EQ(other.module->getParameterInfo(SpringReverb::Mix)->defaultValue, 0.5f) << "other instances keep theirs";
}

TEST(NonLinearReverb, TheGateHoldsAFlatBurstOf7560SamplesThenFalls60Db)
{
    // 44.1 kHz, RevTime 0.5: row 2 with g = 3, a burst of 3 x 2520 samples. The diffusers
    // at their least smear its edges least.
    ModuleDriver d("NonLinearReverb", 44100.0f);
    d.set("Mix", 1.0f);
    d.set("Diffusion", 0.0f);
    d.set("LowCut", 0.0f);
    d.set("HighCut", 1.0f);
    d.prepare();
    EXPECT_EQ(dynamic_cast<NonLinearReverb*>(d.module)->gateLength(), 7560);
    auto l = measure::impulse(44100, 2000, 1.0f), r = std::vector<float>(44100, 0.0f);
    d.run(l, r, 441);
    const size_t window = 840;
    const auto env = measure::envelope(l, window);
    const double top = *std::max_element(env.begin(), env.end());
    size_t onset = 0;
    while (onset < env.size() && env[onset] < 0.1 * top)
        ++onset;
    ASSERT_LT(onset, env.size());
    const size_t burst = 7560 / window; // 9 windows
    double mean = 0.0;
    for (size_t k = onset + 1; k < onset + burst - 1; ++k)
        mean += env[k] / static_cast<double>(burst - 2);
    for (size_t k = onset + 1; k < onset + burst - 1; ++k)
        EXPECT_NEAR(measure::toDb(env[k]), measure::toDb(mean), 6.0) << "window " << k;
    // The burst's last echoes pass the diffusers in another 3800 samples or so.
    for (size_t k = onset + burst + 5; k < env.size(); ++k)
        EXPECT_LT(measure::toDb(env[k]), measure::toDb(mean) - 60.0) << "window " << k;
}

// A new reverb time set during a silence the module skips: its wait for the lines to fill
// with the new layout runs through the silence as it does when the silence is processed,
// and the next sound is heard with its reverb.
TEST(NonLinearReverb, ATimeChangeDuringASkippedSilenceDoesNotMuteTheNextSound)
{
    std::vector<float> outputs[2];
    for (int marked = 0; marked < 2; ++marked) {
        ModuleDriver d("NonLinearReverb", 48000.0f);
        d.set("Mix", 1.0f);
        d.prepare();
        auto l = measure::noise(14400, 5, 0.5f), r = l;
        d.run(l, r, 480);
        // 6 s of silence; the new time (a wait of about 1 s) past the 3.3 s tail.
        d.silence(216000, 480, marked);
        d.set("RevTime", 0.8f);
        d.silence(72000, 480, marked);
        outputs[marked] = measure::noise(24000, 6, 0.5f);
        auto right = outputs[marked];
        d.run(outputs[marked], right, 480);
    }
    const double processed = measure::rms(outputs[0], 0, 24000);
    ASSERT_GT(processed, 0.01);
    EXPECT_NEAR(measure::toDb(measure::rms(outputs[1], 0, 24000)), measure::toDb(processed), 0.5);
}

TEST(NonLinearReverb, ReverseRightSideIsLouderAndTheDryDelayHolds)
{
    ModuleDriver d("NonLinearReverb");
    d.set("Shape", 1.0f);
    d.set("Width", 1.0f); // the side term vanishes in reverse
    d.set("Mix", 1.0f);
    d.set("DryDelay", 1.0f);
    d.prepare();
    auto l = measure::noise(48000, 9, 0.3f), r = l;
    d.run(l, r, 512);
    EXPECT_NEAR(measure::rms(r, 24000) / measure::rms(l, 24000), 1.155, 0.01);

    ModuleDriver dry("NonLinearReverb");
    dry.set("DryDelay", 1.0f);
    dry.set("Mix", 0.0f);
    dry.prepare();
    auto a = measure::impulse(96000, 1000, 0.5f), b = a;
    dry.run(a, b, 512);
    EXPECT_EQ(measure::argPeak(a), 1000u + 72000u) << "1.5 s later";
}

TEST(NonLinearReverb, ALongGateFitsItsBufferAtEveryRate)
{
    for (float rate : {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        ModuleDriver d("NonLinearReverb", rate);
        d.set("RevTime", 1.0f);
        d.prepare();
        auto* reverb = dynamic_cast<NonLinearReverb*>(d.module);
        EXPECT_LT(reverb->layoutSpan(), reverb->bufferLength()) << rate;
        auto l = measure::noise(static_cast<size_t>(rate / 2), 1, 0.3f), r = l;
        d.run(l, r, 512);
        EXPECT_TRUE(measure::allFinite(l)) << rate;
    }
}

namespace {

// A click's gated burst, fully wet, at a rate: the times (ms after the click) by which 10, 50
// and 90 % of its energy has come out, and its level in the last 50 ms of a run long enough
// for the burst to have left the diffusers, relative to the burst's middle.
struct Burst {
    double ms[3];
    double afterDb;
};

Burst gatedBurst(float rate, float revTime)
{
    ModuleDriver d("NonLinearReverb", rate);
    d.set("RevTime", revTime);
    d.set("Mix", 1.0f);
    d.set("LowCut", 0.0f);
    d.set("HighCut", 1.0f);
    d.prepare();
    const auto frames = static_cast<size_t>((0.3f + 1.45f * revTime * revTime) * rate);
    auto l = measure::impulse(frames, 0, 1.0f), r = l;
    d.run(l, r, 512);
    std::vector<double> energy(frames);
    double total = 0.0;
    for (size_t i = 0; i < frames; ++i)
        energy[i] = total += static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
    Burst b{};
    size_t at[3];
    const double share[3] = {0.1, 0.5, 0.9};
    for (int k = 0; k < 3; ++k) {
        at[k] = static_cast<size_t>(std::lower_bound(energy.begin(), energy.end(), share[k] * total) - energy.begin());
        b.ms[k] = 1000.0 * static_cast<double>(at[k]) / rate;
    }
    const auto ms = [rate](double t) { return static_cast<size_t>(t * 0.001 * rate); };
    const double middle = measure::rms(l, at[1] - ms(5.0), at[1] + ms(5.0));
    const double after = measure::rms(l, frames - ms(50.0));
    b.afterDb = measure::toDb(after) - measure::toDb(middle);
    return b;
}

} // namespace

// The gate was laid out in samples: at 96 kHz the diffusers spread the default burst twice as
// long and it came 70 ms late, at 192 kHz four times and 230 ms. At any rate it now takes the
// time it takes at 44.1 or 48 kHz, whichever is nearer, and it still ends: its combs end where
// the burst does, at a rate that is no whole multiple of those two as well.
TEST(NonLinearReverb, TheGateTakesTheSameTimeAtEveryRate)
{
    struct Case {
        float rate, voiced;
    };
    const Case cases[] = {
        {88200.0f, 48000.0f}, {96000.0f, 48000.0f}, {192000.0f, 48000.0f}, {64000.0f, 48000.0f}, {32000.0f, 44100.0f}};
    for (float revTime : {0.2f, 0.5f, 1.0f}) {
        const Burst at44 = gatedBurst(44100.0f, revTime), at48 = gatedBurst(48000.0f, revTime);
        for (const Case& c : cases) {
            const Burst voiced = c.voiced == 44100.0f ? at44 : at48;
            const Burst b = gatedBurst(c.rate, revTime);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(b.ms[k], voiced.ms[k], 1.5 + 0.005 * voiced.ms[k])
                    << "energy point " << k << ", Time " << revTime << ", " << c.rate << " Hz";
            EXPECT_LT(b.afterDb, -60.0) << "the burst ends, Time " << revTime << ", " << c.rate << " Hz";
        }
    }
}
