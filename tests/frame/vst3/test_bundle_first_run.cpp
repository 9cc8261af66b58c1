// The built bundles of both editions in zuna-host as a new user first runs them: in a home of
// their own with no preset folder anywhere and outside a login session (no XDG_RUNTIME_DIR).
// The effect edition plays a WAV file given to it through its amplifier and cabinet, and
// neither edition prints anything to the console.
#include "tools/zuna-host/WavFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace bundle_first_run_unit {

namespace {

const std::string kHost = ZUNA_HOST;
const std::string kBundle = ZUNA_BUNDLE;
const std::string kFxBundle = ZUNA_FX_BUNDLE;
const std::string kMidi = ZUNA_TWO_NOTES;
const std::string kOut = ZUNA_TEST_OUTPUT;

struct Printed {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs zuna-host in a new, empty home below the test's output folder, without a display: no
// data folders, no preset anywhere, no settings, no runtime folder. Standard output and
// error are kept apart.
Printed runHost(const std::string& arguments)
{
    std::string home = kOut + "/first-run-XXXXXX";
    if (!mkdtemp(home.data()))
        return {};
    const std::string err = home + "/stderr";
    const std::string command = "cd '" + home
                                + "' && env -u XDG_RUNTIME_DIR -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DISPLAY "
                                  "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u ZUNA_TRACE HOME='"
                                + home + "' XDG_DATA_DIRS='" + home + "/no-data' XDG_CONFIG_DIRS='" + home
                                + "/no-config' '" + kHost + "' " + arguments + " 2>'" + err + "'";
    Printed printed;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return printed;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        printed.out += buffer;
    const int status = pclose(pipe);
    printed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    printed.err = readText(err);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return printed;
}

// A stereo test tone: a sine of the given frequency at -12 dBFS on both sides.
std::vector<std::vector<float>> tone(double frequency, double seconds, int rate)
{
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<std::size_t>(seconds * rate)));
    for (std::size_t i = 0; i < channels[0].size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        channels[0][i] = channels[1][i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * frequency * t));
    }
    return channels;
}

