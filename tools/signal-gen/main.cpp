// zuna-signal-gen: writes the audio files the build uses, deterministically.
//
//   zuna-signal-gen demo <out.wav>   four seconds of stereo guitar-like chords at 44.1 kHz
//                                    (C, A minor, F, G, one a second, plucked and ringing;
//                                    the left channel holds the lower voices, the right the
//                                    upper), peaking at -12 dBFS: the effect edition's input
//                                    stage lifts it by 12 dB, and its amplifier and rotary
//                                    cabinet are heard on it

#include "tools/zuna-host/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

double keyFrequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// A plucked string: harmonics falling off as 1/k, the higher ones dying away sooner.
void pluck(std::vector<float>& out, std::size_t start, double seconds, int key, double gain)
{
    const double f = keyFrequency(key);
    const auto length = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double attack = std::min(1.0, t / 0.004);
        // A short fade at the end, so that a chord change does not click.
        const double release = std::min(1.0, (seconds - t) / 0.02);
        double v = 0.0;
        for (int k = 1; k <= 8 && k * f < kRate / 2.0; ++k)
            v += std::sin(2.0 * kPi * k * f * t) / k * std::exp(-t * (1.2 + 0.6 * k));
        out[start + i] += static_cast<float>(gain * attack * release * v);
    }
}

std::vector<std::vector<float>> demo()
{
    std::vector<std::vector<float>> channels(2, std::vector<float>(4 * kRate, 0.0f));
    // C major, A minor, F major, G major: root and fifth on the left, third and octave on
    // the right, each string struck a little after the one below it.
    const int chords[4][4] = {{48, 55, 64, 60}, {45, 52, 60, 57}, {41, 48, 57, 53}, {43, 50, 59, 55}};
    for (int c = 0; c < 4; ++c)
        for (int v = 0; v < 4; ++v) {
            const std::size_t start = static_cast<std::size_t>(c) * kRate + static_cast<std::size_t>(v) * 441;
            pluck(channels[v < 2 ? 0 : 1], start, 1.0 - v * 0.01, chords[c][v], 1.0);
        }
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (float x : channel)
            peak = std::max(peak, std::fabs(x));
    const float scale = peak > 0.0f ? 0.25f / peak : 0.0f;
    for (auto& channel : channels)
        for (float& x : channel)
            x *= scale;
    return channels;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "demo") != 0) {
        std::fprintf(stderr, "usage: zuna-signal-gen demo <out.wav>\n");
        return 2;
    }
    if (!zunahost::writeFloatWav(argv[2], demo(), kRate)) {
        std::fprintf(stderr, "zuna-signal-gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
