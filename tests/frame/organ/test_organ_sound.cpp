// The organ plays: its DSP built from the embedded description document with the real
// parts, the embedded tonewheel banks and impulse responses, renders keys through the organ
// part, the amplifier and the rotary cabinet at audible level and at their pitches.
#include "frame/organ/ZunaDSP.h"

#include "frame/organ/OrganSpies.h"
#include "frame/router/Router.h"
#include "framework/StreamInfo.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"
#include "engine/core/modules/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

class Organ : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vesk::Z6::destroyModuleRegistry();
        organ::registerPartTypes();
        plugin = std::make_unique<ZunaPlugin>(&host);
        plugin->insertInterface(&host, vesk::InterfaceId::Automation);
        router = vesk::findInterface<Router>(plugin.get(), vesk::InterfaceId::Router);
        ASSERT_NE(router, nullptr);
        dsp = plugin->dsp();
        plugin->streamInfo()->setSampleRate(static_cast<float>(kRate));
        ASSERT_TRUE(router->setStreamInfo(plugin->streamInfo()));
    }
    void TearDown() override
    {
        plugin.reset();
        Vesk::Z6::destroyModuleRegistry();
    }

    void midi(uint8_t status, uint8_t key, uint8_t value)
    {
        const uint8_t bytes[3] = {status, key, value};
        ASSERT_TRUE(dsp->postMidi(bytes));
    }
    // Renders frames samples in host blocks of 512, the inputs silent; answers the left output.
    std::vector<float> render(int32_t frames)
    {
        std::vector<float> inL(512, 0.0f), inR(512, 0.0f), left(static_cast<size_t>(frames)), right(left.size());
        for (int32_t at = 0; at < frames; at += 512) {
            const int32_t n = std::min(512, frames - at);
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {left.data() + at, right.data() + at};
            uint32_t flags = 0;
            router->process(ins, outs, n, &flags, 0);
        }
        return left;
    }

    spies::Host host;
    std::unique_ptr<ZunaPlugin> plugin;
    Router* router = nullptr;
    ZunaDSP* dsp = nullptr;
};

// Amplitude of the component at hz over count samples from first (one Hann-windowed bin).
double level(const std::vector<float>& x, size_t first, size_t count, double hz)
{
    std::complex<double> sum = 0.0;
    double wsum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
        const double phase = -2.0 * kPi * hz * static_cast<double>(i) / kRate;
        sum += std::complex<double>(std::cos(phase), std::sin(phase)) * (static_cast<double>(x[first + i]) * w);
        wsum += w;
    }
    return 2.0 * std::abs(sum) / wsum;
}

// The strongest component within a quarter tone of hz, searched in steps of 0.5 Hz.
double strongestNear(const std::vector<float>& x, size_t first, size_t count, double hz, double* at)
{
    double best = 0.0;
    for (double f = hz * 0.985; f <= hz * 1.015; f += 0.5) {
        const double l = level(x, first, count, f);
        if (l > best) {
            best = l;
            *at = f;
        }
    }
    return best;
}

double keyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

TEST_F(Organ, AChordSoundsAtAudibleLevelAndAtItsPitches)
{
    for (uint8_t key : {60, 64, 67})
        midi(0x90, key, 100);
    const std::vector<float> out = render(3 * 44100);

    double energy = 0.0;
    for (size_t i = 44100; i < out.size(); ++i)
        energy += static_cast<double>(out[i]) * out[i];
    const double rms = std::sqrt(energy / static_cast<double>(out.size() - 44100));
    EXPECT_GT(rms, 0.02) << "audible";
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));

    // Each key's 8' is there, at its pitch (the slow rotor moves it by a few tenths of a
    // percent at most), and far above a key that is not played.
    const size_t first = 44100, count = 65536;
    const double absent = std::max(level(out, first, count, keyHz(61)), level(out, first, count, keyHz(63)));
    for (int key : {60, 64, 67}) {
        double at = 0.0;
        const double l = strongestNear(out, first, count, keyHz(key), &at);
        EXPECT_NEAR(at, keyHz(key), keyHz(key) * 0.004) << key;
        EXPECT_GT(20.0 * std::log10(l / absent), 20.0) << key;
    }
}

TEST_F(Organ, ReleasedKeysFallSilentAndAllNotesOffStopsTheRest)
{
    midi(0x90, 60, 100);
    midi(0x90, 67, 100);
    (void)render(22050);
    midi(0x80, 60, 0);
    std::vector<float> out = render(44100);
    // Key 60's 16' (130.8 Hz) is gone; key 67's (196 Hz) plays on.
    const size_t tail = 22050;
    EXPECT_LT(level(out, tail, 16384, keyHz(48)), 0.05 * level(out, tail, 16384, keyHz(55)));
    midi(0xB0, 123, 0);
    out = render(88200);
    double late = 0.0;
    for (size_t i = 66150; i < out.size(); ++i)
        late = std::max(late, static_cast<double>(std::fabs(out[i])));
    EXPECT_LT(late, 1e-3) << "nothing but the cabinet's last reflections";
}

TEST_F(Organ, TheSameInputRendersTheSameWhicheverInstancePlaysIt)
{
    // A chord with percussion and a vibrato scanner: every source of randomness the organ
    // has (key detune, reader phases, the engine's draws on set-up) is in play.
    auto play = [](ZunaPlugin& instance, Router& to) {
        to.setParameter(0, 1.0f);      // Scanner
        to.setParameter(2 + 11, 1.0f); // Percussion
        for (uint8_t key : {48, 60, 64, 67, 79})
            instance.dsp()->postMidi(std::array<uint8_t, 3>{0x90, key, 90}.data());
        std::vector<float> inL(512, 0.0f), inR(512, 0.0f), left(22050), right(22050);
        for (int32_t at = 0; at < 22050; at += 512) {
            const int32_t n = std::min<int32_t>(512, 22050 - at);
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {left.data() + at, right.data() + at};
            uint32_t flags = 0;
            to.process(ins, outs, n, &flags, 0);
        }
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    const std::vector<float> first = play(*plugin, *router);

    // A second and a third instance of the same process, one made while the first lives.
    for (int instance = 0; instance < 2; ++instance) {
        spies::Host otherHost;
        auto other = std::make_unique<ZunaPlugin>(&otherHost);
        other->insertInterface(&otherHost, vesk::InterfaceId::Automation);
        auto* otherRouter = vesk::findInterface<Router>(other.get(), vesk::InterfaceId::Router);
        ASSERT_NE(otherRouter, nullptr);
        other->streamInfo()->setSampleRate(static_cast<float>(kRate));
        ASSERT_TRUE(otherRouter->setStreamInfo(other->streamInfo()));
        const std::vector<float> again = play(*other, *otherRouter);
        ASSERT_EQ(again.size(), first.size());
        size_t differing = 0;
        for (size_t i = 0; i < first.size(); ++i)
            differing += again[i] != first[i];
        EXPECT_EQ(differing, 0u) << "instance " << instance + 2;
    }
}

} // namespace
