// The rotary speaker and the convolution rotary cabinet measured: the drum's amplitude
// modulation, its rate from the formula and its depth at every rate, the balance's glide
// alike at every rate, the horn's Doppler rate, rest positions, width, mix and voicing rates;
// the convolution of a small impulse-response fixture at a frozen rotor, refused files, the
// built-in response set found through the content manager, and the responses played at the
// rate they were recorded at, whatever the stream's.
#include "engine/core/content/Content.h"
#include "engine/core/content/files/DefaultZ6PathHandler.h"
#include "engine/core/content/files/Z6MemoryFile.h"
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/effects/time/rotary/ConvolutionLeslie.h"
#include "engine/effects/time/rotary/RotarySpeaker.h"
#include "framework/ParameterType.h"

#include "../../ModuleDriver.h"
#include "engine/core/AudioFileFixtures.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// The strongest rate between lo and hi Hz of a sequence sampled at rate.
double dominantRate(const std::vector<double>& x, double rate, double lo, double hi)
{
    double mean = 0.0;
    for (double v : x)
        mean += v / static_cast<double>(x.size());
    double best = lo, bestLevel = -1.0;
    for (double f = lo; f <= hi; f += 0.005) {
        double re = 0.0, im = 0.0;
        for (size_t n = 0; n < x.size(); ++n) {
            re += (x[n] - mean) * std::cos(2.0 * measure::kPi * f * n / rate);
            im -= (x[n] - mean) * std::sin(2.0 * measure::kPi * f * n / rate);
        }
        const double level = re * re + im * im;
        if (level > bestLevel) {
            bestLevel = level;
            best = f;
        }
    }
    return best;
}

// How closely a sequence repeats after lag steps (fractional lags interpolate): 1 when it
// repeats exactly.
double repetition(const std::vector<double>& x, double lag)
{
    double mean = 0.0;
    for (double v : x)
        mean += v / static_cast<double>(x.size());
    const auto whole = static_cast<size_t>(lag);
    const double f = lag - static_cast<double>(whole);
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t n = 0; n + whole + 1 < x.size(); ++n) {
        const double a = x[n] - mean;
        const double b = (x[n + whole] + (x[n + whole + 1] - x[n + whole]) * f) - mean;
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xy / std::sqrt(xx * yy);
}

// Seconds of a tone through the rotary speaker, after one second of settling, at its
// defaults ("Fast" 0.5) or another speed setting.
std::vector<float> rotary(double tone, float balance, float speedSetting = 1.0f, int seconds = 4)
{
    ModuleDriver d("RotarySpeaker");
    d.set("Balance", balance);
    d.set("Speed", speedSetting);
    d.set("Drive", 0.0f);
    d.prepare();
    auto l = measure::sine(tone, 48000.0, static_cast<size_t>(seconds + 1) * 48000, 0.3), r = l;
    d.run(l, r, 480);
    return std::vector<float>(l.begin() + 48000, l.end());
}

} // namespace

TEST(RotarySpeaker, TheDrumModulatesTheLowsAtItsFormulaRate)
{
    // "Fast" at 0.5: the drum turns 92.32 x 1.0 / 16 = 5.77 times a second (the display
    // shows the horn's 6.52 Hz). Balance 0 leaves only the drum: the low band's level follows it.
    const auto out = rotary(100.0, 0.0f);
    const auto env = measure::envelope(out, 480); // 100 levels a second
    EXPECT_NEAR(dominantRate(env, 100.0, 2.0, 12.0), 5.77, 0.05);
    const auto slow = rotary(100.0, 0.0f, 0.0f); // "Slow" 0.5: 22.72 / 16 = 1.42
    EXPECT_NEAR(dominantRate(measure::envelope(slow, 480), 100.0, 0.5, 4.0), 1.42, 0.05);
}

