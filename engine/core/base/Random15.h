#pragma once
// A 15-bit pseudo-random source, 0..32767 uniform, one per owning object. The engine's
// randomizers scale draws by 1/32767; the C library's rand() here runs to 2^31 - 1 and
// shares hidden state between threads, so every owner keeps its own generator instead.
// No locks, no shared state: an object's generator is used on the thread that runs it.
// Every generator is seeded by its owner (seedFor), never from what the process made
// before, so that an instance plays alike wherever and whenever it is made; owners whose
// draws are heard start them over (restart) when they are prepared.

#include <cstdint>

namespace Vesk::Z6 {

class Random15 {
public:
    static constexpr int kMax = 32767;
    static constexpr float kScale = 3.0518509e-05f; // 1 / 32767 as the engine uses it

    explicit Random15(uint32_t seed) noexcept : m_seed(seed), m_state(seed) {}

    void seed(uint32_t s) noexcept { m_seed = m_state = s; }
    // Starts the sequence over from the last seed (an owner being prepared).
    void restart() noexcept { m_state = m_seed; }

    // A fixed seed for an owner's generator number n, unrelated to its neighbours' and to
    // whatever the process built before: an owner that seeds its generators this way draws
    // the same numbers in every instance.
    static constexpr uint32_t seedFor(uint32_t n) noexcept
    {
        uint32_t x = 0x2545F491u + n * 0x9E3779B9u;
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        return x;
    }

    // Linear congruential step; the upper bits are the well-mixed ones.
    int next() noexcept
    {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFFu);
    }
    int operator()() noexcept { return next(); }

    // next() / 32767 in 0..1.
    float unit() noexcept { return static_cast<float>(next()) * kScale; }
    // 2 * next() / 32767 - 1 in -1..1.
    float bipolar() noexcept { return 2.0f * static_cast<float>(next()) * kScale - 1.0f; }

private:
    uint32_t m_seed;
    uint32_t m_state;
};

} // namespace Vesk::Z6
