// zuna-drum-gen: writes the drum synthesizer's content under a folder. The build runs it;
// the output is deterministic (one seeded generator per file).
//
//   zuna-drum-gen <folder>
//
// Noises/ (16-bit WAV, 44.1 kHz):
//   NoiseBand100Hz.wav   mono noise band-passed around 100 Hz (the kicks' rumble, the
//                        metal partials' wobble), one second;
//   NoiseBand00..11.wav  stereo noise in twelve bands from 150 Hz to 14 kHz, 88200 frames,
//                        looping;
//   OP00..11.wav         an open hi-hat: six square partials and noise through the same
//                        twelve bands, fading over 45061 frames;
//   RD00..11.wav         a ride: the same with a longer, brighter ring, 56623 frames;
//   CY00..06.wav         the sample players' hits: five steady metallic tones (looped by
//                        the player) and two crashes that play once.
// Content/<Instrument>/<Model>.adss and .adsm: for each of the 54 models, the values of its
// components ("Param i: v", setting parameter 16 + i) and its macro knobs and pitch
// parameter, from a recipe per model.
#include "engine/instruments/drums/DrumKitFiles.h"
#include "engine/instruments/drums/DrumSynthParameters.h"

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Vesk::Z6::Drums;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Filter design and sample times use this rate, while writeWav puts 44100 into the header as a
// literal, so the two must change together or the files play at the wrong pitch.
constexpr double kRate = 44100.0;

// A linear congruential generator whose 32-bit state relies on unsigned wrap-around. The same seed
// gives the same sequence, so both the seed and the order of the draws are part of the output.
struct Noise {
    uint32_t s;
    // The multiplication spreads neighbouring seeds across the 32-bit range, so that files
    // numbered one apart do not start from nearly equal states.
    explicit Noise(uint32_t seed) : s(seed * 2654435761u + 12345u) {}
    double next()
    {
        // The modulus is 2^32, which leaves the lowest bits with short periods; the next line
        // therefore drops the bottom eight.
        s = s * 1664525u + 1013904223u;
        // The remaining 24 bits run from 0 to 16777215; dividing by 2^23 and subtracting 1 maps
        // them to -1 up to just under +1.
        return static_cast<double>(s >> 8) / 8388608.0 - 1.0;
    }
};

// A band-pass biquad (constant peak gain).
struct BandPass {
    // The last two inputs and outputs are the filter's memory, starting from silence. Each channel
    // and each cascaded stage needs an instance of its own, since sharing one would mix their
    // histories.
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    BandPass(double f, double q)
    {
        // The frequency f is in Hz and must stay below half of kRate, and q must not be zero.
        // Dividing the coefficients by a0 lets the recursion go without a division per sample.
        const double w = 2.0 * kPi * f / kRate, alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x)
    {
        // The x1 term is missing because its coefficient is zero in this kind of band-pass; x1 is
        // kept only to become x2 on the next call.
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value must be moved before the newer one is overwritten, or both delays would
        // hold the same sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Writes interleaved samples as 16-bit PCM, scaled so that the loudest one reaches 90% of full
// scale, about 29490. Each file is scaled by its own peak, so level differences between the bands
// are not preserved.
bool writeWav(const fs::path& path, const std::vector<double>& data, int channels)
{
    // The tiny starting value keeps the division below defined for an empty or silent buffer.
    double peak = 1e-9;
    for (double v : data)
        peak = std::max(peak, std::fabs(v));
    const double scale = 0.9 * 32767.0 / peak;
    // The data vector counts single samples of both channels: 88200 stereo frames are 176400
    // values and 352800 bytes.
    const uint32_t bytes = static_cast<uint32_t>(data.size() * 2);
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f)
        return false;
    // The fields are copied straight from memory, which gives the little-endian order RIFF asks
    // for on a little-endian host.
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the samples.
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // The format chunk has 16 bytes, and the 1 that follows marks plain PCM.
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(channels));
    u32(44100);
    // Bytes per second, 88200 for mono and 176400 for stereo; the next field is the size of one
    // frame, 2 or 4 bytes.
    u32(44100u * 2u * static_cast<uint32_t>(channels));
    u16(static_cast<uint16_t>(2 * channels));
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    for (double v : data) {
        // The scale already holds values within about ±29490, so the clamp only guards the
        // narrowing to 16 bits.
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v * scale, -32767.0, 32767.0)));
        std::fwrite(&s, 2, 1, f);
    }
    // Closing flushes what is still buffered, so a disk that fills up at the end is reported here.
    return std::fclose(f) == 0;
}