// The drum's gains follow its triangle waves through a glide of about 11 ms, which rounds
// the waves and takes some of the swing off a fast drum. The glide takes the same time at any
// rate, so a drum turning "Fast" swings the lows as deep at 96 and 192 kHz as at 48, and at
// 22.05 kHz as at 44.1. Balance 0 and no width leave the left output the low band under the
// drum's first gain; its level is read over each cycle of the 100 Hz tone, every millisecond.
TEST(RotarySpeaker, TheDrumSwingsTheLowsAsDeepAtEveryRate)
{
    auto swing = [](float rate) {
        ModuleDriver d("RotarySpeaker", rate);
        d.set("Balance", 0.0f);
        d.set("Drive", 0.0f);
        d.set("Width", 0.5f / 0.65f);
        d.prepare();
        auto l = measure::sine(100.0, rate, static_cast<size_t>(rate) * 3, 0.3), r = l;
        d.run(l, r, 512);
        const auto cycle = static_cast<size_t>(rate / 100.0f), hop = static_cast<size_t>(rate / 1000.0f);
        double high = 0.0, low = 1e9;
        for (auto at = static_cast<size_t>(rate); at + cycle <= l.size(); at += hop) {
            const double level = measure::rms(l, at, at + cycle);
            high = std::max(high, level);
            low = std::min(low, level);
        }
        return measure::toDb(high / low);
    };
    const double at44 = swing(44100.0f), at48 = swing(48000.0f);
    ASSERT_GT(at44, 10.0);
    EXPECT_NEAR(swing(22050.0f), at44, 0.25) << "at 22.05 kHz";
    for (const float rate : {96000.0f, 192000.0f})
        EXPECT_NEAR(swing(rate), at48, 0.25) << "at " << rate << " Hz";
}

// A balance moved while the speaker sounds glides there in the same time at any rate: at 96
// and 192 kHz as at 48, at 22.05 kHz as at 44.1. With the rotors stopped a 3 kHz tone through
// the horn grows with the balance; its level is read every millisecond after a jump from the
// drum to the horn, and the glide's time constant taken from the readings.
TEST(RotarySpeaker, TheBalanceGlidesInTheSameTimeAtEveryRate)
{
    auto glide = [](float rate) {
        ModuleDriver d("RotarySpeaker", rate);
        d.set("Speed", 0.5f); // "Stop"
        d.set("Drive", 0.0f);
        d.set("Balance", 0.0f);
        d.prepare();
        const auto second = static_cast<size_t>(rate), hop = static_cast<size_t>(rate / 1000.0f);
        auto l = measure::sine(3000.0, rate, 2 * second, 0.3), r = l;
        d.run(l, r, 64); // the first second settles
        l = measure::sine(3000.0, rate, 2 * second, 0.3);
        r = l;
        d.set("Balance", 1.0f);
        d.run(l, r, 64);
        std::vector<double> levels;
        for (size_t at = 0; at + hop <= second / 2; at += hop)
            levels.push_back(measure::rms(l, at, at + hop));
        return measure::timeConstant(levels, 0.001);
    };
    const double at44 = glide(44100.0f), at48 = glide(48000.0f);
    ASSERT_GT(at48, 0.01);
    EXPECT_NEAR(glide(22050.0f), at44, 0.2 * at44) << "at 22.05 kHz";
    for (const float rate : {96000.0f, 192000.0f})
        EXPECT_NEAR(glide(rate), at48, 0.2 * at48) << "at " << rate << " Hz";
}

