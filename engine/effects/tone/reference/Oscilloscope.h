#pragma once
// The oscilloscope ("Oscilloscope"): keeps the mono sum of its input in a quarter-second
// ring and draws the editor's waveform picture on request: pairs of minimum and maximum as
// 16-bit integers covering the last 20 ms (or one ring sample per point, when that is
// longer) before the latest upward zero crossing, so that a periodic signal stands still.
// Leaves its outputs and the process flags alone; no parameters.
//
// Threads: process writes the ring on the audio thread; a request (setData id 0) reads it
// from the editor's thread at any time. Ring, write position, trigger and rate are relaxed
// atomics and the ring is allocated once at construction for the highest rate, so a request
// never meets freed memory; a picture may mix samples of two blocks.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

// The editor's request: the number of points and its array of that many (minimum, maximum)
// pairs, which the module fills.
struct ScopeRequest {
    int32_t count = 0;
    int16_t* points = nullptr;
};
static_assert(sizeof(ScopeRequest) == 16, "the request record as the editor sends it");

class Oscilloscope : public DeclaredModule<Oscilloscope, Z6Effect> {
public:
    static constexpr int32_t kParameterCount = 0;
    static constexpr int32_t kMaximumPoints = 1000;
    static constexpr float kHighestRate = 384000.0f;

    Oscilloscope(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Id 0 with a ScopeRequest of 1..1000 points and an array: fills it and answers true.
    // Anything else answers false and writes nothing.
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t ringLength() const { return m_length.load(std::memory_order_relaxed); }

private:
    void picture(int32_t count, int16_t* points) const;

    int32_t m_capacity = 0;
    std::unique_ptr<std::atomic<float>[]> m_ring;
    std::atomic<int32_t> m_length{0};
    std::atomic<int32_t> m_write{0};
    std::atomic<float> m_trigger{0.0f};
    std::atomic<float> m_rate{44100.0f};
    float m_previous = 0.0f;
};

} // namespace Vesk::Z6
