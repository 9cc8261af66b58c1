// zuna-formant-gen: writes the formant lattices of the voice effects as C++ sources. The
// build runs it; the output is deterministic.
//
//   zuna-formant-gen vowels <out.cpp>     the talk box's 42 vowel frames
//   zuna-formant-gen phonemes <out.cpp>   the vocal synthesizer's phoneme table
//   zuna-formant-gen report               the formant peaks of every generated lattice
//
// Every lattice is the linear-prediction model (20 reflection coefficients, Levinson-Durbin)
// of a sound synthesised at 14.7 kHz, a third of 44.1 kHz, the rate both lattices run at:
// a glottal pulse with its spectral tilt through a cascade of five resonators at the
// published formant frequencies and bandwidths (VoiceFormants.h). The talk box's frames
// walk its closed vowel path, OO to OH and back to OO, blending the formants of
// neighbouring vowels; the three frames and sets the instruments' voicing fixed are kept
// as they stand, and so are the listed gains.
#include "VoiceFormants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zuna::formants;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 14700.0;
constexpr int kOrder = 20;
constexpr int kFrames = 42;

struct Lattice {
    float gain = 0.0f;
    float k[kOrder] = {};
};

// Frames 0 ("OO"), 13 ("AA") and 23 ("EE") as the voicing fixed them.
const Lattice kFixedFrames[3] = {
    {0.1016f, {-0.6600f, -0.9070f, 0.1208f, 0.4104f, 0.1077f, 0.3359f, 0.0048f, -0.0535f, -0.2152f, -0.0393f,
               -0.0574f, 0.1696f,  0.0632f, 0.1885f, 0.2050f, 0.0131f, 0.0550f, 0.0252f,  -0.0968f, -0.0582f}},
    {0.4289f, {-0.7532f, 0.2225f, -0.0078f, -0.2406f, 0.4622f,  0.2143f,  0.1270f,  0.2652f,  -0.2402f, -0.1684f,
               -0.0742f, 0.3109f, 0.1743f,  0.0763f,  -0.1408f, -0.2931f, -0.0572f, -0.1475f, -0.1717f, -0.0379f}},
    {0.4642f, {-0.2621f, -0.0971f, 0.1357f, -0.4544f, -0.3921f, -0.0882f, -0.0064f, -0.0818f, 0.1590f,  0.4536f,
               0.2640f,  0.2078f,  0.3848f, -0.0906f, -0.3649f, -0.2777f, -0.0359f, -0.1467f, -0.0628f, 0.0884f}},
};
constexpr int kFixedFrameIndex[3] = {0, 13, 23};

const float kFrameGains[kFrames] = {0.1016f, 0.1032f, 0.1023f, 0.1032f, 0.1381f, 0.1081f, 0.1314f, 0.1395f, 0.1320f,
                                    0.2048f, 0.2471f, 0.4158f, 0.4131f, 0.4289f, 0.4813f, 0.5748f, 0.7040f, 0.6964f,
                                    0.8084f, 0.6455f, 0.6475f, 0.5631f, 0.6528f, 0.4642f, 0.4160f, 0.4645f, 0.4537f,
                                    0.4467f, 0.5545f, 0.5663f, 0.5567f, 0.6732f, 0.5850f, 0.5093f, 0.4198f, 0.3313f,
                                    0.2667f, 0.1895f, 0.1720f, 0.1346f, 0.1761f, 0.1149f};

