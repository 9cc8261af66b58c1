// Generates the rotary cabinet's two impulse-response sets from a small acoustic model of a
// rotating horn: 64 responses, response k with the horn turned k x 360/64 degrees from
// facing the microphone; 1024 samples each at 44.1 kHz, 1115 at 48 kHz. Raw little-endian
// 32-bit floats without a header.
//
// The model, rendered at each rate rather than resampled:
// - the horn mouth turns on a circle of radius 0.18 m; the microphone stands 0.67 m from the
//   rotor axis, so the direct path runs 0.49 m (facing) to 0.85 m (facing away);
// - each arrival is an impulse at its fractional delay (a Kaiser-windowed sinc) with a gain
//   falling as 1 / distance, split into a directional part (the horn's beam, cardioid
//   squared around the horn axis, band-passed 700 Hz - 7 kHz) and an omnidirectional part
//   (low-passed, 0.3 of the level);
// - four walls of the cabinet add image sources at half level, and a short band-passed
//   noise tail (-30 dB, 3 ms) fills the rest of the response;
// - the set is scaled so that the 128-tap window (140 at 48 kHz) from the start of each
//   response passes 2 kHz at a mean gain of 0.5, and its main peak is positive.
// Everything is deterministic: the noise comes from a fixed linear congruential sequence.
//
// The engine's convolution rotary cabinet loads the same model as one content file,
// "tonewheels/leslie760.wav": a mono 32-bit float WAV at 44.1 kHz holding 64 responses of
// 512 samples one after another, its sampler loop (0 .. 511) giving the response length.
// The engine carries that file built in: the generator writes it, and a C++ source with its
// bytes as the engine's built-in content table.
//
// usage: zuna-ir-gen <44.1 kHz file> <48 kHz file> [--report]
//        zuna-ir-gen --content <leslie760.wav> <built-in content source>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kResponses = 64;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfSound = 343.0;
constexpr double kHornRadius = 0.18;
constexpr double kMicDistance = 0.67;
constexpr double kOmniLevel = 0.3;
constexpr double kOmniCutoff = 1000.0;
constexpr double kWallLevel = 0.5;
constexpr double kTailLevel = 0.0316; // -30 dB of the facing direct level
constexpr double kTailTime = 0.003;
constexpr double kWindowGain = 0.5;
constexpr double kWindowFrequency = 2000.0;
constexpr int kSincHalfWidth = 4;
constexpr double kKaiserBeta = 7.0;

struct Vec {
    double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

// Image sources of the microphone in the cabinet's walls: the two sides, the back and the
// floor, each at half level.
const Vec kMicrophones[] = {
    {kMicDistance, 0.0, 0.0},         {kMicDistance, 0.60, 0.0},  {kMicDistance, -0.60, 0.0},
    {-0.64 - kMicDistance, 0.0, 0.0}, {kMicDistance, 0.0, -0.50},
};

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Adds gain x an impulse at the fractional position t.
void addImpulse(std::vector<double>& out, double t, double gain)
{
    const int centre = static_cast<int>(std::floor(t));
    const double norm = besselI0(kKaiserBeta);
    for (int n = centre - kSincHalfWidth + 1; n <= centre + kSincHalfWidth; ++n) {
        if (n < 0 || n >= static_cast<int>(out.size()))
            continue;
        const double u = n - t;
        const double r = u / kSincHalfWidth;
        if (std::fabs(r) >= 1.0)
            continue;
        const double sinc = u == 0.0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
        out[static_cast<size_t>(n)] += gain * sinc * besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / norm;
    }
}

// A biquad in direct form I, designed by the usual bilinear formulas (Q = 1/sqrt 2).
struct Biquad {
    double b0, b1, b2, a1, a2;