TEST(RotarySpeaker, TheHornsDopplerShiftRepeatsAtItsFormulaRate)
{
    // At 0.5 the horn turns 1669.12 / 256 = 6.52 times a second "Fast" and 217.6 / 256 = 0.85
    // "Slow", as the displays say. The pitch of a 3 kHz tone through the horn
    // repeats every turn. Slowly the rotation curve's second harmonic outweighs the first in
    // the pitch swing, so the strongest rate is sought below it, and the turn is confirmed by
    // the swing repeating itself a turn later.
    const struct {
        float speed;
        int seconds;
        double rate, lo, hi;
        const char* knob;
    } rows[] = {{1.0f, 4, 6.52, 2.0, 12.0, "Fast"}, {0.0f, 12, 0.85, 0.3, 1.2, "Slow"}};
    for (const auto& row : rows) {
        const auto out = rotary(3000.0, 1.0f, row.speed, row.seconds);
        std::vector<double> crossings;
        for (size_t i = 1; i < out.size(); ++i)
            if (out[i - 1] < 0.0f && out[i] >= 0.0f)
                crossings.push_back(static_cast<double>(i - 1) + out[i - 1] / (out[i - 1] - out[i]));
        // The instantaneous frequency per 10 ms.
        std::vector<double> frequency(out.size() / 480, 0.0), counts(frequency.size(), 0.0);
        for (size_t c = 1; c < crossings.size(); ++c) {
            const auto slot = static_cast<size_t>(crossings[c] / 480.0);
            if (slot < frequency.size()) {
                frequency[slot] += 48000.0 / (crossings[c] - crossings[c - 1]);
                counts[slot] += 1.0;
            }
        }
        for (size_t s = 0; s < frequency.size(); ++s)
            frequency[s] = counts[s] > 0.0 ? frequency[s] / counts[s] : 3000.0;
        const double swing = *std::max_element(frequency.begin(), frequency.end())
                             - *std::min_element(frequency.begin(), frequency.end());
        EXPECT_GT(swing, 5.0) << "a Doppler shift at " << row.rate;
        const double measured = dominantRate(frequency, 100.0, row.lo, row.hi);
        EXPECT_NEAR(measured, row.rate, 0.05);
        EXPECT_GT(repetition(frequency, 100.0 / row.rate), 0.8) << row.rate;
        // The knob reads the rate the horn turns at.
        ModuleDriver d("RotarySpeaker");
        const int32_t knob = d.index(row.knob);
        char text[vqParameterType::TextCapacity];
        d.module->getParameterInfo(knob)->type->formatValue(text, d.module->getParameter(knob));
        EXPECT_NEAR(std::atof(text), measured, 0.05) << row.knob << " shows " << text;
    }
}

TEST(RotarySpeaker, StoppedRotorsComeToRest)
{
    ModuleDriver d("RotarySpeaker");
    d.prepare();
    auto l = measure::noise(48000, 1, 0.1f), r = l;
    d.run(l, r, 480);
    d.set("Speed", 0.5f); // "Stop"
    auto a = measure::noise(10 * 48000, 2, 0.1f), b = a;
    d.run(a, b, 480);
    auto* rotary = dynamic_cast<RotarySpeaker*>(d.module);
    EXPECT_NEAR(rotary->hornPhase(), 2.2f, 0.02f);
    EXPECT_NEAR(rotary->drumPhase(), 0.33f, 0.02f);
    EXPECT_EQ(rotary->hornTurnsPerSecond(), 0.0);
}

// A speed switched while the input is silent is reached through the silence, skipped or
// processed alike, so the next note hears the drum at its new speed (or at rest). Skipped
// silence held the drum at its old speed: after "Slow" to "Fast" the next note's drum turned
// at about 2.6 a second instead of 5.8, and after "Stop" it still swung the note by 19 dB.
TEST(RotarySpeaker, ASpeedSwitchedInSilenceIsReachedThroughIt)
{
    struct Switch {
        float from, to; // "Speed" values: 0 "Slow", 0.5 "Stop", 1 "Fast"
        double turns;   // the drum's rate once there (0: at rest)
        int seconds;    // of silence: the drum needs 3.7 s to change speed, and to stop
                        // several more to come to rest
    };
    for (const Switch& s : {Switch{0.0f, 1.0f, 5.77, 6}, Switch{1.0f, 0.5f, 0.0, 12}}) {
        for (bool marked : {true, false}) {
            ModuleDriver d("RotarySpeaker");
            d.set("Balance", 0.0f); // the drum alone
            d.set("Drive", 0.0f);
            d.set("Speed", s.from);
            d.prepare();
            auto l = measure::sine(100.0, 48000.0, 48000, 0.3), r = l;
            d.run(l, r, 480);
            d.set("Speed", s.to);
            d.silence(static_cast<size_t>(s.seconds) * 48000, 480, marked);
            l = measure::sine(100.0, 48000.0, 72000, 0.3);
            r = l;
            d.run(l, r, 480);
            const auto env = measure::envelope(std::vector<float>(l.begin() + 12000, l.end()), 480);
            const std::string what = std::string(marked ? "skipped" : "processed") + " silence, to "
                                     + std::to_string(s.to);
            if (s.turns > 0.0) {
                EXPECT_NEAR(dominantRate(env, 100.0, 0.5, 12.0), s.turns, 0.3) << what;
            } else {
                const auto [lo, hi] = std::minmax_element(env.begin(), env.end());
                EXPECT_LT(measure::toDb(*hi / *lo), 0.5) << what << ": the drum is at rest";
            }
        }
    }
}

