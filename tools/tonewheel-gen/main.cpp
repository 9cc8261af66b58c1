// zuna-tonewheel-gen: writes the content file of the engine's tonewheel organ module. The
// build runs it; the output is deterministic.
//
//   zuna-tonewheel-gen <out.twc>
//
// Layout (little-endian): a 112-byte header, bytes 4..7 the natural logarithm of the
// content's rate over 44100 Hz (0: the wheels are sampled at 44.1 kHz), bytes 16..63 twelve
// int32 group starts and bytes 64..111 twelve int32 loop lengths, both in 16-bit values
// from the start of the file; then per group (pitch class C to B) its loop of frames of
// eight interleaved int16 values, one per octave of wheels (MIDI note 24 + 12 j + p).
//
// A group's loop holds a whole number of cycles of every wheel in it: octave 0 runs eight
// cycles, octave j 8 x 2^j, so the loop length is the nearest frame count to eight periods
// of the class's lowest wheel and the played pitch errs by at most 0.5 / length (well under
// a cent). The wheels are the organ bank's wheel frequencies, 91 of them: the top slot of
// the classes G to B repeats the octave below (the F sharp of octave 7 is the last wheel).
// They are voiced as sines with a faint second and third harmonic and a gentle level curve
// over the octaves; every frequency is a whole number of cycles per loop, so the loops join
// without a step.
#include "tools/bank-gen/TonewheelSets.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;
constexpr int32_t kGroups = 12;
constexpr int32_t kSlots = 8;
constexpr int32_t kHeaderUnits = 56;
constexpr int32_t kCycles = 8;
constexpr double kOctaveLevel[kSlots] = {0.80, 0.88, 0.94, 1.0, 1.0, 0.95, 0.88, 0.80};

// The wheel octave a slot holds: 91 wheels, so slot 7 of the classes G to B holds octave 6.
int32_t playedOctave(int32_t pitchClass, int32_t octave) { return octave == 7 && pitchClass >= 7 ? 6 : octave; }

void put32(std::vector<uint8_t>& file, size_t at, uint32_t v)
{
    for (int b = 0; b < 4; ++b)
        file[at + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (8 * b));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zuna-tonewheel-gen <out.twc>\n");
        return 2;
    }
    int32_t lengths[kGroups];
    int64_t units = kHeaderUnits;
    for (int32_t p = 0; p < kGroups; ++p) {
        lengths[p] = static_cast<int32_t>(std::lround(kCycles * kRate / tonewheel::wheelFrequency(p, 0)));
        units += static_cast<int64_t>(kSlots) * lengths[p];
    }
    std::vector<uint8_t> file(static_cast<size_t>(2 * units), 0);
    const float logRate = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &logRate, 4);
    put32(file, 4, bits);

    int64_t start = kHeaderUnits;
    for (int32_t p = 0; p < kGroups; ++p) {
        const int32_t length = lengths[p];
        put32(file, 16 + 4 * static_cast<size_t>(p), static_cast<uint32_t>(start));
        put32(file, 64 + 4 * static_cast<size_t>(p), static_cast<uint32_t>(kSlots * length));
        for (int32_t j = 0; j < kSlots; ++j) {
            const int32_t octave = playedOctave(p, j);
            const int64_t cycles = static_cast<int64_t>(kCycles) << octave;
            const double phase = 0.37 * (p * kSlots + j); // fixed, unrelated starting phases
            for (int32_t n = 0; n < length; ++n) {
                const double t = 2.0 * kPi * static_cast<double>(cycles) * n / length;
                double v = std::sin(t + phase) + 0.02 * std::sin(2.0 * t + 2.0 * phase) + 0.01 * std::sin(3.0 * t);
                v *= 9000.0 * kOctaveLevel[j];
                const auto value = static_cast<int16_t>(std::lround(v));
                const size_t at = static_cast<size_t>(2 * (start + static_cast<int64_t>(kSlots) * n + j));
                file[at] = static_cast<uint8_t>(value);
                file[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
            }
        }
        start += static_cast<int64_t>(kSlots) * length;
    }

    const std::string path = argv[1];
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0
        || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "zuna-tonewheel-gen: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