    static Biquad lowPass(double f, double fs)
    {
        const double w = 2.0 * kPi * f / fs;
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        return {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    }
    static Biquad highPass(double f, double fs)
    {
        const double w = 2.0 * kPi * f / fs;
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        return {(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
    }
    void run(std::vector<double>& x) const
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& s : x) {
            const double y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = s;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }
};

// A fixed sequence in -1..1.
struct Noise {
    uint32_t state;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

std::vector<double> renderResponse(int k, double fs, int samples)
{
    const double theta = 2.0 * kPi * k / kResponses;
    const Vec mouth = {kHornRadius * std::cos(theta), kHornRadius * std::sin(theta), 0.0};
    const Vec axis = {std::cos(theta), std::sin(theta), 0.0};
    std::vector<double> beam(static_cast<size_t>(samples), 0.0);
    std::vector<double> omni(static_cast<size_t>(samples), 0.0);

    double directDelay = 0.0;
    for (size_t m = 0; m < sizeof kMicrophones / sizeof kMicrophones[0]; ++m) {
        const Vec path = kMicrophones[m] - mouth;
        const double d = length(path);
        const double delay = d / kSpeedOfSound * fs;
        const double level = (m == 0 ? 1.0 : kWallLevel) / d;
        const double facing = (1.0 + dot(axis, path) / d) / 2.0;
        addImpulse(beam, delay, level * facing * facing);
        addImpulse(omni, delay, level * kOmniLevel);
        if (m == 0)
            directDelay = delay;
    }

    // The tail starts half a millisecond after the direct sound.
    Noise noise{0x9E3779B9u ^ static_cast<uint32_t>(k * 7919 + static_cast<int>(fs))};
    const int tailStart = static_cast<int>(directDelay + 0.0005 * fs) + 1;
    const double tailLevel = kTailLevel / (kMicDistance - kHornRadius);
    for (int n = tailStart; n < samples; ++n)
        beam[static_cast<size_t>(n)] += tailLevel * noise.next() * std::exp(-(n - tailStart) / (kTailTime * fs));

    Biquad::highPass(700.0, fs).run(beam);
    Biquad::lowPass(7000.0, fs).run(beam);
    // The omnidirectional part is a one-pole low-pass: it starts with the arrival.
    const double pole = std::exp(-2.0 * kPi * kOmniCutoff / fs);
    double low = 0.0;
    for (double& s : omni)
        s = low = low * pole + (1.0 - pole) * s;
    for (int n = 0; n < samples; ++n)
        beam[static_cast<size_t>(n)] += omni[static_cast<size_t>(n)];
    return beam;
}

struct Set {
    std::vector<float> samples;
    std::vector<int> onsets;
};

Set renderSet(double fs, int samples, int window, bool report)
{
    std::vector<std::vector<double>> responses;
    for (int k = 0; k < kResponses; ++k)
        responses.push_back(renderResponse(k, fs, samples));

    // Mean gain of the heard window at 2 kHz.
    double gainSum = 0.0;
    for (const auto& r : responses) {
        std::complex<double> h = 0.0;
        for (int n = 0; n < window; ++n)
            h += r[static_cast<size_t>(n)] * std::polar(1.0, -2.0 * kPi * kWindowFrequency * n / fs);
        gainSum += std::abs(h);
    }
    const double scale = kWindowGain / (gainSum / kResponses);

    Set set;
    set.samples.reserve(static_cast<size_t>(kResponses) * samples);
    double peak = -1e30, trough = 1e30;
    for (const auto& r : responses)
        for (double s : r) {
            const float v = static_cast<float>(s * scale);
            set.samples.push_back(v);
            peak = std::max(peak, static_cast<double>(v));
            trough = std::min(trough, static_cast<double>(v));
        }
    // Onsets as the cabinet finds them: the first sample above a sixtieth of the peak.
    for (int k = 0; k < kResponses; ++k) {
        int onset = 0;
        for (int j = 0; j < samples; ++j) {
            if (window + j >= samples && j > 1) {
                onset = j - 1;
                break;
            }
            if (set.samples[static_cast<size_t>(k) * samples + j] > peak / 60.0) {
                onset = j;
                break;
            }
        }
        set.onsets.push_back(onset);
    }
    if (report) {
        std::printf("%.0f Hz: scale %.4g, peak %.4f, trough %.4f, onsets", fs, scale, peak, trough);
        for (int o : set.onsets)
            std::printf(" %d", o);
        std::printf("\n");
    }
    if (!(peak > -trough)) {
        std::fprintf(stderr, "the main peak of the %.0f Hz set is not positive\n", fs);
        set.samples.clear();
    }
    return set;
}

bool writeSet(const char* path, const std::vector<float>& samples)
{
    std::vector<unsigned char> bytes(samples.size() * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + static_cast<size_t>(b)] = static_cast<unsigned char>(bits >> (8 * b));
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

constexpr int kContentFrames = 512; // one response of the content file

void put16(std::vector<unsigned char>& b, uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& b, uint32_t v)
{
    put16(b, v & 0xFFFFu);
    put16(b, v >> 16);
}

void putTag(std::vector<unsigned char>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A mono 32-bit float WAV at 44.1 kHz with one forward sampler loop over the first
// response (frames 0 .. kContentFrames - 1, inclusive as the format counts it).
std::vector<unsigned char> contentWav(const std::vector<float>& samples)
{
    std::vector<unsigned char> fmt, data, smpl;
    put16(fmt, 3);         // IEEE float
    put16(fmt, 1);         // mono
    put32(fmt, 44100);     // rate
    put32(fmt, 44100 * 4); // bytes per second
    put16(fmt, 4);         // block align
    put16(fmt, 32);        // bits
    for (float v : samples) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(data, bits);
    }
    for (uint32_t v : {0u, 0u, 22676u, 60u, 0u, 0u, 0u, 1u, 0u}) // maker .. loop count, sampler data
        put32(smpl, v);
    for (uint32_t v :
         {0u, 0u, 0u, static_cast<uint32_t>(kContentFrames - 1), 0u, 0u}) // id, type, start, end, fraction, plays
        put32(smpl, v);
    std::vector<unsigned char> out;
    putTag(out, "RIFF");
    put32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + smpl.size() + 8 + data.size()));
    putTag(out, "WAVE");
    for (const auto& chunk :
         {std::make_pair("fmt ", &fmt), std::make_pair("smpl", &smpl), std::make_pair("data", &data)}) {
        putTag(out, chunk.first);
        put32(out, static_cast<uint32_t>(chunk.second->size()));
        out.insert(out.end(), chunk.second->begin(), chunk.second->end());
    }
    return out;
}

bool writeBytes(const char* path, const std::vector<unsigned char>& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The engine's table of built-in content files, holding the file's bytes.
bool writeContentSource(const char* path, const std::vector<unsigned char>& wav)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    std::fprintf(f,
                 "// Generated by zuna-ir-gen --content: the engine's built-in content files.\n"
                 "#include \"engine/core/content/BuiltinContent.h\"\n\n"
                 "namespace Vesk::Z6 {\n\nnamespace {\n\n"
                 "// tonewheels/leslie760.wav\nconst unsigned char kLeslie760[%zu] = {",
                 wav.size());
    for (size_t i = 0; i < wav.size(); ++i)
        std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n    " : "", static_cast<unsigned>(wav[i]));
    std::fprintf(f, "\n};\n\nconst BuiltinContentFile kFiles[] = {\n"
                    "    {\"tonewheels/leslie760.wav\", kLeslie760, static_cast<int32_t>(sizeof kLeslie760)},\n"
                    "};\n\n} // namespace\n\n"
                    "const BuiltinContentFile* builtinContentFiles(int32_t& count)\n{\n"
                    "    count = static_cast<int32_t>(sizeof kFiles / sizeof kFiles[0]);\n    return kFiles;\n}\n\n"
                    "} // namespace Vesk::Z6\n");
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--content") == 0) {
        const Set set = renderSet(44100.0, kContentFrames, 128, false);
        if (set.samples.empty())
            return 1;
        const std::vector<unsigned char> wav = contentWav(set.samples);
        return writeBytes(argv[2], wav) && writeContentSource(argv[3], wav) ? 0 : 1;
    }
    if (argc < 3 || (argc == 4 && std::strcmp(argv[3], "--report") != 0) || argc > 4) {
        std::fprintf(stderr, "usage: %s <44.1 kHz file> <48 kHz file> [--report]\n", argv[0]);
        return 2;
    }
    const bool report = argc == 4;
    const Set set44 = renderSet(44100.0, 1024, 128, report);
    const Set set48 = renderSet(48000.0, 1115, 140, report);
    if (set44.samples.empty() || set48.samples.empty())
        return 1;
    return writeSet(argv[1], set44.samples) && writeSet(argv[2], set48.samples) ? 0 : 1;
}