// The phoneme sets the voicing fixed: "oo", "ah", "ee".
struct FixedSet {
    int index;
    Lattice lattice;
};
const FixedSet kFixedSets[3] = {
    {2, {0.2690f, {-0.9352f, -0.2691f, 0.0330f, -0.0452f, 0.3126f, 0.4974f, -0.1349f, -0.3704f, 0.3218f,  0.1639f,
                   -0.1361f, 0.2021f,  0.2444f, 0.0829f,  0.3287f, 0.1131f, -0.0155f, -0.0686f, -0.2354f, 0.0698f}}},
    {9, {0.4369f, {-0.9049f, 0.3923f, 0.5406f, 0.1576f, 0.1827f,  0.1980f,  -0.1261f, -0.2309f, 0.0538f, -0.1548f,
                   -0.1385f, 0.2639f, 0.1677f, 0.0476f, -0.0831f, -0.2501f, -0.1503f, 0.0158f,  0.0067f, -0.0621f}}},
    {13, {0.3700f, {-0.5125f, 0.0210f, -0.2844f, -0.4872f, -0.1474f, -0.0445f, -0.4693f, 0.1559f,  0.4939f, 0.1710f,
                    0.2479f,  0.5340f, -0.1319f, -0.3483f, -0.1966f, -0.0636f, -0.0923f, -0.0369f, 0.0476f, 0.0091f}}},
};
constexpr float kMinimumSetGain = 0.1262f, kMaximumSetGain = 0.6387f;

// The phoneme table: name, unvoiced length (ms), pre-vowel sign.
struct PhonemeRow {
    const char* name;
    int length, sign;
};
const PhonemeRow kPhonemeRows[43] = {
    {"STOP", 50, 0},   {"w", 0, 0},      {"oo", 0, 0},    {"oe", 0, 0},    {"o", 0, 0},       {"or", 0, 0},
    {"er", 0, 0},      {"a", 0, 0},      {"u", 0, 0},     {"ah", 0, 0},    {"ae", 0, 0},      {"eh", 0, 0},
    {"i", 0, 0},       {"ee", 0, 0},     {"y", 0, 0},     {"m", 0, 0},     {"n", 0, 0},       {"l", 0, 0},
    {"r", 0, 0},       {"ng", 0, 0},     {"b", 14, 120},  {"p", 44, 0},    {"pf", 123, 0},    {"wh", 160, 0},
    {"f", 96, 0},      {"v", 0, 120},    {"th", 109, 0},  {"dh", 90, 120}, {"d", 23, 120},    {"t", 63, 0},
    {"ts", 109, 0},    {"s", 109, -120}, {"z", 0, -120},  {"j", 90, -120}, {"ch", 120, -120}, {"hc", 123, -120},
    {"sh", 130, -120}, {"zh", 0, 0},     {"g", 40, -120}, {"k", 80, -120}, {"hk", 130, 0},    {"h", 109, 0},
    {"START", 0, 0},
};

// A vowel: one glottal pulse (its spectral tilt a real pole, lip radiation a first
// difference) through five resonators, long enough to have died away.
std::vector<double> synthesise(const Formants& f)
{
    const int length = 4096;
    std::vector<double> x(length, 0.0);
    double glottis = 0.0, previous = 0.0;
    for (int n = 0; n < length; ++n) {
        glottis = (n == 0 ? 1.0 : 0.0) + 0.5 * glottis;
        x[static_cast<size_t>(n)] = glottis - 0.9 * previous;
        previous = glottis;
    }
    for (int i = 0; i < 5; ++i) {
        const double r = std::exp(-kPi * f.bandwidth[i] / kRate);
        const double c = 2.0 * r * std::cos(2.0 * kPi * f.frequency[i] / kRate);
        const double norm = 1.0 - c + r * r;
        double y1 = 0.0, y2 = 0.0;
        for (int n = 0; n < length; ++n) {
            const double y = norm * x[static_cast<size_t>(n)] + c * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            x[static_cast<size_t>(n)] = y;
        }
    }
    return x;
}

// Linear prediction of order 20 with the lattice's sign convention; false when the
// recursion met a silent signal.
bool analyse(const std::vector<double>& x, Lattice& out)
{
    double r[kOrder + 1] = {};
    for (int lag = 0; lag <= kOrder; ++lag)
        for (size_t n = static_cast<size_t>(lag); n < x.size(); ++n)
            r[lag] += x[n] * x[n - static_cast<size_t>(lag)];
    r[0] *= 1.0001; // a touch of white noise keeps every |k| clearly below 1
    double a[kOrder] = {}, old[kOrder] = {};
    double e = r[0];
    for (int i = 0; i < kOrder; ++i) {
        if (e < 1e-30)
            return false;
        double acc = -r[i + 1];
        for (int j = 0; j < i; ++j)
            acc -= a[j] * r[i - j];
        const double k = acc / e;
        std::memcpy(old, a, sizeof a);
        a[i] = k;
        for (int j = 0; j < i; ++j)
            a[j] = old[j] + k * old[i - 1 - j];
        e *= 1.0 - k * k;
        out.k[i] = static_cast<float>(k);
    }
    return true;
}

