#include "tools/bank-gen/TonewheelSets.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tonewheel {

const SetSpec kSets[kSetCount] = {
    {"Dirty", Voicing::Dirty, -0.00057762f, 1.0, 0, 4, 0x5EED0001u},
    {"Used", Voicing::Used, 0.0f, 1.0, 0, 4, 0x5EED0002u},
    {"New", Voicing::New, 0.0049098f, 0.0, 16, 2, 0x5EED0003u},
    {"Soft", Voicing::Soft, -0.40202537f, 0.0, 16, 1, 0x5EED0004u},
    {"Square", Voicing::Square, -0.40202537f, 0.0, 16, 1, 0x5EED0005u},
};

namespace {

constexpr double kRate = kTableRate;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kPitchClasses = 12;
constexpr int32_t kOctaves = 8;
constexpr int32_t kHeaderUnits = 56;
constexpr int32_t kFrameUnits = 8;
constexpr int32_t kSampleLimit = 16383;
constexpr double kPeak = 8000.0;

// A gentle level curve over the octaves: the middle wheels strongest.
constexpr double kOctaveLevel[kOctaves] = {0.80, 0.88, 0.94, 1.0, 1.0, 0.95, 0.88, 0.80};

double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// splitmix64: a fixed sequence per seed.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double between(double a, double b) { return a + (b - a) * unit(); }

private:
    uint64_t m_state;
};

struct Partial {
    int64_t cycles; // per loop
    double amplitude;
    int64_t phase; // in frames of the loop
};

struct Modulation {
    int64_t cycles;
    double depth;
    int64_t phase;
};

struct Voice {
    double harmonics[8]; // dB of harmonics 2..9 (below -200: none)
    double leakOctave;   // dB of the wheels an octave away
    double leakFifth;    // dB of the wheels a fifth away
    double leakThird;    // dB of the wheel a major third up
    double levelSpread;  // +- dB of the wheel levels
    double shaftDepth;   // eccentricity of the shaft
    double driftDepth;   // slow modulation
    double bandLimit;    // Hz of played pitch
};

Voice voiceOf(Voicing v)
{
    constexpr double no = -300.0;
    switch (v) {
    case Voicing::New: return {{-35, -40, no, no, no, no, no, no}, no, no, no, 0.0, 0.0, 0.0, 12000.0};
    case Voicing::Used: return {{-30, -33, -42, -38, no, no, no, no}, -45, -45, no, 1.0, 0.015, 0.0, 12000.0};
    case Voicing::Dirty: return {{-26, -28, -36, -33, -42, -40, no, no}, -35, -35, -42, 2.0, 0.040, 0.0, 12000.0};
    case Voicing::Soft: return {{no, -20, no, no, no, no, no, no}, no, no, no, 0.0, 0.0, 0.0, 10000.0};
    case Voicing::Square:
    default: return {{no, no, no, no, no, no, no, no}, no, no, no, 0.0, 0.0, 0.0, 10000.0};
    }
}

// The set's wheel frequencies are pre-detuned so that e^offset brings them to pitch.
double tableFrequency(const SetSpec& plan, double played)
{
    return played * std::exp(-static_cast<double>(plan.pitchOffset));
}

int32_t cyclesOfClass(const SetSpec& plan, int32_t p)
{
    if (plan.loopSeconds > 0.0) {
        // Even, so that the shaft (half the lowest wheel's rate) turns whole times too.
        const double f = tableFrequency(plan, wheelFrequency(p, 0));
        return 2 * static_cast<int32_t>(std::max(1.0, std::round(f * plan.loopSeconds / 2.0)));
    }
    return plan.cyclesOfSlot0;
}

int64_t snapCycles(double tableHz, int32_t frames) { return std::llround(tableHz * frames / kRate); }

// The rate of the grid the phases are drawn on.
constexpr double kPhaseGridRate = 16.0 * 44100.0;

// Steps of a turn on the phase grid of class p: phaseCycles periods of its lowest wheel at
// kPhaseGridRate. The grid does not follow the loop, so the drawn phases (a set's voicing)
// are the same whatever its loop's length.
uint64_t phaseSteps(const SetSpec& plan, int32_t p)
{
    const double period = kPhaseGridRate / tableFrequency(plan, wheelFrequency(p, 0));
    return static_cast<uint64_t>(std::llround(plan.phaseCycles * period));
}