// Spaces the centres evenly in pitch: j = 0 gives 150 Hz, j = 1 about 227 Hz and j = 11 gives 14
// kHz, each about 1.51 times the one before.
double bandCentre(int j) { return 150.0 * std::pow(14000.0 / 150.0, j / 11.0); }

// Six square partials with the metallic spacing of analogue cymbals, from seed phases.
double metal(double t, double base, Noise& n)
{
    // The ratios are not whole numbers, so the partials do not fuse into one harmonic tone.
    static const double kRatios[6] = {1.0, 1.4826, 1.8003, 2.5461, 2.6302, 3.8966};
    double s = 0.0;
    // The sign of a sine makes a square wave of ±1. Its phase depends on t alone, so shifting t
    // shifts the partials without any stored state.
    for (double r : kRatios)
        s += std::sin(2.0 * kPi * base * r * t) >= 0.0 ? 1.0 : -1.0;
    // The six squares average to within ±1 and the noise adds up to 0.15. Each call draws one
    // value from n, so two calls at the same t differ in their noise.
    return s / 6.0 + 0.15 * n.next();
}

// Creates the folder and fills it. After a failed write the remaining files are not opened,
// because ok short-circuits the calls to writeWav.
bool writeNoises(const fs::path& dir)
{
    fs::create_directories(dir);
    bool ok = true;
    {
        Noise n(1);
        // Two equal filters in series keep the gain of 1 at the centre and fall off more steeply
        // on both sides.
        BandPass a(100.0, 1.2), b(100.0, 1.2);
        std::vector<double> x(44100);
        for (double& v : x)
            v = b(a(n.next()));
        ok = ok && writeWav(dir / "NoiseBand100Hz.wav", x, 1);
    }
    const char* names[3] = {"NoiseBand", "OP", "RD"};
    for (int set = 0; set < 3; ++set) {
        const int32_t frames = set == 0 ? 88200 : (set == 1 ? 45061 : 56623);
        for (int j = 0; j < 12; ++j) {
            // The seeds are 100 to 111, 116 to 127 and 132 to 143 for the three sets, clear of
            // seed 1 above and of 300 to 306 below, so no two files share one.
            Noise n(100u + uint32_t(set) * 16u + uint32_t(j));
            // Two stages per channel, with left and right kept apart so that neither filter sees
            // the other channel's samples.
            BandPass l1(bandCentre(j), 1.4), l2(bandCentre(j), 1.4), r1(bandCentre(j), 1.4), r2(bandCentre(j), 1.4);
            std::vector<double> x(size_t(frames) * 2);
            for (int32_t i = 0; i < frames; ++i) {
                const double t = i / kRate;
                double left, right;
                if (set == 0) {
                    // Left draws before right from the one generator. This makes the channels
                    // differ, and swapping the two lines would change the files.
                    left = n.next();
                    right = n.next();
                } else {
                    // At the end of its 45061 frames (1.02 s) the open hi-hat has fallen to about
                    // 5%. The ride decays to about 24% over 1.28 s, before a 3 Hz wobble that
                    // moves between 0.4 and 1.
                    const double ring = set == 1 ? std::exp(-t / 0.35)
                                                 : std::exp(-t / 0.9) * (0.7 + 0.3 * std::cos(2.0 * kPi * 3.0 * t));
                    const double base = set == 1 ? 540.0 : 410.0;
                    left = metal(t, base, n) * ring;
                    // The 0.7 ms shift, about 31 samples, gives the right channel other partial
                    // phases than the left, which widens the image.
                    right = metal(t + 0.0007, base, n) * ring;
                }
                // The ring was applied before the filters here, so their own short decay follows
                // the envelope; the hits further down are filtered first and shaped afterwards.
                x[size_t(i) * 2] = l2(l1(left));
                x[size_t(i) * 2 + 1] = r2(r1(right));
            }
            char name[32];
            std::snprintf(name, sizeof name, "%s%02d.wav", names[set], j);
            ok = ok && writeWav(dir / name, x, 2);
        }
    }
    for (int j = 0; j < 7; ++j) {
        Noise n(300u + uint32_t(j));
        // Files 0 to 4 are the steady tones, 5 and 6 the crashes of 1.5 s and 2 s.
        const bool crash = j >= 5;
        const int32_t frames = crash ? (j == 5 ? 66150 : 88200) : 44100;
        // The tones' bands climb from 3 to 9 kHz on the left and sit 100 Hz higher on the right.
        // The crashes use one wider band per channel.
        BandPass l(crash ? 7000.0 : 3000.0 + 1500.0 * j, crash ? 0.6 : 1.0);
        BandPass r(crash ? 7500.0 : 3100.0 + 1500.0 * j, crash ? 0.6 : 1.0);
        std::vector<double> x(size_t(frames) * 2);
        for (int32_t i = 0; i < frames; ++i) {
            const double t = i / kRate;
            // The tones keep a level envelope because they are looped. The crashes fall to about
            // 4% and 8% by their last frame.
            const double env = crash ? std::exp(-t / (j == 5 ? 0.45 : 0.8)) : 1.0;
            const double base = 300.0 + 60.0 * j;
            x[size_t(i) * 2] = l(crash ? n.next() + 0.3 * metal(t, base, n) : metal(t, base, n)) * env;
            x[size_t(i) * 2 + 1] = r(crash ? n.next() + 0.3 * metal(t, base, n) : metal(t + 0.0005, base, n)) * env;
        }
        char name[32];
        std::snprintf(name, sizeof name, "CY%02d.wav", j);
        ok = ok && writeWav(dir / name, x, 2);
    }
    return ok;
}