void writeTone(const std::string& path, double frequency, double seconds, int rate)
{
    ASSERT_TRUE(zunahost::writeFloatWav(path, tone(frequency, seconds, rate), rate));
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The frequency in [low, high] where the signal between from and to is strongest, in steps
// of step Hz (Goertzel).
double strongestFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, int rate, double low,
                          double high, double step)
{
    double best = 0.0;
    double bestPower = -1.0;
    for (double f = low; f <= high; f += step) {
        const double w = 2.0 * M_PI * f / rate;
        const double coefficient = 2.0 * std::cos(w);
        double s1 = 0.0;
        double s2 = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            const double s = x[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

struct Rendered {
    Printed printed;
    std::vector<std::vector<float>> channels;
    int rate = 0;
};

// Renders the channels through the effect edition, with a tail of half a second.
Rendered renderInput(const std::string& name, const std::vector<std::vector<float>>& input, int rate,
                     const std::string& options = "")
{
    Rendered r;
    const std::string in = kOut + "/" + name + "-in.wav";
    const std::string out = kOut + "/" + name + "-out.wav";
    if (!zunahost::writeFloatWav(in, input, rate))
        return r;
    r.printed = runHost("render '" + kFxBundle + "' '" + in + "' '" + out + "' --tail 0.5 " + options);
    if (r.printed.status == 0)
        zunahost::readWav(out, r.channels, r.rate);
    return r;
}

Rendered renderTone(const std::string& name, double frequency, int rate, const std::string& options = "")
{
    return renderInput(name, tone(frequency, 1.0, rate), rate, options);
}

TEST(EffectEditionRender, PlaysTheWavFileGivenThroughItsAmplifierAndCabinet)
{
    const Rendered r = renderTone("tone", 440.0, 48000);
    ASSERT_EQ(r.printed.status, 0) << r.printed.out << r.printed.err;
    // The input's own rate, its second and the tail.
    EXPECT_NE(r.printed.out.find("Rendered: 72000 frames, 1.500 s at 48000 Hz"), std::string::npos) << r.printed.out;
    ASSERT_EQ(r.rate, 48000);
    ASSERT_EQ(r.channels.size(), 2u);
    ASSERT_EQ(r.channels[0].size(), 72000u);
    for (const std::vector<float>& channel : r.channels) {
        // Heard on both sides, at the input's pitch, while the tone plays.
        EXPECT_GT(rms(channel, 12000, 48000), 0.01);
        EXPECT_NEAR(strongestFrequency(channel, 12000, 48000, 48000, 200.0, 1500.0, 5.0), 440.0, 10.0);
    }
}

TEST(EffectEditionRender, SilenceInIsSilenceOutAndARateGivenWins)
{
    // A tone of 0 Hz is silence: the organ never sounds in the effect edition.
    const Rendered silent = renderTone("silence", 0.0, 44100, "--rate 48000");
    ASSERT_EQ(silent.printed.status, 0) << silent.printed.out << silent.printed.err;
    EXPECT_NE(silent.printed.out.find("at 48000 Hz"), std::string::npos) << silent.printed.out;
    ASSERT_EQ(silent.channels.size(), 2u);
    for (const std::vector<float>& channel : silent.channels)
        EXPECT_LT(rms(channel, 0, channel.size()), 1e-4);
}

// A burst of samples that are no number or infinite, as a faulty plug-in ahead of it may
// send, is heard as silence: the effect plays on after it instead of falling silent until it
// is loaded again. So are finite samples far beyond any audio level, which the chain's gains
// would take past infinity. One render holds a burst of each kind, the tone between them.
TEST(EffectEditionRender, PlaysOnAfterSamplesThatAreNoNumber)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float bursts[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 5e37f};
    const int rate = 48000;
    const std::size_t spacing = 12000, first = 7200, length = 480, window = 4800;
    std::vector<std::vector<float>> input = tone(440.0, 1.2, rate);
    for (std::size_t k = 0; k < std::size(bursts); ++k)
        for (std::vector<float>& channel : input) {
            const auto at = channel.begin() + static_cast<std::ptrdiff_t>(first + k * spacing);
            std::fill(at, at + static_cast<std::ptrdiff_t>(length), bursts[k]);
            channel[first + k * spacing + length + 1000] = bursts[k]; // and one sample alone
        }
    const Rendered r = renderInput("bursts", input, rate);
    ASSERT_EQ(r.printed.status, 0) << r.printed.out << r.printed.err;
    EXPECT_EQ(r.printed.err.find("not finite"), std::string::npos) << r.printed.err;
    ASSERT_EQ(r.channels.size(), 2u);
    for (const std::vector<float>& channel : r.channels) {
        ASSERT_EQ(channel.size(), 81600u);
        const auto found = std::find_if(channel.begin(), channel.end(), [](float x) { return !std::isfinite(x); });
        EXPECT_EQ(found, channel.end()) << "at " << (found - channel.begin());
        // After each burst the tone sounds again at its pitch (the rotor moves its level).
        const double before = rms(channel, first - window, first);
        EXPECT_GT(before, 0.01);
        for (std::size_t k = 0; k < std::size(bursts); ++k) {
            const std::size_t from = first + k * spacing + length + 1000 + 1400;
            EXPECT_GT(rms(channel, from, from + window), 0.5 * before) << "after burst " << k;
            EXPECT_NEAR(strongestFrequency(channel, from, from + window, rate, 200.0, 1500.0, 5.0), 440.0, 10.0)
                << "after burst " << k;
        }
    }
}

// Scans and renders of both editions print nothing to the console but zuna-host's own
// lines: no complaint about missing folders, no Qt warning, no trace.
struct FirstRunCase {
    const char* what;
    const char* edition; // "Zuna" or "ZunaFX"
    const char* step;    // "scan" or "render"
};

void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.what; }

class FirstRun : public ::testing::TestWithParam<FirstRunCase> {};

TEST_P(FirstRun, PrintsNothingButTheHostsOwnLines)
{
    const FirstRunCase& c = GetParam();
    const bool fx = std::string(c.edition) == "ZunaFX";
    const std::string bundle = fx ? kFxBundle : kBundle;
    std::string arguments = std::string(c.step) + " '" + bundle + "'";
    if (std::string(c.step) == "render") {
        const std::string name = kOut + "/first-run-" + c.edition;
        if (fx)
            writeTone(name + "-in.wav", 330.0, 0.5, 44100);
        arguments += " '" + (fx ? name + "-in.wav" : kMidi) + "' '" + name + "-out.wav' --tail 0.2";
    }
    const Printed printed = runHost(arguments);
    ASSERT_EQ(printed.status, 0) << printed.out << printed.err;
    EXPECT_EQ(printed.err, "");
    std::string foreign;
    for (std::size_t at = 0; at < printed.out.size();) {
        const std::size_t end = printed.out.find('\n', at);
        const std::string line = printed.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? printed.out.size() : end + 1;
        // zuna-host's own lines: the scan's records and the render's summary.
        static const char* const own[] = {
            "Module:",     "Interfaces:", "Factory:",       "Classes:",  "Class ", "  ",
            "Instance at", "Parameters:", "Program lists:", "Rendered:", "Peak:",  "Wrote "};
        bool known = false;
        for (const char* prefix : own)
            known = known || line.rfind(prefix, 0) == 0;
        if (!known)
            foreign += line + "\n";
    }
    EXPECT_EQ(foreign, "");
}

INSTANTIATE_TEST_SUITE_P(Editions, FirstRun,
                         ::testing::Values(FirstRunCase{"instrument scan", "Zuna", "scan"},
                                           FirstRunCase{"instrument render", "Zuna", "render"},
                                           FirstRunCase{"effect scan", "ZunaFX", "scan"},
                                           FirstRunCase{"effect render", "ZunaFX", "render"}),
                         [](const ::testing::TestParamInfo<FirstRunCase>& param) {
                             return std::string(param.param.edition) + "_" + param.param.step;
                         });

} // namespace

} // namespace bundle_first_run_unit
