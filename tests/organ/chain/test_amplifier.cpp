// The amplifier, measured as sound: bounded output whatever the input, DC removed, and what
// Drive, Character and High Cut do to a tone.
#include "ChainSignals.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"
#include "organ/chain/AmpClipper.h"
#include "organ/chain/LeslieAmp.h"
#include "platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using organ::LeslieAmp;
using Vesk::Z6::ProcessFlag::InputSilent;
using Vesk::Z6::ProcessFlag::OutputSilent;

class Amp {
public:
    explicit Amp(float rate = 44100.0f)
    {
        stream.setSampleRate(rate);
        stream.setMaxBlockSize(512);
        amp = std::make_unique<LeslieAmp>(nullptr, &stream);
        amp->prepare(&stream);
    }
    void set(int32_t index, float value) { amp->setParameter(index, value); }

    // Renders left and right (the same signal when right is empty); answers the left output.
    std::vector<float> render(const std::vector<float>& left, std::vector<float> right = {}, int32_t block = 256,
                              uint32_t flags = 0)
    {
        std::vector<float> l = left;
        if (right.empty())
            right = left;
        for (size_t at = 0; at < l.size(); at += static_cast<size_t>(block)) {
            float* io[2] = {l.data(), right.data()};
            uint32_t f = flags;
            amp->process(io, io, static_cast<int32_t>(std::min<size_t>(block, l.size() - at)), &f,
                         static_cast<int32_t>(at));
            lastFlags = f;
        }
        lastRight = right;
        return l;
    }

    veskPlugin::vqStreamInfo stream;
    std::unique_ptr<LeslieAmp> amp;
    uint32_t lastFlags = 0;
    std::vector<float> lastRight;
};

TEST(Amplifier, ParameterTableAndTexts)
{
    Amp a;
    ASSERT_EQ(a.amp->getParameterCount(true), 17);
    struct Row {
        int32_t index;
        const char* name;
        const char* display;
        const char* shortName;
        float defaultValue;
        const char* text;
    } rows[] = {
        {0, "Bypa", "Bypa", "Bypa", 0.0f, "Off"},
        {1, "PreShape", "Character", "Char", 0.58f, "+16"},
        {2, "Drive", "Drive", "Drive", 0.0f, "0"},
        {6, "HighCut", "High Cut", "HiCut", 1.0f, "20.0"},
        {7, "Headroom", "Threshold", "Thshld", 0.5f, "-10.0"},
        {8, "DynBias", "Dynamic Bias", "DynMias", 0.49f, "49"},
        {14, "KnobD", "Knob D", "KnobF", 0.05f, "25.0"},
        {16, "AmpOut", "Output", "Output", 0.85f, "+9.2"},
    };
    for (const Row& r : rows) {
        const vqParameterInfo* info = a.amp->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, r.name);
        EXPECT_STREQ(info->displayName, r.display);
        EXPECT_STREQ(info->shortName, r.shortName);
        EXPECT_EQ(info->defaultValue, r.defaultValue) << r.name;
        char text[vqParameterType::TextCapacity];
        info->type->formatValue(text, r.defaultValue);
        EXPECT_STREQ(text, r.text) << r.name;
    }
}

TEST(Amplifier, TheHighCutCoefficientReachesOneAndAHalfAtTheTop)
{
    // coef(f) = ((b^2 - b) 17.7 + 2 pi) b with b = f / rate.
    EXPECT_NEAR(LeslieAmp::onePoleCoefficient(600.0f, 44100.0f), 0.0823, 1e-3);
    const float c20k = LeslieAmp::onePoleCoefficient(20000.0f, 44100.0f);
    EXPECT_NEAR(c20k + 0.25f * 4.0f * (1.5f - c20k), 1.5f, 1e-6f);
}

TEST(Amplifier, ADirectCurrentSettlesToZero)
{
    Amp a;
    const std::vector<float> out = a.render(std::vector<float>(44100, 1.0f));
    EXPECT_LT(std::fabs(out.back()), 1e-3);
    EXPECT_LT(chainsignal::peak(out, 44100 - 441), 1e-3);
    EXPECT_EQ(a.lastRight, out) << "both outputs carry the mono result";
}