// A phase drawn on the grid of grid steps, in frames of a loop of frames.
int64_t gridPhase(Random& random, uint64_t grid, int32_t frames)
{
    const uint64_t step = random.next() % grid;
    return std::llround(static_cast<double>(step) * frames / static_cast<double>(grid)) % frames;
}

// One wheel's signal over the loop.
void synthesiseWheel(const SetSpec& plan, const Voice& voice, int32_t p, int32_t j, int32_t frames, int64_t slot0Cycles,
                     const std::vector<double>& sine, Random& random, std::vector<double>& out)
{
    const uint64_t grid = phaseSteps(plan, p);
    auto randomPhase = [&](Random& r, int32_t loop) { return gridPhase(r, grid, loop); };
    std::vector<Partial> partials;
    std::vector<Modulation> modulations;
    const double played = wheelFrequency(p, j);
    const int64_t cycles = slot0Cycles << j;
    const double level = kPeak * kOctaveLevel[j] * fromDb(random.between(-voice.levelSpread, voice.levelSpread));

    if (plan.voicing == Voicing::Square) {
        // Band-limited square: odd harmonics 1/h, in phase.
        const int64_t phase = randomPhase(random, frames);
        for (int32_t h = 1; h * played <= voice.bandLimit; h += 2)
            partials.push_back({cycles * h, level * (4.0 / kPi) / h * 0.85, (phase * h) % frames});
    } else {
        partials.push_back({cycles, level, randomPhase(random, frames)});
        for (int32_t h = 2; h <= 9; ++h) {
            const double db = voice.harmonics[h - 2];
            if (db < -200.0 || h * played > voice.bandLimit)
                continue;
            partials.push_back({cycles * h, level * fromDb(db), randomPhase(random, frames)});
        }
    }

    // Leakage from the neighbouring wheels of the generator (MIDI 24 to 119), snapped to the
    // loop.
    auto leak = [&](int32_t semitones, double db) {
        const int32_t note = 24 + 12 * j + p + semitones;
        if (db < -200.0 || note < 24)
            return;
        if (note > 24 + 12 * kOctaves - 1) {
            // No such wheel: nothing leaks, but the draw a wheel in the band takes is taken, so
            // that every wheel after keeps its voicing.
            if (played * std::pow(2.0, semitones / 12.0) <= voice.bandLimit)
                randomPhase(random, frames);
            return;
        }
        const double leakPlayed = wheelFrequency((note - 24) % 12, (note - 24) / 12);
        if (leakPlayed > voice.bandLimit)
            return;
        const int64_t c = snapCycles(tableFrequency(plan, leakPlayed), frames);
        if (c > 0)
            partials.push_back({c, kPeak * kOctaveLevel[j] * fromDb(db), randomPhase(random, frames)});
    };
    if (j > 0)
        leak(-12, voice.leakOctave);
    if (j < kOctaves - 1)
        leak(12, voice.leakOctave);
    leak(7, voice.leakFifth);
    leak(-7, voice.leakFifth);
    leak(4, voice.leakThird);

    // The shaft turns once per two cycles of its lowest wheel; its eccentricity and a slow
    // drift modulate the level.
    if (voice.shaftDepth > 0.0) {
        const int64_t shaft = std::max<int64_t>(1, slot0Cycles / 2);
        modulations.push_back({shaft, voice.shaftDepth * random.between(0.5, 1.0), randomPhase(random, frames)});
    }
    if (voice.driftDepth > 0.0) {
        const int64_t drift = 1 + static_cast<int64_t>(random.next() % 3);
        modulations.push_back({drift, voice.driftDepth * random.between(0.5, 1.0), randomPhase(random, frames)});
    }

    out.assign(static_cast<size_t>(frames), 0.0);
    for (const Partial& partial : partials) {
        const int64_t step = partial.cycles % frames;
        int64_t index = partial.phase;
        for (int32_t n = 0; n < frames; ++n) {
            out[static_cast<size_t>(n)] += partial.amplitude * sine[static_cast<size_t>(index)];
            index += step;
            if (index >= frames)
                index -= frames;
        }
    }
    for (const Modulation& m : modulations) {
        const int64_t step = m.cycles % frames;
        int64_t index = m.phase;
        for (int32_t n = 0; n < frames; ++n) {
            out[static_cast<size_t>(n)] *= 1.0 + m.depth * sine[static_cast<size_t>(index)];
            index += step;
            if (index >= frames)
                index -= frames;
        }
    }
}