// ---- models ----

struct Setting {
    const char* name;
    float value;
};
// One macro knob: the parameter it moves, the range it covers there, the curve number and the
// knob's default position. The knob is a position within the range, not the parameter's value.
struct MacroRecipe {
    int macro;
    const char* target;
    float minimum, maximum;
    int curve;
    float knob;
    const char* name;
};
// What writeModel needs for one model: settings go to the .adss file, macros and pitch to the
// .adsm file. The order of the settings is the order of the lines written.
struct Recipe {
    std::vector<Setting> settings;
    std::vector<MacroRecipe> macros;
    const char* pitch;
};

// Returns the position in the whole parameter table, by exact and case-sensitive name, or -1 if
// there is none. writeModel subtracts the components' offset itself.
int32_t indexOf(const char* name)
{
    const vqParameterInfo* t = drumParameterTable();
    for (int32_t i = 0; i < kDrumParameters; ++i)
        if (std::strcmp(t[i].name, name) == 0)
            return i;
    return -1;
}

// Families: a kick, a snare (kettle body and noise), a clap, cymbals from noise bands or
// recorded hits, toms and the percussion's tuned bodies.
Recipe kick(bool nine, float mode, float freq, float startFreq, float decay, float drive)
{
    // The flag picks one of two sets of parameters, and mode counts only for the MK9 set, which is
    // why the other recipes pass 0.
    Recipe r;
    if (nine)
        r.settings = {
            {"MK9On", 1},        {"MK9NineMode", mode}, {"MK9Freq", freq},           {"MK9StartFreq", startFreq},
            {"MK9Decay", decay}, {"MK9PostSat", drive}, {"MK9PitchSpeedTweak", 0.2f}};
    else
        r.settings = {{"KOn", 1},           {"KFreq", freq},  {"KStartFreq", startFreq},
                      {"KDecay", decay},    {"KDist", drive}, {"KPitchSpeedTweak", 0.0f},
                      {"KPitchSpeed", 0.5f}};
    // The macros must aim at the same set as the settings above, or the knobs would move a
    // component that is switched off.
    const char* f = nine ? "MK9Freq" : "KFreq";
    const char* d = nine ? "MK9Decay" : "KDecay";
    // Tune and Drive span 0 to 1, so their knobs equal the value. Decay spans 0.2 to 0.8, so a
    // decay of 0.5 puts its knob at (0.5 - 0.2) / 0.6 = 0.5.
    r.macros = {{0, f, 0.0f, 1.0f, 0, freq, "Tune"},
                {1, d, 0.2f, 0.8f, 0, (decay - 0.2f) / 0.6f, "Decay"},
                {2, nine ? "MK9PostSat" : "KDist", 0.0f, 1.0f, 3, drive, "Drive"}};
    r.pitch = f;
    return r;
}