TEST(Amplifier, TheOutputStaysBoundedWhateverTheInput)
{
    // The clipper holds the signal within 0.25; after it come only the shaper (at most
    // 1 + 0.006 S of it), the DC tracker (twice the swing), the output level (2 at full
    // Threshold), the output factor and the high cut (at most 3 times at its top).
    for (float drive : {0.0f, 1.0f}) {
        for (float shape : {0.0f, 0.09f, 1.0f}) {
            const double s = 220.0 * shape * shape;
            const double factor = drive == 0.0f ? 2.0 : 2.0 - 1.5 * 0.85;
            const double bound = 0.25 * (1.0 + 0.006 * s) * 2.0 * 2.0 * factor * 3.0;
            double peaks[3];
            int i = 0;
            for (float amplitude : {1.0f, 10.0f, 1000.0f}) {
                Amp a;
                a.set(LeslieAmp::Drive, drive);
                a.set(LeslieAmp::Shape, shape);
                a.set(LeslieAmp::Headroom, 1.0f);
                a.set(LeslieAmp::AmpOut, 1.0f);
                const std::vector<float> out = a.render(chainsignal::noise(22050, 17, amplitude));
                for (float v : out)
                    ASSERT_TRUE(std::isfinite(v));
                peaks[i++] = chainsignal::peak(out);
            }
            for (double p : peaks)
                EXPECT_LT(p, bound) << drive << " " << shape;
            EXPECT_LT(peaks[2], 1.5 * peaks[1]) << "saturated: a hundred times the input, hardly more output";
        }
    }
}

// Harmonic distortion of a 200 Hz tone: the third harmonic against the fundamental.
double thirdHarmonic(float drive, float amplitude)
{
    Amp a;
    a.set(LeslieAmp::Drive, drive);
    const std::vector<float> out = a.render(testsignal::sine(200.0, 44100.0, 44100, amplitude));
    const double f1 = chainsignal::windowedAmplitude(out, 200.0, 44100.0, 22050, 22050);
    const double f3 = chainsignal::windowedAmplitude(out, 600.0, 44100.0, 22050, 22050);
    return f3 / f1;
}

TEST(Amplifier, DriveAddsDistortion)
{
    const double clean = thirdHarmonic(0.0f, 0.1f);
    const double driven = thirdHarmonic(1.0f, 0.1f);
    EXPECT_LT(clean, 0.05);
    EXPECT_GT(driven, 0.1);
    EXPECT_GT(driven, 5.0 * clean);
}

// The amplifier sounds alike at every rate: a tone loud enough to reach the compressor, clean
// and driven, keeps its level and its third harmonic within a decibel of 44.1 kHz's. (With
// the compressor's input scale following the rate, the loudest tone came out 7 dB down at
// 192 kHz and 13 dB at 384 kHz, its third harmonic 23 and 29 dB down.)
TEST(Amplifier, ALoudToneSoundsAlikeAtEveryRate)
{
    struct Sound {
        double fundamental, third;
    };
    auto play = [](double rate, float drive, float amplitude) {
        Amp a(static_cast<float>(rate));
        a.set(LeslieAmp::Drive, drive);
        const size_t n = static_cast<size_t>(rate / 2.0);
        const std::vector<float> out = a.render(testsignal::sine(200.0, rate, n, amplitude));
        return Sound{chainsignal::windowedAmplitude(out, 200.0, rate, n / 2, n / 2),
                     chainsignal::windowedAmplitude(out, 600.0, rate, n / 2, n / 2)};
    };
    for (float drive : {0.0f, 0.5f}) {
        for (float amplitude : {0.3f, 1.0f, 3.0f}) {
            const Sound at44 = play(44100.0, drive, amplitude);
            for (double rate : {48000.0, 96000.0, 192000.0, 384000.0}) {
                const Sound s = play(rate, drive, amplitude);
                EXPECT_NEAR(testsignal::toDb(s.fundamental / at44.fundamental), 0.0, 1.0)
                    << "drive " << drive << ", amplitude " << amplitude << ", at " << rate << " Hz";
                EXPECT_NEAR(testsignal::toDb(s.third / at44.third), 0.0, 1.0)
                    << "drive " << drive << ", amplitude " << amplitude << ", at " << rate << " Hz";
            }
        }
    }
}