// The predictor polynomial of a lattice: A(z) = 1 + sum a[j] z^-(j+1).
void polynomial(const Lattice& l, double* a)
{
    double old[kOrder] = {};
    for (int i = 0; i < kOrder; ++i)
        a[i] = 0.0;
    for (int i = 0; i < kOrder; ++i) {
        std::memcpy(old, a, sizeof old);
        a[i] = l.k[i];
        for (int j = 0; j < i; ++j)
            a[j] = old[j] + l.k[i] * old[i - 1 - j];
    }
}

// |H| in dB of the lattice (without its gain) at frequency f.
double responseDb(const double* a, double f)
{
    const double w = 2.0 * kPi * f / kRate;
    double re = 1.0, im = 0.0;
    for (int j = 0; j < kOrder; ++j) {
        re += a[j] * std::cos(w * (j + 1));
        im -= a[j] * std::sin(w * (j + 1));
    }
    return -10.0 * std::log10(re * re + im * im);
}

// The power gain of a lattice for white noise (mean |H|² over the band).
double powerGain(const Lattice& l)
{
    double a[kOrder];
    polynomial(l, a);
    double sum = 0.0;
    const int steps = 512;
    for (int i = 0; i < steps; ++i)
        sum += std::pow(10.0, responseDb(a, (i + 0.5) * kRate * 0.5 / steps) / 10.0);
    return sum / steps;
}

Formants blend(const Formants& a, const Formants& b, double t)
{
    Formants f = a;
    for (int i = 0; i < 5; ++i) {
        // Formants glide on a logarithmic scale, as the ear hears them.
        f.frequency[i] = static_cast<float>(
            std::exp((1.0 - t) * std::log(a.frequency[i]) + t * std::log(b.frequency[i])));
        f.bandwidth[i] = static_cast<float>((1.0 - t) * a.bandwidth[i] + t * b.bandwidth[i]);
    }
    return f;
}

std::vector<Lattice> vowelFrames()
{
    std::vector<Lattice> frames(kFrames);
    for (int j = 0; j < kFrames; ++j) {
        // Name n sits near frame 42 n / 12.9; past the last name the path holds OO.
        const double p = j * 12.9 / kFrames;
        const int n = static_cast<int>(p);
        const Formants f = n >= kVowelCount ? kVowels[0] : blend(kVowels[n], kVowels[(n + 1) % kVowelCount], p - n);
        analyse(synthesise(f), frames[static_cast<size_t>(j)]);
        frames[static_cast<size_t>(j)].gain = kFrameGains[j];
    }
    for (int i = 0; i < 3; ++i)
        frames[static_cast<size_t>(kFixedFrameIndex[i])] = kFixedFrames[i];
    return frames;
}

std::vector<Lattice> phonemeSets()
{
    std::vector<Lattice> sets(43);
    // The generated sets sound as loud as the fixed ones on average.
    double reference = 0.0;
    for (const FixedSet& s : kFixedSets)
        reference += s.lattice.gain * s.lattice.gain * powerGain(s.lattice);
    reference /= 3.0;
    for (const Phoneme& p : kPhonemes) {
        Lattice l;
        analyse(synthesise(p.formants), l);
        const bool nasal = p.index == 15 || p.index == 16 || p.index == 19;
        const double gain = std::sqrt(reference / powerGain(l)) * (nasal ? 0.6 : 1.0);
        l.gain = static_cast<float>(
            std::clamp(gain, static_cast<double>(kMinimumSetGain), static_cast<double>(kMaximumSetGain)));
        sets[static_cast<size_t>(p.index)] = l;
    }
    for (const FixedSet& s : kFixedSets)
        sets[static_cast<size_t>(s.index)] = s.lattice;
    sets[25].gain = 0.3f; // "v", shared with "z": its gain and first coefficient as voiced
    sets[25].k[0] = -0.8457f;
    sets[32] = sets[25];
    return sets;
}