Recipe snare(float tone, float noiseMid, float noiseDecay, float bands, float ring)
{
    Recipe r;
    // The ring argument only lengthens the body: 0.3 gives a decay of 0.36 and 1.0 gives 0.5. The
    // noise layer has its own decay.
    r.settings = {
        {"MKtOn", 1},          {"MKtFreq", tone},      {"MKtDecay", 0.3f + 0.2f * ring}, {"MKtHarmLevel", 0.6f},
        {"MKtPitch", 0.1f},    {"MGnOn", 1},           {"MGnMidFreq", noiseMid},         {"MGnDecay", noiseDecay},
        {"MGnSpektrum", 0.0f}, {"MGnGrainMode", 1.0f}, {"MGnBandWidth", bands},          {"MGnLevel", 0.8f},
        {"MGnDensity", 0.65f}};
    r.macros = {{0, "MKtFreq", 0.03f, 0.3f, 0, tone / 0.3f, "Tune"},
                {1, "MGnDecay", 0.2f, 0.7f, 0, (noiseDecay - 0.2f) / 0.5f, "Snappy"},
                {2, "MGnMidFreq", 0.1f, 1.0f, 0, noiseMid, "Colour"}};
    r.pitch = "MKtFreq";
    return r;
}

Recipe clap(float grains, float mid)
{
    Recipe r;
    // The three claps differ only in the grain speed's envelope depth and the middle frequency;
    // the other values are shared.
    r.settings = {{"MGnOn", 1},
                  {"MGnBandpass", 0.6f},
                  {"MGnMidFreq", mid},
                  {"MGnGrainMode", 0.0f},
                  {"MGnGrainSpeedEnvDepth", grains},
                  {"MGnGrainSpeed", 0.45f},
                  {"MGnGrainDecay", 0.55f},
                  {"MGnDensity", 0.45f},
                  {"MGnDecay", 0.45f},
                  {"MGnFilterReso", 0.3f},
                  {"MGnLevel", 0.8f}};
    r.macros = {{0, "MGnMidFreq", 0.2f, 1.0f, 0, (mid - 0.2f) / 0.8f, "Tone"},
                {1, "MGnDecay", 0.3f, 0.7f, 0, 0.4f, "Decay"}};
    r.pitch = "MGnMidFreq";
    return r;
}

Recipe cymbal(float set, float decay, float mid, bool metalOn, bool sampled, float sample)
{
    Recipe r;
    // The noise layer is always on; the two optional layers below are added to it and take the
    // same decay value.
    r.settings = {{"MGnOn", 1},        {"MGnSpektrum", set}, {"MGnMidFreq", mid},    {"MGnBandWidth", 0.5f},
                  {"MGnDecay", decay}, {"MGnHold", 0.0f},    {"MGnGrainMode", 1.0f}, {"MGnDensity", 0.9f},
                  {"MGnLevel", 0.75f}, {"MGnBandpass", 0.0f}};
    if (metalOn)
        r.settings.insert(r.settings.end(), {{"MRmOn", 1}, {"MRmFreq1", 0.15f}, {"MRmDec1", decay}, {"MRmHP", 0.7f}});
    // The sample layer's level puts a firm hit of a sampled cymbal near -3 dBFS, level with
    // the kit's other models; the layer's gain rises with the square of the setting.
    if (sampled)
        r.settings.insert(
            r.settings.end(),
            {{"MSm1On", 1}, {"MSm1Sample", sample}, {"MSm1Decay", decay}, {"MSm1Hold", 0.1f}, {"MSm1Level", 0.2f}});
    // Both knobs are the setting's place within its range: a decay of 0.3 gives (0.3 - 0.1) / 0.8
    // = 0.25. They aim at the noise layer alone, not at the optional ones.
    r.macros = {{0, "MGnDecay", 0.1f, 0.9f, 0, (decay - 0.1f) / 0.8f, "Decay"},
                {1, "MGnMidFreq", 0.3f, 1.0f, 0, (mid - 0.3f) / 0.7f, "Colour"}};
    r.pitch = "MGnMidFreq";
    return r;
}