// The balance shows "low:high"; typed back as shown it keeps the setting, and a ratio typed
// in any scale reads as its high share.
TEST(RotarySpeaker, TheBalanceReadsAsItShows)
{
    ModuleDriver d("RotarySpeaker");
    const vqParameterType* type = d.module->getParameterInfo(d.index("Balance"))->type;
    ASSERT_NE(type, nullptr);
    for (int k = 0; k <= 20; ++k) {
        const float v = static_cast<float>(k) / 20.0f;
        char shown[vqParameterType::TextCapacity] = {};
        type->formatValue(shown, v);
        EXPECT_NEAR(type->parseText(shown, 1.0f - v), v, 1e-6f) << shown;
    }
    const struct {
        const char* typed;
        float value;
    } cases[] = {{"70:30", 0.3f}, {"100:0", 0.0f}, {"0:100", 1.0f}, {"1:3", 0.75f}, {" 40 : 60 ", 0.6f}};
    for (const auto& c : cases)
        EXPECT_NEAR(type->parseText(c.typed, 0.5f), c.value, 1e-6f) << c.typed;
    // Nothing to share: the value stays as a Float reads it.
    EXPECT_FLOAT_EQ(type->parseText("0:0", 0.25f), type->parseText("0", 0.25f));
}

TEST(RotarySpeaker, WidthMixAndVoicingRates)
{
    ModuleDriver narrow("RotarySpeaker");
    narrow.set("Width", 0.0f);
    narrow.prepare();
    auto l = measure::noise(24000, 3, 0.3f), r = measure::noise(24000, 4, 0.3f);
    narrow.run(l, r, 480);
    for (size_t i = 0; i < l.size(); i += 7)
        ASSERT_NEAR(l[i], r[i], 1e-6f) << i;

    ModuleDriver dry("RotarySpeaker");
    dry.set("Mix", 0.0f);
    dry.prepare();
    auto a = measure::noise(24000, 5, 0.3f), b = a;
    const auto in = a;
    dry.run(a, b, 480);
    for (size_t i = 0; i < a.size(); i += 7)
        ASSERT_FLOAT_EQ(a[i], in[i]) << i;

    const struct {
        float rate;
        int32_t sets;
        float gain;
    } cases[] = {{44100.0f, 3, 0.3556f}, {48000.0f, 3, 0.4028f}, {96000.0f, 6, 0.4028f}, {192000.0f, 12, 0.4028f}};
    for (const auto& c : cases) {
        ModuleDriver d("RotarySpeaker", c.rate);
        d.set("Model", 1.0f);
        d.prepare();
        auto* rotary = dynamic_cast<RotarySpeaker*>(d.module);
        EXPECT_EQ(rotary->latticeSets(), c.sets) << c.rate;
        EXPECT_FLOAT_EQ(rotary->latticeGain(), c.gain) << c.rate;
        auto x = measure::noise(static_cast<size_t>(c.rate / 4), 6, 0.3f), y = x;
        d.run(x, y, 512);
        EXPECT_TRUE(measure::allFinite(x)) << c.rate;
        EXPECT_GT(measure::rms(x), 1e-3) << c.rate;
    }
}

