#pragma once
// The rotary cabinet's horn filters: four direct-form FIRs over one shared input history,
// y_j = sum over i < length of taps_j[i] * history[i], where history[i] is the input i
// samples ago. The four windows share every history load, so they are computed together.

#include <cstdint>

namespace organ {

using CabinetFir4 = void (*)(const float* const taps[4], const float* history, int32_t length, float out[4]);

// The reference: plain sums in tap order.
void cabinetFir4Scalar(const float* const taps[4], const float* history, int32_t length, float out[4]);
// AVX2 and FMA, eight taps at a time with unaligned loads. Only where the processor has both.
void cabinetFir4Avx2(const float* const taps[4], const float* history, int32_t length, float out[4]);
bool cabinetFirHasAvx2();
// The fastest kernel this processor runs.
CabinetFir4 cabinetFir4Best();

// The input history: a ring of length samples kept twice, so the newest length samples are
// always one contiguous window, newest first.
class CabinetFirHistory {
public:
    static constexpr int32_t kMaximumLength = 144;

    // Sets the window length (1..kMaximumLength) and clears the history.
    void reset(int32_t length);
    void push(float x)
    {
        m_position = m_position == 0 ? m_length - 1 : m_position - 1;
        m_samples[m_position] = x;
        m_samples[m_position + m_length] = x;
    }
    const float* window() const { return m_samples + m_position; }
    int32_t length() const { return m_length; }

private:
    float m_samples[2 * kMaximumLength] = {};
    int32_t m_length = 1;
    int32_t m_position = 0;
};

} // namespace organ
