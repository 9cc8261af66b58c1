// The organ's sound as a musician hears it, held to the figures it measured when they were
// written down: each drawbar's pitch across the keyboard and the level of its steps, the
// percussion's harmonic, level and decay, the key click, the scanner's depths and rate, and
// the rotary cabinet's rotor speeds and run-up times. The organ part plays the embedded
// tonewheel bank with the organ's own engine set-up; the cabinet the embedded responses.
#include "organ/chain/CabinetRig.h"
#include "organ/chain/ChainSignals.h"
#include "organ/voice/PlexoPart.h"
#include "organ/voice/VortaOrganRig.h"
#include "organ/voice/VortaPartIds.h"
#include "tests/support/organ/OrganEngineSetUp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace organ_figures_unit {

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 64;

using rig::dB;
using rig::keyHz;

namespace Plexo = vorta::Plexo;

// The organ part as the organ's DSP sets it up, with the embedded tonewheel bank, its
// default tonewheel set, no key click unless asked and the scanner off; rendered in blocks
// of 64 at 44.1 kHz.
class OrganPart {
public:
    OrganPart()
    {
        stream.setSampleRate(static_cast<float>(kRate));
        stream.setMaxBlockSize(kBlock);
        module.reset(createPlexoPart(nullptr, &stream));
        engine = dynamic_cast<organ::IOrganPartEngine*>(module.get());
        loaded = engine && engine->loadBankContainer();
        if (engine)
            rig::setUpOrganPart(*engine);
        scanner(0.5f);
        module->prepare(&stream);
        drawbars({0, 0, 0, 0, 0, 0, 0, 0, 0});
        set(Plexo::KeyClick, 0.0f);
    }
    void set(int32_t index, float value) { module->setParameter(index, value); }
    void drawbars(const std::array<int32_t, 9>& steps)
    {
        for (size_t i = 0; i < 9; ++i)
            set(Plexo::Drawbar1 + static_cast<int32_t>(i), static_cast<float>(steps[i]) / 8.0f);
    }
    // The scanner's mode as the organ's vibrato selector sends it (0.5 off).
    void scanner(float mode)
    {
        if (engine)
            engine->setEngineParameter(rig::kScannerPart, vorta::EffectPartId::ScannerMode, mode);
    }
    // The part takes parameter writes at its next block: a key starts with what is set.
    void keyOn(int32_t key, int32_t velocity = 100)
    {
        module->process(nullptr, nullptr, 0, nullptr, 0);
        midi(0x90, key, velocity);
    }
    void keyOff(int32_t key) { midi(0x80, key, 0); }
    // The left output.
    std::vector<float> render(double seconds)
    {
        const size_t frames = static_cast<size_t>(seconds * kRate);
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        for (size_t at = 0; at < frames; at += kBlock) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, frames - at));
            float* outs[2] = {left.data() + at, right.data() + at};
            uint32_t flags = 4; // clear the outputs first
            module->process(nullptr, outs, n, &flags, 0);
        }
        return left;
    }

    veskPlugin::vqStreamInfo stream;
    std::unique_ptr<vqDSP> module;
    organ::IOrganPartEngine* engine = nullptr;
    bool loaded = false;

private:
    void midi(uint8_t status, int32_t key, int32_t velocity)
    {
        const uint8_t bytes[4] = {status, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity), 0};
        module->midiEvent(bytes, 0, true);
    }
};

// The frequency of the strongest line from lo to hi Hz in count samples from first, and its
// amplitude.
double lineHz(const std::vector<float>& x, size_t first, size_t count, double lo, double hi, double* level = nullptr)
{
    const chainsignal::LineSpectrum spectrum(x, first, count, kRate);
    const double hz = spectrum.peakHz(lo, hi);
    if (level)
        *level = chainsignal::kaiserAmplitude(x, first, count, hz, kRate);
    return hz;
}

// ---------------------------------------------------------------------------------------
// Drawbars

using rig::kFootageSemitones; // 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'
const char* const kFootageNames[9] = {"16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'"};

class Footage : public ::testing::TestWithParam<int32_t> {};