Recipe tuned(float freq, bool x10, float decay, float pitch, float spectrum, float harm, float fm)
{
    Recipe r;
    r.settings = {{"MKtOn", 1},        {"MKtFreqX10", x10 ? 1.0f : 0.0f}, {"MKtFreq", freq},      {"MKtDecay", decay},
                  {"MKtPitch", pitch}, {"MKtSpectrum", spectrum},         {"MKtHarmLevel", harm}, {"MKtFM", fm},
                  {"MKtAttack", 0.0f}};
    // Tune covers the full range and equals freq. Bend reaches only 0.6, so a pitch of 0.3 puts
    // its knob at 0.5.
    r.macros = {{0, "MKtFreq", 0.0f, 1.0f, 0, freq, "Tune"},
                {1, "MKtDecay", 0.1f, 0.9f, 0, (decay - 0.1f) / 0.8f, "Decay"},
                {2, "MKtPitch", 0.0f, 0.6f, 0, pitch / 0.6f, "Bend"}};
    r.pitch = "MKtFreq";
    return r;
}

// Takes the recipe by value and appends, without replacing. A name the family has already set is
// written twice, as with the cymbals' MGnBandpass (0, then 1), and the value given here comes
// last. Macro knobs are not recomputed.
Recipe with(Recipe r, std::initializer_list<Setting> more)
{
    r.settings.insert(r.settings.end(), more);
    return r;
}