// Small-signal gain at a frequency.
double gainAt(Amp& a, double frequency)
{
    const std::vector<float> out = a.render(testsignal::sine(frequency, 44100.0, 22050, 0.01));
    return chainsignal::windowedAmplitude(out, frequency, 44100.0, 11025, 11025) / 0.01;
}

TEST(Amplifier, CharacterTiltsTowardsTheLowsAndHighCutDarkens)
{
    auto tilt = [](float character) {
        Amp a;
        a.set(LeslieAmp::PreShape, character);
        return testsignal::toDb(gainAt(a, 3000.0) / gainAt(a, 100.0));
    };
    EXPECT_GT(tilt(0.0f) - tilt(1.0f), 6.0) << "dB of treble against bass";

    auto treble = [](float highCut) {
        Amp a;
        a.set(LeslieAmp::HighCut, highCut);
        return testsignal::toDb(gainAt(a, 8000.0) / gainAt(a, 500.0));
    };
    EXPECT_GT(treble(1.0f) - treble(0.0f), 12.0);
    EXPECT_GT(treble(0.5f), treble(0.0f));
}

TEST(Amplifier, KnobAChangesNothingAudible)
{
    const std::vector<float> in = chainsignal::noise(8192, 2, 0.8f);
    Amp a, b;
    b.set(LeslieAmp::UnusedKnob, 1.0f);
    EXPECT_EQ(a.render(in), b.render(in));
}

TEST(Amplifier, BypassCopiesBothChannels)
{
    Amp a;
    a.set(LeslieAmp::Bypass, 1.0f);
    const std::vector<float> left = chainsignal::noise(1000, 1), right = chainsignal::noise(1000, 2);
    EXPECT_EQ(a.render(left, right), left);
    EXPECT_EQ(a.lastRight, right);
}

TEST(Amplifier, SilenceAfterTheTailWritesNothingUntilAParameterMoves)
{
    Amp a;
    a.render(chainsignal::noise(2048, 1));
    const std::vector<float> zeros(256, 0.0f);
    for (int i = 0; i < 40; ++i) // 0.2 s of tail
        a.render(zeros, {}, 256, InputSilent);
    const std::vector<float> marked(256, 0.5f);
    EXPECT_EQ(a.render(marked, {}, 256, InputSilent), marked) << "not written";
    EXPECT_TRUE(a.lastFlags & OutputSilent);

    a.set(LeslieAmp::Drive, 0.5f);
    EXPECT_NE(a.render(marked, {}, 256, InputSilent), marked) << "a gliding parameter is still processed";

    a.render(chainsignal::noise(256, 3));
    EXPECT_FALSE(a.lastFlags & OutputSilent);
}

// The clipper and shaper over a stretch, eight lanes at a time against one sample at a time:
// every branch of the clipper (below or above the clip level, now and before), both signs,
// with and without the shaper, at lengths around the vector width and at odd alignments.
TEST(Amplifier, TheVectorClipperAgreesWithTheScalarOne)
{
    if (!platform::cpuHasAvx2Fma())
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    const std::vector<float> noiseR = chainsignal::noise(256, 21, 1.0f);
    const std::vector<float> noiseS = chainsignal::noise(256, 22, 1.0f);
    std::vector<float> r(256), s(256), sign(256);
    for (size_t i = 0; i < r.size(); ++i) {
        // Around the clip level of 0.25, from -0.1 to 0.6, so that all four branches come up.
        r[i] = 0.25f + 0.35f * noiseR[i];
        s[i] = 0.25f + 0.35f * noiseS[i];
        sign[i] = (i / 3) % 2 ? -1.0f : 1.0f;
    }
    int32_t branches[4] = {};
    for (size_t i = 0; i < r.size(); ++i)
        ++branches[(r[i] < organ::kClipLevel ? 0 : 2) + (s[i] < organ::kClipLevel ? 0 : 1)];
    for (int32_t b : branches)
        ASSERT_GT(b, 10) << "the input reaches every branch";

    struct Case {
        bool shaping;
        float amount;
    };
    for (const Case c : {Case{false, 0.0f}, Case{true, 0.0f}, Case{true, 1.78f}, Case{true, 220.0f}}) {
        for (int32_t count : {1, 7, 8, 9, 15, 16, 17, 31, 100, 200}) {
            for (int32_t shift : {0, 1, 3, 5}) {
                std::vector<float> scalar(static_cast<size_t>(count)), vector(static_cast<size_t>(count) + 1);
                const size_t at = static_cast<size_t>(shift);
                organ::ampClipScalar(r.data() + at, s.data() + at, sign.data() + at, c.amount, c.shaping, count,
                                     scalar.data());
                organ::ampClipAvx2(r.data() + at, s.data() + at, sign.data() + at, c.amount, c.shaping, count,
                                   vector.data() + 1);
                for (int32_t k = 0; k < count; ++k) {
                    const float expected = scalar[static_cast<size_t>(k)];
                    EXPECT_NEAR(vector[static_cast<size_t>(k) + 1], expected, 1e-5f * (1.0f + std::fabs(expected)))
                        << "shaping " << c.shaping << " amount " << c.amount << ", " << count << " from " << shift
                        << ", sample " << k;
                }
            }
        }
    }
}

} // namespace