// Each drawbar alone sounds its footage's pitch over the manual, on the tempered wheels;
// where its wheel would lie above the generator's top (note 114) it folds back an octave,
// again and again. (The 1 3/5' is held here up to key 86 only.)
TEST_P(Footage, EachDrawbarAloneSoundsItsFootageOverTheManual)
{
    const int32_t drawbar = GetParam();
    OrganPart organ;
    ASSERT_TRUE(organ.loaded);
    std::array<int32_t, 9> steps{};
    steps[static_cast<size_t>(drawbar)] = 8;
    organ.drawbars(steps);
    for (int32_t key : {36, 48, 60, 72, 79, 84, 86, 91, 96}) {
        if (drawbar == 6 && key > 86)
            continue;
        int32_t note = key + kFootageSemitones[drawbar];
        while (note > 114)
            note -= 12;
        organ.keyOn(key);
        const std::vector<float> out = organ.render(0.5);
        organ.keyOff(key);
        organ.render(0.05);
        const double expected = keyHz(note);
        const double found = lineHz(out, 4410, 16384, 0.2 * expected, std::min(2.2 * expected, 20000.0));
        EXPECT_NEAR(1200.0 * std::log2(found / expected), 0.0, 2.0)
            << kFootageNames[drawbar] << " on key " << key << ": " << found << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Drawbars, Footage, ::testing::Range(0, 9), [](const ::testing::TestParamInfo<int32_t>& p) {
    return "Drawbar" + std::to_string(p.param + 1);
});

// The 8' on key 60 at each step, in dB under step 8; and each footage at step 8 against the
// 8' (the default tonewheel set's balance on key 60).
TEST(DrawbarLevels, EachStepAndEachFootageKeepsItsLevel)
{
    const double stepDb[8] = {-19.726, -16.718, -13.267, -9.986, -7.036, -4.416, -2.086, 0.0};
    const double footageDb[9] = {-1.412, -0.409, 0.0, -0.885, 0.569, -0.350, -1.340, -0.163, -1.735};
    OrganPart organ;
    ASSERT_TRUE(organ.loaded);
    auto level = [&](const std::array<int32_t, 9>& steps, int32_t drawbar) {
        organ.drawbars(steps);
        organ.keyOn(60);
        const std::vector<float> out = organ.render(0.6);
        organ.keyOff(60);
        organ.render(0.05);
        const double hz = keyHz(60 + kFootageSemitones[drawbar]);
        double amplitude = 0.0;
        lineHz(out, 4410, 16384, 0.98 * hz, 1.02 * hz, &amplitude);
        return amplitude;
    };
    const double full = level({0, 0, 8, 0, 0, 0, 0, 0, 0}, 2);
    for (int32_t step = 1; step <= 8; ++step) {
        const double measured = dB(level({0, 0, step, 0, 0, 0, 0, 0, 0}, 2) / full);
        RecordProperty("step_" + std::to_string(step) + "_dB", std::to_string(measured));
        EXPECT_NEAR(measured, stepDb[step - 1], 0.05) << "step " << step;
    }
    for (int32_t drawbar = 0; drawbar < 9; ++drawbar) {
        std::array<int32_t, 9> steps{};
        steps[static_cast<size_t>(drawbar)] = 8;
        const double measured = dB(level(steps, drawbar) / full);
        RecordProperty(std::string("footage_") + std::to_string(drawbar + 1) + "_dB", std::to_string(measured));
        EXPECT_NEAR(measured, footageDb[drawbar], 0.1) << kFootageNames[drawbar];
    }
}

// ---------------------------------------------------------------------------------------
// Percussion

// The time constant of the component at hz and its amplitude at the key's start, from
// 512-sample windows between from and to seconds.
void decayOf(const std::vector<float>& out, double hz, double from, double to, double& tau, double& start)
{
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int32_t n = 0;
    for (size_t first = static_cast<size_t>(from * kRate); first + 512 < static_cast<size_t>(to * kRate);
         first += 256) {
        const double t = (static_cast<double>(first) + 256.0) / kRate;
        const double y = std::log(chainsignal::kaiserAmplitude(out, first, 512, hz, kRate));
        sx += t;
        sy += y;
        sxx += t * t;
        sxy += t * y;
        ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    tau = -1.0 / slope;
    start = std::exp((sy - slope * sx) / n);
}

// Key 60 with the percussion alone (no drawbar out).
std::vector<float> percussionOf(bool third, bool fast, bool loud, const std::array<int32_t, 9>& steps = {})
{
    OrganPart organ;
    organ.drawbars(steps);
    organ.set(Plexo::PercSwitch, 1.0f);
    organ.set(Plexo::PercLevel, loud ? 1.0f : 0.0f);
    organ.set(Plexo::PercDecay, fast ? 1.0f : 0.0f);
    organ.set(Plexo::PercHarmonic, third ? 1.0f : 0.0f);
    organ.keyOn(60);
    return organ.render(1.0);
}

struct PercussionCase {
    const char* name;
    bool third;
    bool fast;
    double tau;       // s
    double softBelow; // dB of the soft start against the normal one
};

class Percussion : public ::testing::TestWithParam<PercussionCase> {};

// The percussion sounds the key's second or third harmonic (an octave, or an octave and a
// fifth, up), decays with its time constant, and starts lower when soft.
TEST_P(Percussion, SoundsItsHarmonicAndDecaysWithItsTime)
{
    const PercussionCase& c = GetParam();
    const std::vector<float> loud = percussionOf(c.third, c.fast, true);
    const std::vector<float> soft = percussionOf(c.third, c.fast, false);
    const double harmonic = keyHz(60 + (c.third ? 19 : 12));
    const double found = lineHz(loud, 441, 4096, 0.9 * harmonic, 1.1 * harmonic);
    EXPECT_NEAR(1200.0 * std::log2(found / harmonic), 0.0, 2.0) << c.name;

    double tau = 0.0, start = 0.0;
    decayOf(loud, harmonic, 0.02, c.fast ? 0.25 : 0.6, tau, start);
    RecordProperty("tau_s", std::to_string(tau));
    EXPECT_NEAR(tau, c.tau, 0.02 * c.tau) << c.name;

    const size_t early = static_cast<size_t>(0.01 * kRate);
    const double below = dB(chainsignal::kaiserAmplitude(soft, early, 1024, harmonic, kRate)
                            / chainsignal::kaiserAmplitude(loud, early, 1024, harmonic, kRate));
    RecordProperty("soft_dB", std::to_string(below));
    EXPECT_NEAR(below, c.softBelow, 0.1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(HarmonicsAndDecays, Percussion,
                         ::testing::Values(PercussionCase{"SecondSlow", false, false, 0.1834, -7.044},
                                           PercussionCase{"SecondFast", false, true, 0.0675, -7.045},
                                           PercussionCase{"ThirdSlow", true, false, 0.1833, -7.044},
                                           PercussionCase{"ThirdFast", true, true, 0.0674, -7.045}),
                         [](const ::testing::TestParamInfo<PercussionCase>& p) { return std::string(p.param.name); });

// The normal (loud) percussion takes the drawbars down while it is on; the soft one leaves
// them.
TEST(PercussionLevels, NormalPercussionLowersTheDrawbars)
{
    auto drawbar = [](bool on, bool loud) {
        OrganPart organ;
        organ.drawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
        organ.set(Plexo::PercSwitch, on ? 1.0f : 0.0f);
        organ.set(Plexo::PercLevel, loud ? 1.0f : 0.0f);
        organ.keyOn(60);
        const std::vector<float> out = organ.render(1.5);
        double amplitude = 0.0;
        lineHz(out, 44100, 16384, 255.0, 268.0, &amplitude);
        return amplitude;
    };
    const double off = drawbar(false, true);
    const double normal = dB(drawbar(true, true) / off);
    RecordProperty("normal_dB", std::to_string(normal));
    EXPECT_NEAR(normal, -2.499, 0.05);
    EXPECT_NEAR(dB(drawbar(true, false) / off), 0.0, 0.05) << "soft";
}

// Single trigger: a key struck while another is held starts no percussion of its own; it
// carries on the running one (here 0.3 s into the slow decay), far under a key struck alone.
TEST(PercussionLevels, OnlyAKeyStruckAloneTriggersThePercussion)
{
    auto secondKey = [](bool legato) {
        OrganPart organ;
        organ.set(Plexo::PercSwitch, 1.0f);
        organ.set(Plexo::PercDecay, 0.0f);
        organ.set(Plexo::PercHarmonic, 0.0f);
        organ.keyOn(60);
        organ.render(0.3);
        if (!legato) {
            organ.keyOff(60);
            organ.render(0.2);
        }
        organ.keyOn(64);
        const std::vector<float> out = organ.render(0.1);
        return chainsignal::kaiserAmplitude(out, 441, 1024, keyHz(76), kRate);
    };
    const double carried = dB(secondKey(true) / secondKey(false));
    RecordProperty("legato_dB", std::to_string(carried));
    EXPECT_NEAR(carried, -13.95, 0.3);
}

// ---------------------------------------------------------------------------------------
// Key click

struct Click {
    double level = 0.0;    // dBFS: the loudest millisecond above 5 kHz
    double duration = 0.0; // ms until it stays 20 dB under that
};

// The click above 5 kHz from sample `from` on (the 8' alone has nothing there).
Click clickAt(const std::vector<float>& highPassed, size_t from)
{
    const size_t slice = 11; // a quarter of a millisecond
    const std::vector<double> quarter = chainsignal::rmsEnvelope(highPassed, slice, from);
    Click c;
    double peak = 0.0;
    for (size_t i = 0; i + 4 <= std::min<size_t>(quarter.size(), 200); ++i) {
        double sum = 0.0; // one millisecond
        for (size_t k = i; k < i + 4; ++k)
            sum += quarter[k] * quarter[k];
        peak = std::max(peak, std::sqrt(sum / 4.0));
    }
    c.level = dB(peak);
    size_t last = 0;
    for (size_t i = 0; i < std::min<size_t>(quarter.size(), 200); ++i)
        if (quarter[i] >= 0.1 * peak)
            last = i + 1;
    c.duration = static_cast<double>(last * slice) / kRate * 1000.0;
    return c;
}

// The default click (level 65.5 %, length 80 %, release 35 %) at velocity 100 on the 8',
// averaged over five keys: its level and length at the key's start and at its release; and
// with the click off, what the key's start and release leave above 5 kHz.
TEST(KeyClick, TheClickAtTheKeysStartAndReleaseKeepsItsLevelAndLength)
{
    auto play = [](float click, Click& on, Click& off) {
        OrganPart organ;
        organ.drawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
        organ.set(Plexo::KeyClick, click);
        organ.set(Plexo::KeyClickLength, 0.8f);
        organ.set(Plexo::KeyClickOff, 0.35f);
        const int32_t keys[] = {48, 55, 60, 67, 72};
        std::vector<float> out;
        std::vector<size_t> starts, releases;
        for (int32_t key : keys) {
            starts.push_back(out.size());
            organ.keyOn(key);
            std::vector<float> part = organ.render(0.3);
            out.insert(out.end(), part.begin(), part.end());
            releases.push_back(out.size());
            organ.keyOff(key);
            part = organ.render(0.2);
            out.insert(out.end(), part.begin(), part.end());
        }
        const std::vector<float> high = rig::highPass(out, 5000.0, kRate);
        on = off = Click{};
        for (size_t k = 0; k < starts.size(); ++k) {
            const Click a = clickAt(high, starts[k]), b = clickAt(high, releases[k]);
            on.level += a.level / 5.0;
            on.duration += a.duration / 5.0;
            off.level += b.level / 5.0;
            off.duration += b.duration / 5.0;
        }
    };
    Click on, off, quietOn, quietOff;
    play(0.655f, on, off);
    play(0.0f, quietOn, quietOff);
    RecordProperty("start_dBFS", std::to_string(on.level));
    RecordProperty("start_ms", std::to_string(on.duration));
    RecordProperty("release_dBFS", std::to_string(off.level));
    RecordProperty("release_ms", std::to_string(off.duration));
    RecordProperty("unclicked_start_dBFS", std::to_string(quietOn.level));
    RecordProperty("unclicked_release_dBFS", std::to_string(quietOff.level));
    EXPECT_NEAR(on.level, -38.9, 1.0);
    EXPECT_NEAR(on.duration, 3.24, 0.5);
    EXPECT_NEAR(off.level, -55.5, 1.5);
    EXPECT_NEAR(off.duration, 1.15, 0.5);
    EXPECT_NEAR(quietOn.level, -75.1, 2.0);
    EXPECT_NEAR(quietOff.level, -77.0, 2.0);
}

// ---------------------------------------------------------------------------------------
// Scanner

struct ScannerCase {
    const char* name;
    float mode;            // as the vibrato selector sends it
    double swing;          // cents either way of the pitch
    double rate;           // Hz of the swing
    double amplitudeSwing; // dB from the envelope's lowest to its highest
};

class Scanner : public ::testing::TestWithParam<ScannerCase> {};

// The 8' of key 81 (880 Hz) through each scanner setting: the vibratos swing the pitch by
// their depth at the scan rate; the choruses mix the swung signal with the dry one, so the
// pitch swings less and the level beats.
TEST_P(Scanner, EachSettingSwingsThePitchByItsDepthAtTheScanRate)
{
    const ScannerCase& c = GetParam();
    OrganPart organ;
    organ.drawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    organ.scanner(c.mode);
    organ.keyOn(81);
    const std::vector<float> out = organ.render(3.0);
    const size_t from = static_cast<size_t>(0.5 * kRate);

    // The pitch of each period, over five periods at a time, in cents from the key.
    const chainsignal::Crossings crossings = chainsignal::upwardCrossings(out, kRate, from);
    std::vector<double> cents;
    for (size_t i = 2; i + 2 < crossings.frequency.size(); ++i) {
        double sum = 0.0;
        for (size_t k = i - 2; k <= i + 2; ++k)
            sum += crossings.frequency[k];
        cents.push_back(1200.0 * std::log2(sum / 5.0 / keyHz(81)));
    }
    std::vector<double> sorted = cents;
    std::sort(sorted.begin(), sorted.end());
    const double swing = 0.5 * (sorted[sorted.size() * 99 / 100] - sorted[sorted.size() / 100]);
    const double rate = chainsignal::dominantFrequency(cents, keyHz(81), 3.0, 15.0, 0.01);

    std::vector<double> envelope = chainsignal::rmsEnvelope(out, 100, from);
    std::sort(envelope.begin(), envelope.end());
    const double beat = dB(envelope[envelope.size() * 99 / 100] / envelope[envelope.size() / 100]);

    RecordProperty("swing_cents", std::to_string(swing));
    RecordProperty("rate_Hz", std::to_string(rate));
    RecordProperty("amplitude_swing_dB", std::to_string(beat));
    EXPECT_NEAR(swing, c.swing, 0.04 * c.swing) << c.name;
    EXPECT_NEAR(rate, c.rate, 0.02) << c.name;
    EXPECT_NEAR(beat, c.amplitudeSwing, 0.5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Scanner,
    ::testing::Values(ScannerCase{"V1", 0.333f, 17.26, 6.87, 2.11}, ScannerCase{"V2", 0.166f, 33.79, 6.87, 3.53},
                      ScannerCase{"V3", 0.0f, 77.32, 6.87, 4.36}, ScannerCase{"C1", 0.666f, 6.80, 13.73, 8.05},
                      ScannerCase{"C2", 0.833f, 14.29, 13.73, 9.32}, ScannerCase{"C3", 1.0f, 21.01, 13.73, 10.70}),
    [](const ::testing::TestParamInfo<ScannerCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Rotary cabinet

using organ::Convolver;
constexpr float kSlow = 0.0f;
constexpr float kFast = 1.0f;

// The rotor speeds at the default Slow and Fast rates, from the level's modulation: low noise
// through the cabinet with the horn (Balance 1) or the drum (Balance 0) in front, the
// envelope's strongest modulation over 20 s.
TEST(Rotary, TheRotorsTurnAtTheirSpeeds)
{
    struct Row {
        const char* name;
        float speed, balance;
        double hz;
    } rows[] = {
        {"slow horn", kSlow, 1.0f, 1.076},
        {"slow drum", kSlow, 0.0f, 0.998},
        {"fast horn", kFast, 1.0f, 6.466},
        {"fast drum", kFast, 0.0f, 6.002},
    };
    for (const Row& r : rows) {
        cabinetrig::Cabinet cab(static_cast<float>(kRate));
        cab.set(Convolver::Speed, r.speed);
        cab.set(Convolver::Balance, r.balance);
        const cabinetrig::Stereo out = cab.render(chainsignal::lowNoise(static_cast<size_t>(20.5 * kRate), 11));
        const std::vector<double> envelope = chainsignal::rmsEnvelope(out.left, 441, 22050);
        const double hz = chainsignal::dominantFrequency(envelope, 100.0, 0.5, 8.0, 0.002);
        RecordProperty(std::string(r.name), std::to_string(hz));
        EXPECT_NEAR(hz, r.hz, 0.01 * r.hz) << r.name;
    }
}

// The rotors' speed while they run up from Slow to Fast and down again, read off the
// cabinet's rotor positions sample by sample: the horn's response steps (64 a turn) and the
// drum's position (two sweeps a turn). Each change is a straight ramp; its length in seconds
// is the change over the ramp's slope, fitted over the middle of the ramp.
struct Ramp {
    double horn = 0.0, drum = 0.0; // s
};

double rampLength(const std::vector<double>& t, const std::vector<double>& speed, double from, double to)
{
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int32_t n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const double part = (speed[i] - from) / (to - from);
        if (part < 0.2 || part > 0.8)
            continue;
        sx += t[i];
        sy += speed[i];
        sxx += t[i] * t[i];
        sxy += t[i] * speed[i];
        ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return std::fabs((to - from) / slope);
}

Ramp rampFrom(float from, float to, double hornFrom, double hornTo, double drumFrom, double drumTo)
{
    cabinetrig::Cabinet cab(static_cast<float>(kRate));
    cab.set(Convolver::Speed, from);
    cab.render(chainsignal::lowNoise(static_cast<size_t>(2.0 * kRate), 3));
    cab.set(Convolver::Speed, to);
    std::vector<double> hornT, hornSpeed, drumT, drumSpeed;
    std::vector<double> steps;
    float tri = cab.cabinet->drumPosition();
    int32_t index = cab.cabinet->hornIndex();
    const std::vector<float> input = chainsignal::lowNoise(static_cast<size_t>(6.0 * kRate), 4);
    std::vector<float> sample(1);
    for (size_t n = 0; n < input.size(); ++n) {
        sample[0] = input[n];
        cab.render(sample, sample, 1);
        const double t = static_cast<double>(n + 1) / kRate;
        if (cab.cabinet->hornIndex() != index) {
            index = cab.cabinet->hornIndex();
            steps.push_back(t);
            if (steps.size() > 8) { // an eighth of a turn
                hornT.push_back(0.5 * (t + steps[steps.size() - 9]));
                hornSpeed.push_back(8.0 / 64.0 / (t - steps[steps.size() - 9]));
            }
        }
        if (n % 16 == 15) { // the drum moves once every 16 samples
            const float now = cab.cabinet->drumPosition();
            if (now > 0.02f && now < 0.98f && tri > 0.02f && tri < 0.98f) {
                drumT.push_back(t);
                drumSpeed.push_back(std::fabs(now - tri) * kRate / 16.0 / 2.0);
            }
            tri = now;
        }
    }
    return {rampLength(hornT, hornSpeed, hornFrom, hornTo), rampLength(drumT, drumSpeed, drumFrom, drumTo)};
}

TEST(Rotary, TheRotorsRunUpAndDownInTheirTimes)
{
    // The horn turns at the rate times its trim (1.0775 at the default 0.55).
    const Ramp up = rampFrom(kSlow, kFast, 1.0775, 6.465, 1.0, 6.0);
    const Ramp down = rampFrom(kFast, kSlow, 6.465, 1.0775, 6.0, 1.0);
    RecordProperty("horn_up_s", std::to_string(up.horn));
    RecordProperty("drum_up_s", std::to_string(up.drum));
    RecordProperty("horn_down_s", std::to_string(down.horn));
    RecordProperty("drum_down_s", std::to_string(down.drum));
    EXPECT_NEAR(up.horn, 2.00, 0.05);
    EXPECT_NEAR(up.drum, 3.43, 0.05);
    EXPECT_NEAR(down.horn, 2.30, 0.05);
    EXPECT_NEAR(down.drum, 3.80, 0.05);
}

} // namespace

} // namespace organ_figures_unit