// Returns one instrument's models, keyed by name. The keys must match what drumModelName returns,
// since main looks them up exactly; an extra entry would simply not be written. The eight groups
// hold 10, 7, 3, 7, 4, 5, 4 and 14 recipes, 54 in all.
std::map<std::string, Recipe> recipes(int instrument)
{
    switch (instrument) {
    case 0:
        // Switches on both kick components, the second at half level; the macros still aim only at
        // the first one.
        return {{"Hybrid", with(kick(false, 0, 0.3f, 0.7f, 0.55f, 0.1f), {{"MK9On", 1}, {"MK9Level", 0.5f}})},
                {"Trancy", kick(false, 0, 0.4f, 0.75f, 0.5f, 0.2f)},
                {"Eightish", kick(true, 1.0f / 3.0f, 0.2f, 0.45f, 0.7f, 0.0f)},
                {"Ninish", kick(true, 2.0f / 3.0f, 0.35f, 0.8f, 0.45f, 0.1f)},
                {"Hard 1", kick(false, 0, 0.5f, 0.85f, 0.4f, 0.5f)},
                {"Hard 2", kick(true, 1.0f, 0.45f, 0.85f, 0.4f, 0.5f)},
                {"Clipped", kick(false, 0, 0.35f, 0.7f, 0.5f, 0.9f)},
                {"Driven 8", kick(true, 1.0f / 3.0f, 0.25f, 0.5f, 0.65f, 0.6f)},
                {"Realish A", with(kick(false, 0, 0.6f, 0.6f, 0.35f, 0.0f), {{"KHarm", 0.4f}, {"KRumble", 0.3f}})},
                {"Realish B", with(kick(true, 0.0f, 0.55f, 0.6f, 0.35f, 0.0f), {{"MK9NoiseLev", 0.7f}})}};
    case 1:
        return {{"Eightish", snare(0.14f, 0.55f, 0.4f, 0.6f, 0.3f)},
                {"Ninish", snare(0.17f, 0.7f, 0.45f, 0.9f, 0.2f)},
                {"Realish", snare(0.16f, 0.65f, 0.5f, 1.0f, 0.5f)},
                {"Ringy", snare(0.18f, 0.6f, 0.35f, 0.8f, 1.0f)},
                {"Comp A", snare(0.15f, 0.75f, 0.55f, 0.7f, 0.2f)},
                {"Comp B", snare(0.2f, 0.8f, 0.6f, 0.5f, 0.1f)},
                {"Bandpass", with(snare(0.16f, 0.6f, 0.45f, 0.3f, 0.3f), {{"MGnBandpass", 1.0f}})}};
    case 2: return {{"Noisy", clap(0.3f, 0.55f)}, {"Clappy", clap(0.45f, 0.6f)}, {"Clicky", clap(0.6f, 0.8f)}};
    case 3:
        return {{"Eightish", cymbal(0.4f, 0.3f, 0.85f, true, false, 0)},
                {"Noisy", cymbal(0.0f, 0.3f, 0.9f, false, false, 0)},
                {"Ninish", cymbal(0.2f, 0.3f, 0.85f, false, false, 0)},
                {"Ninish 2", cymbal(0.2f, 0.25f, 0.95f, false, false, 0)},
                {"Electric", cymbal(0.2f, 0.35f, 0.8f, true, false, 0)},
                {"Complex", cymbal(0.2f, 0.35f, 0.85f, true, true, 1.0f / 15.0f)},
                {"Bandpass", with(cymbal(0.0f, 0.3f, 0.9f, false, false, 0), {{"MGnBandpass", 1.0f}})}};
    case 4:
        return {{"Ninish", cymbal(0.4f, 0.75f, 0.8f, false, false, 0)},
                {"Eightish", cymbal(0.4f, 0.75f, 0.75f, true, true, 2.0f / 15.0f)},
                {"Complex", cymbal(0.4f, 0.8f, 0.8f, true, true, 3.0f / 15.0f)},
                {"Bandpass", with(cymbal(0.4f, 0.75f, 0.8f, false, false, 0), {{"MGnBandpass", 1.0f}})}};
    case 5:
        return {{"Eightish", cymbal(0.4f, 0.85f, 0.85f, false, true, 5.0f / 15.0f)},
                {"Ninish", cymbal(0.4f, 0.85f, 0.8f, false, true, 6.0f / 15.0f)},
                {"Noisy", cymbal(0.0f, 0.85f, 0.85f, false, false, 0)},
                {"Complex", cymbal(0.4f, 0.9f, 0.85f, true, true, 6.0f / 15.0f)},
                {"Bandpass", with(cymbal(0.0f, 0.85f, 0.8f, false, false, 0), {{"MGnBandpass", 1.0f}})}};
    case 6:
        return {{"Ninish", tuned(0.1f, false, 0.55f, 0.2f, 0, 0.5f, 0)},
                {"Realish", with(tuned(0.09f, false, 0.6f, 0.1f, 0, 0.7f, 0),
                                 {{"MGnOn", 1}, {"MGnLevel", 0.5f}, {"MGnDecay", 0.3f}})},
                {"Eightish", tuned(0.08f, false, 0.6f, 0.1f, 0, 0.2f, 0)},
                {"Pitchy", tuned(0.1f, false, 0.6f, 0.6f, 0, 0.4f, 0)}};
    default:
        return {{"Rim-9", with(tuned(0.05f, true, 0.2f, 0.0f, 0, 0.5f, 0),
                               {{"MGnOn", 1}, {"MGnDecay", 0.15f}, {"MGnMidFreq", 0.9f}})},
                {"Stick-8", tuned(0.16f, true, 0.15f, 0.0f, 1, 0.6f, 0)},
                {"Rim", tuned(0.06f, true, 0.25f, 0.05f, 1, 0.7f, 0)},
                {"Cowbell", tuned(0.85f, false, 0.4f, 0.0f, 0, 0.8f, 0)},
                {"Clave-8", tuned(0.2f, true, 0.2f, 0.0f, 0, 0.1f, 0)},
                {"Conga-8", tuned(0.3f, false, 0.45f, 0.05f, 1, 0.3f, 0)},
                {"Conga", tuned(0.33f, false, 0.5f, 0.1f, 1, 0.6f, 0)},
                {"Bongo", tuned(0.42f, false, 0.4f, 0.1f, 1, 0.6f, 0)},
                {"Tambourine", with(cymbal(0.2f, 0.4f, 0.9f, false, false, 0),
                                    {{"MGnGrainMode", 0.0f}, {"MGnGrainSpeedEnvDepth", 0.6f}})},
                {"Shaker", with(cymbal(0.0f, 0.3f, 0.85f, false, false, 0), {{"MGnGrainSmooth", 0.6f}})},
                {"Darbuka", tuned(0.28f, false, 0.45f, 0.15f, 1, 0.8f, 0)},
                {"Timpani", tuned(0.08f, false, 0.8f, 0.05f, 0, 0.6f, 0)},
                {"Tabla", with(tuned(0.25f, false, 0.55f, 0.3f, 1, 0.7f, 0), {{"MKtHarmonizeSpeed", 0.4f}})},
                {"FM-Synth", tuned(0.2f, false, 0.5f, 0.0f, 0, 0.0f, 0.4f)}};
    }
}