void putUnit(std::vector<uint8_t>& item, int64_t unit, int32_t value)
{
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(value));
    item[static_cast<size_t>(2 * unit)] = static_cast<uint8_t>(v & 0xFF);
    item[static_cast<size_t>(2 * unit + 1)] = static_cast<uint8_t>(v >> 8);
}

void putValue(std::vector<uint8_t>& item, int32_t index, int32_t value)
{
    std::memcpy(item.data() + 4 * index, &value, 4);
}

} // namespace

double wheelFrequency(int32_t pitchClass, int32_t octave)
{
    return 440.0 * std::pow(2.0, (24 + 12 * octave + pitchClass - 69) / 12.0);
}

std::vector<int32_t> loopFrames(const SetSpec& plan)
{
    std::vector<int32_t> frames;
    for (int32_t p = 0; p < kPitchClasses; ++p) {
        const double period = kRate / tableFrequency(plan, wheelFrequency(p, 0));
        frames.push_back(static_cast<int32_t>(std::lround(cyclesOfClass(plan, p) * period)));
    }
    return frames;
}

std::vector<uint8_t> buildDrawbarItem(const SetSpec& plan)
{
    const std::vector<int32_t> frames = loopFrames(plan);
    int64_t units = kHeaderUnits;
    for (int32_t L : frames)
        units += static_cast<int64_t>(kFrameUnits) * L + kFrameUnits; // table and its repeated first frame
    units += kFrameUnits;                                             // padding for the upper readers
    std::vector<uint8_t> item(static_cast<size_t>(2 * units), 0);

    float offset = plan.pitchOffset;
    int32_t offsetBits;
    std::memcpy(&offsetBits, &offset, 4);
    putValue(item, 1, offsetBits);

    const Voice voice = voiceOf(plan.voicing);
    Random random(plan.seed);
    // The dither draws from a sequence of its own, so that it leaves the voicing's draws be.
    Random dither(plan.seed ^ 0xD17E0000D17Eull);
    int64_t start = kHeaderUnits;
    std::vector<double> sine;
    std::vector<double> wheel;
    for (int32_t p = 0; p < kPitchClasses; ++p) {
        const int32_t L = frames[static_cast<size_t>(p)];
        putValue(item, 4 + p, static_cast<int32_t>(start));
        putValue(item, 16 + p, kFrameUnits * L);
        sine.resize(static_cast<size_t>(L));
        for (int32_t n = 0; n < L; ++n)
            sine[static_cast<size_t>(n)] = std::sin(2.0 * kPi * n / L);
        const int64_t slot0Cycles = cyclesOfClass(plan, p);
        for (int32_t j = 0; j < kOctaves; ++j) {
            synthesiseWheel(plan, voice, p, j, L, slot0Cycles, sine, random, wheel);
            // Rounded with dither of one unit's width: the rounding's error spreads over all the
            // loop's lines instead of gathering on a few subharmonics of the wheel.
            for (int32_t n = 0; n < L; ++n) {
                const double d = dither.unit() - 0.5;
                wheel[static_cast<size_t>(n)] = static_cast<double>(std::lround(wheel[static_cast<size_t>(n)] + d));
            }
            for (int32_t n = 0; n <= L; ++n) {
                const double x = wheel[static_cast<size_t>(n % L)];
                const long v = std::lround(x);
                if (v > kSampleLimit || v < -kSampleLimit) {
                    std::fprintf(stderr, "tonewheel set %s: class %d octave %d exceeds the sample limit\n", plan.name,
                                 p, j);
                    std::exit(1);
                }
                putUnit(item, start + static_cast<int64_t>(kFrameUnits) * n + j, static_cast<int32_t>(v));
            }
        }
        start += static_cast<int64_t>(kFrameUnits) * L + kFrameUnits;
    }
    return item;
}

} // namespace tonewheel
