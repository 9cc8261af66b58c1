#pragma once
// The engine's frequency-domain building blocks.
//
// complexFFT: an in-place radix-2 transform of N interleaved complex values (real at 2k,
// imaginary at 2k + 1), unscaled in both directions (forward then inverse multiplies by
// N), with optional phase offsets on the lower half of the spectrum before an inverse.
//
// OverlapFFT: a streaming short-time Fourier engine. It cuts a mono input into 2048-sample
// frames, three frames staggered by about a third of a frame, windows each frame,
// transforms it, hands the spectrum to processFrame of the derived class, transforms it
// back and overlap-adds the frames (windowed once more) into the output. Its delay is
// exactly 2048 samples; an untouched spectrum comes out scaled by about 2.25.

#include <cstdint>

namespace Vesk::Z6 {

// data: n complex values, n a power of two (other sizes are left untouched). inverse: the
// kernel e^(+2 pi i nk / N) instead of e^(-...). With inverse, phaseTable (n floats, indexed
// by float index) and phaseAmount > 0, every bin of the lower half whose float index i
// lies in phaseMinIndex < i < n is turned by phaseAmount x phaseTable[i] radians first.
void complexFFT(float* data, int32_t n, bool inverse, const float* phaseTable = nullptr, float phaseAmount = 0.0f,
                int32_t phaseMinIndex = 0);

class OverlapFFT {
public:
    static constexpr int32_t kFrameSize = 2048;
    static constexpr int32_t kOverlap = 3;

    OverlapFFT() = default;
    virtual ~OverlapFFT();
    OverlapFFT(const OverlapFFT&) = delete;
    OverlapFFT& operator=(const OverlapFFT&) = delete;

    // Allocates on the first call (stream set-up, never while processing); every call
    // clears the frames and restarts the stagger. False when memory ran out.
    bool reset();

    // Streams count samples of input through the engine; every output sample goes to both
    // outputs (right may be null). Does nothing before the first reset.
    void process(const float* input, float* left, float* right, int32_t count);

    float phaseAmount = 0.0f;          // scale of the phase offsets (0 = none)
    int32_t phaseMinIndex = 0;         // offsets reach only float indices above it
    const float* phaseTable = nullptr; // kFrameSize floats owned by the derived class, or null

    int32_t frameSize() const { return m_frameSize; }
    const float* window() const { return m_window; }

protected:
    // Called once per completed frame with its forward spectrum (n complex values); may
    // change it in place. Runs on the audio thread: no allocation, no locks.
    virtual void processFrame(float* spectrum, int32_t n) = 0;

private:
    int32_t m_frameSize = 0;
    float* m_window = nullptr;
    float* m_frames[kOverlap] = {};
    int32_t m_positions[kOverlap] = {};
};

} // namespace Vesk::Z6