// Writes the two text files of one model. An unknown parameter name does not stop the writing but
// makes the result false, which fails the whole run.
bool writeModel(const fs::path& dir, const std::string& model, const Recipe& r)
{
    fs::create_directories(dir);
    std::FILE* kit = std::fopen((dir / (model + ".adss")).string().c_str(), "wb");
    std::FILE* mac = std::fopen((dir / (model + ".adsm")).string().c_str(), "wb");
    // If only one of the two files opened, it has to be closed before leaving.
    if (!kit || !mac) {
        if (kit)
            std::fclose(kit);
        if (mac)
            std::fclose(mac);
        return false;
    }
    bool ok = true;
    for (const Setting& s : r.settings) {
        const int32_t i = indexOf(s.name);
        // Rejects names missing from the table (-1) as well as parameters that lie before the
        // components.
        ok = ok && i >= kFirstComponentParameter;
        // Numbers in the file count from the first component parameter: with an offset of 16,
        // table index 20 is written as "Param 4".
        std::fprintf(kit, "Param %d: %f\n", i - kFirstComponentParameter, static_cast<double>(s.value));
    }
    std::fprintf(mac, "ParamOffset\t%d\n", kFirstComponentParameter);
    for (const MacroRecipe& m : r.macros) {
        const int32_t i = indexOf(m.target);
        ok = ok && i >= kFirstComponentParameter;
        // The fields are separated by tabs and the name stands last. Only the knob is limited to 0
        // to 1; the range ends go out as the recipe gives them.
        std::fprintf(mac, "Macro\t%d\tParam\t%d\t%f\t%f\t%d\tDef\t%f\t%s\n", m.macro, i - kFirstComponentParameter,
                     static_cast<double>(m.minimum), static_cast<double>(m.maximum), m.curve,
                     static_cast<double>(std::clamp(m.knob, 0.0f, 1.0f)), m.name);
    }
    if (r.pitch)
        std::fprintf(mac, "Pitch\t%d\n", indexOf(r.pitch) - kFirstComponentParameter);
    // The close stands before "&& ok" so that both files are closed even when an earlier step has
    // failed.
    ok = std::fclose(kit) == 0 && ok;
    ok = std::fclose(mac) == 0 && ok;
    return ok;
}

} // namespace

// Writes the noises first, then walks the engine's own list of instruments and models and looks up
// a recipe for each, so that list decides which files exist. Exit codes are 2 for wrong usage, 1
// for a failure and 0 for success.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zuna-drum-gen <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    bool ok = writeNoises(root / "Noises");
    int models = 0;
    for (int32_t i = 0; i < kInstrumentCount; ++i) {
        const auto book = recipes(i);
        for (int32_t m = 0; m < drumModelCount(i); ++m) {
            const std::string name = drumModelName(i, m);
            const auto it = book.find(name);
            // A model the engine lists but recipes does not know ends the run at once, with its
            // name in the message.
            if (it == book.end()) {
                std::fprintf(stderr, "zuna-drum-gen: no recipe for %s/%s\n", drumInstrumentName(i), name.c_str());
                return 1;
            }
            // The call stands before "&& ok", so after one failure the remaining models are still
            // written.
            ok = writeModel(root / "Content" / drumInstrumentName(i), name, it->second) && ok;
            ++models;
        }
    }
    // The count must be raised together with the engine's model list and the recipes, or a
    // complete run would count as failed.
    if (!ok || models != 54) {
        std::fprintf(stderr, "zuna-drum-gen: writing the content failed\n");
        return 1;
    }
    // The empty stamp is written last, so a run that failed earlier does not touch it. If it
    // cannot be opened, the null check skips the close and the result is 1.
    std::FILE* stamp = std::fopen((root / "stamp").string().c_str(), "wb");
    return stamp && std::fclose(stamp) == 0 ? 0 : 1;
}
