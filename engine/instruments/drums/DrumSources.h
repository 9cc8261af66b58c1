#pragma once
// Signal sources of the drum voice: a triangle oscillator, a reader of a 16-bit noise sample,
// a three-phase oscillator on W0, a 16-bit congruential noise generator and a noise-blended
// modulator. Per-sample, allocation-free; random draws come from the owner's own generator.

#include "engine/core/base/Random15.h"
#include "engine/instruments/drums/DrumWaveTables.h"

#include <cmath>
#include <cstdint>

namespace Vesk::Z6::Drums {

// Triangle from -1 to 1 on a phase in radians; the phase stays within one turn whatever the
// frequency's size or sign.
struct DrumTriangle {
    float phase = 0.0f;

    float step(float frequency, float sampleRate) noexcept
    {
        constexpr float kTwoPi = 6.28318530717959f;
        constexpr float kPi = 3.14159265358979f;
        const float out = 2.0f * std::fabs(phase / kPi - 1.0f) - 1.0f;
        phase += frequency * kTwoPi / sampleRate;
        if (phase >= kTwoPi || phase < 0.0f) {
            phase = std::fmod(phase, kTwoPi);
            if (phase < 0.0f)
                phase += kTwoPi;
            if (!(phase < kTwoPi)) // NaN or rounding up to a full turn
                phase = 0.0f;
        }
        return out;
    }
};

// Reads a looped 16-bit noise sample at speed / 100 values per sample, interpolating, and
// scaled to -1..1. Without data, and at any position outside the sample, it reads 0.
struct DrumNoiseReader {
    const int16_t* data = nullptr;
    int size = 0;
    float pos = 0.0f;

    float step(float speed) noexcept
    {
        float out = 0.0f;
        if (data && size > 0 && pos >= 0.0f && pos < static_cast<float>(size)) {
            int j = static_cast<int>(pos);
            if (j >= size)
                j = size - 1;
            const float f = pos - static_cast<float>(j);
            const float a = data[j];
            const float b = data[j + 1 < size ? j + 1 : 0];
            out = ((1.0f - f) * a + f * b) * (1.0f / 32768.0f);
        }
        pos += speed * 0.01f;
        if (size > 0 && pos >= static_cast<float>(size))
            pos -= static_cast<float>(size);
        return out;
    }
};

// A main W0 oscillator plus two further W0 partials mixed into an extra output.
struct DrumThreePhase {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float dx = 0.0f, dy = 0.0f, dz = 0.0f;
    float ay = 0.0f, az = 0.0f;

    void step(float& main, float& extra) noexcept
    {
        main = lookupW0(x);
        extra = lookupW0(y) * ay + lookupW0(z) * az;
        x += dx;
        y += dy;
        z += dz;
    }
    // Components fold their phases to one cycle at the start of every block.
    void foldPhases() noexcept
    {
        x -= std::floor(x);
        y -= std::floor(y);
        z -= std::floor(z);
    }
};

// 16-bit linear congruential noise, about -1..1.
struct DrumNoise16 {
    uint16_t state = 1234;

    void seed(uint16_t s) noexcept { state = s; }
    // A seed drawn from the owner's generator, for components that ask for a random start.
    void seedRandomly(Random15& rng) noexcept { state = static_cast<uint16_t>(rng.next() % 10000); }

    float next() noexcept
    {
        state = static_cast<uint16_t>(state * 0x358Du + 0x3619u);
        return static_cast<float>(static_cast<double>(state) * 65537.0 / 2147483648.0 - 1.0);
    }
};

// W0 at a phase blended with low-passed white noise; coefficient c sets the noise filter.
struct DrumNoiseBlend {
    float filtered = 0.0f;

    float step(float phase, float blend, float coefficient, Random15& rng) noexcept
    {
        const float z = rng.bipolar();
        filtered += (z - filtered) * coefficient;
        return (1.0f - blend) * lookupW0(phase) + blend * filtered;
    }
};

} // namespace Vesk::Z6::Drums