// The bias shift's knobs and the shaper's, each moved while the amplifier runs in blocks of
// 32 and of 17: after the move the output settles onto that of an amplifier set so from the
// start, and away from one left where it was. (Settled blocks keep whether the shaper is on
// from the block that last changed a value.)
TEST(Amplifier, TheBiasShiftAndTheShaperFollowTheirKnobsWhileRunning)
{
    struct Move {
        int32_t index;
        float from, to;
        int32_t block;
        double audible; // the least difference the move makes, of the level
    };
    const Move moves[] = {
        {LeslieAmp::DynBias, 0.0f, 1.0f, 32, 0.1},
        {LeslieAmp::MaxBias, 0.0f, 1.0f, 32, 0.1},
        {LeslieAmp::BiasEnvelopeThreshold, 1.0f, 0.0f, 32, 0.1},
        {LeslieAmp::BiasEnvelopeScale, 0.0f, 1.0f, 32, 0.1},
        {LeslieAmp::BiasLimitScale, 0.0f, 1.0f, 32, 0.1},
        {LeslieAmp::Shape, 0.0f, 0.3f, 32, 0.02},
        {LeslieAmp::Shape, 0.0f, 0.3f, 17, 0.02},
    };
    // A second after the move: the shaper's amount glides for most of the first half and then
    // stands (at the top of its range it would glide on by steps too small to move it).
    const size_t length = 44100, settled = 3 * length / 4;
    const std::vector<float> tone = testsignal::sine(150.0, 44100.0, length, 0.7f);
    auto amplifier = [](int32_t index, float value) {
        auto a = std::make_unique<Amp>();
        a->set(LeslieAmp::Drive, 1.0f);
        a->set(index, value);
        return a;
    };
    for (const Move& m : moves) {
        auto moved = amplifier(m.index, m.from);
        auto still = amplifier(m.index, m.from);
        auto fromStart = amplifier(m.index, m.to);
        moved->render(tone, {}, m.block);
        still->render(tone, {}, m.block);
        fromStart->render(tone, {}, m.block);
        moved->set(m.index, m.to);
        const std::vector<float> after = moved->render(tone, {}, m.block);
        const std::vector<float> unchanged = still->render(tone, {}, m.block);
        const std::vector<float> aimed = fromStart->render(tone, {}, m.block);
        // The last quarter second, once the envelopes have settled.
        std::vector<float> towards(length), away(length);
        for (size_t n = 0; n < length; ++n) {
            towards[n] = after[n] - aimed[n];
            away[n] = unchanged[n] - aimed[n];
        }
        const double level = chainsignal::rms(aimed, settled, length);
        EXPECT_GT(chainsignal::rms(away, settled, length), m.audible * level)
            << m.index << " at " << m.block << ": the move is audible";
        EXPECT_LT(chainsignal::rms(towards, settled, length), 0.01 * level)
            << m.index << " at " << m.block << ": the sound follows it";
    }
}