// The gain, then the coefficients (in braces of their own when they form an array).
void writeLattice(std::FILE* f, const Lattice& l, bool braced)
{
    std::fprintf(f, "%.6ff,%s", static_cast<double>(l.gain), braced ? " {" : "");
    for (int i = 0; i < kOrder; ++i)
        std::fprintf(f, "%s%.6ff%s", i % 7 == 0 ? "\n     " : " ", static_cast<double>(l.k[i]),
                     i + 1 < kOrder ? "," : "");
    std::fprintf(f, "%s", braced ? "}" : "");
}

int writeVowels(const char* path)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::fprintf(f, "// Generated by tools/formant-gen; do not edit.\n"
                    "#include \"engine/effects/tone/vocal/TalkBoxFrames.h\"\n\n"
                    "namespace Vesk::Z6 {\n\n"
                    "const float talkBoxVowelFrames[kTalkBoxFrames][21] = {\n");
    const auto frames = vowelFrames();
    for (int j = 0; j < kFrames; ++j) {
        std::fprintf(f, "    {// frame %d\n     ", j);
        writeLattice(f, frames[static_cast<size_t>(j)], false);
        std::fprintf(f, "},\n");
    }
    std::fprintf(f, "};\n\n} // namespace Vesk::Z6\n");
    return std::fclose(f) == 0 ? 0 : 1;
}

int writePhonemes(const char* path)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        std::perror(path);
        return 1;
    }
    std::fprintf(f, "// Generated by tools/formant-gen; do not edit.\n"
                    "#include \"engine/loops/voice/PhonemeTable.h\"\n\n"
                    "namespace Vesk::Z6 {\n\n"
                    "const PhonemeRecord phonemeTable[kPhonemeCount] = {\n");
    const auto sets = phonemeSets();
    for (int i = 0; i < 43; ++i) {
        std::fprintf(f, "    {\"%s\", %d, %d, ", kPhonemeRows[i].name, kPhonemeRows[i].length, kPhonemeRows[i].sign);
        writeLattice(f, sets[static_cast<size_t>(i)], true);
        std::fprintf(f, "},\n");
    }
    std::fprintf(f, "};\n\n} // namespace Vesk::Z6\n");
    return std::fclose(f) == 0 ? 0 : 1;
}

void reportPeaks(const char* what, const Lattice& l)
{
    double a[kOrder];
    polynomial(l, a);
    double largest = 0.0;
    for (float k : l.k)
        largest = std::max(largest, std::fabs(static_cast<double>(k)));
    std::printf("%-10s gain %.4f max|k| %.4f k0 %+.4f peaks:", what, static_cast<double>(l.gain), largest,
                static_cast<double>(l.k[0]));
    double before = responseDb(a, 0.0), here = responseDb(a, 10.0);
    for (double f = 20.0; f < kRate * 0.5; f += 10.0) {
        const double next = responseDb(a, f);
        if (here > before && here >= next)
            std::printf(" %.0f", f - 10.0);
        before = here;
        here = next;
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "vowels" && argc == 3)
        return writeVowels(argv[2]);
    if (what == "phonemes" && argc == 3)
        return writePhonemes(argv[2]);
    if (what == "report") {
        const auto frames = vowelFrames();
        for (int j = 0; j < kFrames; ++j)
            reportPeaks(("frame " + std::to_string(j)).c_str(), frames[static_cast<size_t>(j)]);
        const auto sets = phonemeSets();
        for (int i = 0; i < 43; ++i)
            if (sets[static_cast<size_t>(i)].gain > 0.0f)
                reportPeaks(kPhonemeRows[i].name, sets[static_cast<size_t>(i)]);
        return 0;
    }
    std::fprintf(stderr, "usage: zuna-formant-gen vowels|phonemes <out.cpp> | report\n");
    return 2;
}
