#pragma once
// Linear prediction for the voice effects: the reflection coefficients of a block's
// all-pole model (Levinson-Durbin over its autocorrelation) and the all-pole lattice that
// rebuilds a spectral envelope from them.
//
// The lattice does not own its coefficients or its gain: it keeps pointers to its owner's
// values and reads them every sample (a block reads the gain once at its start), so an
// owner that smooths its coefficients in place is heard at once. Several interleaved state
// sets make the filter act like the same lattice at 1 / sets of the sample rate, its
// response repeated across the band (the talk box keeps its formant tables at the same
// frequencies across rates that way).

#include <cstdint>

namespace Vesk::Z6 {

class LatticeFilter {
public:
    static constexpr int32_t kBlockLength = 720; // processBlock's block
    static constexpr int32_t kMaximumOrder = 1024;
    static constexpr int32_t kMaximumSets = 64;

    LatticeFilter() = default;
    ~LatticeFilter();
    LatticeFilter(const LatticeFilter&) = delete;
    LatticeFilter& operator=(const LatticeFilter&) = delete;

    // Stores the pointers and the set count every time; when order or set count changed,
    // reallocates the state and clears it (an unchanged size keeps the state). Owners call
    // it in their stream set-up, never while processing. Order is clamped to
    // 0..kMaximumOrder and sets to 1..kMaximumSets. False when memory ran out (the filter
    // must not run then).
    bool configure(const float* coefficients, int32_t order, const float* gain, int32_t sets);
    // Clears every set's state.
    void clear();

    // One sample through the lattice, the sets used in turn.
    float process(float x);
    // kBlockLength samples in place; the gain is read once.
    void processBlock(float* block);

    int32_t order() const { return m_order; }
    int32_t sets() const { return m_sets; }
    int32_t currentSet() const { return m_current; }
    const float* state() const { return m_state; }

private:
    int32_t m_sets = 1;
    int32_t m_current = 0;
    int32_t m_order = 0;
    const float* m_gain = nullptr;
    const float* m_coefficients = nullptr;
    float* m_state = nullptr; // sets rows of order + 1 floats
};

constexpr int32_t kLevinsonMaximumOrder = 64;

// The 48 reflection coefficients k of the all-pole model of a block whose autocorrelation
// is r[0..48] (r[0] the zero lag), with the zero lag raised by 0.1 % for stability; answers
// the square root of the model's residual energy. A block whose energy falls below 1e-20
// ends the recursion: the result is 0 and the remaining coefficients are 0.
float computeReflectionCoefficients(float* k, const float* r);

// The same for any order up to kLevinsonMaximumOrder (k: order values, r: order + 1 values).
float computeReflectionCoefficients(float* k, const float* r, int32_t order);

} // namespace Vesk::Z6