namespace {

// Serves one file's bytes for the cabinet's content path; anything else is missing.
class FixtureFiles : public DefaultZ6PathHandler {
public:
    explicit FixtureFiles(fixtures::Bytes bytes) : m_bytes(std::move(bytes)) {}
    Z6File* openFile(const char* path) override
    {
        if (std::string(path) == ConvolutionLeslie::kContentPath && !m_bytes.empty())
            return new Z6MemoryFile(m_bytes.data(), static_cast<int32_t>(m_bytes.size()));
        return nullptr;
    }

private:
    fixtures::Bytes m_bytes;
};

// A mono float WAV at rate of the given responses one after another, its loop the first
// response's frames.
fixtures::Bytes responseFile(const std::vector<float>& responses, int32_t n, uint32_t rate, int channels = 1,
                             bool loop = true)
{
    std::vector<float> v;
    for (float x : responses)
        for (int c = 0; c < channels; ++c)
            v.push_back(x);
    fixtures::Bytes chunks = fixtures::fmtChunk(3, static_cast<uint16_t>(channels), rate, 32);
    if (loop)
        fixtures::append(chunks, fixtures::smplChunk(60, 0, n - 1));
    fixtures::append(chunks, fixtures::chunk("data", fixtures::float32(v)));
    return fixtures::riff("RIFF", chunks);
}

// A file at 44.1 kHz (or rate) of responses responses of n frames (response k, frame j holds
// (k + 1) x 0.01 + j x 0.001, and 0.5 at frame 0).
fixtures::Bytes responseFile(int32_t n, int32_t responses, int channels = 1, bool loop = true, uint32_t rate = 44100)
{
    std::vector<float> v;
    for (int32_t k = 0; k < responses; ++k)
        for (int32_t j = 0; j < n; ++j)
            v.push_back(j == 0 ? 0.5f : static_cast<float>(k + 1) * 0.01f + static_cast<float>(j) * 0.001f);
    return responseFile(v, n, rate, channels, loop);
}

// The cabinet in a patch of an engine instance whose content comes from bytes.
struct Cabinet {
    explicit Cabinet(fixtures::Bytes bytes, bool fixture = true, float rate = 48000.0f)
    {
        registerModuleLibrary();
        info.setSampleRate(rate);
        info.setMaxBlockSize(1536);
        auto* manager = new content(fixture ? new FixtureFiles(std::move(bytes)) : nullptr);
        instance = std::make_unique<Z6Instance>(nullptr, &info, manager);
        instance->prepare(&info);
        const std::string text = "<Z6Patch Version=\"1.0\"/>";
        patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        instance->setPatch(0, patch);
        module = dynamic_cast<ConvolutionLeslie*>(findModuleType("ConvolutionLeslie")->factory(patch, &info));
        module->setStreamInfo(&info);
    }
    ~Cabinet() { module->release(); }
    void run(std::vector<float>& l, std::vector<float>& r)
    {
        for (size_t done = 0; done < l.size(); done += 256) {
            const auto n = static_cast<int32_t>(std::min<size_t>(256, l.size() - done));
            float* ch[2] = {l.data() + done, r.data() + done};
            uint32_t flags = 0;
            module->process(ch, ch, n, &flags, 0);
        }
    }
    // What the cabinet adds to an impulse of 1 on both channels, with the rotor frozen on
    // the first response: frames samples from the impulse on.
    std::vector<float> impulseResponse(size_t frames)
    {
        module->setParameter(ConvolutionLeslie::Speed, 0.0f);
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        l[0] = r[0] = 1.0f;
        run(l, r);
        l[0] -= 1.0f;
        return l;
    }
    veskPlugin::vqStreamInfo info;
    std::unique_ptr<Z6Instance> instance;
    Z6Patch* patch = nullptr;
    ConvolutionLeslie* module = nullptr;
};

// |H(f)| of a response h at rate: one DFT bin, unnormalised.
double gainAt(const std::vector<float>& h, double frequency, double rate)
{
    // A phasor turned by one sample's step each time (plain arithmetic: test code is built
    // unoptimised).
    const double c = std::cos(2.0 * measure::kPi * frequency / rate),
                 s = -std::sin(2.0 * measure::kPi * frequency / rate);
    double re = 0.0, im = 0.0, pr = 1.0, pi = 0.0;
    for (float x : h) {
        re += x * pr;
        im += x * pi;
        const double next = pr * c - pi * s;
        pi = pr * s + pi * c;
        pr = next;
    }
    return std::sqrt(re * re + im * im);
}

// The power gain of h at rate over the band lo .. hi, sampled every 50 Hz.
double bandGainDb(const std::vector<float>& h, double rate, double lo, double hi)
{
    double sum = 0.0;
    int count = 0;
    for (double f = lo; f < hi; f += 50.0, ++count)
        sum += std::pow(gainAt(h, f, rate), 2.0);
    return 10.0 * std::log10(sum / count);
}

} // namespace

TEST(ConvolutionLeslie, AFrozenRotorAddsTheFirstResponseToTheInput)
{
    // At the file's own rate its taps are played as they are.
    Cabinet cab(responseFile(64, 4), true, 44100.0f);
    ASSERT_TRUE(cab.module->hasResponses());
    EXPECT_EQ(cab.module->responseLength(), 64);
    EXPECT_EQ(cab.module->responseCount(), 4);
    cab.module->setParameter(ConvolutionLeslie::Speed, 0.0f);
    std::vector<float> l(300, 0.0f), r(300, 0.0f);
    l[100] = r[100] = 1.0f;
    cab.run(l, r);
    // The impulse meets response 0's tap 1 at once, tap j j - 1 samples later, and tap 0
    // (0.5) n - 1 = 63 samples after it. Besides: the input itself and a dither below 1e-6.
    for (int32_t j = 1; j < 64; ++j) {
        const float expected = 0.2f * (0.01f + 0.001f * static_cast<float>(j));
        EXPECT_NEAR(l[static_cast<size_t>(100 + j - 1)] - (j == 1 ? 1.0f : 0.0f), expected, 2e-5f) << j;
        EXPECT_NEAR(r[static_cast<size_t>(100 + j - 1)], l[static_cast<size_t>(100 + j - 1)], 1e-7f);
    }
    EXPECT_NEAR(l[163], 0.2f * 0.5f, 2e-5f);
    EXPECT_NEAR(l[165], 0.0f, 1e-4f);
    EXPECT_EQ(cab.module->phase(), 0.0);
}

TEST(ConvolutionLeslie, TheRotorStepsThroughTheResponsesAtItsSpeed)
{
    for (float rate : {48000.0f, 44100.0f, 192000.0f}) {
        Cabinet cab(responseFile(64, 4), true, rate);
        cab.module->setParameter(ConvolutionLeslie::Speed, 1.0f); // (4 + 1) x 10 responses a second
        std::vector<float> l(static_cast<size_t>(rate), 0.0f), r(l.size(), 0.0f);
        cab.run(l, r);
        EXPECT_NEAR(cab.module->phase(), std::fmod(50.0, 4.0), 1e-3) << rate;
    }
}

TEST(ConvolutionLeslie, UnusableFilesPassTheInputThrough)
{
    // Too long a loop, stereo, no loop, rates no host runs at (4 kHz, 1 MHz), no WAV.
    const fixtures::Bytes files[] = {responseFile(2048, 2),
                                     responseFile(64, 2, 2),
                                     responseFile(64, 2, 1, false),
                                     responseFile(64, 2, 1, true, 4000),
                                     responseFile(64, 2, 1, true, 1000000),
                                     fixtures::Bytes{1, 2, 3}};
    for (const auto& bytes : files) {
        Cabinet cab(bytes);
        EXPECT_FALSE(cab.module->hasResponses());
        auto l = measure::noise(4800, 1), r = measure::noise(4800, 2);
        const auto in = l;
        cab.run(l, r);
        EXPECT_EQ(l, in);
    }
    ModuleDriver alone("ConvolutionLeslie"); // no patch, no content manager
    EXPECT_FALSE(dynamic_cast<ConvolutionLeslie*>(alone.module)->hasResponses());
}

TEST(ConvolutionLeslie, TheBuiltInResponsesAreFoundThroughTheContentManager)
{
    Cabinet cab({}, false);
    ASSERT_TRUE(cab.module->hasResponses());
    EXPECT_EQ(cab.module->responseRate(), 44100.0f);
    EXPECT_EQ(cab.module->responseLength(), 557); // 512 frames at 44.1 kHz, as long at 48 kHz
    EXPECT_EQ(cab.module->responseCount(), 64);
    auto l = measure::sine(2000.0, 48000.0, 48000, 0.3), r = l;
    const auto in = l;
    cab.run(l, r);
    std::vector<float> added(l.size());
    for (size_t i = 0; i < l.size(); ++i)
        added[i] = l[i] - in[i];
    EXPECT_GT(measure::rms(added, 4800), 0.01) << "the cabinet adds its sound";
    EXPECT_TRUE(measure::allFinite(l));
}

// The built-in responses, recorded at 44.1 kHz, heard through a frozen rotor at other rates
// (and after the cabinet was prepared for one rate and then another): the same gain in each
// octave band to 8 kHz (or as far as the lower rate carries), their main peak at the same
// time, each response as long.
TEST(ConvolutionLeslie, TheBuiltInCabinetSoundsAlikeAtEveryRate)
{
    const struct {
        double lo, hi;
    } bands[] = {{250, 500}, {500, 1000}, {1000, 2000}, {2000, 4000}, {4000, 8000}};
    Cabinet reference({}, false, 44100.0f);
    const auto h0 = reference.impulseResponse(600);
    const double peak0 = static_cast<double>(measure::argPeak(h0)) / 44100.0;
    std::vector<double> gains0;
    for (const auto& b : bands)
        gains0.push_back(bandGainDb(h0, 44100.0, b.lo, b.hi));
    Cabinet cab({}, false, 96000.0f); // prepared once at 96 kHz before the rates below
    for (double rate : {22050.0, 48000.0, 96000.0, 192000.0, 44100.0}) {
        cab.info.setSampleRate(static_cast<float>(rate));
        cab.module->setStreamInfo(&cab.info);
        EXPECT_NEAR(cab.module->responseLength() / rate, 512.0 / 44100.0, 0.5 / rate) << rate;
        const auto h = cab.impulseResponse(static_cast<size_t>(600.0 * rate / 44100.0));
        EXPECT_NEAR(static_cast<double>(measure::argPeak(h)) / rate, peak0, 1.0 / std::min(rate, 44100.0)) << rate;
        for (size_t i = 0; i < std::size(bands); ++i) {
            if (bands[i].hi <= 0.4 * rate) {
                EXPECT_NEAR(bandGainDb(h, rate, bands[i].lo, bands[i].hi), gains0[i], 0.2)
                    << rate << " Hz, band from " << bands[i].lo;
            }
        }
    }
}

// A file says the rate its responses were recorded at: a 3 kHz tone burst of 4 ms keeps its
// pitch, length and gain at 48 kHz whether recorded at 24, 44.1 or 96 kHz.
TEST(ConvolutionLeslie, TheFileSaysTheRateOfItsResponses)
{
    for (uint32_t fileRate : {24000u, 44100u, 96000u}) {
        const auto n = static_cast<int32_t>(0.004 * fileRate);
        // Tap 0 meets the oldest input; the burst fills taps 1 .. n - 1, from the newest on.
        std::vector<float> burst(static_cast<size_t>(n), 0.0f);
        for (int32_t t = 0; t + 1 < n; ++t) {
            const double phase = static_cast<double>(t) / static_cast<double>(n - 1);
            burst[static_cast<size_t>(t + 1)] = static_cast<float>(
                0.25 * (1.0 - std::cos(2.0 * measure::kPi * phase))
                * std::sin(2.0 * measure::kPi * 3000.0 * t / fileRate));
        }
        Cabinet cab(responseFile(burst, n, fileRate));
        ASSERT_TRUE(cab.module->hasResponses()) << fileRate;
        EXPECT_EQ(cab.module->responseRate(), static_cast<float>(fileRate));
        EXPECT_NEAR(cab.module->responseLength(), 192, 1) << fileRate; // 4 ms at 48 kHz
        const auto h = cab.impulseResponse(240);
        double best = 0.0, bestGain = 0.0;
        for (double f = 1000.0; f <= 8000.0; f += 5.0)
            if (const double g = gainAt(h, f, 48000.0); g > bestGain) {
                best = f;
                bestGain = g;
            }
        EXPECT_NEAR(best, 3000.0, 30.0) << fileRate;
        // The burst's own gain at 3 kHz, times the 0.2 the input is scaled by.
        std::vector<float> played(burst.begin() + 1, burst.end());
        const double expected = 0.2 * gainAt(played, 3000.0, fileRate);
        EXPECT_NEAR(measure::toDb(gainAt(h, 3000.0, 48000.0)), measure::toDb(expected), 0.1) << fileRate;
    }
}

// A file recorded at a low rate, played at a high one, keeps the start of each response
// within the longest the cabinet plays, at its gain.
TEST(ConvolutionLeslie, AResponseBeyondTheLongestPlayedLosesItsEnd)
{
    Cabinet cab(responseFile(1024, 2, 1, true, 8000), true, 192000.0f);
    ASSERT_TRUE(cab.module->hasResponses());
    EXPECT_EQ(cab.module->responseLength(), ConvolutionLeslie::kMaximumPlayedLength);
    const auto h = cab.impulseResponse(512);
    EXPECT_TRUE(measure::allFinite(h));
    // 10 samples at 8 kHz, 240 at 192 kHz: tap 11 (0.021), at 1/24 of the gain per sample.
    EXPECT_NEAR(h[240], 0.2 * 0.021 / 24.0, 0.02 * 0.2 * 0.021 / 24.0);
}
